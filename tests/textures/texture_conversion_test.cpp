// Texture conversion without a window: kinds by name, the counting pass, the
// conversion buffer's growth, paletted, truecolour and sky images, the warp
// of liquid frames, and a whole build through the counting texture sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/test_seams.h"
#include "tests/support/test_support.h"
#include "tests/textures/miptex_fixture.h"
#include "textures/textures.h"

namespace {

uint32_t Alpha(uint32_t texel) {
    return texel >> 24;
}

MiptexInfo Named(const char* name, size_t length) {
    MiptexInfo info;
    memset(&info, 0, sizeof info);
    memcpy(info.name, name, length);
    return info;
}

// --- Kinds and counting ------------------------------------------------------

TEST(MiptexKinds, FirstMatchingNameTestDecides) {
    struct Case {
        const char* name;
        MiptexKind kind;
    };
    const Case cases[] = {
        {"", MIPTEX_EMPTY},
        {"*water1", MIPTEX_ANIMATED},
        {"*sky", MIPTEX_ANIMATED},
        {"sky", MIPTEX_SKY},
        {"sky4", MIPTEX_SKY},
        {"skybox", MIPTEX_SKY},
        {"Sky1", MIPTEX_PALETTED},
        {"SKY1", MIPTEX_PALETTED},
        {"sk", MIPTEX_PALETTED},
        {"#rgb", MIPTEX_TRUECOLOUR},
        {"#sky", MIPTEX_TRUECOLOUR},
        {"wall5", MIPTEX_PALETTED},
        {"+0button", MIPTEX_PALETTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyMiptex(Named(c.name, strlen(c.name))), c.kind) << '"' << c.name << '"';
    // All 16 characters used, no terminator.
    EXPECT_EQ(ClassifyMiptex(Named("skyabcdefghijklm", 16)), MIPTEX_SKY);
}

TEST(CountTexobj, ReservesThirtyTwoPerLiquidAndThreePerSky) {
    FixtureMiptex missing;
    missing.missing = true;
    MiptexEpisode fixture({Miptex("*lava", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("sky1", 8, 4, std::vector<uint8_t>(32)), missing,
                           Miptex("wall", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("*slime", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("skyx", 8, 4, std::vector<uint8_t>(32)),
                           Miptex("Sky2", 4, 4, std::vector<uint8_t>(16))});
    int32_t animated = -1, sky = -1;
    int64_t entries = 0;
    std::string output =
        CaptureOutput([&] { entries = CountTexobj(fixture.episode(), &animated, &sky); });
    EXPECT_EQ(animated, 2);
    EXPECT_EQ(sky, 2);
    EXPECT_EQ(entries, 7 + 31 * 2 + 2 * 2);
    if (verbose) {
        EXPECT_EQ(output,
                  "found animated texture *lavafound sky texture sky1found animated texture "
                  "*slimefound sky texture skyx2 animated textures, 2 sky textures");
    } else {
        EXPECT_EQ(output, "");
    }
}

// --- Conversion buffer -------------------------------------------------------

std::vector<size_t> allocations;
void* RecordAllocation(size_t bytes) {
    allocations.push_back(bytes);
    return malloc(bytes);
}
void* FailAllocation(size_t) {
    return nullptr;
}

TEST(GrowRaster, GrowsToTwiceTheTextureAndReusesUpToThat) {
    allocations.clear();
    TestSeams seams;
    seams.textureAllocate = RecordAllocation;
    InstallSeams(seams);
    uint32_t* raster = nullptr;
    uint32_t size = 0;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t*> buffers;
    std::vector<int> results;
    std::string output = CaptureOutput([&] {
        const uint32_t textures[][2] = {{64, 64}, {128, 64}, {128, 128}, {0, 512}};
        for (const auto& texture : textures) {
            results.push_back(GrowRaster(&raster, &size, texture[0], texture[1]));
            sizes.push_back(size);
            buffers.push_back(raster);
        }
    });
    ResetSeams();
    ASSERT_EQ(results, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{8192, 8192, 32768, 32768}));
    EXPECT_EQ(allocations, (std::vector<size_t>{65536, 262144}));
    EXPECT_EQ(buffers[1], buffers[0]);
    EXPECT_EQ(buffers[3], buffers[2]);
    // Both halves are usable: the last texel of the warp half.
    raster[2 * size - 1] = 0xffffffffu;
    free(raster);
    EXPECT_EQ(output, verbose ? "realloced pulRaster to 8192\nrealloced pulRaster to 32768\n" : "");
}

TEST(GrowRaster, FailedAllocationLeavesNoBuffer) {
    uint32_t* raster = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(GrowRaster(&raster, &size, 16, 16), 1);
    TestSeams seams;
    seams.textureAllocate = FailAllocation;
    InstallSeams(seams);
    std::string output = CaptureOutput([&] { EXPECT_EQ(GrowRaster(&raster, &size, 64, 64), 0); });
    ResetSeams();
    EXPECT_EQ(raster, nullptr);
    EXPECT_EQ(size, 0u);
    // The old buffer was freed before the attempt (ASan would report a leak or
    // a double free otherwise); a size a half cannot count fails the same way.
    EXPECT_EQ(GrowRaster(&raster, &size, 65536, 65536), 0);
    EXPECT_EQ(raster, nullptr);
    EXPECT_EQ(output, "");
}

// --- Paletted and truecolour -------------------------------------------------

TEST(PalettedTexture, CopiesTheWholePaletteEntry) {
    SetTestPalette();
    const std::vector<uint8_t> src = {0, 1, 128, 254, 255, 7};
    std::vector<uint32_t> out(src.size());
    ConvertPalettedTexture(src.data(), src.size(), out.data());
    for (size_t k = 0; k < src.size(); k++)
        EXPECT_EQ(out[k], palette[src[k]]) << "texel " << k;
    EXPECT_EQ(Alpha(out[4]), 0u);  // index 255 keeps its transparent alpha
}

TEST(TruecolourTexture, KeepsStoredColoursOpaqueWithoutGamma) {
    SetTestPalette();
    const std::vector<uint8_t> src = {0, 0, 0, 255, 255, 255, 1, 2, 3, 200, 100, 50};
    std::vector<uint32_t> out(4);
    ConvertTruecolourTexture(src.data(), 4, out.data());
    EXPECT_EQ(out, (std::vector<uint32_t>{Texel(0, 0, 0, 255), Texel(255, 255, 255, 255),
                                          Texel(1, 2, 3, 255), Texel(200, 100, 50, 255)}));
}

// --- Sky layers --------------------------------------------------------------

TEST(SkyLayers, BackgroundIsTheRightHalfForegroundTheLeft) {
    SetTestPalette();
    const uint32_t w = 256, h = 128;
    std::vector<uint8_t> src =
        MakeIndices(w, h, [](uint32_t x, uint32_t y) { return (3 * x + 5 * y) % 256; });
    std::vector<uint32_t> bg(128 * 128), fg(128 * 128);
    SkyBackgroundSummary summary = ConvertSkyBackground(src.data(), w, h, bg.data());
    ConvertSkyForeground(src.data(), w, h, summary, fg.data());
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < 128; x++) {
            ASSERT_EQ(bg[y * 128 + x], palette[src[y * w + 128 + x]]) << x << "," << y;
            uint8_t index = src[y * w + x];
            if (index != 0) {
                ASSERT_EQ(fg[y * 128 + x] & 0xffffff, palette[index] & 0xffffff) << x << "," << y;
            }
        }
    }
}

TEST(SkyLayers, OddWidthIgnoresTheLastColumn) {
    SetTestPalette();
    palette[200] = Texel(255, 255, 255, 255);
    const uint32_t h = 4;
    // Columns 0..253 hold dim colours; column 254 (the odd one) is bright.
    auto index = [](uint32_t x, uint32_t y) { return x == 254 ? 200 : 1 + (x + y) % 50; };
    std::vector<uint8_t> odd = MakeIndices(255, h, index);
    std::vector<uint8_t> even = MakeIndices(254, h, index);
    std::vector<uint32_t> oddBg(127 * h, 0xdeadbeef), evenBg(127 * h);
    SkyBackgroundSummary oddSummary = ConvertSkyBackground(odd.data(), 255, h, oddBg.data());
    SkyBackgroundSummary evenSummary = ConvertSkyBackground(even.data(), 254, h, evenBg.data());
    EXPECT_EQ(oddBg, evenBg);
    EXPECT_EQ(oddSummary.fill, evenSummary.fill);
    EXPECT_EQ(oddSummary.divisor, evenSummary.divisor);
    EXPECT_EQ(oddBg[126], palette[odd[127 + 126]]);

    std::vector<uint32_t> oddFg(127 * h), evenFg(127 * h);
    ConvertSkyForeground(odd.data(), 255, h, oddSummary, oddFg.data());
    ConvertSkyForeground(even.data(), 254, h, evenSummary, evenFg.data());
    EXPECT_EQ(oddFg, evenFg);
}

TEST(SkyLayers, ForegroundAlphaFromBrightnessAndBackgroundMaxima) {
    SetTestPalette();
    palette[10] = Texel(100, 50, 0, 255);
    palette[11] = Texel(101, 60, 3, 255);
    palette[12] = Texel(20, 30, 40, 0);  // its own alpha is not used
    palette[13] = Texel(255, 255, 255, 255);
    // 4 x 2: left half foreground, right half background of three 10s and an 11.
    const std::vector<uint8_t> src = {0,  12, 10, 10,  //
                                      13, 0,  10, 11};
    std::vector<uint32_t> bg(4), fg(4);
    SkyBackgroundSummary summary = ConvertSkyBackground(src.data(), 4, 2, bg.data());
    // Sums 401, 210, 3 over 4 texels, truncated; maxima 101 + 60 + 3, plus 1.
    EXPECT_EQ(summary.fill, Texel(100, 52, 0, 0));
    EXPECT_EQ(summary.divisor, 165u);
    ConvertSkyForeground(src.data(), 4, 2, summary, fg.data());
    EXPECT_EQ(fg[0], Texel(100, 52, 0, 0));       // index 0: average colour, transparent
    EXPECT_EQ(fg[1], Texel(20, 30, 40, 98));      // 90 x 180 / 165
    EXPECT_EQ(fg[2], Texel(255, 255, 255, 255));  // 765 x 180 / 165 = 834, clamped
    EXPECT_EQ(fg[3], Texel(100, 52, 0, 0));
}

// --- Warp --------------------------------------------------------------------

TEST(WarpLine, ShiftsCyclicallyAndBlendsNeighbours) {
    std::vector<uint32_t> in(8);
    for (uint32_t i = 0; i < 8; i++)
        in[i] = Texel(10 * i, 255 - 10 * i, i, 0);
    auto opaque = [&](uint32_t i) { return in[i % 8] | 0xff000000u; };

    struct Case {
        double displacement;
        uint32_t shift;  // expected whole-texel shift when the fraction is 0
    };
    const Case shifts[] = {{0.0, 0}, {3.0, 3}, {-2.0, 6}, {19.0, 3}, {-17.0, 7}, {8.0, 0}};
    for (const Case& c : shifts) {
        std::vector<uint32_t> out(8);
        WarpLine(in.data(), 1, 8, c.displacement, out.data());
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(out[i], opaque(i + c.shift)) << "d " << c.displacement << " texel " << i;
    }

    // 2.25: weights 0.75 and 0.25 on texels i + 2 and i + 3, truncated.
    std::vector<uint32_t> out(8);
    WarpLine(in.data(), 1, 8, 2.25, out.data());
    EXPECT_EQ(out[0], Texel(22, 232, 2, 255));  // 20, 30 / 235, 225 / 2, 3
    EXPECT_EQ(out[5], Texel(52, 202, 5, 255));  // 70, 0 / 185, 255 / 7, 0 (wrapped)
}

TEST(WarpLine, BlendOfFullChannelsNeverCarriesIntoTheNext) {
    const std::vector<uint32_t> in(5, Texel(255, 255, 255, 255));
    for (double d : {0.3, -0.7, 1.1, 2.999999, 1e-9}) {
        std::vector<uint32_t> out(5);
        WarpLine(in.data(), 1, 5, d, out.data());
        EXPECT_EQ(out, in) << "d " << d;
    }
}

TEST(WarpLine, StrideWalksAColumnOnly) {
    // Three columns of four rows; warp column 1 down by one texel.
    std::vector<uint32_t> in(12), out(12, 7);
    for (uint32_t k = 0; k < 12; k++)
        in[k] = Texel(k, 0, 0, 255);
    WarpLine(in.data() + 1, 3, 4, 1.0, out.data() + 1);
    EXPECT_EQ(out, (std::vector<uint32_t>{7, Texel(4, 0, 0, 255), 7, 7, Texel(7, 0, 0, 255), 7, 7,
                                          Texel(10, 0, 0, 255), 7, 7, Texel(1, 0, 0, 255), 7}));
}

// Texels of row y, or column x, of a w-wide image.
std::vector<uint32_t> Row(const std::vector<uint32_t>& image, uint32_t w, uint32_t y) {
    return std::vector<uint32_t>(image.begin() + y * w, image.begin() + (y + 1) * w);
}

// Each colour channel is p x wp + q x wq truncated; the weights are only
// "about" 0.6 and 0.4, so a margin of 0.01 is allowed on either side.
void ExpectBlend(uint32_t actual, uint32_t p, uint32_t q, double wp, double wq, const char* where,
                 uint32_t at) {
    for (int shift : {0, 8, 16}) {
        double expected = (p >> shift & 0xff) * wp + (q >> shift & 0xff) * wq;
        double channel = actual >> shift & 0xff;
        EXPECT_TRUE(channel > expected - 1.01 && channel < expected + 0.01)
            << where << " " << at << " channel at bit " << shift << ": " << channel << " for "
            << expected;
    }
    EXPECT_EQ(Alpha(actual), 255u);
}

TEST(WarpFrame, FrameZeroRowsAndColumnsShiftAsTheWaveSays) {
    SetTestPalette();
    const uint32_t w = 64, h = 64;
    std::vector<uint8_t> src =
        MakeIndices(w, h, [](uint32_t x, uint32_t y) { return (3 * x + 5 * y) % 255; });
    std::vector<uint32_t> image(w * h), warp(w * h), source(w * h);
    WarpFrame(src.data(), w, h, 0, image.data(), warp.data());
    ConvertPalettedTexture(src.data(), w * h, source.data());

    // Row 0: displacement practically 0, copied unchanged.
    EXPECT_EQ(Row(warp, w, 0), Row(source, w, 0));
    // Row 16: displacement practically 6.4, texels x + 6 and x + 7 mixed 0.6 / 0.4.
    for (uint32_t x = 0; x < w; x++) {
        ExpectBlend(warp[16 * w + x], source[16 * w + (x + 6) % w], source[16 * w + (x + 7) % w],
                    0.6, 0.4, "row 16 texel", x);
    }
    // Column 16 of the vertical pass: displacement practically -6.4, so base -7
    // wraps to 57 and rows y + 57, y + 58 mix 0.4 / 0.6.
    for (uint32_t y = 0; y < h; y++) {
        ExpectBlend(image[y * w + 16], warp[((y + 57) % h) * w + 16], warp[((y + 58) % h) * w + 16],
                    0.4, 0.6, "column 16 texel", y);
    }
}

TEST(WarpFrame, WholeTexelDisplacementIsAPureCyclicShift) {
    SetTestPalette();
    // Width 20: in frames 8 and 24 row 0's displacement is exactly -2 and +2.
    const uint32_t w = 20, h = 8;
    std::vector<uint8_t> src = MakeIndices(w, h, [](uint32_t x, uint32_t y) { return 9 * x + y; });
    std::vector<uint32_t> source(w * h);
    ConvertPalettedTexture(src.data(), w * h, source.data());
    const std::pair<int32_t, uint32_t> frames[] = {{8, w - 2}, {24, 2}};
    for (const auto& [frame, shift] : frames) {
        std::vector<uint32_t> image(w * h), warp(w * h);
        WarpFrame(src.data(), w, h, frame, image.data(), warp.data());
        for (uint32_t x = 0; x < w; x++)
            EXPECT_EQ(warp[x], source[(x + shift) % w]) << "frame " << frame << " texel " << x;
    }
}

// Textures wider than high and higher than wide, so that a pass using the
// other side's length for its amplitude or its wrap shows.
TEST(WarpFrame, NonSquareFramesFollowTheWave) {
    SetTestPalette();
    const std::pair<uint32_t, uint32_t> sizes[] = {{48, 8}, {8, 40}};
    for (const auto& [w, h] : sizes) {
        std::vector<uint8_t> src = MakeIndices(
            w, h, [](uint32_t x, uint32_t y) { return (11 * x + 29 * y + x * y) % 251; });
        for (int32_t frame : {0, 5, 16, 27}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " frame " +
                         std::to_string(frame));
            std::vector<uint32_t> image(w * h), warp(w * h);
            WarpFrame(src.data(), w, h, frame, image.data(), warp.data());
            std::vector<uint32_t> expected = ReferenceWarp(src, w, h, frame);
            // The trigonometry and rounding may differ in the last bit, which
            // can move the texels of a row or column by one step of a channel.
            size_t differing = 0;
            for (size_t k = 0; k < expected.size(); k++) {
                for (int shift : {0, 8, 16, 24}) {
                    int a = image[k] >> shift & 0xff, e = expected[k] >> shift & 0xff;
                    ASSERT_LE(std::abs(a - e), 1) << "texel " << k << " bit " << shift;
                }
                differing += image[k] != expected[k];
            }
            EXPECT_LE(differing, expected.size() / 16);
        }
    }
}

TEST(WarpFrame, EveryFrameIsOpaqueAndItsOwn) {
    SetTestPalette();
    for (uint32_t& entry : palette)
        entry &= 0x00ffffffu;  // every palette entry transparent
    const uint32_t w = 32, h = 16;
    std::vector<uint8_t> src = MakeIndices(w, h, [](uint32_t x, uint32_t y) { return x * y; });
    std::vector<std::vector<uint32_t>> frames;
    for (int32_t f = 0; f < animFrames; f++) {
        std::vector<uint32_t> image(w * h), warp(w * h);
        WarpFrame(src.data(), w, h, f, image.data(), warp.data());
        for (uint32_t k = 0; k < w * h; k++)
            ASSERT_EQ(Alpha(image[k]), 255u) << "frame " << f << " texel " << k;
        frames.push_back(image);
    }
    for (int32_t f = 1; f < animFrames; f++)
        EXPECT_NE(frames[f], frames[f - 1]) << "frame " << f << " repeats its predecessor";
}

TEST(WarpFrame, SharedAngleTermsGiveEveryFrameOfTheRealLiquidsUnchanged) {
    REQUIRE_REAL_LEVELS();
    SetTestPalette();
    int liquids = 0;
    for (const std::string& name : RealLevelNames()) {
        int loaded = 0;
        const std::string output =
            CaptureOutput([&] { loaded = LoadEpisode(SharedLevel(name).c_str()); });
        ASSERT_EQ(loaded, 1) << output;
        const Episode* e = currentEpisode;
        for (int32_t m = 0; m < MiptexCount(e); m++) {
            const MiptexInfo& info = e->miptexInfo[m];
            if (ClassifyMiptex(info) != MIPTEX_ANIMATED || e->miptexPixels[m] == nullptr)
                continue;
            liquids++;
            const size_t texels = size_t{info.width} * info.height;
            std::vector<uint32_t> alone(texels), shared(texels), warp(texels);
            std::vector<double> angles(size_t{info.width} + info.height);
            WarpAngles(info.width, info.height, angles.data(), angles.data() + info.height);
            for (int32_t f = 0; f < animFrames; f++) {
                WarpFrame(e->miptexPixels[m], info.width, info.height, f, alone.data(),
                          warp.data());
                WarpFrameWithAngles(e->miptexPixels[m], info.width, info.height, f, angles.data(),
                                    angles.data() + info.height, shared.data(), warp.data());
                ASSERT_EQ(alone, shared) << name << " miptex " << m << " frame " << f;
            }
        }
    }
    EXPECT_GT(liquids, 0);
}

// --- Building through the counting sink --------------------------------------

// Sets the counting sink for one test and restores OpenGL's after it.
class CountingSink : public ::testing::Test {
   protected:
    void SetUp() override {
        TestSeams seams;
        seams.textureSink = &countingTextureSink;
        InstallSeams(seams);
        ResetTextureCounts();
    }
    void TearDown() override { ResetSeams(); }
};

TEST_F(CountingSink, BuildCreatesEveryEntryAndFreeDeletesThemAll) {
    SetTestPalette();
    FixtureMiptex missing;
    missing.missing = true;
    MiptexEpisode fixture({Miptex("*lava", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("sky1", 8, 4, std::vector<uint8_t>(32)), missing,
                           Miptex("wall", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("blank", 0, 4, {})});
    Episode* episode = fixture.episode();
    // Built twice over, so names never repeat and every object is deleted once.
    for (int round = 0; round < 2; round++) {
        int built = 0;
        CaptureOutput([&] { built = BuildTextures(); });
        ASSERT_EQ(built, 1);
        // One more entry for the checkerboard of the missing miptex.
        ASSERT_EQ(episode->numTexobj, 5 + 31 + 2 + 1);
        EXPECT_EQ(CountedTextures().live, episode->numTexobj);
        // 32 liquid frames, two sky layers, one wall, and the checkerboard for
        // the blank one without texels and for the missing one.
        EXPECT_EQ(CountedTextures().uploads, (round + 1) * (32 + 2 + 1 + 1 + 1));
        for (int32_t k = 0; k < episode->numTexobj; k++)
            EXPECT_EQ(episode->texobj[k], static_cast<uint32_t>(round * 39 + k + 1));
        FreeTextures(episode);
        EXPECT_EQ(CountedTextures().live, 0);
        EXPECT_EQ(episode->texobj, nullptr);
    }
}

TEST_F(CountingSink, EntriesNamingOneRecordShareItsObjects) {
    SetTestPalette();
    MiptexEpisode fixture({Miptex("wall", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("*lava", 4, 4, std::vector<uint8_t>(16)),
                           Miptex("sky1", 8, 4, std::vector<uint8_t>(32)), Miptex("copy", 4, 4, {}),
                           Miptex("copy", 4, 4, {}), Miptex("copy", 4, 4, {}),
                           Miptex("copy", 4, 4, {})});
    // Entries 3 to 6 name the records of entries 2, 1, 0 and 1 again.
    const int32_t named[] = {2, 1, 0, 1};
    for (int32_t k = 0; k < 4; k++) {
        fixture.miptexDir[1 + 3 + k] = fixture.miptexDir[1 + named[k]];
        fixture.miptexInfo[3 + k] = fixture.miptexInfo[named[k]];
        fixture.miptexPixels[3 + k] = fixture.miptexPixels[named[k]];
    }
    Episode* episode = fixture.episode();
    int built = 0;
    CaptureOutput([&] { built = BuildTextures(); });
    ASSERT_EQ(built, 1);
    // The objects of three records: one wall, 32 frames, two sky layers.
    EXPECT_EQ(episode->numTexobj, 3 + 31 + 2);
    EXPECT_EQ(CountedTextures().uploads, 1 + 32 + 2);
    for (int32_t k = 0; k < 4; k++)
        EXPECT_EQ(episode->texid[3 + k], episode->texid[named[k]]) << "entry " << 3 + k;
    FreeTextures(episode);
    EXPECT_EQ(CountedTextures().live, 0);
}

// The counting sink prices what building makes as the loader's budget does:
// an object at textureObjectTexels, an image at the sizes GLU scales it to.
TEST_F(CountingSink, BuildCostsWhatTheLoaderCounted) {
    SetTestPalette();
    FixtureMiptex missing;
    missing.missing = true;
    MiptexEpisode fixture({Miptex("wall", 3, 3, std::vector<uint8_t>(9, 1)),
                           Miptex("*lava", 5, 6, std::vector<uint8_t>(30, 2)),
                           Miptex("sky1", 6, 3, std::vector<uint8_t>(18, 3)), missing,
                           Miptex("blank", 0, 4, {}), Miptex("", 4, 4, {}),
                           Miptex("#true", 2, 2, std::vector<uint8_t>(12, 255))});
    Episode* episode = fixture.episode();
    std::vector<int32_t> firstEntry(8);
    ASSERT_TRUE(FindSharedMiptex(episode, firstEntry.data()));
    const TextureCost cost = MiptexTextureCost(episode, firstEntry.data());
    // Entries: 7 directory entries, 31 more frames, 2 more for the sky, the
    // missing checkerboard. Texels: 4 x 4, 32 frames of 4 x 8, two layers of
    // 4 x 4, checkerboards for the blank and the missing one, 2 x 2.
    EXPECT_EQ(cost.objects, 7u + 31 + 2 + 1);
    EXPECT_EQ(cost.texels, 16u + 32 * 32 + 2 * 16 + 2 * 64 * 64 + 4);
    int built = 0;
    CaptureOutput([&] { built = BuildTextures(); });
    ASSERT_EQ(built, 1);
    EXPECT_EQ(CountedTextures().live, static_cast<int64_t>(cost.objects));
    EXPECT_EQ(CountedTextures().peakCost, static_cast<int64_t>(TextureCostTexels(cost)));
    FreeTextures(episode);
    EXPECT_EQ(CountedTextures().texels, 0);

    // Self-lit texels give a paletted record a second image, its fullbright
    // layer; liquids and skies are drawn unlit and get none.
    static const std::vector<uint8_t> fullbrightWall(9, firstFullbrightIndex), brightLava(30, 250),
        brightSky(18, 255);
    fixture.miptexPixels[0] = fullbrightWall.data();
    fixture.miptexPixels[1] = brightLava.data();
    fixture.miptexPixels[2] = brightSky.data();
    const TextureCost lit = MiptexTextureCost(episode, firstEntry.data());
    EXPECT_EQ(lit.objects, cost.objects + 1);
    EXPECT_EQ(lit.texels, cost.texels + 16);
}

}  // namespace
