// Light grids, checks, sums and packing, texture sequences and fullbright
// layers, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lightmaps/lightmaps.h"
#include "tests/lightmaps/light_fixture.h"
#include "tests/support/test_support.h"

namespace {

//------------------------------------------------------------------------------
// The grid of a surface
//------------------------------------------------------------------------------

struct GridCase {
    const char* what;
    float x0, side, sOffset;
    int32_t sMin, width;
};

TEST(LightGrid, CoversTheExtentFromFloorToCeilingInSteps) {
    const GridCase cases[] = {
        {"64 texels at offset 0", 0, 64, 0, 0, 5},
        {"64 texels at offset 8", 0, 64, 8, 0, 6},
        {"extent on multiples of 16", 16, 32, 0, 1, 3},
        {"negative extent on multiples of 16", -16, 32, 0, -1, 3},
        {"a sliver across a sample line", 15, 2, 0, 0, 3},
        {"one point on a sample line", 32, 0, 0, 2, 1},
        {"256 samples exactly", 0, 255 * 16, 0, 0, 256},
    };
    for (const GridCase& c : cases) {
        LightFixture level;
        level.AddSquare(c.x0, c.x0, c.side, c.sOffset, c.sOffset);
        LightGrid grid;
        ASSERT_EQ(ComputeLightGrid(level.Attach(), 0, &grid), LIGHT_SAMPLED) << c.what;
        EXPECT_EQ(grid.sMin, c.sMin) << c.what;
        EXPECT_EQ(grid.tMin, c.sMin) << c.what;
        EXPECT_EQ(grid.width, c.width) << c.what;
        EXPECT_EQ(grid.height, c.width) << c.what;
    }
}

TEST(LightGrid, UsesTheTexgenAxesInTexelsAndBothDirectionsApart) {
    LightFixture level;
    // 64 units along x at two texels a unit: 128 texels, 9 samples; t runs
    // down z from 0 to -32 texels, 3 samples from -2.
    level.AddSurface({{0, 0, 0}, {64, 0, 0}, {64, 0, 32}, {0, 0, 32}}, {2, 0, 0, 0}, {0, 0, -1, 0},
                     {0, 255, 255, 255}, 0);
    LightGrid grid;
    ASSERT_EQ(ComputeLightGrid(level.Attach(), 0, &grid), LIGHT_SAMPLED);
    EXPECT_EQ(grid.width, 9);
    EXPECT_EQ(grid.height, 3);
    EXPECT_EQ(grid.sMin, 0);
    EXPECT_EQ(grid.tMin, -2);
}

// A face of e1m1 whose t axis is not exact in float32: summed in float32 its
// top edge lands at -687.99994 texels, one sample above the compilers' -688.
TEST(LightGrid, SumsTheProductsInDoubleAndRoundsOnceAsTheCompilersDid) {
    LightFixture level;
    level.AddSurface(
        {{-192, 656, 456}, {-96, 656, 456}, {-104, 672, 464}, {-280, 672, 464}, {-288, 656, 456}},
        {1, 0, 0, -56}, {0, -0.800000012f, -0.399999946f, 19.2000122f}, {0, 2, 255, 255}, 0);
    LightGrid grid;
    ASSERT_EQ(ComputeLightGrid(level.Attach(), 0, &grid), LIGHT_SAMPLED);
    EXPECT_EQ(grid.tMin, -44);
    EXPECT_EQ(grid.height, 2);
    EXPECT_EQ(grid.sMin, -22);
    EXPECT_EQ(grid.width, 14);
}

TEST(LightGrid, RefusesGridsBeyond256SamplesAndExtentsThatAreNotFinite) {
    LightFixture level;
    level.AddSquare(0, 0, 255 * 16 + 1, 0, 0);  // 257 samples a side
    level.AddSurface({{0, 0, 0}, {1, 0, 0}, {NAN, 1, 0}}, {1, 0, 0, 0}, {0, 1, 0, 0},
                     {0, 255, 255, 255}, 0);
    level.AddSquare(0, 0, 64, 0, 0);
    level.texgens[2].vecs[0][3] = INFINITY;
    level.AddSurface({{NAN, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {1, 0, 0, 0}, {0, 1, 0, 0},
                     {0, 255, 255, 255}, 0);  // a NaN first, before finite values
    Episode* episode = level.Attach();
    LightGrid grid;
    for (int32_t surface = 0; surface < 4; surface++)
        EXPECT_EQ(ComputeLightGrid(episode, surface, &grid), LIGHT_TOO_LARGE) << surface;
    // The sizes of a finite grid stay for the report.
    ComputeLightGrid(episode, 0, &grid);
    EXPECT_EQ(grid.width, 257);
    EXPECT_EQ(grid.height, 257);
}

// A surface's light block as the compiler wrote it: where it starts and how
// many bytes its styles take.
struct LitBlock {
    int32_t surface;
    int64_t offset, bytes;
};

// What the blocks of a level say about its grids: a block that runs past the
// next block's start, or ends more than the compiler's 4-byte padding before
// it, was sized with other extents than the compiler's.
struct BlockFit {
    int32_t lit = 0;
    int32_t overruns = 0;
    int32_t gaps = 0;
    std::string first;  // the first surface that does not fit, for the message
};

BlockFit CheckBlockFit(const Episode* episode) {
    std::vector<LitBlock> blocks;
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        const Surface& record = episode->surfaces[i];
        const int32_t styles = LightStyleCount(record);
        LightGrid grid;
        if (record.lightOffset < 0 || styles == 0 ||
            ComputeLightGrid(episode, i, &grid) != LIGHT_SAMPLED)
            continue;
        blocks.push_back({i, record.lightOffset, int64_t{styles} * grid.width * grid.height});
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const LitBlock& a, const LitBlock& b) { return a.offset < b.offset; });
    BlockFit fit;
    fit.lit = static_cast<int32_t>(blocks.size());
    const int64_t lumpEnd = episode->lumps[LUMP_LIGHTING][1];
    for (size_t k = 0; k < blocks.size(); k++) {
        // Surfaces may share one block; the next block is the next offset.
        size_t next = k + 1;
        while (next < blocks.size() && blocks[next].offset == blocks[k].offset)
            next++;
        const int64_t nextOffset = next < blocks.size() ? blocks[next].offset : lumpEnd;
        const int64_t end = blocks[k].offset + blocks[k].bytes;
        const bool overrun = end > nextOffset;
        const bool gap = nextOffset > (end + 3) / 4 * 4;
        fit.overruns += overrun;
        fit.gaps += gap;
        if ((overrun || gap) && fit.first.empty()) {
            fit.first = "surface " + std::to_string(blocks[k].surface) + " at " +
                        std::to_string(blocks[k].offset) + ": " + std::to_string(blocks[k].bytes) +
                        " bytes, next block at " + std::to_string(nextOffset);
        }
    }
    return fit;
}

TEST(LightGrid, EveryLitSurfaceOfTheRealLevelsFitsTheBlockItsCompilerWrote) {
    if (SharedLevelsDir().empty())
        GTEST_SKIP() << "../shared/levels not found";
    std::vector<std::string> names = RealLevelNames();
    names.push_back("lq1m1.bsp");  // a BSP2 level
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = SharedLevel(name);
        int loaded = 0;
        std::string output = CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
        ASSERT_EQ(loaded, 1) << output;
        BlockFit fit = CheckBlockFit(currentEpisode);
        printf("%s: %d lit surfaces, %d overrun, %d leave a gap\n", name.c_str(), fit.lit,
               fit.overruns, fit.gaps);
        EXPECT_EQ(fit.overruns, 0) << fit.first;
        EXPECT_EQ(fit.gaps, 0) << fit.first;
        FreeEpisode(currentEpisode);
    }
}

//------------------------------------------------------------------------------
// Styles, sums and the checks against the lump
//------------------------------------------------------------------------------

TEST(LightStyles, AreReadUpToTheFirst255) {
    struct {
        std::array<uint8_t, 4> styles;
        int32_t count;
    } cases[] = {
        {{0, 255, 255, 255}, 1},
        {{0, 1, 2, 3}, 4},
        {{255, 0, 0, 0}, 0},
        {{0, 1, 255, 2}, 2},
    };
    for (const auto& c : cases) {
        Surface surface{};
        for (int k = 0; k < 4; k++)
            surface.styles[k] = c.styles[k];
        EXPECT_EQ(LightStyleCount(surface), c.count);
    }
}

TEST(LightSums, AddEveryStyleBlockAndClampAt255) {
    // Three blocks of two samples each.
    const uint8_t samples[] = {10, 100, 20, 100, 30, 100};
    uint8_t out[2];
    SumLightBlocks(samples, 3, 2, out);
    EXPECT_EQ(out[0], 60);
    EXPECT_EQ(out[1], 255);
    SumLightBlocks(samples, 1, 2, out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 100);
}

TEST(LightChecks, KeepEveryBlockOfEveryStyleInsideTheLump) {
    LightFixture level;
    const std::array<uint8_t, 4> one = {0, 255, 255, 255};
    const std::array<uint8_t, 4> four = {0, 1, 2, 3};
    const std::array<uint8_t, 4> none = {255, 255, 255, 255};
    struct {
        std::array<uint8_t, 4> styles;
        int32_t offset;
        LightStatus status;
    } cases[] = {
        {one, 75, LIGHT_SAMPLED},  // 25 samples end exactly at the lump's end
        {one, 76, LIGHT_OUTSIDE},  // one past it
        {four, 0, LIGHT_SAMPLED},  // four blocks fill the lump
        {four, 1, LIGHT_OUTSIDE},
        {one, -1, LIGHT_NONE},  // no light
        {one, -2, LIGHT_OUTSIDE},
        {none, 1000, LIGHT_NONE},  // no style: the offset is never used
        {one, INT32_MAX, LIGHT_OUTSIDE},
    };
    for (const auto& c : cases)
        level.AddSquare(0, 0, 64, 0, 0, c.styles, c.offset);  // 5 x 5 samples
    level.SetLighting(std::vector<uint8_t>(100, 128));
    Episode* episode = level.Attach();
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        LightGrid grid;
        EXPECT_EQ(CheckSurfaceLight(episode, i, &grid), cases[i].status) << "surface " << i;
    }
}

//------------------------------------------------------------------------------
// Packing and the border
//------------------------------------------------------------------------------

bool Overlap(const LightPlacement& a, const LightBlockSize& sa, const LightPlacement& b,
             const LightBlockSize& sb) {
    return a.page == b.page && a.x < b.x + sb.width && b.x < a.x + sa.width &&
           a.y < b.y + sb.height && b.y < a.y + sa.height;
}

TEST(LightPacking, PlacesEveryBlockInsideItsPageWithoutOverlap) {
    std::mt19937 random(7);
    std::vector<LightBlockSize> blocks;
    for (int k = 0; k < 600; k++) {
        blocks.push_back(
            {static_cast<int32_t>(3 + random() % 30), static_cast<int32_t>(3 + random() % 30)});
    }
    blocks.push_back({129, 3});  // wider than a page
    std::vector<LightPlacement> places(blocks.size());
    std::vector<LightBlockSize> pages(blocks.size());
    const int32_t count = static_cast<int32_t>(blocks.size());
    int32_t used = PackLightBlocks(blocks.data(), count, 128, places.data(), pages.data());
    ASSERT_GT(used, 1);
    int64_t area = 0;
    for (int32_t k = 0; k + 1 < count; k++) {
        const LightPlacement& p = places[k];
        ASSERT_GE(p.page, 0) << k;
        ASSERT_LT(p.page, used);
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.x + blocks[k].width, pages[p.page].width) << k;
        EXPECT_LE(p.y + blocks[k].height, pages[p.page].height) << k;
        area += int64_t{blocks[k].width} * blocks[k].height;
        for (int32_t j = 0; j < k; j++)
            ASSERT_FALSE(Overlap(p, blocks[k], places[j], blocks[j])) << k << " and " << j;
    }
    EXPECT_EQ(places[count - 1].page, -1);
    // Shelves of similar heights waste little: the pages are mostly filled.
    EXPECT_GT(area, (used - 1) * 128 * 128 * 3 / 4);
}

// The loader counts the light pages before they are packed: shelves of the
// worst shapes (widest blocks, a tall block heading each shelf of short ones,
// heights falling by one) still fit the pages and texels it counted for a
// lump whose budget holds their area.
TEST(LightPacking, PagesStayWithinWhatTheLoaderCounts) {
    const int32_t side = maxLightGridSide + 2 * lightGridBorder;
    std::mt19937 random(11);
    std::vector<std::vector<LightBlockSize>> shapes(5);
    for (int k = 0; k < 400; k++)
        shapes[0].push_back({side, side});
    for (int k = 0; k < 300; k++) {
        shapes[1].push_back({side, side});
        for (int j = 0; j < 3; j++)
            shapes[1].push_back({side, 3});
    }
    for (int k = 0; k < 2000; k++)
        shapes[2].push_back({side, side - k % (side - 2)});
    for (int k = 0; k < 20000; k++) {
        shapes[3].push_back({static_cast<int32_t>(3 + random() % (side - 2)),
                             static_cast<int32_t>(3 + random() % (side - 2))});
    }
    for (int k = 0; k < 1000; k++)
        shapes[4].push_back({3 + 255 * (k % 2), side});
    for (size_t shape = 0; shape < shapes.size(); shape++) {
        const std::vector<LightBlockSize>& blocks = shapes[shape];
        const int32_t count = static_cast<int32_t>(blocks.size());
        std::vector<LightPlacement> places(blocks.size());
        std::vector<LightBlockSize> pages(blocks.size());
        const int32_t used =
            PackLightBlocks(blocks.data(), count, lightPageSide, places.data(), pages.data());
        int64_t area = 0, pageArea = 0;
        for (const LightBlockSize& block : blocks)
            area += int64_t{block.width} * block.height;
        for (int32_t page = 0; page < used; page++)
            pageArea += int64_t{pages[page].width} * pages[page].height;
        const int64_t lump = std::max<int64_t>(0, (area - LightTexelBudget(0) + 3) / 4);
        const TextureCost counted = LightPagesCost(lump);
        EXPECT_LE(static_cast<uint64_t>(used), counted.objects) << shape;
        EXPECT_LE(static_cast<uint64_t>(pageArea / 2), counted.texels) << shape;
        // Not far above: the count is for the worst packing, not every one.
        EXPECT_LE(counted.objects, static_cast<uint64_t>(2 * used + 1)) << shape;
    }
}

TEST(LightPacking, ShrinksASmallLevelsPageToThePowersOfTwoItNeeds) {
    const LightBlockSize blocks[] = {{7, 7}, {4, 5}, {0, 0}};
    LightPlacement places[3];
    LightBlockSize pages[3];
    ASSERT_EQ(PackLightBlocks(blocks, 3, 1024, places, pages), 1);
    EXPECT_EQ(pages[0].width, 16);
    EXPECT_EQ(pages[0].height, 8);
    EXPECT_EQ(places[2].page, -1);  // nothing to place
}

TEST(LightBorder, RepeatsTheEdgeSamplesAroundTheGrid) {
    const uint8_t grid[] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<uint8_t> page(6 * 5, 0);
    WriteLightBlock(grid, 3, 2, page.data(), 6, 1, 1);
    const std::vector<uint8_t> expected = {
        1, 1, 2, 3, 3, 0,  //
        1, 1, 2, 3, 3, 0,  //
        4, 4, 5, 6, 6, 0,  //
        4, 4, 5, 6, 6, 0,  //
        0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(page, expected);
}

//------------------------------------------------------------------------------
// Texture sequences and fullbright layers
//------------------------------------------------------------------------------

TEST(TextureSequences, RunFromFrame0WithoutGapsAndShowAlternatesAsTheirFirstFrame) {
    const std::vector<std::string> names = {
        "+1lava",   // 0: frame 1 of lava, listed before frame 0
        "+0lava",   // 1
        "+2lava",   // 2
        "+1slime",  // 3: slime has no frame 0
        "+2slime",  // 4
        "+0gap",    // 5: gap has no frame 1
        "+2gap",    // 6
        "+bbtn",    // 7: alternates: drawn as +abtn
        "+abtn",    // 8
        "+Cbtn",    // 9
        "+0one",    // 10: a sequence of one frame
        "wall",     // 11
        "+0lava",   // 12: a second frame 0: the first entry wins
        "+xname",   // 13: no set
        "+clone",   // 14: alternate without +a: drawn as itself
    };
    std::vector<MiptexInfo> infos(names.size());
    for (size_t m = 0; m < names.size(); m++) {
        infos[m] = MiptexInfo{};
        memcpy(infos[m].name, names[m].data(), names[m].size());
    }
    const int32_t count = static_cast<int32_t>(names.size());
    std::vector<LitMiptex> lit(names.size());
    std::vector<int32_t> frames(names.size());
    SequenceSummary summary;
    FindTextureSequences(infos.data(), count, lit.data(), frames.data(), &summary);
    LightMaps maps{};
    maps.numMiptex = count;
    maps.miptex = lit.data();
    maps.sequenceFrames = frames.data();
    struct {
        int32_t miptex;
        std::vector<int32_t> shown;
    } cases[] = {
        {0, {1, 0, 2, 1, 0, 2, 1, 0, 2, 1}},
        {1, {1, 0, 2, 1, 0, 2, 1, 0, 2, 1}},
        {12, {1, 0, 2, 1, 0, 2, 1, 0, 2, 1}},
        {3, {3}},
        {4, {4}},
        {5, {5}},
        {6, {6}},
        {7, {8}},
        {8, {8}},
        {9, {8}},
        {10, {10}},
        {11, {11}},
        {13, {13}},
        {14, {14}},
    };
    // Steps 13 apart are 208 ms apart: one frame further each time.
    for (const auto& c : cases) {
        std::vector<int32_t> shown;
        for (uint32_t steps = 0; steps < 13 * 10; steps += 13)
            shown.push_back(SequenceFrameMiptex(&maps, c.miptex, steps));
        // A still texture shows one miptex throughout.
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        EXPECT_EQ(shown, c.shown) << names[c.miptex];
    }
    EXPECT_EQ(summary.animatedSequences, 1);
    EXPECT_EQ(summary.stillSequences, 2);
    EXPECT_EQ(summary.firstStill, 5);  // "gap" sorts before "slime"
    EXPECT_EQ(summary.missingFrame, 1);
}

TEST(TextureSequences, ShowAFramePer200MsOfSteps) {
    LitMiptex lit[3] = {{0, 3, 0}, {0, 3, 0}, {0, 3, 0}};
    int32_t frames[3] = {0, 1, 2};
    LightMaps maps{};
    maps.numMiptex = 3;
    maps.miptex = lit;
    maps.sequenceFrames = frames;
    struct {
        uint32_t steps;
        int32_t frame;
    } cases[] = {
        {0, 0}, {12, 0}, {13, 1}, {24, 1}, {25, 2}, {37, 2}, {38, 0}, {UINT32_MAX, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SequenceFrameMiptex(&maps, 1, c.steps), c.frame) << c.steps;
}

TEST(FullbrightLayer, KeepsTheColoursAndMarksIndices224To255) {
    palette[5] = 0xFF112233u;
    palette[223] = 0xFF445566u;
    palette[224] = 0xFF778899u;
    palette[255] = 0x00AABBCCu;
    const uint8_t src[] = {5, 223, 224, 255};
    uint32_t out[4];
    ConvertFullbrightTexture(src, 4, out);
    EXPECT_EQ(out[0], 0x00112233u);
    EXPECT_EQ(out[1], 0x00445566u);
    EXPECT_EQ(out[2], 0xFF778899u);
    EXPECT_EQ(out[3], 0xFFAABBCCu);
}

TEST(Brightness, StepsBy125WithinHalfToFourAndTakesNoNaN) {
    struct Case {
        float factor;
        int32_t steps;
        float want;
    };
    const Case cases[] = {
        {1.0f, 1, 1.25f},  {1.0f, 3, 1.953125f}, {3.9f, 1, 4.0f},      {4.0f, -1, 3.2f},
        {0.55f, -1, 0.5f}, {0.5f, 1, 0.625f},    {1.0f, 1000000, 4.0f}, {1.0f, INT32_MIN, 0.5f},
        {10.0f, 0, 4.0f},  {0.0f, 0, 0.5f},      {NAN, 0, 1.0f},       {NAN, 1, 1.25f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(StepBrightness(c.factor, c.steps), c.want) << c.factor << " " << c.steps;
    // Up and down again comes back to exactly 1.
    EXPECT_EQ(StepBrightness(StepBrightness(1.0f, -3), 3), 1.0f);
    EXPECT_EQ(StepBrightness(StepBrightness(1.0f, 6), -6), 1.0f);
}

}  // namespace
