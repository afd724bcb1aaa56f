// TesselateEpisode on small levels built in memory, and the recording
// callbacks driven directly where the tessellator cannot be steered.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/test_seams.h"
#include "geometry/geometry.h"
#include "geometry/geometry_testing.h"
#include "tests/geometry/geometry_fixture.h"

namespace {

// Counts the occurrences of `needle` in `text`.
int Occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// True when some stored triangle of the surface uses this position.
bool Stores(const Episode* e, int32_t surface, const Vec3& p) {
    for (const Triangle& t : SurfaceTriangles(e, surface))
        if (SamePosition(t.a, p) || SamePosition(t.b, p) || SamePosition(t.c, p))
            return true;
    return false;
}

// Checks what every run shares: success, a layout of consecutive valid slots,
// and one slot per begin and vertex the tessellator made.
void ExpectCleanRun(int result, const Episode* e) {
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(CheckSlotLayout(e));
    EXPECT_EQ(e->primCount, tessBeginCalls + tessVertexCalls);
}

TEST(TesselateEpisode, SquareInChainOrderIsOneContourWithoutReport) {
    MemLevel level;
    level.AddSurface(level.AddLoop(Rect(0, 0, 64, 64)));
    Episode* e = level.Install();
    int result = 0;
    std::string out = Tessellate(&result);
    EXPECT_EQ(out, CapacityReport(4, 4, 4));
    ExpectCleanRun(result, e);
    EXPECT_GE(SpanPrimitiveCount(e->surfacePrims[0]), 1u);
    EXPECT_TRUE(CoveredArea(e, 0, 64 * 64));
}

TEST(TesselateEpisode, ShuffledEdgesGiveTheSameSurfaceWithoutReport) {
    MemLevel level;
    std::vector<Vec3> ring = {{0, 0, 0}, {64, 0, 0}, {96, 32, 0}, {64, 64, 0}, {0, 64, 0}};
    std::vector<int32_t> inOrder = level.AddLoop(ring);
    std::vector<int32_t> other = level.AddLoop(ring, true);
    level.AddSurface(inOrder);
    level.AddSurface({other[2], other[4], other[0], other[3], other[1]});
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(10, 11, 10));
    ExpectCleanRun(result, e);
    for (int32_t surface : {0, 1}) {
        EXPECT_TRUE(CoveredArea(e, surface, 64 * 64 + 32 * 64 / 2));
        for (const Vec3& p : ring)
            EXPECT_TRUE(Stores(e, surface, p)) << "surface " << surface << " corner " << p.x;
    }
}

TEST(TesselateEpisode, TwoLoopsOnSurface12AreReportedAndTessellatedTogether) {
    MemLevel level;
    for (int k = 0; k < 12; k++)
        level.AddSurface(level.AddLoop(Rect(100.0f * k, 500, 10, 10)));
    std::vector<int32_t> refs = level.AddLoop(Rect(0, 0, 64, 64));
    std::vector<int32_t> second = level.AddLoop(Rect(200, 0, 32, 16));
    refs.insert(refs.end(), second.begin(), second.end());
    level.AddSurface(refs);
    Episode* e = level.Install();
    int result = 0;
    std::string out = Tessellate(&result);
    EXPECT_EQ(out, CapacityReport(56, 63, 56) + "Surface 12 (8 edges): 2 (4, 4)\n");
    ExpectCleanRun(result, e);
    EXPECT_TRUE(CoveredArea(e, 12, 64 * 64 + 32 * 16));
    for (const Vec3& p : SurfacePositions(e, 12))
        EXPECT_TRUE(Stores(e, 12, p)) << p.x << ", " << p.y;
}

// Past the first 16 surfaces of several contours, one line counts the rest.
TEST(TesselateEpisode, ContourReportsStopAfterSixteenWithOneLineForTheRest) {
    MemLevel level;
    for (int k = 0; k < 20; k++) {
        std::vector<int32_t> refs = level.AddLoop(Rect(100.0f * k, 0, 64, 64));
        std::vector<int32_t> second = level.AddLoop(Rect(100.0f * k, 100, 32, 16));
        refs.insert(refs.end(), second.begin(), second.end());
        level.AddSurface(refs);
    }
    Episode* e = level.Install();
    int result = 0;
    std::string out = Tessellate(&result);
    std::string expected = CapacityReport(160, 180, 160);
    for (int k = 0; k < 16; k++)
        expected += "Surface " + std::to_string(k) + " (8 edges): 2 (4, 4)\n";
    expected += "... and 4 more surfaces of several contours\n";
    EXPECT_EQ(out, expected);
    ExpectCleanRun(result, e);
    EXPECT_TRUE(CoveredArea(e, 19, 64 * 64 + 32 * 16));
}

TEST(TesselateEpisode, AnInnerLoopCutsAHole) {
    MemLevel level;
    std::vector<int32_t> refs = level.AddLoop(Rect(0, 0, 64, 64));
    // The hole runs the other way round and comes first.
    std::vector<Vec3> inner = Rect(16, 16, 16, 16);
    std::vector<int32_t> hole = level.AddLoop({inner[3], inner[2], inner[1], inner[0]});
    refs.insert(refs.begin(), hole.begin(), hole.end());
    level.AddSurface(refs);
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(8, 9, 8) + "Surface 0 (8 edges): 2 (4, 4)\n");
    ExpectCleanRun(result, e);
    EXPECT_TRUE(CoveredArea(e, 0, 64 * 64 - 16 * 16));
}

TEST(TesselateEpisode, StraightLineVerticesAreNeverStored) {
    MemLevel level;
    // A square whose sides carry midpoints, and one whose corner repeats.
    level.AddSurface(level.AddLoop(SquareWithMidpoints()));
    level.AddSurface(level.AddLoop({{0, 0, 0}, {64, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}));
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(13, 14, 13));
    ExpectCleanRun(result, e);
    EXPECT_TRUE(CoveredArea(e, 0, 64 * 64));
    for (const Vec3& mid : std::vector<Vec3>{{32, 0, 0}, {64, 32, 0}, {32, 64, 0}, {0, 32, 0}})
        EXPECT_FALSE(Stores(e, 0, mid)) << mid.x << ", " << mid.y;
    // The repeated corner is left out at both places: a triangle remains.
    EXPECT_FALSE(Stores(e, 1, Vec3{64, 0, 0}));
    EXPECT_TRUE(CoveredArea(e, 1, 64 * 64 / 2));
}

TEST(TesselateEpisode, SurfacesOfNoneOneOrTwoEdgesGetNoPrimitive) {
    MemLevel level;
    level.AddSurface(level.AddLoop(Rect(0, 0, 64, 64)));
    level.AddSurface({});
    uint16_t a = level.AddVertex(5, 5), b = level.AddVertex(9, 5);
    level.AddSurface({level.AddEdge(a, a)});
    level.AddSurface({level.AddEdge(a, b), level.AddEdge(b, a)});
    level.AddSurface(level.AddLoop(Rect(0, 0, 8, 8)));
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(11, 12, 10));
    ExpectCleanRun(result, e);
    for (int32_t surface : {1, 2, 3})
        EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[surface]), 0u) << surface;
    // CheckSlotLayout has checked that each empty span names the next slot.
    EXPECT_GT(SpanFirstSlot(e->surfacePrims[1]), 0u);
    EXPECT_GE(SpanPrimitiveCount(e->surfacePrims[4]), 1u);
}

TEST(TesselateEpisode, CapacityIsTheEdgeCountAndAnEighth) {
    MemLevel level;
    level.AddSurface(level.AddLoop(Rect(0, 0, 64, 64)));
    level.AddSurface(level.AddLoop(Rect(0, 0, 16, 16)));
    // Eight edges that tessellate as a square, so the first 18 slots suffice.
    level.AddSurface(level.AddLoop(SquareWithMidpoints()));
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(16, 18, 16));
    ExpectCleanRun(result, e);
    EXPECT_EQ(e->primCapacity, 18u);
    EXPECT_LE(e->primCount, 18u);
}

TEST(TesselateEpisode, AFullArrayGrowsAndKeepsEverySurface) {
    // Each quad takes 5 slots for 4 edges: 20 quads need 100 of the 90 reserved.
    MemLevel level;
    for (int k = 0; k < 20; k++)
        level.AddSurface(level.AddLoop(Rect(70.0f * k, 0, 64, 64)));
    Episode* e = level.Install();
    int result = 0;
    EXPECT_EQ(Tessellate(&result), CapacityReport(80, 90, 80));
    ExpectCleanRun(result, e);
    EXPECT_GT(e->primCount, 90u);
    for (int32_t surface = 0; surface < 20; surface++)
        EXPECT_TRUE(CoveredArea(e, surface, 64 * 64)) << surface;
}

// Lowers the array's ceiling for one test.
struct SlotCeiling {
    explicit SlotCeiling(uint32_t slots) : before(InstalledSeams()) {
        TestSeams seams = before;
        seams.primSlotCeiling = slots;
        InstallSeams(seams);
    }
    ~SlotCeiling() { InstallSeams(before); }
    TestSeams before;
};

TEST(TesselateEpisode, ArrayAtItsCeilingReportsOverflowOnceAndDropsTheRest) {
    SlotCeiling ceiling(12);
    MemLevel level;
    for (int k = 0; k < 4; k++)
        level.AddSurface(level.AddLoop(Rect(70.0f * k, 0, 64, 64)));
    Episode* e = level.Install();
    int result = 0;
    std::string out = Tessellate(&result);
    // Two fans fill slots 0..9; the third gets its header and one vertex; the
    // fourth records nothing, so its end finds no primitive.
    // The first message starts on a line of its own after the dot.
    EXPECT_EQ(out, CapacityReport(16, 12, 16) + (verbose ? "" : "\n") +
                       "ERROR: surface primitive array overflow!" + "ERROR: empty primitive!");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e->primCapacity, 12u);
    EXPECT_EQ(e->primCount, 13u);
    EXPECT_EQ(SpanFirstSlot(e->surfacePrims[2]), 10u);
    EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[2]), 1u);
    EXPECT_EQ(e->prims[10].mode, GL_TRIANGLE_FAN);
    EXPECT_EQ(e->prims[10].vertexCount, 1u);
    EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[3]), 0u);
    EXPECT_EQ(Occurrences(out, "overflow"), 1);
}

// A row of `count` separate 64 x 64 squares: 4 edges each, so the array
// starts at 4.5 slots a square, while each square's fan takes 5.
void AddSquares(MemLevel* level, int count) {
    for (int k = 0; k < count; k++)
        level->AddSurface(level->AddLoop(Rect(70.0f * k, 0, 64, 64)));
}

TEST(TesselateEpisode, GrowthStopsAtTheCeilingEvenWhenHalfAgainWouldPassIt) {
    // 450 slots at first; half again and 256 would be 931, past the ceiling.
    SlotCeiling ceiling(480);
    MemLevel level;
    AddSquares(&level, 100);
    Episode* e = level.Install();
    int result = 0;
    std::string out = Tessellate(&result);
    EXPECT_EQ(Occurrences(out, "ERROR: surface primitive array overflow!"), 1) << out;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e->primCapacity, 480u);
    EXPECT_EQ(e->primCount, 481u);  // one past the capacity: the rest is dropped
    // Square 96 (slots 480..484) got nothing.
    EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[95]), 1u);
    EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[96]), 0u);
}

// Lets the primitive array grow only `allowed` times for one test.
struct FailingGrowth {
    static int allowed;
    static void* Reallocate(void* slots, size_t bytes) {
        return allowed-- > 0 ? realloc(slots, bytes) : nullptr;
    }
    explicit FailingGrowth(int growths) : before(InstalledSeams()) {
        allowed = growths;
        TestSeams seams = before;
        seams.primReallocate = Reallocate;
        InstallSeams(seams);
    }
    ~FailingGrowth() { InstallSeams(before); }
    TestSeams before;
};
int FailingGrowth::allowed = 0;

TEST(TesselateEpisode, GrowthOutOfMemoryFailsTheRunOnceWithoutOverflow) {
    for (int growths : {0, 1}) {
        SCOPED_TRACE(growths);
        FailingGrowth failing(growths);
        MemLevel level;
        AddSquares(&level, 400);  // 1800 slots at first, 2000 needed: grows once
        Episode* e = level.Install();
        int result = 1;
        std::string out = Tessellate(&result);
        if (growths == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Occurrences(out, "Out of memory!"), 1) << out;
            EXPECT_EQ(e->primCapacity, 1800u);
            EXPECT_LE(e->primCount, e->primCapacity + 1);
            // The squares after the failure are left empty, not half recorded.
            EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[399]), 0u);
        } else {
            ExpectCleanRun(result, e);
            EXPECT_EQ(Occurrences(out, "Out of memory!"), 0) << out;
        }
        EXPECT_EQ(Occurrences(out, "overflow"), 0) << out;
    }
}

TEST(TesselateEpisode, NoEpisodeFailsInSilence) {
    Episode* saved = currentEpisode;
    currentEpisode = nullptr;
    int result = 1;
    EXPECT_EQ(Tessellate(&result), "");
    EXPECT_EQ(result, 0);
    currentEpisode = saved;
}

// An Episode of one edgeless surface, recording into `capacity` slots.
Episode* RecordingEpisode(MemLevel* level, uint32_t capacity) {
    level->AddSurface({});
    Episode* e = level->Install();
    e->surfacePrims = static_cast<SurfacePrimitiveSpan*>(calloc(1, sizeof(SurfacePrimitiveSpan)));
    e->prims = static_cast<PrimitiveSlot*>(malloc(capacity * sizeof(PrimitiveSlot)));
    e->primCapacity = capacity;
    e->primCount = 7;  // slots of earlier surfaces
    BeginSurfaceRecording(e, 0);
    return e;
}

TEST(TessCallbacks, EveryPrimitiveOfASurfaceIsCountedInItsSpan) {
    for (uint32_t primitives : {255u, 256u, 1000u}) {
        MemLevel level;
        Episode* e = RecordingEpisode(&level, 600);  // grows on the way
        EXPECT_EQ(SpanFirstSlot(e->surfacePrims[0]), 7u);
        EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[0]), 0u);
        BeginMessageLine();  // whatever printed dots before has its line ended
        EXPECT_EQ(CaptureOutput([&] { TessEnd(e); }), "ERROR: empty primitive!");
        TessBegin(0x0001F001u, e);  // only the low 16 bits are kept, sign-extended
        EXPECT_EQ(e->prims[7].mode, static_cast<int16_t>(0xF001));
        for (uint32_t k = 1; k < primitives; k++)
            TessBegin(GL_TRIANGLES, e);
        EXPECT_EQ(SpanFirstSlot(e->surfacePrims[0]), 7u) << primitives;
        EXPECT_EQ(SpanPrimitiveCount(e->surfacePrims[0]), primitives);
        EXPECT_EQ(CaptureOutput([&] { TessEnd(e); }), "") << primitives;
        EXPECT_EQ(e->primCount, 7u + primitives);
    }
}

TEST(TessCallbacks, APrimitiveLongerThanAHeaderCountGoesOnInAnotherHeader) {
    struct Case {
        GLenum mode;
        uint32_t vertices;
    };
    const Case cases[] = {{GL_TRIANGLES, 65535 + 9},
                          {GL_TRIANGLE_FAN, 65535 + 7},
                          {GL_TRIANGLE_STRIP, 65535 + 7},
                          {GL_TRIANGLE_STRIP, 2 * 65535 + 4}};
    for (const Case& c : cases) {
        MemLevel level;
        Episode* e = RecordingEpisode(&level, 1000);  // grows on the way
        std::vector<Vec3> logical;
        TessBegin(c.mode, e);
        for (uint32_t k = 0; k < c.vertices; k++) {
            double coords[3] = {double(k), 1, 2};
            TessVertex(coords, e);
            logical.push_back(Vec3{float(k), 1, 2});
        }
        std::vector<Triangle> expected;
        AppendTriangles(static_cast<int16_t>(c.mode), logical, &expected);

        // Every header counts the slots after it and all of them are used.
        SurfacePrimitiveSpan span = e->surfacePrims[0];
        uint32_t end = SpanFirstSlot(span);
        uint32_t visited = ForEachSurfacePrimitive(
            e, 0, [&](uint32_t slot, const PrimitiveSlot& header, const PrimitiveSlot*) {
                EXPECT_EQ(header.mode, static_cast<int16_t>(c.mode));
                end = slot + 1 + header.vertexCount;
            });
        EXPECT_EQ(visited, SpanPrimitiveCount(span)) << "mode " << c.mode;
        EXPECT_EQ(end, e->primCount) << "mode " << c.mode;
        EXPECT_GE(SpanPrimitiveCount(span), 2u);

        // The same triangles, with the same winding, come out; a strip's
        // doubled vertex adds only degenerate ones.
        std::vector<Triangle> stored;
        for (const Triangle& t : SurfaceTriangles(e, 0))
            if (!SamePosition(t.a, t.b) && !SamePosition(t.b, t.c) && !SamePosition(t.a, t.c))
                stored.push_back(t);
        ASSERT_EQ(stored.size(), expected.size()) << "mode " << c.mode;
        for (size_t k = 0; k < stored.size(); k++) {
            ASSERT_TRUE(SamePosition(stored[k].a, expected[k].a) &&
                        SamePosition(stored[k].b, expected[k].b) &&
                        SamePosition(stored[k].c, expected[k].c))
                << "mode " << c.mode << " triangle " << k;
        }
    }
}

}  // namespace
