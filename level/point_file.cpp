// Point files: the list of points, one "x y z" line each, that the level
// compilers write beside a level that leaks, from the outside to an entity
// inside. Held to maxPointFileBytes and maxLeakPoints.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Reads one line's three numbers; returns false when the line holds anything
// else or a number is not finite.
bool ReadPointLine(const char* line, size_t length, Vec3* point) {
    char text[256];
    // A NUL byte would end the text sscanf sees before the line does.
    if (length >= sizeof text || memchr(line, '\0', length) != nullptr)
        return false;
    memcpy(text, line, length);
    text[length] = '\0';
    int used = 0;
    if (sscanf(text, " %f %f %f %n", &point->x, &point->y, &point->z, &used) != 3)
        return false;
    return text[used] == '\0' && std::isfinite(point->x) && std::isfinite(point->y) &&
           std::isfinite(point->z);
}

bool BlankLine(const char* line, size_t length) {
    for (size_t k = 0; k < length; k++) {
        if (line[k] != ' ' && line[k] != '\t' && line[k] != '\r')
            return false;
    }
    return true;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int ParsePointFile(const char* text, size_t length, LeakPoints* leak, char* fault,
                   size_t faultSize) {
    *leak = LeakPoints();
    if (length > maxPointFileBytes) {
        snprintf(fault, faultSize, "more than %u bytes", maxPointFileBytes);
        return 0;
    }
    // Counted first, so the points are allocated once.
    int32_t count = 0;
    for (int pass = 0; pass < 2; pass++) {
        int32_t stored = 0;
        size_t at = 0;
        int32_t lineNumber = 0;
        while (at < length) {
            const char* end = static_cast<const char*>(memchr(text + at, '\n', length - at));
            size_t lineLength =
                end != nullptr ? static_cast<size_t>(end - (text + at)) : length - at;
            lineNumber++;
            if (!BlankLine(text + at, lineLength)) {
                Vec3 point;
                if (!ReadPointLine(text + at, lineLength, &point)) {
                    snprintf(fault, faultSize, "line %d is not three numbers", lineNumber);
                    free(leak->points);
                    *leak = LeakPoints();
                    return 0;
                }
                if (stored == maxLeakPoints) {
                    snprintf(fault, faultSize, "more than %d points", maxLeakPoints);
                    free(leak->points);
                    *leak = LeakPoints();
                    return 0;
                }
                if (pass == 1)
                    leak->points[stored] = point;
                stored++;
            }
            at += lineLength + 1;
        }
        if (pass == 0) {
            count = stored;
            if (count == 0) {
                snprintf(fault, faultSize, "no points");
                return 0;
            }
            leak->points = static_cast<Vec3*>(malloc(sizeof(Vec3) * count));
            if (leak->points == nullptr) {
                snprintf(fault, faultSize, "out of memory");
                return 0;
            }
        }
    }
    leak->numPoints = count;
    return 1;
}
