// TesselateEpisode and ComputeTexCoords on the real levels of the shared folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/geometry_testing.h"
#include "tests/geometry/geometry_fixture.h"
#include "tests/support/level_layouts.h"
#include "tools/mklevel/mklevel.h"

namespace {

// True when the points hold three that are not on one line (one at least
// 0.01 units off the line through the first and the farthest from it).
bool SpansAPlane(const std::vector<Vec3>& points) {
    if (points.size() < 3)
        return false;
    const Vec3& p0 = points[0];
    Vec3 far = p0;
    // Measuring against the farthest point gives the longest baseline, so two nearly equal points
    // at the start cannot set a meaningless line direction.
    double farthest = 0;
    for (const Vec3& p : points) {
        double dx = p.x - p0.x, dy = p.y - p0.y, dz = p.z - p0.z;
        double d = dx * dx + dy * dy + dz * dz;
        if (d > farthest) {
            farthest = d;
            far = p;
        }
    }
    // The points all coincide with the first one. Leaving here also keeps the division below from
    // having a zero divisor.
    if (farthest == 0)
        return false;
    double ax = far.x - p0.x, ay = far.y - p0.y, az = far.z - p0.z;
    for (const Vec3& p : points) {
        double bx = p.x - p0.x, by = p.y - p0.y, bz = p.z - p0.z;
        double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        // The cross product's length divided by the baseline's is the distance from the line. With
        // a = (64, 0, 0) and b = (32, 0.02, 0) it is 1.28 / 64 = 0.02, which is enough.
        if (std::sqrt(cx * cx + cy * cy + cz * cz) / std::sqrt(farthest) > 0.01)
            return true;
    }
    return false;
}

// True when the line is a contour report "Surface i (n edges): c (l0, l1, ...)"
// of several contours whose lengths add up to the surface's edges.
bool IsContourReport(const std::string& line) {
    int surface = 0, edges = 0, contours = 0, used = 0;
    // The %n conversion is not counted in the result, so 3 means three numbers. It is reached only
    // if the opening bracket matched, which is why used must also have moved from 0.
    if (sscanf(line.c_str(), "Surface %d (%d edges): %d (%n", &surface, &edges, &contours, &used) !=
            3 ||
        used == 0 || contours < 2)
        return false;
    // The line is printed again from the parsed numbers because sscanf also accepts extra blanks,
    // signs and leading zeros. Three ints of up to 11 characters and 21 characters of text make
    // 54, within the buffer.
    char rebuilt[64];
    snprintf(rebuilt, sizeof rebuilt, "Surface %d (%d edges): %d (", surface, edges, contours);
    std::string expected = rebuilt;
    const char* at = line.c_str() + used;
    int total = 0;
    for (int c = 0; c < contours; c++) {
        int length = 0, taken = 0;
        if (sscanf(at, c == 0 ? "%d%n" : ", %d%n", &length, &taken) != 1)
            return false;
        snprintf(rebuilt, sizeof rebuilt, c == 0 ? "%d" : ", %d", length);
        expected += rebuilt;
        total += length;
        at += taken;
    }
    // Comparing the whole line also demands the closing bracket and rejects text after it.
    // "Surface 12 (8 edges): 2 (4, 4)" passes, as 4 + 4 = 8.
    return line == expected + ")" && total == edges;
}

class RealLevel : public ::testing::TestWithParam<std::string> {};

TEST_P(RealLevel, TessellatesEverySurfaceWithinTheArray) {
    REQUIRE_SHARED_LEVEL(path, GetParam());
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    ASSERT_EQ(loaded, 1) << path;
    Episode* e = currentEpisode;
    uint64_t edges = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++)
        edges += e->surfaces[i].numEdges;
    // Integer division rounds the eighth down: 13 edges reserve 14 slots.
    uint32_t reserved = static_cast<uint32_t>(edges + edges / 8);

    int result = 0;
    std::string out = Tessellate(&result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.find("overflow"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR: empty primitive!"), std::string::npos) << out;
    // The progress report, then one line per surface of several contours.
    std::string report = CapacityReport(edges, reserved, e->numVertices);
    // Has to stop the test on a mismatch, since substr below throws when the output is shorter
    // than the report.
    ASSERT_EQ(out.compare(0, report.size(), report), 0) << out.substr(0, 200);
    std::istringstream lines(out.substr(report.size()));
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(IsContourReport(line)) << line;

    // One slot per header and one per vertex. The counts agree only if nothing was dropped and no
    // primitive had to continue under a second header.
    EXPECT_EQ(e->primCount, tessBeginCalls + tessVertexCalls);
    EXPECT_TRUE(CheckSlotLayout(e));
    int32_t missing = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        // A surface without primitives is accepted when its points collapse to a line or a single
        // position.
        if (SpanPrimitiveCount(e->surfacePrims[i]) == 0 && SpansAPlane(SurfacePositions(e, i))) {
            // Names the first five surfaces only, but goes on counting for the total checked after
            // the loop.
            if (missing++ < 5)
                ADD_FAILURE() << GetParam() << ": surface " << i << " has no primitive";
        }
    }
    EXPECT_EQ(missing, 0);
    if (GetParam() == "b_batt0.bsp") {
        // CheckSlotLayout has ruled out a primCount above the capacity, so exceeding the initial
        // reservation proves that the array grew.
        EXPECT_GT(e->primCount, reserved) << "b_batt0 needs the array to grow";
    }

    // Every vertex slot gets coordinates, and they are finite.
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        ForEachSurfacePrimitive(e, i,
                                [](uint32_t, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                                    // Leftover memory could happen to hold finite numbers; NAN
                                    // exposes a slot that ComputeTexCoords skips.
                                    for (uint32_t k = 0; k < header.vertexCount; k++)
                                        vertices[k].s = vertices[k].t = NAN;
                                });
    }
    EXPECT_EQ(ComputeTexCoords(), 1);
    int32_t unset = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        ForEachSurfacePrimitive(
            e, i, [&](uint32_t, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
                for (uint32_t k = 0; k < header.vertexCount; k++)
                    unset += !std::isfinite(vertices[k].s) || !std::isfinite(vertices[k].t);
            });
    }
    EXPECT_EQ(unset, 0) << GetParam();

    // The primitives are released while the Episode that refers to them still exists, and the
    // global is cleared last so that no later test finds a freed Episode.
    FreeSurfacePrimitives(e);
    FreeEpisode(e);
    currentEpisode = nullptr;
}

INSTANTIATE_TEST_SUITE_P(SharedLevels, RealLevel, ::testing::ValuesIn(KnownRealLevelNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "b_batt0.bsp" becomes "b_batt0".
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace

//------------------------------------------------------------------------------
// The same level in every layout
//------------------------------------------------------------------------------

namespace {

// What the geometry stages made of a level: the primitive array with its
// texture coordinates, and each surface's span.
struct LevelGeometry {
    // Kept as raw bytes, so a comparison also notices differences that float equality hides, such
    // as 0 against -0.
    std::vector<uint8_t> prims;
    std::vector<SurfacePrimitiveSpan> spans;
};

// Loads an image, tessellates it and computes its texture coordinates.
::testing::AssertionResult BuildGeometry(const std::vector<uint8_t>& image, LevelGeometry* out) {
    // The loader gets its own malloc block, which this function does not free; the caller's image
    // stays unchanged for the next layout.
    uint8_t* copy = static_cast<uint8_t*>(malloc(image.size()));
    memcpy(copy, image.data(), image.size());
    int loaded = 0, tessellated = 0;
    std::string output = CaptureOutput([&] {
        loaded = LoadEpisodeImage("layout.bsp", copy, static_cast<int32_t>(image.size()));
        // The short circuit runs each stage only after the one before it succeeded.
        tessellated = loaded && TesselateEpisode() && ComputeTexCoords();
    });
    if (!loaded || !tessellated)
        return ::testing::AssertionFailure() << "not loaded and tessellated: " << output;
    Episode* e = currentEpisode;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(e->prims);
    // Copies the slots in use, not the whole capacity, whose unused tail has no defined content to
    // compare.
    out->prims.assign(bytes, bytes + static_cast<size_t>(e->primCount) * sizeof(PrimitiveSlot));
    out->spans.assign(e->surfacePrims, e->surfacePrims + e->numSurfaces);
    FreeSurfacePrimitives(e);
    FreeEpisode(e);
    currentEpisode = nullptr;
    return ::testing::AssertionSuccess();
}

}  // namespace

// Rewritten into BSP2 and 2PSB, a level gives the same primitives, spans and
// texture coordinates, byte for byte, as its version-29 original.
TEST(LevelLayouts, SamePrimitivesAndTextureCoordinatesInEveryLayout) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> levels;
    std::vector<uint8_t> built;
    std::string error;
    ASSERT_TRUE(BuildLevelFile(DemoLevelPlan(), &built, &error)) << error;
    levels.push_back({"built demo level", built});
    for (const std::string& name : RealLevelNames())
        levels.push_back({name, ReadFileBytes(SharedLevel(name))});
    for (const auto& level : levels) {
        SCOPED_TRACE(level.first);
        LevelGeometry original;
        ASSERT_TRUE(BuildGeometry(level.second, &original));
        for (LevelFormat format : {FORMAT_BSP2, FORMAT_2PSB}) {
            SCOPED_TRACE(LevelFormatName(format));
            LevelGeometry rewritten;
            ASSERT_TRUE(BuildGeometry(RewriteLevelLayout(level.second, format), &rewritten));
            // EXPECT_TRUE on the comparison keeps a failure from printing both byte arrays.
            EXPECT_TRUE(rewritten.prims == original.prims);
            // Must hold before the loop indexes both vectors with one counter.
            ASSERT_EQ(rewritten.spans.size(), original.spans.size());
            for (size_t s = 0; s < original.spans.size(); s++) {
                ASSERT_EQ(rewritten.spans[s].firstSlot, original.spans[s].firstSlot) << s;
                ASSERT_EQ(rewritten.spans[s].primitiveCount, original.spans[s].primitiveCount) << s;
            }
        }
    }
}
