// Regression cases of the hardening work: small files, made from a built level,
// whose work grew with the square of their size. Each ran through the probe's
// startup and a few frames, which must end (the level shown or rejected with
// one clear message) well within the suites' hang limit; before their fixes
// these took minutes, or minutes per frame.
#include <gtest/gtest.h>

#include "tests/hardening/damaged_levels.h"
#include "tests/hardening/probe_runs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int frames = 3;

// A correct run of any of these takes a second or two under the sanitizers;
// each fixture is large enough that the old work took ten times the limit.
constexpr double hangLimitSeconds = 30;

// The world's surface range: hull 0's first surface and count.
void WorldRange(const std::vector<uint8_t>& image, int32_t* first, int32_t* count) {
    *first = ReadAt<int32_t>(image, FieldAt(image, LUMP_HULLS, 64, 0, 56));
    *count = ReadAt<int32_t>(image, FieldAt(image, LUMP_HULLS, 64, 0, 60));
}

// Runs the probe over the image, with `keys`, and judges the run.
void ExpectEndsWithinHangLimit(const std::string& name, const std::vector<uint8_t>& image,
                               const std::string& keys) {
    std::string path = TempPath(name + ".bsp");
    WriteFileBytes(path, image);
    ProbeRun run;
    run.name = name;
    run.args = {path,     "--palette", PalettePath(), "--frames", std::to_string(frames),
                "--keys", keys,        "--report",    "-"};
    std::vector<ProbeRun> runs = {run};
    RunProbes(&runs, 1, hangLimitSeconds);
    EXPECT_EQ(JudgeDamagedRun(runs[0], frames), "")
        << name << " (" << image.size() << " bytes), after " << runs[0].seconds << " s\n"
        << OutputTail(runs[0].output, 8);
}

// Surfaces whose 65535 edge references all name one edge: none chains to
// the next, so chaining met 65535 one-edge contours, each found by a scan of
// every reference left (2 x 10^9 comparisons a surface; 3 s each in an
// optimised build, 19 s under the sanitizers). The runs of the surfaces do not
// overlap, so the file is as large as the work is long.
TEST(Regression, SurfacesOfUnchainedEdgesTessellateInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    int32_t edges = RecordCount(image, LUMP_EDGES, 4);
    int32_t edge = 1;
    while (edge < edges && ReadAt<uint16_t>(image, FieldAt(image, LUMP_EDGES, 4, edge, 0)) ==
                               ReadAt<uint16_t>(image, FieldAt(image, LUMP_EDGES, 4, edge, 2)))
        edge++;
    ASSERT_LT(edge, edges);

    constexpr int32_t surfaces = 16;
    constexpr int32_t run = 65535;
    LumpEntry old = ReadLumpEntry(image, LUMP_LSTEDGES);
    std::vector<uint8_t> lstEdges(image.begin() + old.offset,
                                  image.begin() + old.offset + old.length);
    const int32_t first = old.length / 4;
    for (int32_t k = 0; k < surfaces * run; k++) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&edge);
        lstEdges.insert(lstEdges.end(), bytes, bytes + 4);
    }
    ReplaceLump(&image, LUMP_LSTEDGES, lstEdges);
    for (int32_t s = 0; s < surfaces; s++) {
        WriteAt<int32_t>(&image, FieldAt(image, LUMP_SURFACES, 20, s, 4), first + s * run);
        WriteAt<uint16_t>(&image, FieldAt(image, LUMP_SURFACES, 20, s, 8), run);
    }
    ExpectEndsWithinHangLimit("unchained-edges", image, "0-2:Up");
}

// Sub-model hulls that each claim the world's whole surface range: with
// sub-models on, every frame gathered and drew the world once per hull (4096
// such hulls of a real level took 40 s a frame in an optimised build; these
// 32768, in a file of 2.2 MB, two minutes a frame under the sanitizers).
TEST(Regression, SubModelsOverlappingTheWorldDrawInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    LumpEntry hulls = ReadLumpEntry(image, LUMP_HULLS);
    std::vector<uint8_t> world(image.begin() + hulls.offset, image.begin() + hulls.offset + 64);
    std::vector<uint8_t> copies;
    for (int k = 0; k < 32768; k++)
        copies.insert(copies.end(), world.begin(), world.end());
    ReplaceLump(&image, LUMP_HULLS, copies);
    int32_t first, count;
    WorldRange(image, &first, &count);
    ASSERT_GT(count, 100);
    ExpectEndsWithinHangLimit("overlapping-sub-models", image, "0:H,1-2:Up");
}

// Leaves that each claim all 65535 lstsurf entries, every one visible from
// every other: each frame counted leaves x entries, though only 65535 fit
// visScratch (8192 such leaves of a real level took 1.6 s a frame in an
// optimised build; these 65536, in a file of 2 MB, over a minute a frame under
// the sanitizers).
TEST(Regression, LeavesOverlappingTheirLstsurfGatherInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    constexpr int32_t leaves = 65536;
    constexpr int32_t entries = 65535;

    std::vector<uint8_t> lstSurf(2 * entries, 0);  // every entry names surface 0
    ReplaceLump(&image, LUMP_LSTSURF, lstSurf);
    std::vector<uint8_t> row(leaves / 8 + 1, 0xFF);  // every leaf visible
    ReplaceLump(&image, LUMP_VISILIST, row);

    Leaf leaf = {};
    leaf.contents = -1;
    leaf.visOffset = 0;
    for (int a = 0; a < 3; a++) {
        leaf.mins[a] = -32768;  // around everything: never behind the eye
        leaf.maxs[a] = 32767;
    }
    leaf.firstLstSurf = 0;
    leaf.numLstSurf = entries;
    std::vector<uint8_t> leafLump;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&leaf);
    for (int32_t k = 0; k < leaves; k++)
        leafLump.insert(leafLump.end(), bytes, bytes + sizeof leaf);
    ReplaceLump(&image, LUMP_LEAVES, leafLump);
    WriteAt<int32_t>(&image, FieldAt(image, LUMP_HULLS, 64, 0, 52), leaves - 1);
    ExpectEndsWithinHangLimit("overlapping-leaves", image, "0-2:Up+Left");
}

}  // namespace
