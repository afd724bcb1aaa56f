// Built levels drawn by the viewer itself in a real Mesa window: from every
// place and direction tried, walls, floors and ceilings leave no pixel
// uncovered, flat or textured, and tessellation reports nothing.
#include "geometry/geometry.h"
#include "tests/render/frame_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

using namespace frame_support;

struct Viewpoint {
    Vec3 eye;
    float yaw, pitch;
};

// Prepares a plan as startup would; *printed gets startup's output.
bool PreparePlan(const LevelPlan& plan, const std::string& name, std::string* printed,
                 LevelFormat format = FORMAT_29) {
    std::string error;
    std::string level = TempPath(name + ".bsp");
    std::string palette = TempPath("palette.lmp");
    if (!WriteLevelFile(level, plan, format, &error) || !WritePaletteFile(palette, &error)) {
        ADD_FAILURE() << "cannot write " << name << ": " << error;
        return false;
    }
    // As frame_support's PrepareScene, keeping what startup prints.
    bool ready = false;
    *printed = CaptureOutput([&] { ready = LoadScene(level, palette); });
    ResetRenderState();
    ResetFrameClock();
    return ready;
}

void LookFrom(const Viewpoint& view) {
    StandAt(view.eye, view.yaw);
    player.pitch = view.pitch;
    player.facing.z = std::sin(view.pitch * static_cast<float>(degreesToRadians));
}

// Draws every viewpoint flat, textured and with sub-models, and counts the
// pixels left at the sentinel colour.
void ExpectCoveredFrames(const std::vector<Viewpoint>& views) {
    for (const Viewpoint& view : views) {
        for (int mode = 0; mode < 3; mode++) {
            SCOPED_TRACE(testing::Message()
                         << "eye " << view.eye.x << " " << view.eye.y << " " << view.eye.z
                         << " yaw " << view.yaw << " pitch " << view.pitch << " mode " << mode);
            LookFrom(view);
            texturesOn = mode != 0;
            drawSubModels = mode == 2;
            std::string printed;
            Picture picture = DrawFrame(&printed);
            EXPECT_EQ(printed, "");
            EXPECT_EQ(picture.Count(0, 0, 640, 480, sentinel), 0);
        }
    }
    texturesOn = 1;
    drawSubModels = 0;
}

TEST(MklevelFrameGl, TheDemoLevelHasNoGapsFromTheStartOrAnywhereAlongTheWalk) {
    REQUIRE_PICTURES();
    std::string printed;
    ASSERT_TRUE(PreparePlan(DemoLevelPlan(), "demo", &printed));
    // The dots of loading only: no overflow, no empty primitive, no report of
    // a surface with more than one contour.
    EXPECT_EQ(printed.find_first_not_of('.'), std::string::npos) << printed;
    EXPECT_LE(currentEpisode->primCount, currentEpisode->primCapacity);

    std::vector<Viewpoint> views;
    const Vec3 places[] = {
        {540, 260, 144},   // the fixed start
        {540, -200, 144},  // the room behind
        {540, 700, 144},   // before the opening to the hall
        {480, 1000, 144},  // in the hall
        {928, 1056, 224},  // on the ledge
        {500, 1440, 144},  // in the low passage
        {500, 1800, 144},  // room C
        {400, 510, 130},   // above the pool
    };
    for (const Vec3& place : places) {
        for (float yaw = 0; yaw < 360; yaw += 45)
            views.push_back({place, yaw, 0});
        views.push_back({place, 90, 40});
        views.push_back({place, 90, -40});
    }
    ExpectCoveredFrames(views);
}

// Twelve rooms in a row span more than the far plane (5000): no straight view
// may run that deep through the doorways.
TEST(MklevelFrameGl, RoomsLevelsHaveNoGaps) {
    REQUIRE_PICTURES();
    std::string printed;
    ASSERT_TRUE(PreparePlan(RoomsLevelPlan(144, 3), "rooms144", &printed));
    EXPECT_EQ(printed.find_first_not_of('.'), std::string::npos) << printed;
    std::vector<Viewpoint> views;
    // The ends of the first row and of the last, a doorway and a room between.
    const Vec3 places[] = {{540, 260, 144},  {6172, 260, 144},  {1052, 196, 144},
                           {540, 5892, 144}, {6172, 5892, 200}, {4636, 772, 144}};
    for (const Vec3& place : places) {
        for (float yaw = 0; yaw < 360; yaw += 15)
            views.push_back({place, yaw, 0});
        views.push_back({place, 0, 35});
    }
    ExpectCoveredFrames(views);
}

// A BSP2 level of more than 65535 surfaces: every surface is tessellated, a
// list of all of them draws every one (no 16-bit index or "no surface yet"
// marker drops any), and the start shows no gaps.
TEST(MklevelFrameGl, Bsp2LevelPastSixtyFiveThousandSurfacesDrawsThemAll) {
    REQUIRE_PICTURES();
    std::string printed;
    ASSERT_TRUE(PreparePlan(RoomsLevelPlan(2000, 1), "rooms2000-bsp2", &printed, FORMAT_BSP2));
    EXPECT_EQ(printed.find_first_not_of('.'), std::string::npos) << printed;
    Episode* e = currentEpisode;
    ASSERT_GT(e->numSurfaces, 65536);
    int32_t empty = 0;
    for (int32_t s = 0; s < e->numSurfaces; s++)
        empty += SpanPrimitiveCount(e->surfacePrims[s]) == 0;
    EXPECT_EQ(empty, 0);
    std::vector<int32_t> all(e->numSurfaces);
    for (int32_t s = 0; s < e->numSurfaces; s++)
        all[s] = e->numSurfaces - 1 - s;  // descending, as a gather hands them over
    LookFrom({{540, 260, 144}, 90, 0});
    for (int mode = 0; mode < 2; mode++) {
        texturesOn = mode;
        DrawSurfaces(all.data(), e->numSurfaces, e->views[0]);
        EXPECT_EQ(CurrentRenderState().surfacesDrawn, e->numSurfaces) << "mode " << mode;
    }
    ExpectCoveredFrames({{{540, 260, 144}, 90, 0}, {{540, 260, 144}, 0, 0}});
}

}  // namespace
