// Light textures and lit drawing in a real Mesa window: built levels whose
// lighting lump is set to one brightness, drawn lit and unlit and read back;
// a real level's light; refused light; the stage's lifecycle.
#include <cstdlib>
#include <cstring>

#include "lightmaps/lightmaps.h"
#include "tests/lightmaps/light_fixture.h"
#include "tests/render/frame_support.h"
#include "textures/textures.h"
#include "tools/mklevel/mklevel.h"

namespace {

using namespace frame_support;

//------------------------------------------------------------------------------
// Fixtures
//------------------------------------------------------------------------------

// One long room: a water floor, a sky ceiling, paletted walls in one half and
// truecolour walls in the other. The eye stands in the middle looking along
// +x, so the picture holds all four kinds of surface.
LevelPlan LitRoomPlan() {
    LevelPlan plan;
    PlanBox back = MakePlanBox(0, 0, 0, 512, 512, 256, TEX_WATER, TEX_SKY, TEX_WALL);
    PlanBox front = MakePlanBox(512, 0, 0, 1024, 512, 256, TEX_WATER, TEX_SKY, TEX_TRUECOLOUR);
    plan.boxes = {back, front};
    plan.start[0] = 512, plan.start[1] = 256, plan.start[2] = 24;
    return plan;
}

const Vec3 litRoomEye = {512, 256, 128};

// The builder's image of the plan with every byte of its lighting lump set to
// `brightness` (< 0: as built), or with the lump cut to `lumpLength` bytes.
std::vector<uint8_t> LitRoomImage(int brightness, int32_t lumpLength = -1) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildLevelFile(LitRoomPlan(), &image, &error)) << error;
    LevelHeader header = ReadLevelHeader(image.data());
    LumpEntry& light = header.lumps[LUMP_LIGHTING];
    EXPECT_GT(light.length, 0);
    if (brightness >= 0)
        memset(image.data() + light.offset, brightness, static_cast<size_t>(light.length));
    if (lumpLength >= 0)
        light.length = lumpLength;
    WriteLevelHeader(image.data(), header);
    return image;
}

// Prepares an image as startup does and stands in the room; the console
// output of the preparation goes to *printed.
bool PrepareImage(const std::vector<uint8_t>& image, const std::string& name,
                  std::string* printed = nullptr) {
    std::string level = TempPath(name + ".bsp");
    std::string palette = TempPath("palette.lmp");
    std::string error;
    WriteFileBytes(level, image);
    if (!WritePaletteFile(palette, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    static std::string palettePathKept;
    palettePathKept = palette;
    palettePath = palettePathKept.c_str();
    bool ready = false;
    std::string output = CaptureOutput([&] {
        ready = LoadPalette() && LoadEpisode(level.c_str()) && InitScene() && CreateViews();
    });
    if (printed != nullptr)
        *printed = output;
    ResetRenderState();
    ResetFrameClock();
    // A rate with digits after the point, for the overlay's figure.
    fps = 61.5;
    StandAt(litRoomEye, 0.0f);
    return ready;
}

Picture DrawWithLight(int32_t on) {
    lightMapsOn = on;
    Picture picture = DrawFrame();
    lightMapsOn = 0;
    return picture;
}

// True for surfaces the drawing treats as sky or liquid: flags set and a
// "sky" or '*' name.
bool SkyOrLiquid(int32_t surface) {
    const Episode* e = currentEpisode;
    const Texgen& texgen = e->texgens[e->surfaces[surface].texgen];
    const char* name = e->miptexInfo[texgen.miptex].name;
    return texgen.flags != 0 && (name[0] == '*' || strncmp(name, "sky", 3) == 0);
}

// Which pixels show sky or liquid and which show other surfaces, from the
// flat-colour picture (the fixture has fewer than 256 surfaces, so each
// surface has its own colour). Rows under 40 hold the overlay text.
struct SurfaceKinds {
    std::vector<int8_t> kind;  // per pixel: 0 nothing, 1 lit surface, 2 sky or liquid
    int counts[3] = {0, 0, 0};
};

SurfaceKinds ClassifyPixels() {
    EXPECT_LT(currentEpisode->numSurfaces, 256);
    texturesOn = 0;
    Picture flat = DrawFrame();
    texturesOn = 1;
    SurfaceKinds kinds;
    kinds.kind.assign(640 * 480, 0);
    for (int y = 40; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            Rgba colour = flat.At(x, y);
            int8_t kind = 0;
            for (int32_t i = 0; i < currentEpisode->numSurfaces && kind == 0; ++i) {
                if (FlatRgba(i) == colour)
                    kind = SkyOrLiquid(i) ? 2 : 1;
            }
            kinds.kind[y * 640 + x] = kind;
            kinds.counts[kind]++;
        }
    }
    return kinds;
}

//------------------------------------------------------------------------------
// Lit pictures
//------------------------------------------------------------------------------

TEST(LitDrawingGl, MultipliesEveryLitTexelByBrightnessOver128) {
    REQUIRE_PICTURES();
    struct Case {
        int brightness;
        const char* what;
    } cases[] = {{128, "unchanged"}, {64, "halved"}, {0, "black"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PrepareImage(LitRoomImage(c.brightness), "lit_room"));
        ASSERT_NE(currentEpisode->lightMaps, nullptr);
        EXPECT_EQ(currentEpisode->lightMaps->sampledSurfaces, currentEpisode->numSurfaces);
        SurfaceKinds kinds = ClassifyPixels();
        ASSERT_GT(kinds.counts[1], 10000);
        ASSERT_GT(kinds.counts[2], 10000);
        Picture unlit = DrawWithLight(0);
        Picture lit = DrawWithLight(1);
        int wrong[3] = {0, 0, 0};
        for (int y = 40; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int kind = kinds.kind[y * 640 + x];
                if (kind == 0)
                    continue;
                const Rgba before = unlit.At(x, y), after = lit.At(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    // Sky and liquids keep their colours exactly.
                    int want = kind == 2 ? before[channel] : before[channel] * c.brightness / 128;
                    int slack = kind == 2 ? 0 : 1;
                    if (std::abs(after[channel] - want) > slack) {
                        if (wrong[kind]++ == 0)
                            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << channel
                                          << ": " << after[channel] << " for " << before[channel];
                    }
                }
            }
        }
        EXPECT_EQ(wrong[1], 0);
        EXPECT_EQ(wrong[2], 0);
    }
}

TEST(LitDrawingGl, FlatColoursIgnoreTheLight) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PrepareImage(LitRoomImage(0), "lit_room_flat"));
    texturesOn = 0;
    Picture unlit = DrawWithLight(0);
    Picture lit = DrawWithLight(1);
    texturesOn = 1;
    EXPECT_EQ(lit.pixels, unlit.pixels);
}

TEST(LitDrawingGl, ARealLevelLooksVisiblyDifferentInItsOwnLight) {
    REQUIRE_PICTURES();
    REQUIRE_SHARED_LEVEL(level, "e1m1.bsp");
    ASSERT_TRUE(PrepareScene(level, SharedLevel("palette.lmp")));
    ASSERT_TRUE(PlacePlayerAtLevelStart(player));
    EXPECT_GT(currentEpisode->lightMaps->sampledSurfaces, 8000);
    EXPECT_EQ(currentEpisode->lightMaps->badSurfaces, 0);
    Picture unlit = DrawWithLight(0);
    Picture lit = DrawWithLight(1);
    int differing = 0;
    for (int y = 40; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            Rgba a = unlit.At(x, y), b = lit.At(x, y);
            differing += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
        }
    }
    EXPECT_GT(differing, 640 * 440 / 4);
}

// Black pixels of the picture above the overlay rows.
int BlackPixels(const Picture& picture) {
    return picture.Count(0, 40, 640, 480, Rgba{0, 0, 0, 255});
}

TEST(LitDrawingGl, ReloadBuildsTheLightOfTheFileReadAgain) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PrepareImage(LitRoomImage(128), "lit_room_reload"));
    lightMapsOn = 1;
    Picture before = DrawFrame();
    static std::string path;
    path = TempPath("lit_room_reload.bsp");
    WriteFileBytes(path, LitRoomImage(0));
    levelPath = path.c_str();
    int reloaded = 0;
    std::string printed = CaptureOutput([&] { reloaded = ReloadLevel(); });
    ASSERT_EQ(reloaded, 1) << printed;
    Picture after = DrawFrame();
    lightMapsOn = 0;
    EXPECT_LT(BlackPixels(before), 640 * 440 / 100);
    EXPECT_GT(BlackPixels(after), 640 * 440 / 3);
}

//------------------------------------------------------------------------------
// Refused light
//------------------------------------------------------------------------------

TEST(LitDrawingGl, LightPastTheLumpIsReportedOnceAndDrawnUnlit) {
    REQUIRE_PICTURES();
    std::string printed;
    ASSERT_TRUE(PrepareImage(LitRoomImage(0, 0), "lit_room_cut", &printed));
    const int32_t surfaces = currentEpisode->numSurfaces;
    const std::string line = "Bad light for surface ";
    ASSERT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, printed.find(line) + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find("outside the lighting lump of 0 bytes; " + std::to_string(surfaces) +
                           " surface(s) drawn without light\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(currentEpisode->lightMaps->sampledSurfaces, 0);
    EXPECT_EQ(DrawWithLight(1).pixels, DrawWithLight(0).pixels);
}

// Surfaces may share their light; the texels built stay within the budget
// and the first surface past it is the one reported.
TEST(LightMapsGl, SharedLightStopsAtTheTexelBudget) {
    REQUIRE_GL_WINDOW();
    LightFixture level;
    for (int k = 0; k < 300; k++)
        level.AddSquare(0, 0, 240, 0, 0);  // 16 x 16 samples, all at offset 0
    level.SetLighting(std::vector<uint8_t>(256, 128));
    Episode* episode = level.Attach();
    int built = 0;
    std::string printed = CaptureOutput([&] { built = BuildLightMaps(); });
    ASSERT_EQ(built, 1);
    const LightMaps* maps = episode->lightMaps;
    const int64_t budget = LightTexelBudget(256);
    const int32_t fit = static_cast<int32_t>(budget / (18 * 18));
    EXPECT_EQ(maps->sampledSurfaces, fit);
    EXPECT_EQ(maps->badSurfaces, 300 - fit);
    EXPECT_LE(maps->texelsBuilt, budget);
    EXPECT_NE(printed.find("Bad light for surface " + std::to_string(fit) +
                           ": its 16 x 16 samples "
                           "pass the level's budget of " +
                           std::to_string(budget) + " light texels; " + std::to_string(300 - fit) +
                           " surface(s) drawn without light\n"),
              std::string::npos)
        << printed;
    FreeLightMaps(episode);
}

//------------------------------------------------------------------------------
// Pages and coordinates
//------------------------------------------------------------------------------

// The grey level of a page texel read back from the texture.
int PageTexel(const LightMaps* maps, int32_t page, int32_t x, int32_t y) {
    const LightPage& record = maps->pages[page];
    std::vector<uint8_t> texels(static_cast<size_t>(record.width) * record.height * 4);
    glBindTexture(GL_TEXTURE_2D, record.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels[(static_cast<size_t>(y) * record.width + x) * 4];
}

TEST(LightMapsGl, PagesHoldTheSummedStylesWithTheirBorders) {
    REQUIRE_GL_WINDOW();
    LightFixture level;
    level.AddSquare(0, 0, 16, 0, 0, {0, 1, 255, 255}, 0);  // 2 x 2, blocks at 0 and 4
    level.AddSquare(0, 0, 16, 0, 0, {0, 1, 2, 255}, 8);    // three blocks from 8
    std::vector<uint8_t> lighting = {10, 20, 30, 40, 1, 2, 3, 4};
    lighting.insert(lighting.end(), 12, 100);
    level.SetLighting(lighting);
    Episode* episode = level.Attach();
    ASSERT_EQ(BuildLightMaps(), 1);
    const LightMaps* maps = episode->lightMaps;
    ASSERT_EQ(maps->numPages, 1);
    const LightPlacement& a = maps->placements[0];
    const int sums[4] = {11, 22, 33, 44};  // row by row
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(PageTexel(maps, 0, a.x + k % 2, a.y + k / 2), sums[k]) << k;
    EXPECT_EQ(PageTexel(maps, 0, a.x - 1, a.y - 1), 11);  // the border's corners
    EXPECT_EQ(PageTexel(maps, 0, a.x + 2, a.y + 2), 44);
    const LightPlacement& b = maps->placements[1];
    EXPECT_EQ(PageTexel(maps, 0, b.x + 1, b.y + 1), 255);  // 300, clamped
    EXPECT_EQ(PageTexel(maps, 0, b.x + 2, b.y), 255);      // the border's right column
    FreeLightMaps(episode);
}

TEST(LightMapsGl, EveryVertexSlotPointsAtItsSampleCentres) {
    REQUIRE_GL_WINDOW();
    LightFixture level;
    level.AddSquare(0, 0, 64, 0, 0);   // 5 x 5 from sample 0
    level.AddSquare(0, 0, 64, 8, -8);  // s from 8: 6 x 6 from 0; t from -8: from -1
    level.AddSquare(0, 0, 64, 0, 0, {255, 255, 255, 255}, -1);  // no light
    for (int32_t i = 0; i < 3; i++)
        level.AddFan(i);
    level.SetLighting(std::vector<uint8_t>(64, 128));
    Episode* episode = level.Attach();
    SetTextureSink(&countingTextureSink);
    ASSERT_EQ(BuildLightMaps(), 1);
    SetTextureSink(nullptr);
    const LightMaps* maps = episode->lightMaps;
    ASSERT_EQ(maps->numSlots, level.prims.size());
    struct Corner {
        int32_t surface, vertex;
        double s, t;  // in samples from the grid's first
    } corners[] = {
        {0, 0, 0, 0},
        {0, 2, 4, 4},
        {1, 0, 0.5, 0.5},
        {1, 2, 4.5, 4.5},
    };
    for (const Corner& c : corners) {
        const LightPlacement& place = maps->placements[c.surface];
        const LightPage& page = maps->pages[place.page];
        const float* coords =
            maps->slotCoords[level.surfacePrims[c.surface].firstSlot + 1 + c.vertex];
        EXPECT_FLOAT_EQ(coords[0], static_cast<float>((place.x + c.s + 0.5) / page.width))
            << c.surface << "/" << c.vertex;
        EXPECT_FLOAT_EQ(coords[1], static_cast<float>((place.y + c.t + 0.5) / page.height))
            << c.surface << "/" << c.vertex;
    }
    EXPECT_EQ(maps->grids[1].tMin, -1);
    EXPECT_EQ(maps->placements[2].page, -1);
    FreeLightMaps(episode);
}

//------------------------------------------------------------------------------
// Lifecycle
//------------------------------------------------------------------------------

TEST(LightMapsGl, BuildingAgainAndFreeingLeaveNoTextureBehind) {
    REQUIRE_GL_WINDOW();
    LightFixture level;
    for (int k = 0; k < 40; k++)
        level.AddSquare(0, 0, 64, 0, 0, {0, 1, 255, 255}, 0);
    level.SetLighting(std::vector<uint8_t>(50, 100));
    Episode* episode = level.Attach();
    SetTextureSink(&countingTextureSink);
    ResetTextureCounts();
    ASSERT_EQ(BuildLightMaps(), 1);
    const int64_t pages = episode->lightMaps->numPages;
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(CountedTextures().live, pages);
    ASSERT_EQ(BuildLightMaps(), 1);
    EXPECT_EQ(CountedTextures().live, pages);
    EXPECT_EQ(CountedTextures().uploads, 2 * pages);
    FreeLightMaps(episode);
    EXPECT_EQ(episode->lightMaps, nullptr);
    EXPECT_EQ(CountedTextures().live, 0);
    FreeLightMaps(episode);  // nothing left to free
    SetTextureSink(nullptr);
}

}  // namespace
