// Texture building in a real window: texobj and texid of small fixtures and
// of the real levels, the images read back from OpenGL, the never-bound tail,
// the out-of-memory paths and the verbose listing (or its silence).
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/test_seams.h"
#include "tests/support/test_support.h"
#include "tests/textures/miptex_fixture.h"
#include "textures/textures.h"
#include "tools/mklevel/mklevel.h"

namespace {

// Level 0 of texture `name` as stored by OpenGL, with its size.
std::vector<uint32_t> ReadTexture(uint32_t name, GLint* width, GLint* height) {
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, height);
    std::vector<uint32_t> texels(static_cast<size_t>(*width) * *height);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// Expects texture `name` to hold exactly `expected` as a width x height image.
void ExpectTexture(uint32_t name, GLint width, GLint height, const std::vector<uint32_t>& expected,
                   const std::string& what) {
    GLint actualWidth = 0, actualHeight = 0;
    std::vector<uint32_t> texels = ReadTexture(name, &actualWidth, &actualHeight);
    EXPECT_EQ(actualWidth, width) << what;
    EXPECT_EQ(actualHeight, height) << what;
    EXPECT_TRUE(texels == expected) << what << ": texels differ";
}

// As ExpectTexture, for a warped frame worked out by ReferenceWarp: its
// trigonometry and rounding may differ in the last bit, which can move the
// texels of a row or column by one step of a channel.
void ExpectWarpedFrame(uint32_t name, GLint width, GLint height,
                       const std::vector<uint32_t>& expected, const std::string& what) {
    GLint actualWidth = 0, actualHeight = 0;
    std::vector<uint32_t> texels = ReadTexture(name, &actualWidth, &actualHeight);
    ASSERT_EQ(actualWidth, width) << what;
    ASSERT_EQ(actualHeight, height) << what;
    ASSERT_EQ(texels.size(), expected.size()) << what;
    size_t differing = 0;
    for (size_t k = 0; k < expected.size(); k++) {
        for (int shift : {0, 8, 16, 24}) {
            int a = texels[k] >> shift & 0xff, e = expected[k] >> shift & 0xff;
            ASSERT_LE(std::abs(a - e), 1) << what << ": texel " << k << " bit " << shift;
        }
        differing += texels[k] != expected[k];
    }
    EXPECT_LE(differing, expected.size() / 16) << what;
}

// Builds the textures of currentEpisode with its output captured.
int BuildCaptured(std::string* output) {
    int result = -1;
    *output = CaptureOutput([&] { result = BuildTextures(); });
    return result;
}

// Expects the verbose listing to name every image of miptex m.
void ExpectListed(const std::string& output, const MiptexInfo& info, int32_t m) {
    char name[17];
    MiptexName(info, name);
    const std::string tail = " as texid[" + std::to_string(m) + "] -> texobj[";
    std::vector<std::string> images;
    switch (ClassifyMiptex(info)) {
        case MIPTEX_EMPTY:
            return;
        case MIPTEX_ANIMATED:
            for (int32_t f = 0; f < animFrames; f++)
                images.push_back("built anim texture " + std::string(name) + " frame " +
                                 std::to_string(f) + tail);
            break;
        case MIPTEX_SKY:
            images.push_back("built bg sky texture " + std::string(name) + tail);
            images.push_back("built fg sky texture " + std::string(name) + tail);
            break;
        default:
            images.push_back("built texture " + std::string(name) + tail);
            break;
    }
    for (const std::string& image : images)
        EXPECT_NE(output.find(image), std::string::npos) << "not listed: " << image;
}

// The fixture of most tests: every kind, an empty name between and at the end.
std::vector<FixtureMiptex> EveryKind() {
    FixtureMiptex missing;
    missing.missing = true;
    std::vector<uint8_t> rgb(8 * 4 * 3);
    for (size_t k = 0; k < rgb.size(); k++)
        rgb[k] = static_cast<uint8_t>(37 * k + 11);
    return {
        Miptex("wall", 64, 64,
               MakeIndices(64, 64, [](uint32_t x, uint32_t y) { return x + 3 * y; })),
        missing,
        Miptex("sky4", 256, 128,
               MakeIndices(256, 128, [](uint32_t x, uint32_t y) { return (x * y) % 7 * 30; })),
        Miptex("*water", 16, 16,
               MakeIndices(16, 16, [](uint32_t x, uint32_t y) { return 16 * y + x; })),
        Miptex("#rgb", 8, 4, rgb),
        Miptex("Sky1", 4, 4, MakeIndices(4, 4, [](uint32_t x, uint32_t y) { return 250 + x - y; })),
        missing,
    };
}

// --- Small fixtures ----------------------------------------------------------

TEST(BuildTextures, EveryKindTakesItsEntriesInMiptexOrder) {
    REQUIRE_GL_WINDOW();
    SetTestPalette();
    MiptexEpisode fixture(EveryKind());
    Episode* episode = fixture.episode();
    std::string output;
    ASSERT_EQ(BuildCaptured(&output), 1);

    // M = 7, one liquid, one sky: 7 + 31 + 2 entries, and one more for the
    // checkerboard of the miptex missing from the directory.
    ASSERT_EQ(episode->numTexobj, 41);
    const std::vector<int32_t> texid(episode->texid, episode->texid + 7);
    EXPECT_EQ(texid, (std::vector<int32_t>{0, 40, 1, 3, 35, 36, 40}));
    // Entries 0..36 and the checkerboard bound; the S + E = 1 + 2 names before
    // the checkerboard never bound.
    for (int32_t k = 0; k < 41; k++)
        EXPECT_EQ(glIsTexture(episode->texobj[k]), k < 37 || k == 40 ? GL_TRUE : GL_FALSE)
            << "entry " << k;
    std::vector<uint32_t> checkerboard(checkerboardSize * checkerboardSize);
    MakeCheckerboard(checkerboard.data());
    ExpectTexture(episode->texobj[40], 64, 64, checkerboard, "checkerboard");

    const std::vector<FixtureMiptex> miptex = EveryKind();
    std::vector<uint32_t> wall(64 * 64);
    ConvertPalettedTexture(miptex[0].pixels.data(), wall.size(), wall.data());
    ExpectTexture(episode->texobj[0], 64, 64, wall, "wall");

    std::vector<uint32_t> bg(128 * 128), fg(128 * 128);
    SkyBackgroundSummary summary =
        ConvertSkyBackground(miptex[2].pixels.data(), 256, 128, bg.data());
    ConvertSkyForeground(miptex[2].pixels.data(), 256, 128, summary, fg.data());
    ExpectTexture(episode->texobj[1], 128, 128, bg, "sky background");
    ExpectTexture(episode->texobj[2], 128, 128, fg, "sky foreground");

    // Frame f in entry 3 + f, each the warp of the untouched source.
    for (int32_t f = 0; f < animFrames; f++) {
        ExpectWarpedFrame(episode->texobj[3 + f], 16, 16,
                          ReferenceWarp(miptex[3].pixels, 16, 16, f), "frame " + std::to_string(f));
    }

    std::vector<uint32_t> rgb(8 * 4);
    for (size_t k = 0; k < rgb.size(); k++) {
        const uint8_t* t = &miptex[4].pixels[3 * k];
        rgb[k] = Texel(t[0], t[1], t[2], 255);
    }
    ExpectTexture(episode->texobj[35], 8, 4, rgb, "truecolour");

    std::vector<uint32_t> sky1(4 * 4);
    ConvertPalettedTexture(miptex[5].pixels.data(), sky1.size(), sky1.data());
    ExpectTexture(episode->texobj[36], 4, 4, sky1, "Sky1 is paletted");

    // Both filters on every bound texture, and a full mipmap chain down to 1 x 1.
    const std::pair<int32_t, GLint> chains[] = {{0, 6},  {1, 7},  {2, 7}, {3, 4},
                                                {34, 4}, {35, 3}, {36, 2}};
    for (const auto& [k, lastLevel] : chains) {
        GLint minFilter = 0, magFilter = 0, lastWidth = 0, lastHeight = 0;
        glBindTexture(GL_TEXTURE_2D, episode->texobj[k]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, lastLevel, GL_TEXTURE_WIDTH, &lastWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, lastLevel, GL_TEXTURE_HEIGHT, &lastHeight);
        EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR) << "entry " << k;
        EXPECT_EQ(magFilter, GL_NEAREST) << "entry " << k;
        EXPECT_EQ(lastWidth, 1) << "entry " << k;
        EXPECT_EQ(lastHeight, 1) << "entry " << k;
    }

    if (!verbose) {
        EXPECT_EQ(output, "");
    } else {
        auto line = [&](const char* what, int32_t m, int32_t j) {
            return std::string("built ") + what + " as texid[" + std::to_string(m) +
                   "] -> texobj[" + std::to_string(j) + "] -> " +
                   std::to_string(episode->texobj[j]) + "\n";
        };
        std::string expected =
            "found sky texture sky4found animated texture *water"
            "1 animated textures, 1 sky textures"
            "realloced pulRaster to 8192\n" +
            line("texture wall", 0, 0) + "realloced pulRaster to 65536\n" +
            line("bg sky texture sky4", 2, 1) + line("fg sky texture sky4", 2, 2);
        for (int32_t f = 0; f < animFrames; f++)
            expected += line(("anim texture *water frame " + std::to_string(f)).c_str(), 3, 3 + f);
        expected += line("texture #rgb", 4, 35) + line("texture Sky1", 5, 36) +
                    "built checkerboard as texobj[40] -> " + std::to_string(episode->texobj[40]) +
                    "\n";
        EXPECT_EQ(output, expected);
    }
    FreeTextures(episode);
}

TEST(BuildTextures, DegenerateSizesKeepTheirReservedEntries) {
    REQUIRE_GL_WINDOW();
    SetTestPalette();
    MiptexEpisode fixture({
        Miptex("zero", 0, 8, {}),
        Miptex("sky1", 1, 4, std::vector<uint8_t>(4, 9)),  // no column per layer
        Miptex("*flat", 8, 0, {}),
        Miptex("wall", 4, 4, std::vector<uint8_t>(16, 5)),
    });
    Episode* episode = fixture.episode();
    std::string output;
    ASSERT_EQ(BuildCaptured(&output), 1);
    ASSERT_EQ(episode->numTexobj, 4 + 31 + 2);
    EXPECT_EQ(std::vector<int32_t>(episode->texid, episode->texid + 4),
              (std::vector<int32_t>{0, 1, 3, 35}));
    // Without texels each draws the checkerboard from every entry it reserves;
    // only the sky's spare tail entry stays unbound.
    std::vector<uint32_t> checkerboard(checkerboardSize * checkerboardSize);
    MakeCheckerboard(checkerboard.data());
    for (int32_t k = 0; k < episode->numTexobj; k++) {
        EXPECT_EQ(glIsTexture(episode->texobj[k]), k < 36 ? GL_TRUE : GL_FALSE) << "entry " << k;
        if (k < 35)
            ExpectTexture(episode->texobj[k], 64, 64, checkerboard, "entry " + std::to_string(k));
    }
    ExpectTexture(episode->texobj[35], 4, 4, std::vector<uint32_t>(16, palette[5]), "wall");
    FreeTextures(episode);
}

TEST(BuildTextures, NoMiptexGivesEmptyTables) {
    REQUIRE_GL_WINDOW();
    MiptexEpisode fixture({});
    std::string output;
    ASSERT_EQ(BuildCaptured(&output), 1);
    EXPECT_EQ(fixture.episode()->numTexobj, 0);
    EXPECT_NE(fixture.episode()->texobj, nullptr);
    EXPECT_NE(fixture.episode()->texid, nullptr);
    EXPECT_EQ(output, verbose ? "0 animated textures, 0 sky textures" : "");
    FreeTextures(fixture.episode());
}

TEST(BuildTextures, NoEpisodeFailsSilently) {
    Episode* saved = currentEpisode;
    currentEpisode = nullptr;
    std::string output;
    EXPECT_EQ(BuildCaptured(&output), 0);
    EXPECT_EQ(output, "");
    currentEpisode = saved;
}

// --- Out of memory -----------------------------------------------------------

// Allocations fail from call number failAt on; the rest are filled with 0xab
// so entries that were never written can be told apart.
int allocationCalls = 0;
int failAt = 0;
void* FailingAllocation(size_t bytes) {
    if (++allocationCalls >= failAt)
        return nullptr;
    void* memory = malloc(bytes);
    memset(memory, 0xab, bytes);
    return memory;
}

// Builds the EveryKind fixture with allocation `failAt` failing.
struct FailedBuild {
    explicit FailedBuild(int failing) : fixture(EveryKind()) {
        SetTestPalette();
        allocationCalls = 0;
        failAt = failing;
        TestSeams seams;
        seams.textureAllocate = FailingAllocation;
        InstallSeams(seams);
        result = BuildCaptured(&output);
        ResetSeams();
    }
    ~FailedBuild() { FreeTextures(fixture.episode()); }
    MiptexEpisode fixture;
    int result;
    std::string output;
};

// With verbose on the counting lines come first; the failure is the last text.
void ExpectOutOfMemory(const std::string& output) {
    const std::string message = "Out of memory!";
    ASSERT_GE(output.size(), message.size());
    EXPECT_EQ(output.substr(output.size() - message.size()), message);
    if (!verbose) {
        EXPECT_EQ(output, message);
    }
}

TEST(BuildTexturesOutOfMemory, TexobjFailsBeforeAnyName) {
    REQUIRE_GL_WINDOW();
    FailedBuild build(1);
    EXPECT_EQ(build.result, 0);
    ExpectOutOfMemory(build.output);
    EXPECT_EQ(build.fixture.episode()->texobj, nullptr);
    EXPECT_EQ(build.fixture.episode()->texid, nullptr);
}

TEST(BuildTexturesOutOfMemory, TexidFailsAndTexobjStaysWithoutNames) {
    REQUIRE_GL_WINDOW();
    FailedBuild build(2);
    Episode* episode = build.fixture.episode();
    EXPECT_EQ(build.result, 0);
    ExpectOutOfMemory(build.output);
    ASSERT_NE(episode->texobj, nullptr);
    EXPECT_EQ(episode->numTexobj, 41);
    EXPECT_EQ(episode->texid, nullptr);
    for (int32_t k = 0; k < 41; k++)
        EXPECT_EQ(episode->texobj[k], 0u) << "entry " << k << " was generated";
}

TEST(BuildTexturesOutOfMemory, BufferGrowthStopsAtTheFailingMiptex) {
    REQUIRE_GL_WINDOW();
    // Call 3 is the buffer for the wall, call 4 its growth for the sky.
    FailedBuild build(4);
    Episode* episode = build.fixture.episode();
    EXPECT_EQ(build.result, 0);
    ExpectOutOfMemory(build.output);
    ASSERT_NE(episode->texid, nullptr);
    EXPECT_EQ(episode->texid[0], 0);
    EXPECT_EQ(episode->texid[1], 40);  // the missing miptex: the checkerboard's entry
    EXPECT_EQ(episode->texid[2], 1);   // the failing sky's own index is set
    EXPECT_EQ(static_cast<uint32_t>(episode->texid[3]), 0xababababu);
    EXPECT_EQ(glIsTexture(episode->texobj[0]), GL_TRUE);  // the wall stays
    EXPECT_EQ(glIsTexture(episode->texobj[1]), GL_FALSE);
}

// --- A level file from the builder --------------------------------------------

TEST(BuildTexturesBuiltLevel, TexturesOfALoadedLevelFile) {
    REQUIRE_GL_WINDOW();
    LevelPlan plan;
    PlanBox room;
    const float mins[3] = {0, 0, 0}, maxs[3] = {256, 256, 128};
    memcpy(room.mins, mins, sizeof mins);
    memcpy(room.maxs, maxs, sizeof maxs);
    room.ceiling = TEX_SKY;
    room.floor = TEX_WATER;
    room.walls = TEX_TRUECOLOUR;
    plan.boxes.push_back(room);
    plan.start[0] = plan.start[1] = 128;
    plan.start[2] = 64;
    const std::string path = TempPath("textures_room.bsp");
    std::string error;
    ASSERT_TRUE(WriteLevelFile(path, plan, &error)) << error;
    const std::vector<uint8_t> paletteFile = BuildPaletteFile();
    ASSERT_EQ(paletteFile.size(), 768u);
    BuildPalette(paletteFile.data(), palette);
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    ASSERT_EQ(loaded, 1);
    Episode* episode = currentEpisode;
    std::string output;
    ASSERT_EQ(BuildCaptured(&output), 1);

    // Seven miptex in PlanTexture order: one sky, one liquid.
    ASSERT_EQ(MiptexCount(episode), TEX_COUNT);
    EXPECT_EQ(episode->numTexobj, TEX_COUNT + 31 + 2);
    EXPECT_EQ(std::vector<int32_t>(episode->texid, episode->texid + TEX_COUNT),
              (std::vector<int32_t>{0, 1, 2, 3, 5, 37, 38}));
    EXPECT_EQ(glIsTexture(episode->texobj[39]), GL_FALSE);  // the sky's spare entry

    // The truecolour texels come through from the file unchanged.
    const uint8_t* stored = episode->miptexPixels[TEX_TRUECOLOUR];
    std::vector<uint32_t> mosaic(64 * 64);
    for (size_t k = 0; k < mosaic.size(); k++)
        mosaic[k] = Texel(stored[3 * k], stored[3 * k + 1], stored[3 * k + 2], 255);
    ExpectTexture(episode->texobj[episode->texid[TEX_TRUECOLOUR]], 64, 64, mosaic, "truecolour");

    std::vector<uint32_t> bg(128 * 128), fg(128 * 128);
    SkyBackgroundSummary summary =
        ConvertSkyBackground(episode->miptexPixels[TEX_SKY], 256, 128, bg.data());
    ConvertSkyForeground(episode->miptexPixels[TEX_SKY], 256, 128, summary, fg.data());
    ExpectTexture(episode->texobj[3], 128, 128, bg, "sky background");
    ExpectTexture(episode->texobj[4], 128, 128, fg, "sky foreground");

    const std::vector<uint8_t> water(episode->miptexPixels[TEX_WATER],
                                     episode->miptexPixels[TEX_WATER] + 64 * 64);
    for (int32_t f : {0, 17, 31}) {
        ExpectWarpedFrame(episode->texobj[5 + f], 64, 64, ReferenceWarp(water, 64, 64, f),
                          "water frame " + std::to_string(f));
    }
    if (verbose) {
        for (int32_t m = 0; m < TEX_COUNT; m++)
            ExpectListed(output, episode->miptexInfo[m], m);
    } else {
        EXPECT_EQ(output, "");
    }
    FreeTextures(episode);
    FreeEpisode(episode);
    currentEpisode = nullptr;
}

// --- Real levels -------------------------------------------------------------

// Loads a real level with the shared palette into currentEpisode.
bool LoadRealLevel(const std::string& path) {
    static std::string palettePathStorage;
    palettePathStorage = SharedLevel("palette.lmp");
    if (palettePathStorage.empty())
        return false;
    SetPalettePath(palettePathStorage.c_str());
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadPalette() && LoadEpisode(path.c_str()); });
    return loaded == 1;
}

// Counts of the real levels' README: miptex, liquids, skies.
struct KnownCounts {
    const char* level;
    int32_t miptex, animated, sky;
};

TEST(BuildTexturesRealLevels, EveryLevelBuildsAndListsEveryTexture) {
    REQUIRE_GL_WINDOW();
    REQUIRE_REAL_LEVELS();
    const KnownCounts known[] = {
        {"start.bsp", 40, 3, 1}, {"e1m1.bsp", 134, 5, 1}, {"lqdm1.bsp", 6, 0, 0}};
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        REQUIRE_SHARED_LEVEL(path, name);
        ASSERT_TRUE(LoadRealLevel(path));
        Episode* episode = currentEpisode;
        std::string output;
        ASSERT_EQ(BuildCaptured(&output), 1);

        const int32_t count = MiptexCount(episode);
        int32_t animated = 0, sky = 0, empty = 0;
        for (int32_t m = 0; m < count; m++) {
            const char* texName = episode->miptexInfo[m].name;
            animated += texName[0] == '*';
            sky += strncmp(texName, "sky", 3) == 0;
            empty += texName[0] == '\0';
        }
        for (const KnownCounts& k : known) {
            if (name == k.level) {
                EXPECT_EQ(count, k.miptex);
                EXPECT_EQ(animated, k.animated);
                EXPECT_EQ(sky, k.sky);
            }
        }
        int32_t missing = 0;
        for (int32_t m = 0; m < count; m++)
            missing += episode->miptexDir[1 + m] == -1;
        EXPECT_EQ(episode->numTexobj, count + 31 * animated + 2 * sky + (missing > 0 ? 1 : 0));
        // A miptex missing from the directory draws the checkerboard in the last
        // entry; another empty name shares the next miptex's first entry.
        for (int32_t m = 0; m + 1 < count; m++) {
            if (episode->miptexDir[1 + m] == -1) {
                EXPECT_EQ(episode->texid[m], episode->numTexobj - 1) << "miptex " << m;
            } else if (episode->miptexInfo[m].name[0] == '\0') {
                EXPECT_EQ(episode->texid[m], episode->texid[m + 1]) << "miptex " << m;
            }
        }

        const int32_t bound = episode->numTexobj - sky - empty;
        int32_t boundSeen = 0;
        for (int32_t k = 0; k < episode->numTexobj; k++)
            boundSeen += glIsTexture(episode->texobj[k]) == GL_TRUE;
        EXPECT_EQ(boundSeen, bound);

        if (!verbose) {
            EXPECT_EQ(output, "");
        } else {
            int32_t lines = 0;
            for (size_t at = output.find("built "); at != std::string::npos;
                 at = output.find("built ", at + 1))
                lines++;
            EXPECT_EQ(lines, bound);
            for (int32_t m = 0; m < count; m++)
                ExpectListed(output, episode->miptexInfo[m], m);
        }
        FreeTextures(episode);
        FreeEpisode(episode);
        currentEpisode = nullptr;
    }
}

}  // namespace
