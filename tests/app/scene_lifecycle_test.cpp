// The whole scene of a level built, built again over itself, reloaded,
// released and built afresh, several times in one process and without a
// window: texture objects go to the counting sink, so its count of live
// objects shows that ReleaseScene deletes every one, and the sanitizer build
// runs this suite with leak detection on, so any block a stage leaves behind
// fails it.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "geometry/geometry.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "render/render.h"
#include "tests/support/test_support.h"
#include "textures/textures.h"
#include "tools/mklevel/mklevel.h"

namespace {

constexpr int rounds = 3;

// Texture objects the built scene holds: the miptex entries, the light pages
// and the fullbright layers.
int64_t SceneTextureObjects(const Episode* e) {
    return e->numTexobj + LightTextureCount(e->lightMaps);
}

// Startup's stages, then each stage built once more over what it made, a
// reload, then ReleaseScene; `rounds` times over.
void BuildAndReleaseScene(const std::string& level, const std::string& paletteFile) {
    SetTextureSink(&countingTextureSink);
    ResetTextureCounts();
    levelPath = level.c_str();
    palettePath = paletteFile.c_str();
    int64_t firstCount = -1;
    for (int round = 0; round < rounds; round++) {
        bool built = false;
        CaptureOutput([&] {
            built = LoadWorld() && InitScene() && CreateViews() && BuildTextures() &&
                    TesselateEpisode() && ComputeTexCoords() && BuildLightMaps() && CreateViews();
        });
        ASSERT_TRUE(built) << level << " round " << round;
        Episode* e = currentEpisode;
        const int64_t live = CountedTextures().live;
        EXPECT_EQ(live, SceneTextureObjects(e)) << level << " round " << round;
        EXPECT_GT(live, 0) << level;
        if (round == 0)
            firstCount = live;
        EXPECT_EQ(live, firstCount) << level << " round " << round;

        // A reload builds a second scene and releases the one it replaces.
        int reloaded = 0;
        CaptureOutput([&] { reloaded = ReloadLevel(); });
        ASSERT_EQ(reloaded, 1) << level << " round " << round;
        EXPECT_NE(currentEpisode, nullptr);
        EXPECT_EQ(CountedTextures().live, firstCount) << level << " round " << round;
        e = currentEpisode;

        ReleaseScene(e);
        EXPECT_EQ(currentEpisode, nullptr);
        EXPECT_EQ(CountedTextures().live, 0) << level << " round " << round;
    }
    SetTextureSink(nullptr);
}

TEST(SceneLifecycle, BuilderLevelRebuildsWithoutLeaks) {
    const std::string level = TempPath("start.bsp");
    const std::string paletteFile = TempPath("palette.lmp");
    std::string error;
    ASSERT_TRUE(WriteLevelFile(level, DemoLevelPlan(), &error)) << error;
    ASSERT_TRUE(WritePaletteFile(paletteFile, &error)) << error;
    BuildAndReleaseScene(level, paletteFile);
}

TEST(SceneLifecycle, RealLevelsRebuildWithoutLeaks) {
    REQUIRE_REAL_LEVELS();
    const std::string paletteFile = SharedLevelsDir() + "/palette.lmp";
    for (const std::string& name : RealLevelNames())
        BuildAndReleaseScene(SharedLevel(name), paletteFile);
}

}  // namespace
