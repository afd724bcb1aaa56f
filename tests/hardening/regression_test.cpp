// Regression cases of the hardening work: small files, made from a built level,
// whose work grew with the square of their size. The loader now refuses the
// shapes that caused it (outlines past 1024 edges, hulls or leaves sharing
// their ranges), so each case is the largest file of its kind the loader still
// accepts: it runs through the probe's startup and a few frames, must show them
// all, and must end well within the suites' hang limit.
#include <gtest/gtest.h>

#include <cstring>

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
    *first = ReadAt<int32_t>(image, FieldAt(image, LUMP_HULLS, RecordSize(LUMP_HULLS), 0, 56));
    *count = ReadAt<int32_t>(image, FieldAt(image, LUMP_HULLS, RecordSize(LUMP_HULLS), 0, 60));
}

// Runs the probe over the image, with `keys`; the level must be shown, every
// frame, without a hang or a sanitizer report.
void ExpectShownWithinHangLimit(const std::string& name, const std::vector<uint8_t>& image,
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
    EXPECT_EQ(runs[0].exitCode, 0) << name << " was not shown\n" << OutputTail(runs[0].output, 8);
}

// Surfaces whose edge references alternate between two opposite sides of one
// quad: none chains to the next, so chaining meets one-edge contours, each
// found by a scan of every reference left. With 65535 references a surface
// this took 3 s a surface in an optimised build; now every surface of the
// level has the longest outline the loader accepts, on runs of its own. (The
// two sides span the quad's plane: one edge over and over lies on a line,
// which the loader refuses.)
TEST(Regression, SurfacesOfUnchainedEdgesTessellateInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    const int surfaceSize = RecordSize(LUMP_SURFACES);
    int32_t quad = 0;
    while (quad < RecordCount(image, LUMP_SURFACES, surfaceSize) &&
           ReadAt<uint16_t>(image, FieldAt(image, LUMP_SURFACES, surfaceSize, quad, 8)) != 4)
        quad++;
    ASSERT_LT(quad, RecordCount(image, LUMP_SURFACES, surfaceSize));
    const int32_t firstRef =
        ReadAt<int32_t>(image, FieldAt(image, LUMP_SURFACES, surfaceSize, quad, 4));
    const int32_t sides[2] = {
        ReadAt<int32_t>(image, FieldAt(image, LUMP_LSTEDGES, 4, firstRef, 0)),
        ReadAt<int32_t>(image, FieldAt(image, LUMP_LSTEDGES, 4, firstRef + 2, 0))};

    const int32_t surfaces = RecordCount(image, LUMP_SURFACES, RecordSize(LUMP_SURFACES));
    ASSERT_GT(surfaces, 100);
    const int32_t run = maxSurfaceEdgeCount;
    std::vector<uint8_t> lstEdges;
    for (int32_t k = 0; k < surfaces * run; k++) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&sides[k % 2]);
        lstEdges.insert(lstEdges.end(), bytes, bytes + 4);
    }
    ReplaceLump(&image, LUMP_LSTEDGES, lstEdges);
    for (int32_t s = 0; s < surfaces; s++) {
        WriteAt<int32_t>(&image, FieldAt(image, LUMP_SURFACES, RecordSize(LUMP_SURFACES), s, 4),
                         s * run);
        WriteAt<uint16_t>(&image, FieldAt(image, LUMP_SURFACES, RecordSize(LUMP_SURFACES), s, 8),
                          run);
    }
    ExpectShownWithinHangLimit("unchained-edges", image, "0-2:Up");
}

// Sub-model hulls: with sub-models on, every frame gathers and draws each
// hull's range. When the hulls could share the world's range, 4096 of them in
// a real level took 40 s a frame in an optimised build. Now the world keeps
// half its range and 32767 sub-models split the other half, one surface each
// while they last.
TEST(Regression, ManySubModelsDrawInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    int32_t first, count;
    WorldRange(image, &first, &count);
    ASSERT_GT(count, 100);
    LumpEntry hulls = ReadLumpEntry(image, LUMP_HULLS);
    std::vector<uint8_t> world(image.begin() + hulls.offset, image.begin() + hulls.offset + 64);
    const int32_t kept = count / 2;
    std::vector<uint8_t> copies;
    for (int32_t k = 0; k < 32768; k++) {
        std::vector<uint8_t> hull = world;
        int32_t own = k == 0 ? kept : (k <= count - kept ? 1 : 0);
        int32_t from = k == 0 ? first : first + kept + k - 1;
        memcpy(hull.data() + 56, &from, 4);
        memcpy(hull.data() + 60, &own, 4);
        copies.insert(copies.end(), hull.begin(), hull.end());
    }
    ReplaceLump(&image, LUMP_HULLS, copies);
    ExpectShownWithinHangLimit("many-sub-models", image, "0:H,1-2:Up");
}

// Leaves whose lists, all visible from every leaf, fill lstsurf: each frame
// decodes a row of 65536 leaves and gathers, sorts and draws 65535 entries.
// When the leaves could share one list of 65535 entries, 8192 of them in a
// real level took 1.6 s a frame in an optimised build; now each leaf lists
// one entry of its own.
TEST(Regression, LeavesFillingLstsurfGatherInBoundedTime) {
    REQUIRE_HARDENING_RUN();
    ASSERT_FALSE(BuiltLevels().empty());
    std::vector<uint8_t> image = BuiltLevels()[0].image;
    constexpr int32_t leaves = 65536;
    constexpr int32_t entries = 65535;
    const int32_t surfaces = RecordCount(image, LUMP_SURFACES, RecordSize(LUMP_SURFACES));

    std::vector<uint8_t> lstSurf;
    for (int32_t k = 0; k < entries; k++) {
        uint16_t surface = static_cast<uint16_t>(k % surfaces);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&surface);
        lstSurf.insert(lstSurf.end(), bytes, bytes + 2);
    }
    ReplaceLump(&image, LUMP_LSTSURF, lstSurf);
    std::vector<uint8_t> row(leaves / 8 + 1, 0xFF);  // every leaf visible
    ReplaceLump(&image, LUMP_VISILIST, row);

    DiskLeaf29 leaf = {};
    leaf.contents = -1;
    leaf.visOffset = 0;
    for (int a = 0; a < 3; a++) {
        leaf.mins[a] = -32768;  // around everything: never behind the eye
        leaf.maxs[a] = 32767;
    }
    std::vector<uint8_t> leafLump;
    for (int32_t k = 0; k < leaves; k++) {
        leaf.firstLstSurf = static_cast<uint16_t>(k < entries ? k : 0);
        leaf.numLstSurf = k < entries ? 1 : 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&leaf);
        leafLump.insert(leafLump.end(), bytes, bytes + sizeof leaf);
    }
    ReplaceLump(&image, LUMP_LEAVES, leafLump);
    WriteAt<int32_t>(&image, FieldAt(image, LUMP_HULLS, RecordSize(LUMP_HULLS), 0, 52), leaves - 1);
    ExpectShownWithinHangLimit("leaves-filling-lstsurf", image, "0-2:Up+Left");
}

}  // namespace
