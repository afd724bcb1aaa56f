// The whole scene of a level built, built again over itself, reloaded,
// released and built afresh, several times in one process and without a
// window: texture objects go to the counting sink, so its count of live
// objects shows that ReleaseScene deletes every one, and the sanitizer build
// runs this suite with leak detection on, so any block a stage leaves behind
// fails it. The process has no GL context, and scene set-up, reload and
// release make no GL call: the entry points they use are replaced below by
// ones that count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/test_seams.h"
#include "geometry/geometry.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "render/render.h"
#include "tests/support/test_support.h"
#include "textures/textures.h"
#include "tools/mklevel/mklevel.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <GL/glx.h>

//------------------------------------------------------------------------------
// The GL entry points of scene set-up and release (startup's state and driver
// strings, lit drawing's buffer, OpenGL's texture sink), in place of the
// driver's: each call is counted and does nothing, as a call without a context
// does.
//------------------------------------------------------------------------------

namespace {

int64_t glCallsMade = 0;
const char* firstGlCall = nullptr;

void CountGlCall(const char* name) {
    if (glCallsMade++ == 0)
        firstGlCall = name;
}

}  // namespace

extern "C" {

void glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {
    CountGlCall("glClearColor");
}
void glDrawBuffer(GLenum) {
    CountGlCall("glDrawBuffer");
}
void glEnable(GLenum) {
    CountGlCall("glEnable");
}
const GLubyte* glGetString(GLenum) {
    CountGlCall("glGetString");
    return nullptr;
}
GLenum glGetError() {
    CountGlCall("glGetError");
    return GL_NO_ERROR;
}
void glGetIntegerv(GLenum, GLint*) {
    CountGlCall("glGetIntegerv");
}
void glGenBuffers(GLsizei, GLuint*) {
    CountGlCall("glGenBuffers");
}
void glBindBuffer(GLenum, GLuint) {
    CountGlCall("glBindBuffer");
}
void glBufferData(GLenum, GLsizeiptr, const void*, GLenum) {
    CountGlCall("glBufferData");
}
void glBufferSubData(GLenum, GLintptr, GLsizeiptr, const void*) {
    CountGlCall("glBufferSubData");
}
void glDeleteBuffers(GLsizei, const GLuint*) {
    CountGlCall("glDeleteBuffers");
}
void glGenTextures(GLsizei, GLuint*) {
    CountGlCall("glGenTextures");
}
void glBindTexture(GLenum, GLuint) {
    CountGlCall("glBindTexture");
}
void glTexParameteri(GLenum, GLenum, GLint) {
    CountGlCall("glTexParameteri");
}
void glPixelStorei(GLenum, GLint) {
    CountGlCall("glPixelStorei");
}
void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*) {
    CountGlCall("glTexImage2D");
}
void glDeleteTextures(GLsizei, const GLuint*) {
    CountGlCall("glDeleteTextures");
}
GLint gluBuild2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {
    CountGlCall("gluBuild2DMipmaps");
    return 0;
}

}  // extern "C"

namespace {

// Every test runs without a context and ends having made no GL call.
class SceneLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(glXGetCurrentContext(), nullptr);
        glCallsMade = 0;
        firstGlCall = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(glCallsMade, 0) << "the first was " << firstGlCall;
    }
};

constexpr int rounds = 3;

// Texture objects the built scene holds: the miptex entries, the light pages
// and the fullbright layers.
int64_t SceneTextureObjects(const Episode* e) {
    return e->numTexobj + LightTextureCount(e->lightMaps);
}

// Texture objects go to the counting sink, counted from zero; returns the
// seams installed.
TestSeams InstallCountingSink() {
    TestSeams seams;
    seams.textureSink = &countingTextureSink;
    InstallSeams(seams);
    ResetTextureCounts();
    return seams;
}

// The builder's demo level and a palette, written as NAME.bsp and
// NAME-palette.lmp in the test's folder.
struct DemoFiles {
    std::string level, palette;
};

DemoFiles WriteDemoFiles(const std::string& name) {
    DemoFiles files = {TempPath(name + ".bsp"), TempPath(name + "-palette.lmp")};
    std::string error;
    EXPECT_TRUE(WriteLevelFile(files.level, DemoLevelPlan(), &error) &&
                WritePaletteFile(files.palette, &error))
        << error;
    return files;
}

// Startup's stages, then each stage built once more over what it made, a
// reload, then ReleaseScene; `rounds` times over.
void BuildAndReleaseScene(const std::string& level, const std::string& paletteFile) {
    InstallCountingSink();
    int64_t firstCount = -1;
    for (int round = 0; round < rounds; round++) {
        bool built = false;
        CaptureOutput([&] {
            built = LoadScene(level, paletteFile) && BuildTextures() && TesselateEpisode() &&
                    ComputeTexCoords() && BuildLightMaps() && CreateViews();
        });
        ASSERT_TRUE(built) << level << " round " << round;
        Episode* e = currentEpisode;
        EXPECT_EQ(e->litBuffer, 0u) << "a buffer without a context";
        const int64_t live = CountedTextures().live;
        EXPECT_EQ(live, SceneTextureObjects(e)) << level << " round " << round;
        EXPECT_GT(live, 0) << level;
        if (round == 0)
            firstCount = live;
        EXPECT_EQ(live, firstCount) << level << " round " << round;

        // A reload builds a second scene and releases the one it replaces,
        // whose textures go before the new ones are made: the two levels
        // never hold theirs at once.
        RestartTexturePeak();
        const int64_t shownCost = CountedTextures().peakCost;
        int reloaded = 0;
        CaptureOutput([&] { reloaded = ReloadLevel(); });
        ASSERT_EQ(reloaded, 1) << level << " round " << round;
        EXPECT_NE(currentEpisode, nullptr);
        EXPECT_EQ(CountedTextures().live, firstCount) << level << " round " << round;
        EXPECT_EQ(CountedTextures().peakCost, shownCost) << level << " round " << round;
        e = currentEpisode;

        ReleaseScene(e);
        EXPECT_EQ(currentEpisode, nullptr);
        EXPECT_EQ(CountedTextures().live, 0) << level << " round " << round;
    }
    ResetSeams();
}

TEST_F(SceneLifecycle, BuilderLevelRebuildsWithoutLeaks) {
    const DemoFiles files = WriteDemoFiles("start");
    BuildAndReleaseScene(files.level, files.palette);
}

// Texture building's first allocation fails, then all succeed.
int failuresLeft = 0;
void* FailFirstAllocation(size_t bytes) {
    if (failuresLeft > 0) {
        failuresLeft--;
        return nullptr;
    }
    return malloc(bytes);
}

// A reload whose texture building finds its first `failures` allocations
// failing; returns what it printed, its result in *reloaded.
std::string ReloadFailing(int failures, TestSeams seams, int* reloaded) {
    failuresLeft = failures;
    seams.textureAllocate = FailFirstAllocation;
    InstallSeams(seams);
    const std::string printed = CaptureOutput([&] { *reloaded = ReloadLevel(); });
    seams.textureAllocate = malloc;
    InstallSeams(seams);
    return printed;
}

// The shown level's scene is freed before a reload builds the new one; when
// the new scene cannot be built, the shown level keeps its Episode and gets
// its scene built again.
TEST_F(SceneLifecycle, AReloadWhoseSceneFailsBuildsTheShownSceneAgain) {
    const DemoFiles files = WriteDemoFiles("start");
    const TestSeams seams = InstallCountingSink();
    bool built = false;
    CaptureOutput([&] { built = LoadScene(files.level, files.palette); });
    ASSERT_TRUE(built);
    Episode* shown = currentEpisode;
    const int64_t live = CountedTextures().live;
    const int32_t surfaces = shown->numSurfaces;

    int reloaded = -1;
    const std::string printed = ReloadFailing(1, seams, &reloaded);
    EXPECT_EQ(reloaded, 0);
    const size_t outOfMemory = printed.find("Out of memory!");
    EXPECT_NE(outOfMemory, std::string::npos) << printed;
    EXPECT_EQ(printed.find("Out of memory!", outOfMemory + 1), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Reloaded"), std::string::npos) << printed;
    ASSERT_EQ(currentEpisode, shown);
    EXPECT_EQ(shown->numSurfaces, surfaces);
    EXPECT_EQ(CountedTextures().live, live);
    EXPECT_EQ(CountedTextures().live, SceneTextureObjects(shown));
    EXPECT_NE(shown->views[0], nullptr);
    EXPECT_NE(shown->prims, nullptr);

    ReleaseScene(shown);
    EXPECT_EQ(CountedTextures().live, 0);
    ResetSeams();
}

// When neither the new scene nor the shown one can be built, nothing is left
// to show: the reload says so by LevelSceneLost, holds no texture objects, and
// the next frame quits before its motion instead of the process exiting from
// inside the reload; a reload that then builds clears it.
TEST_F(SceneLifecycle, AReloadThatCanBuildNoSceneQuitsAtTheFrame) {
    const DemoFiles files = WriteDemoFiles("lost");
    const TestSeams seams = InstallCountingSink();
    bool built = false;
    CaptureOutput([&] { built = LoadScene(files.level, files.palette); });
    ASSERT_TRUE(built);

    int reloaded = -1;
    ReloadFailing(2, seams, &reloaded);
    EXPECT_EQ(reloaded, 0);
    EXPECT_EQ(LevelSceneLost(), 1);
    EXPECT_EQ(currentEpisode, nullptr);
    EXPECT_EQ(CountedTextures().live, 0);
    const Vec3 body = player.bodyPos;
    AdvanceFrame();
    EXPECT_TRUE(frameCommands.quit);
    EXPECT_EQ(player.bodyPos.z, body.z);

    CaptureOutput([&] { reloaded = ReloadLevel(); });
    EXPECT_EQ(reloaded, 1);
    EXPECT_EQ(LevelSceneLost(), 0);
    ASSERT_NE(currentEpisode, nullptr);
    EXPECT_EQ(CountedTextures().live, SceneTextureObjects(currentEpisode));

    ReleaseScene(currentEpisode);
    EXPECT_EQ(CountedTextures().live, 0);
    ResetSeams();
}

TEST_F(SceneLifecycle, RealLevelsRebuildWithoutLeaks) {
    REQUIRE_REAL_LEVELS();
    const std::string paletteFile = SharedLevelsDir() + "/palette.lmp";
    for (const std::string& name : RealLevelNames())
        BuildAndReleaseScene(SharedLevel(name), paletteFile);
}

// Tests and benchmarks load scene after scene through LoadScene: each load
// releases the scene before it, so only the last one's objects are alive, and
// a reload reads the files it loaded.
TEST_F(SceneLifecycle, LoadSceneReleasesTheSceneBefore) {
    const DemoFiles files = WriteDemoFiles("load-scene");
    const std::string& level = files.level;
    const std::string& paletteFile = files.palette;
    InstallCountingSink();
    // The files are loose ones even after a palette came from a pack.
    SetPalettePath("gfx/palette.lmp", "no-such.pak");
    int64_t oneScene = -1;
    for (int round = 0; round < rounds; round++) {
        int loaded = 0;
        const std::string printed = CaptureOutput([&] { loaded = LoadScene(level, paletteFile); });
        ASSERT_EQ(loaded, 1) << "round " << round << "\n" << printed;
        EXPECT_STREQ(levelPath, level.c_str());
        EXPECT_STREQ(palettePath, paletteFile.c_str());
        EXPECT_EQ(levelArchive, nullptr);
        EXPECT_EQ(paletteArchive, nullptr);
        if (round == 0)
            oneScene = CountedTextures().live;
        EXPECT_EQ(CountedTextures().live, oneScene) << "round " << round;
    }
    EXPECT_EQ(oneScene, SceneTextureObjects(currentEpisode));
    // Loaded again from the kept paths, which LoadScene is handed itself.
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadScene(levelPath, palettePath); });
    ASSERT_EQ(loaded, 1);
    EXPECT_STREQ(levelPath, level.c_str());
    ReleaseScene(currentEpisode);
    EXPECT_EQ(currentEpisode, nullptr);
    EXPECT_EQ(CountedTextures().live, 0);
    ResetSeams();
}

}  // namespace
