// The pick through builder levels without a window: the surface met first at
// its distance, a sub-model in front of the wall and its entity, a surface
// seen from behind, a miss; and the overlay's wrapped lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/render.h"
#include "tests/support/built_level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

// A room from (0, 0, 0) to (256, 256, 160), a block standing at x 160..192
// as sub-model 1, loaded as the current level.
void LoadRoom() {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160)};
    plan.blocks = {MakePlanBlock(160, 100, 0, 192, 140, 96)};
    plan.start[0] = 64, plan.start[1] = 128, plan.start[2] = 24;
    plan.entities = {"\"classname\" \"light\"\n\"origin\" \"200 128 64\""};
    ASSERT_TRUE(LoadBuiltLevel(plan, "pick-room.bsp"));
    ASSERT_NE(currentEpisode, nullptr);
}

Vec3 SurfaceNormal(int32_t surface) {
    const Surface& s = currentEpisode->surfaces[surface];
    Vec3 n = currentEpisode->planes[s.plane].normal;
    return s.side ? Vec3{-n.x, -n.y, -n.z} : n;
}

}  // namespace

TEST(Pick, FirstSurfaceFromTheFrontAtItsDistance) {
    ASSERT_NO_FATAL_FAILURE(LoadRoom());
    struct Case {
        Vec3 start, direction;
        int32_t subModels;
        bool hit;
        Vec3 point;
        int32_t hull;
    } cases[] = {
        // Along +x to the far wall; the block is not shown.
        {{64, 120, 48}, {1, 0, 0}, 0, true, {256, 120, 48}, 0},
        // With sub-models shown, the block's face at x 160 comes first.
        {{64, 120, 48}, {1, 0, 0}, 1, true, {160, 120, 48}, 1},
        // Down to the floor, any length of direction.
        {{64, 40, 48}, {0, 0, -5}, 1, true, {64, 40, 0}, 0},
        // Slanting to the ceiling.
        {{32, 32, 32}, {1, 1, 1}, 0, true, {160, 160, 160}, 0},
        // From outside, the near wall is seen from behind, as it is not drawn,
        // and the far wall is met.
        {{-100, 120, 48}, {1, 0, 0}, 0, true, {256, 120, 48}, 0},
        // Away from the room into the void.
        {{-100, 120, 48}, {-1, 0, 0}, 1, false, {}, -1},
    };
    for (const Case& c : cases) {
        PickResult pick;
        int hit = PickSurface(currentEpisode, c.start, c.direction, c.subModels, &pick);
        SCOPED_TRACE(testing::Message()
                     << c.start.x << " " << c.start.y << " along " << c.direction.x << " "
                     << c.direction.y << " " << c.direction.z << " sub-models " << c.subModels);
        ASSERT_EQ(hit != 0, c.hit);
        if (!c.hit) {
            EXPECT_EQ(pick.surface, -1);
            continue;
        }
        EXPECT_NEAR(pick.point.x, c.point.x, 0.01f);
        EXPECT_NEAR(pick.point.y, c.point.y, 0.01f);
        EXPECT_NEAR(pick.point.z, c.point.z, 0.01f);
        float dx = c.point.x - c.start.x, dy = c.point.y - c.start.y, dz = c.point.z - c.start.z;
        EXPECT_NEAR(pick.distance, std::sqrt(dx * dx + dy * dy + dz * dz), 0.01f);
        EXPECT_EQ(pick.hull, c.hull);
        // The surface faces the eye.
        Vec3 n = SurfaceNormal(pick.surface);
        EXPECT_LT(n.x * c.direction.x + n.y * c.direction.y + n.z * c.direction.z, 0);
        if (c.hull == 1) {
            EXPECT_EQ(pick.entity, 2);  // worldspawn, the start, then the block's func_wall
            const Hull& block = currentEpisode->hulls[1];
            EXPECT_GE(pick.surface, block.firstSurface);
            EXPECT_LT(pick.surface, block.firstSurface + block.numSurfaces);
            char text[1024];
            FormatPickText(text, sizeof text, currentEpisode, pick);
            EXPECT_NE(std::string(text).find("model *1 entity 2 func_wall"), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(pick.entity, -1);
        }
    }
    PickResult miss;
    PickSurface(currentEpisode, {-100, 120, 48}, {-1, 0, 0}, 1, &miss);
    char text[256];
    FormatPickText(text, sizeof text, currentEpisode, miss);
    EXPECT_STREQ(text, "nothing within 5000 units");
}

TEST(OverlayLines, WrapAtBlanksOrHardAtTheWidth) {
    struct Case {
        const char* text;
        int32_t columns;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits exactly", 12, {"fits exactly"}},
        {"one two three", 8, {"one two", "three"}},
        {"one  two", 4, {"one", "two"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        WrappedLine lines[maxWrappedLines];
        int32_t count = WrapOverlayText(c.text, c.columns, lines, maxWrappedLines);
        std::vector<std::string> got;
        for (int32_t k = 0; k < count; k++)
            got.push_back(std::string(c.text + lines[k].start, lines[k].length));
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

TEST(EntityText, EveryPairThatFitsFourLinesThenDots) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160)};
    plan.start[0] = 64, plan.start[1] = 128, plan.start[2] = 24;
    std::string keys = "\"classname\" \"light\"\n\"origin\" \"200 128 64\"\n\"note\" \"a\x1b[2Jb\"";
    for (int k = 0; k < 30; k++)
        keys += "\n\"key" + std::to_string(k) + "\" \"value" + std::to_string(k) + "\"";
    plan.entities = {keys};
    std::string path = TempPath("entity-text.bsp"), error;
    ASSERT_TRUE(WriteLevelFile(path, plan, &error)) << error;
    std::string output = CaptureOutput([&] { ASSERT_EQ(LoadEpisode(path.c_str()), 1); });
    ASSERT_NE(currentEpisode, nullptr) << output;
    const int32_t entity = 2;  // worldspawn, the start, then the light
    ASSERT_STREQ(EntityValue(currentEpisode->entities, entity, "classname"), "light");

    int32_t savedWidth = windowWidth;
    char text[2048];
    // Wide enough for every pair: all of them, in file order, no dots.
    ResizeViews(4000, windowHeight);
    FormatEntityText(text, sizeof text, currentEpisode, entity);
    std::string all = text;
    EXPECT_EQ(all.rfind("entity 2: classname \"light\" origin \"200 128 64\" note \"a?[2Jb\"", 0),
              0u)
        << all;
    EXPECT_NE(all.find(" key29 \"value29\""), std::string::npos) << all;
    EXPECT_EQ(all.find("..."), std::string::npos);

    // At 640 pixels the pairs stop where four lines are full, then "...".
    ResizeViews(640, windowHeight);
    FormatEntityText(text, sizeof text, currentEpisode, entity);
    std::string cut = text;
    ResizeViews(savedWidth, windowHeight);
    WrappedLine lines[maxWrappedLines];
    EXPECT_EQ(WrapOverlayText(text, 78, lines, maxWrappedLines), 4) << cut;
    ASSERT_GE(cut.size(), 4u);
    EXPECT_EQ(cut.substr(cut.size() - 4), " ...");
    // Whole pairs only: the text is a start of the full one.
    EXPECT_EQ(all.compare(0, cut.size() - 4, cut, 0, cut.size() - 4), 0) << cut;
    EXPECT_EQ(all[cut.size() - 4], ' ');
}
