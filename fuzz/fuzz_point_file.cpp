// fuzz_point_file: any bytes as a level's point file (ParsePointFile).
//
// An accepted file holds at least one point and at most maxLeakPoints, every
// one finite; a refused one leaves no points and says why in one printable
// line.
#include <cmath>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly sized, so a read past the text shows.
    char* text = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (text == nullptr)
        return 0;
    if (size > 0)
        memcpy(text, data, size);
    LeakPoints leak;
    char fault[256] = "";
    if (ParsePointFile(text, size, &leak, fault, sizeof fault)) {
        FUZZ_REQUIRE(leak.numPoints > 0 && leak.numPoints <= maxLeakPoints && leak.points,
                     "%d points", leak.numPoints);
        for (int32_t k = 0; k < leak.numPoints; k++) {
            const Vec3& p = leak.points[k];
            FUZZ_REQUIRE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z),
                         "point %d", k);
        }
        free(leak.points);
    } else {
        FUZZ_REQUIRE(leak.numPoints == 0 && leak.points == nullptr, "refused with points");
        FUZZ_REQUIRE(fault[0] != '\0', "refused without a reason");
        for (const char* c = fault; *c != '\0'; c++)
            FUZZ_REQUIRE(*c >= 0x20 && *c <= 0x7e, "reason \"%s\"", fault);
    }
    free(text);
    return 0;
}
