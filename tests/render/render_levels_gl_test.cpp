// Whole frames of the real levels from their info_player_start, in a real
// Mesa window: the eye's leaf, the gathered list and a frame without errors.
#include <algorithm>

#include "tests/render/frame_support.h"
#include "tests/support/level_layouts.h"

namespace {

using namespace frame_support;

//------------------------------------------------------------------------------
// The real levels from their info_player_start
//------------------------------------------------------------------------------

TEST(RenderFrameGl, RealLevelsDrawFromTheirPlayerStart) {
    REQUIRE_PICTURES();
    REQUIRE_SHARED_LEVEL(palette, "palette.lmp");
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        std::string path = SharedLevel(name);
        if (path.empty())
            continue;
        ASSERT_TRUE(PrepareScene(path, palette));
        Vec3 origin;
        float angle = 0;
        const bool hasStart = FindPlayerStart(currentEpisode, &origin, &angle) != 0;
        if (hasStart) {
            StandAt({origin.x, origin.y, origin.z + 24.0f}, angle);
        } else {
            // b_batt0 has no start: the middle of the world's box.
            const Hull& world = currentEpisode->hulls[0];
            StandAt({(world.mins.x + world.maxs.x) / 2, (world.mins.y + world.maxs.y) / 2,
                     (world.mins.z + world.maxs.z) / 2},
                    0.0f);
        }
        View* view = currentEpisode->views[0];
        AimView(view);
        Leaf* leaf = PointInLeaf(player.eyePos.x, player.eyePos.y, player.eyePos.z);
        ASSERT_NE(leaf, nullptr);
        int32_t stored = CollectVisibleSurfaces(leaf, view);
        EXPECT_GT(stored, 0);
        const int32_t* list = currentEpisode->visScratch;
        EXPECT_TRUE(std::is_sorted(list, list + stored, std::greater<int32_t>()));

        for (int32_t textured : {1, 0}) {
            texturesOn = textured;
            drawSubModels = 1;
            std::string printed;
            Picture picture = DrawFrame(&printed);
            EXPECT_EQ(printed, "") << "texturesOn " << textured;
            EXPECT_EQ(CurrentRenderState().viewStats[0].leaf,
                      static_cast<int32_t>(leaf - currentEpisode->leaves));
            EXPECT_GT(CurrentRenderState().viewStats[0].drawn, 0);
            EXPECT_GT(CurrentRenderState().viewStats[1].drawn, 0);
            // From the start inside a closed level every pixel is covered, in
            // both views.
            if (hasStart) {
                EXPECT_EQ(picture.Count(0, 0, 640, 480, sentinel), 0) << "texturesOn " << textured;
            }
        }
        drawSubModels = 0;
    }
}

// The visible lists of both views from eyes spread over the leaves of each
// real level, gathered from the level in all three layouts (rewritten from
// version 29): the same surfaces in the same order.
TEST(RenderFrameGl, SameVisibleListsInEveryLayout) {
    REQUIRE_PICTURES();
    REQUIRE_SHARED_LEVEL(palette, "palette.lmp");
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = ReadFileBytes(SharedLevel(name));
        std::vector<std::vector<int32_t>> firstLists;
        for (LevelFormat format : allLevelFormats) {
            SCOPED_TRACE(LevelFormatName(format));
            const std::string path = TempPath(std::string(LevelFormatName(format)) + "-" + name);
            WriteFileBytes(path, RewriteLevelLayout(original, format));
            ASSERT_TRUE(PrepareScene(path, palette));
            std::vector<std::vector<int32_t>> lists;
            const Episode* e = currentEpisode;
            const int32_t step = std::max(1, e->numLeaves / 40);
            for (int32_t l = 1; l < e->numLeaves; l += step) {
                const Leaf& leaf = e->leaves[l];
                StandAt({(leaf.mins[0] + leaf.maxs[0]) / 2, (leaf.mins[1] + leaf.maxs[1]) / 2,
                         (leaf.mins[2] + leaf.maxs[2]) / 2},
                        static_cast<float>(l % 360));
                for (int v = 0; v < 2; v++) {
                    View* view = e->views[v];
                    AimView(view);
                    Leaf* eyeLeaf = PointInLeaf(player.eyePos.x, player.eyePos.y, player.eyePos.z);
                    if (eyeLeaf == nullptr)
                        continue;
                    int32_t stored = CollectVisibleSurfaces(eyeLeaf, view);
                    lists.emplace_back(e->visScratch, e->visScratch + stored);
                }
            }
            ASSERT_FALSE(lists.empty());
            if (format == FORMAT_29)
                firstLists = lists;
            else
                EXPECT_TRUE(lists == firstLists);
        }
    }
}

}  // namespace
