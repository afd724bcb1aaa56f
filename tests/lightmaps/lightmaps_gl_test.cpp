// Light textures and lit drawing in a real Mesa window: built levels whose
// lighting lump is set to one brightness, drawn lit and unlit and read back;
// a real level's light; refused light; the stage's lifecycle.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/test_seams.h"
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
    bool ready = false;
    std::string output = CaptureOutput([&] { ready = LoadScene(level, palette); });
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
    SetLightMaps(on);
    Picture picture = DrawFrame();
    SetLightMaps(0);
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
    } cases[] = {{128, "unchanged"}, {64, "halved"}, {255, "doubled"}, {0, "black"}};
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
                    int want = kind == 2
                                   ? before[channel]
                                   : std::min(255, (before[channel] * c.brightness + 64) / 128);
                    int slack = 0;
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

// The lit room with every surface's light offset set to -1, with its
// lighting lump or with the lump cut to nothing.
std::vector<uint8_t> UnlitRoomImage(bool keepLump) {
    std::vector<uint8_t> image = LitRoomImage(128, keepLump ? -1 : 0);
    const LumpEntry surfaces = ReadLevelHeader(image.data()).lumps[LUMP_SURFACES];
    const int32_t noLight = -1;
    for (int32_t at = surfaces.offset; at < surfaces.offset + surfaces.length;
         at += static_cast<int32_t>(sizeof(DiskSurface29)))
        memcpy(image.data() + at + offsetof(DiskSurface29, lightOffset), &noLight, sizeof noLight);
    return image;
}

TEST(LitDrawingGl, SurfacesWithoutLightAreBlackInALitLevelAndUnlitInALevelWithoutLight) {
    REQUIRE_PICTURES();
    for (bool keepLump : {true, false}) {
        SCOPED_TRACE(keepLump ? "lighting lump" : "no lighting lump");
        std::string printed;
        ASSERT_TRUE(PrepareImage(UnlitRoomImage(keepLump), "unlit_room", &printed));
        EXPECT_EQ(printed.find("Bad light"), std::string::npos) << printed;
        SurfaceKinds kinds = ClassifyPixels();
        Picture unlit = DrawWithLight(0);
        Picture lit = DrawWithLight(1);
        int wrong = 0;
        for (int y = 40; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int kind = kinds.kind[y * 640 + x];
                if (kind == 0)
                    continue;
                const Rgba want = keepLump && kind == 1 ? Rgba{0, 0, 0, 255} : unlit.At(x, y);
                wrong += lit.At(x, y) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Calls edit(record, texels of its level k, count) for every mip level of the
// image's miptex named `name`.
void EditMiptex(std::vector<uint8_t>* image, const char* name,
                const std::function<void(MiptexInfo*, uint8_t*, size_t)>& edit) {
    const LumpEntry lump = ReadLevelHeader(image->data()).lumps[LUMP_MIPTEX];
    uint8_t* base = image->data() + lump.offset;
    int32_t count;
    memcpy(&count, base, sizeof count);
    for (int32_t m = 0; m < count; m++) {
        int32_t offset;
        memcpy(&offset, base + 4 + 4 * m, sizeof offset);
        MiptexInfo* info = reinterpret_cast<MiptexInfo*>(base + offset);
        if (strncmp(info->name, name, sizeof info->name) != 0)
            continue;
        for (int k = 0; k < 4; k++) {
            edit(info, base + offset + info->offsets[k],
                 static_cast<size_t>(info->width >> k) * (info->height >> k));
        }
        return;
    }
    ADD_FAILURE() << "no miptex " << name;
}

// Pixels of the paletted walls, from the flat-colour picture: kind 3.
void MarkWalls(SurfaceKinds* kinds) {
    texturesOn = 0;
    Picture flat = DrawFrame();
    texturesOn = 1;
    const Episode* e = currentEpisode;
    for (int32_t i = 0; i < e->numSurfaces; ++i) {
        const char* name = e->miptexInfo[e->texgens[e->surfaces[i].texgen].miptex].name;
        if (strcmp(name, "vell_wall") != 0 && strncmp(name, "+0wall", 6) != 0)
            continue;
        for (int y = 40; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                if (flat.At(x, y) == FlatRgba(i))
                    kinds->kind[y * 640 + x] = 3;
            }
        }
    }
}

// Every wall texel becomes one of the self-lit colours; light and brightness
// scale the other surfaces, as c x light x factor / 128 rounded.
TEST(LitDrawingGl, FullbrightTexelsKeepTheirUnlitColourAndBrightnessScalesTheLight) {
    REQUIRE_PICTURES();
    struct Case {
        int brightness;
        float factor;
    } cases[] = {{64, 1.0f}, {64, 2.0f}, {32, 4.0f}, {255, 0.5f}, {200, 1.25f}};
    std::vector<uint8_t> image = LitRoomImage(0);
    EditMiptex(&image, "vell_wall", [](MiptexInfo*, uint8_t* texels, size_t count) {
        for (size_t k = 0; k < count; k++)
            texels[k] = static_cast<uint8_t>(224 + texels[k] % 32);
    });
    const LumpEntry light = ReadLevelHeader(image.data()).lumps[LUMP_LIGHTING];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + " at " + std::to_string(c.factor));
        memset(image.data() + light.offset, c.brightness, static_cast<size_t>(light.length));
        ASSERT_TRUE(PrepareImage(image, "fullbright_room"));
        EXPECT_EQ(currentEpisode->lightMaps->fullbrightMiptex, 1);
        SurfaceKinds kinds = ClassifyPixels();
        MarkWalls(&kinds);
        Picture unlit = DrawWithLight(0);
        ASSERT_EQ(SetLightBrightness(c.factor), 1);
        Picture lit = DrawWithLight(1);
        ASSERT_EQ(SetLightBrightness(1.0f), 1);
        int wrong = 0, walls = 0;
        for (int y = 40; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int kind = kinds.kind[y * 640 + x];
                if (kind == 0)
                    continue;
                walls += kind == 3;
                const Rgba before = unlit.At(x, y), after = lit.At(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    const double scaled =
                        std::floor(before[channel] * c.brightness * c.factor / 128.0 + 0.5);
                    const int want =
                        kind == 1 ? static_cast<int>(std::min(255.0, scaled)) : before[channel];
                    if (after[channel] != want && wrong++ == 0)
                        ADD_FAILURE()
                            << "pixel " << x << ", " << y << " (kind " << kind << ") channel "
                            << channel << ": " << after[channel] << " for " << before[channel];
                }
            }
        }
        EXPECT_GT(walls, 4000);
        EXPECT_EQ(wrong, 0);
    }
}

// The walls become frame 0 of a sequence whose frame 1 is the crate; the
// reference room has the crate's texels on its walls.
TEST(LitDrawingGl, AnimatedSequencesShowAFramePer200MsOnlyInLitDrawing) {
    REQUIRE_PICTURES();
    std::vector<uint8_t> image = LitRoomImage(128);
    std::vector<uint8_t> crate;
    EditMiptex(&image, "vell_crate", [&](MiptexInfo* info, uint8_t* texels, size_t count) {
        crate.insert(crate.end(), texels, texels + count);
        memcpy(info->name, "+1wall\0\0\0\0", 10);
    });
    std::vector<uint8_t> reference = image;
    size_t at = 0;
    EditMiptex(&reference, "vell_wall", [&](MiptexInfo*, uint8_t* texels, size_t count) {
        memcpy(texels, crate.data() + at, count);
        at += count;
    });
    EditMiptex(&image, "vell_wall",
               [](MiptexInfo* info, uint8_t*, size_t) { memcpy(info->name, "+0wall\0\0\0", 9); });

    ASSERT_TRUE(PrepareImage(reference, "crate_room"));
    SurfaceKinds kinds = ClassifyPixels();
    MarkWalls(&kinds);
    totalSteps = 0;
    Picture crateWalls = DrawWithLight(1);
    ASSERT_TRUE(PrepareImage(image, "sequence_room"));
    EXPECT_EQ(currentEpisode->lightMaps->animatedSequences, 1);
    totalSteps = 0;
    Picture unlitFirst = DrawWithLight(0);
    Picture first = DrawWithLight(1);
    totalSteps = 13;  // 208 ms: frame 1
    Picture unlitSecond = DrawWithLight(0);
    Picture second = DrawWithLight(1);
    totalSteps = 25;  // 400 ms: frame 0 again
    Picture third = DrawWithLight(1);
    totalSteps = 0;
    int walls = 0, changed = 0, notCrate = 0, notBack = 0, unlitMoved = 0;
    for (int y = 40; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (kinds.kind[y * 640 + x] != 3)
                continue;
            walls++;
            changed += second.At(x, y) != first.At(x, y);
            notCrate += second.At(x, y) != crateWalls.At(x, y);
            notBack += third.At(x, y) != first.At(x, y);
            unlitMoved += unlitSecond.At(x, y) != unlitFirst.At(x, y);
        }
    }
    EXPECT_GT(walls, 4000);
    EXPECT_GT(changed, walls / 2);
    EXPECT_EQ(notCrate, 0);
    EXPECT_EQ(notBack, 0);
    EXPECT_EQ(unlitMoved, 0);
}

// Walls '+0wall' and crates '+2wall': a sequence without frame 1 is named in
// one line and drawn still.
TEST(LitDrawingGl, ASequenceWithAGapIsNamedOnceAndDrawnStill) {
    REQUIRE_PICTURES();
    std::vector<uint8_t> image = LitRoomImage(128);
    EditMiptex(&image, "vell_wall",
               [](MiptexInfo* info, uint8_t*, size_t) { memcpy(info->name, "+0wall\0\0\0", 9); });
    EditMiptex(&image, "vell_crate",
               [](MiptexInfo* info, uint8_t*, size_t) { memcpy(info->name, "+2wall\0\0\0", 9); });
    std::string printed;
    ASSERT_TRUE(PrepareImage(image, "gap_room", &printed));
    const std::string line = "Texture sequence +0wall has no frame 1; 1 sequence(s) drawn still\n";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << printed;
    EXPECT_EQ(currentEpisode->lightMaps->animatedSequences, 0);
    totalSteps = 0;
    const Picture first = DrawWithLight(1);
    totalSteps = 13;
    const Picture second = DrawWithLight(1);
    totalSteps = 0;
    SurfaceKinds kinds = ClassifyPixels();
    int moved = 0;
    for (int y = 40; y < 480; ++y) {
        for (int x = 0; x < 640; ++x)
            moved += kinds.kind[y * 640 + x] == 1 && first.At(x, y) != second.At(x, y);
    }
    EXPECT_GT(kinds.counts[1], 10000);
    EXPECT_EQ(moved, 0);
}

// The eye's leaf made water, slime and lava in turn: lit drawing lays the
// liquid's colour over every pixel of both views at a third, unlit drawing
// and an empty leaf leave the picture as it was.
TEST(LitDrawingGl, AnEyeInALiquidTintsEveryViewByTheLiquid) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PrepareImage(LitRoomImage(128), "tint_room"));
    totalSteps = 0;
    Leaf* leaf = PointInLeaf(litRoomEye.x, litRoomEye.y, litRoomEye.z);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->contents, contentsEmpty);
    const Picture unlit = DrawWithLight(0);
    EXPECT_EQ(DrawWithLight(1).pixels, unlit.pixels);  // light 128, no tint
    struct Case {
        int32_t contents;
        Rgba tint;  // its colour and alpha
    };
    const Case cases[] = {
        {contentsWater, {72, 96, 120, 85}},
        {contentsSlime, {40, 128, 24, 85}},
        {contentsLava, {224, 72, 16, 85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ContentsName(c.contents));
        leaf->contents = c.contents;
        const Picture lit = DrawWithLight(1);
        EXPECT_EQ(DrawWithLight(0).pixels, unlit.pixels);
        int wrong = 0, mirror = 0;
        for (int y = 40; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const Rgba before = unlit.At(x, y), after = lit.At(x, y);
                mirror += lit.InMirror(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    const double a = c.tint[3] / 255.0;
                    const double want = before[channel] * (1 - a) + c.tint[channel] * a;
                    wrong += std::fabs(after[channel] - want) > 1.0;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(mirror, 128 * 128);
    }
    leaf->contents = contentsEmpty;
    EXPECT_EQ(DrawWithLight(1).pixels, unlit.pixels);
}

// The water floor lifted above the eye shows its underside: lit drawing draws
// it, unlit drawing culls it and shows the sky and walls beyond, as before.
TEST(LitDrawingGl, LiquidsAreSeenFromBelowOnlyInLitDrawing) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PrepareImage(LitRoomImage(128), "below_room"));
    totalSteps = 0;
    const Picture unlitBefore = DrawWithLight(0);
    int lifted = 0;
    for (int32_t i = 0; i < currentEpisode->numSurfaces; i++) {
        const Texgen& texgen = currentEpisode->texgens[currentEpisode->surfaces[i].texgen];
        if (!SkyOrLiquid(i) || currentEpisode->miptexInfo[texgen.miptex].name[0] != '*')
            continue;
        ForEachSurfacePrimitive(currentEpisode, i,
                                [&](uint32_t, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                                    for (uint32_t k = 0; k < header.vertexCount; k++)
                                        vertices[k].pos.z = 200.0f;
                                    lifted++;
                                });
    }
    ASSERT_GT(lifted, 0);
    // Lit drawing draws from a buffer of the slots: built again from them.
    FreeLitBuffer(currentEpisode);
    ASSERT_EQ(BuildLitBuffer(currentEpisode), 1);
    const Picture unlit = DrawWithLight(0);
    // Both ways of lit drawing: batched from the buffer and surface by surface.
    for (int32_t batching : {1, 0}) {
        SCOPED_TRACE(batching);
        SetLitBatching(batching);
        const Picture lit = DrawWithLight(1);
        SetLitBatching(1);
        // The main view's rows above the horizon, where the lifted water lies
        // between the eye and the sky (the mirror's floor is gone).
        int pixels = 0, unlitChanged = 0, litWater = 0;
        for (int y = 260; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                if (lit.InMirror(x, y))
                    continue;
                pixels++;
                unlitChanged += unlit.At(x, y) != unlitBefore.At(x, y);
                litWater += lit.At(x, y) != unlit.At(x, y);
            }
        }
        EXPECT_EQ(unlitChanged, 0);
        EXPECT_GT(litWater, pixels / 2);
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
    SetLightMaps(1);
    Picture before = DrawFrame();
    static std::string path;
    path = TempPath("lit_room_reload.bsp");
    WriteFileBytes(path, LitRoomImage(0));
    SetLevelFile(path.c_str());
    int reloaded = 0;
    std::string printed = CaptureOutput([&] { reloaded = ReloadLevel(); });
    ASSERT_EQ(reloaded, 1) << printed;
    Picture after = DrawFrame();
    SetLightMaps(0);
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

// The brightness of a page texel read back from the texture: its 16-bit grey
// over the grey of one unit of brightness, which must be a whole number.
int PageTexel(const LightMaps* maps, int32_t page, int32_t x, int32_t y) {
    const LightPage& record = maps->pages[page];
    std::vector<uint16_t> texels(static_cast<size_t>(record.width) * record.height);
    glBindTexture(GL_TEXTURE_2D, record.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const int grey = texels[static_cast<size_t>(y) * record.width + x];
    EXPECT_EQ(grey % static_cast<int>(lightGreyPerSample), 0) << x << ", " << y;
    return grey / static_cast<int>(lightGreyPerSample);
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
    TestSeams seams;
    seams.textureSink = &countingTextureSink;
    InstallSeams(seams);
    ASSERT_EQ(BuildLightMaps(), 1);
    ResetSeams();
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
    // Surface 2 has no light in a lit level: every vertex at the dark block.
    EXPECT_EQ(maps->darkSurfaces, 1);
    const LightPlacement& dark = maps->placements[2];
    ASSERT_GE(dark.page, 0);
    for (int32_t k = 0; k < 4; k++) {
        const float* coords = maps->slotCoords[level.surfacePrims[2].firstSlot + 1 + k];
        EXPECT_FLOAT_EQ(coords[0], static_cast<float>((dark.x + 0.5) / maps->pages[0].width));
        EXPECT_FLOAT_EQ(coords[1], static_cast<float>((dark.y + 0.5) / maps->pages[0].height));
    }
    FreeLightMaps(episode);
}

// In a level with a lighting lump, surfaces without light share one black
// block with its border; without a lump they stay unlit.
TEST(LightMapsGl, SurfacesWithoutLightAreBlackOnlyInALitLevel) {
    REQUIRE_GL_WINDOW();
    for (bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "with a lighting lump" : "without a lighting lump");
        LightFixture level;
        level.AddSquare(0, 0, 64, 0, 0, {0, 255, 255, 255}, lit ? 0 : -1);
        level.AddSquare(0, 0, 64, 0, 0, {0, 255, 255, 255}, -1);
        level.AddSquare(0, 0, 64, 0, 0, {255, 255, 255, 255}, 0);
        level.SetLighting(std::vector<uint8_t>(lit ? 25 : 0, 200));
        Episode* episode = level.Attach();
        ASSERT_EQ(BuildLightMaps(), 1);
        const LightMaps* maps = episode->lightMaps;
        EXPECT_EQ(maps->darkSurfaces, lit ? 2 : 0);
        EXPECT_EQ(maps->sampledSurfaces, lit ? 1 : 0);
        for (int32_t i = 1; i < 3; i++) {
            const LightPlacement& place = maps->placements[i];
            if (!lit) {
                EXPECT_EQ(place.page, -1);
                continue;
            }
            ASSERT_GE(place.page, 0);
            EXPECT_EQ(place.x, maps->placements[1].x);
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++)
                    EXPECT_EQ(PageTexel(maps, place.page, place.x + dx, place.y + dy), 0);
            }
        }
        if (lit) {
            const LightPlacement& sampled = maps->placements[0];
            EXPECT_EQ(PageTexel(maps, sampled.page, sampled.x, sampled.y), 200);
        }
        FreeLightMaps(episode);
    }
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
    TestSeams seams;
    seams.textureSink = &countingTextureSink;
    InstallSeams(seams);
    ResetTextureCounts();
    // The stage binds through the sink alone and puts back the binding it
    // found, as startup left it.
    BindTexture(77);
    ASSERT_EQ(BuildLightMaps(), 1);
    EXPECT_EQ(BoundTexture(), 77u);
    const int64_t pages = episode->lightMaps->numPages;
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(CountedTextures().live, pages);
    ASSERT_EQ(BuildLightMaps(), 1);
    EXPECT_EQ(CountedTextures().live, pages);
    EXPECT_EQ(CountedTextures().uploads, 2 * pages);
    const float brightness = episode->lightMaps->brightness;
    ASSERT_EQ(SetLightBrightness(brightness * 2), 1);
    EXPECT_EQ(CountedTextures().uploads, 3 * pages);
    EXPECT_EQ(BoundTexture(), 77u);
    SetLightBrightness(brightness);
    FreeLightMaps(episode);
    EXPECT_EQ(episode->lightMaps, nullptr);
    EXPECT_EQ(CountedTextures().live, 0);
    FreeLightMaps(episode);  // nothing left to free
    ResetSeams();
}

}  // namespace
