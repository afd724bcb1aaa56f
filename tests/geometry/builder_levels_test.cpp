// TesselateEpisode on levels written by the level builder, whose geometry is
// known: the stored triangles must cover exactly the boundary of the space.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/geometry.h"
#include "geometry/geometry_testing.h"
#include "tests/geometry/geometry_fixture.h"
#include "tests/support/built_level.h"
#include "tools/mklevel/mklevel.h"

namespace {

// Area of a triangle in space.
double Area(const Triangle& t) {
    double ax = double(t.b.x) - t.a.x, ay = double(t.b.y) - t.a.y, az = double(t.b.z) - t.a.z;
    double bx = double(t.c.x) - t.a.x, by = double(t.c.y) - t.a.y, bz = double(t.c.z) - t.a.z;
    double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    return std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
}

// Writes and loads a built level, then tessellates it; fails on any message
// but the progress report and on any surface left without primitives.
void TessellateBuilt(const LevelPlan& plan, const std::string& name) {
    ASSERT_TRUE(LoadBuiltLevel(plan, name));
    Episode* e = currentEpisode;
    uint64_t edges = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++)
        edges += e->surfaces[i].numEdges;
    int result = 0;
    std::string out = Tessellate(&result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, CapacityReport(edges, static_cast<uint32_t>(edges + edges / 8), e->numVertices));
    EXPECT_TRUE(CheckSlotLayout(e));
    EXPECT_EQ(e->primCount, tessBeginCalls + tessVertexCalls);
    for (int32_t i = 0; i < e->numSurfaces; i++)
        EXPECT_GE(SpanPrimitiveCount(e->surfacePrims[i]), 1u) << name << " surface " << i;
}

TEST(BuiltLevels, AnLShapedSpaceIsCoveredExactlyOnce) {
    LevelPlan plan;
    PlanBox hall, alcove;
    float hallMins[3] = {0, 0, 0}, hallMaxs[3] = {256, 128, 96};
    float alcoveMins[3] = {256, 0, 0}, alcoveMaxs[3] = {384, 64, 96};
    for (int a = 0; a < 3; a++) {
        hall.mins[a] = hallMins[a];
        hall.maxs[a] = hallMaxs[a];
        alcove.mins[a] = alcoveMins[a];
        alcove.maxs[a] = alcoveMaxs[a];
    }
    plan.boxes = {hall, alcove};
    plan.start[0] = 64;
    plan.start[1] = 64;
    plan.start[2] = 24;
    TessellateBuilt(plan, "lshape.bsp");
    if (HasFatalFailure())
        return;
    const Episode* e = currentEpisode;
    double area = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++)
        for (const Triangle& t : SurfaceTriangles(e, i))
            area += Area(t);
    // Floor and ceiling of both boxes, and walls along the 384 x 128 outline.
    double expected = 2 * (256 * 128 + 128 * 64) + 2 * (384 + 128) * 96;
    EXPECT_NEAR(area, expected, 1e-6 * expected);
}

TEST(BuiltLevels, DemoAndRoomsLevelsTessellateEverySurface) {
    TessellateBuilt(DemoLevelPlan(), "demo.bsp");
    TessellateBuilt(RoomsLevelPlan(9, 7), "rooms.bsp");
}

}  // namespace
