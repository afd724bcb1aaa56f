// Level loading, checking and the palette.
#include "level/level.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/level_layouts.h"
#include "tests/support/test_support.h"

namespace {

// Byte position of lump `lump`'s directory entry in the header.
size_t LumpEntryAt(int lump) {
    // Derived from the struct layout, so tests that overwrite one offset or length in raw file
    // bytes stay in step with the header type.
    return offsetof(LevelHeader, lumps) + static_cast<size_t>(lump) * sizeof(LumpEntry);
}

// A level image assembled lump by lump, for small cases.
struct TinyLevel {
    // Tests may change the version or any lump before calling Image, which writes both out as they
    // stand.
    int32_t version = bspVersion;
    // Raw file bytes, indexed by lump number; a lump left empty is written with length 0.
    std::vector<uint8_t> lumps[numLumps];

    // Appends the record's bytes as they lie in memory, so T must have exactly the layout of the
    // file's record. An int in place of a uint16_t would shift everything after it.
    template <typename T>
    void Add(int lump, const T& record) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
        lumps[lump].insert(lumps[lump].end(), bytes, bytes + sizeof record);
    }

    // Lays the lumps out in index order straight after the header, without padding. The member
    // lumps are not changed, so one level can give several images.
    std::vector<uint8_t> Image() const {
        std::vector<uint8_t> image(headerSize);
        LevelHeader header;
        header.version = version;
        for (int i = 0; i < numLumps; i++) {
            // The image's size before the append is where this lump starts. An empty lump gets the
            // same offset as the one after it, which is harmless with length 0.
            header.lumps[i].offset = static_cast<int32_t>(image.size());
            header.lumps[i].length = static_cast<int32_t>(lumps[i].size());
            image.insert(image.end(), lumps[i].begin(), lumps[i].end());
        }
        // Written last, since the offsets are known only once the lumps are in place; until then
        // the header bytes are zeros.
        WriteLevelHeader(image.data(), header);
        return image;
    }
};

// One 4 x 4 paletted miptex named `name`, as a whole miptex lump.
std::vector<uint8_t> MiptexLump(const std::vector<std::string>& names, int32_t missing = -2) {
    // Builds the count, then one directory entry per name, then the records. The entry numbered
    // `missing` becomes -1 and gets no record; the default -2 matches no index.
    std::vector<uint8_t> lump;
    int32_t count = static_cast<int32_t>(names.size());
    // Room for the count and the directory, 4 bytes each. With one name the first record therefore
    // starts at byte 8, a number other tests here rely on.
    lump.resize(4 + 4 * names.size());
    memcpy(lump.data(), &count, 4);
    for (size_t i = 0; i < names.size(); i++) {
        // Offsets in the directory count from the start of the lump, and the lump's current size
        // is where the next record goes.
        int32_t offset =
            static_cast<int32_t>(i) == missing ? -1 : static_cast<int32_t>(lump.size());
        memcpy(lump.data() + 4 + 4 * i, &offset, 4);
        if (offset == -1)
            continue;
        MiptexInfo info = {};
        // A name of 16 characters fills the field and leaves no terminator; a shorter one is
        // followed by the zeros of the initialiser.
        memcpy(info.name, names[i].data(), names[i].size() < 16 ? names[i].size() : 16);
        info.width = info.height = 4;
        // This offset counts from the start of the record, not of the lump: the texels follow the
        // record directly.
        info.offsets[0] = sizeof info;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
        lump.insert(lump.end(), bytes, bytes + sizeof info);
        // 4 x 4 texels need 16 bytes as palette indices and 48 as RGB, so a test can turn the
        // record into a truecolour one without moving anything.
        lump.insert(lump.end(), 16 * 3, 7);  // room for truecolour texels too
    }
    return lump;
}

// A consistent small level: a square surface on 4 vertices, one leaf, one hull.
TinyLevel SquareLevel() {
    // The base that most small cases alter. Its ranges are all exactly full (4 edge references, 1
    // lstsurf entry, 1 surface), so adding a user of any of them without adding entries goes past
    // the lump's size.
    TinyLevel level;
    Vec3 corners[4] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
    for (const Vec3& v : corners)
        level.Add(LUMP_VERTICES, v);
    // Edge 0 is a filler that no reference names. The sign of a reference gives the edge's
    // direction, and 0 has no sign, so the sides of the square are edges 1 to 4.
    DiskEdge29 edges[5] = {{{0, 0}}, {{0, 1}}, {{1, 2}}, {{2, 3}}, {{3, 0}}};
    for (const DiskEdge29& e : edges)
        level.Add(LUMP_EDGES, e);
    for (int32_t ref : {1, 2, 3, 4})
        level.Add(LUMP_LSTEDGES, ref);
    level.Add(LUMP_PLANES, Plane{{0, 0, 1}, 0, 2});
    Texgen texgen = {{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0};
    level.Add(LUMP_TEXGENS, texgen);
    DiskSurface29 surface = {0, 0, 0, 4, 0, {0, 0, 0, 0}, -1};
    level.Add(LUMP_SURFACES, surface);
    level.Add(LUMP_LSTSURF, uint16_t{0});
    // Leaf 0 is the solid leaf and lists nothing; leaf 1 is the room and lists the single lstsurf
    // entry.
    DiskLeaf29 solid = {-2, -1, {0, 0, 0}, {0, 0, 0}, 0, 0, {0, 0, 0, 0}};
    DiskLeaf29 room = {-1, 0, {0, 0, 0}, {64, 64, 64}, 0, 1, {0, 0, 0, 0}};
    level.Add(LUMP_LEAVES, solid);
    level.Add(LUMP_LEAVES, room);
    // One byte is a whole row: bit 0 stands for leaf 1, because the solid leaf 0 has no bit.
    level.lumps[LUMP_VISILIST] = {0x01};
    // A negative child is a leaf, numbered -1 - child: -2 is leaf 1, the room, and -1 is leaf 0.
    DiskNode29 node = {0, {-2, -1}, {0, 0, 0}, {64, 64, 64}, 0, 1};
    level.Add(LUMP_NODES, node);
    // Here negative children are contents, not leaves: -1 is open and -2 is solid.
    DiskBoundNode29 boundNode = {0, {-1, -2}};
    level.Add(LUMP_BOUNDNODES, boundNode);
    // The last three numbers are the count of visible leaves, the first surface and the surface
    // count.
    Hull world = {{0, 0, 0}, {64, 64, 64}, {0, 0, 0}, {0, 0, 0, 0}, 1, 0, 1};
    level.Add(LUMP_HULLS, world);
    level.lumps[LUMP_MIPTEX] = MiptexLump({"wall"});
    const char entities[] =
        "{\n\"classname\" \"worldspawn\"\n}\n{\n\"origin\" \"8 16 -24\"\n"
        "\"classname\" \"info_player_start\"\n\"angle\" \"90\"\n}\n";
    // sizeof takes in the zero byte that ends the text, which belongs to the lump.
    level.lumps[LUMP_ENTITIES].assign(entities, entities + sizeof entities);
    return level;
}

// Loads an image through the real path (a file), returning what it printed.
std::string LoadImage(const std::vector<uint8_t>& image, int* result,
                      const std::string& name = "tiny.bsp") {
    // The result arrives through the pointer and the printed text through the return value. After
    // a successful load currentEpisode is the new level, which tests go on to inspect. Calls with
    // the same name overwrite one file.
    std::string path = TempPath(name);
    WriteFileBytes(path, image);
    return CaptureOutput([&] { *result = LoadEpisode(path.c_str()); });
}

size_t CountOf(const std::string& text, const std::string& part) {
    // Used mostly to insist on exactly one message, where a plain find could not tell one from
    // two.
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// The progress form selected at build time: fifteen dots, or the listing.
void ExpectLoadProgress(const std::string& output, const std::string& path) {
    // Which branch runs depends on the build. The listing is checked for its first line and for
    // each lump it names; lighting is not among those looked for.
    if (verbose) {
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(output.rfind("\nLoading " + path + "\n", 0), 0u) << output;
        for (const char* lump :
             {"entities at 0x", "verticies at 0x", "edges at 0x", "lstedges at 0x", "planes at 0x",
              "surfaces at 0x", "lstsurf at 0x", "visilist at 0x", "texgens at 0x", "hulls at 0x",
              "boundnodes at 0x", "nodes at 0x", "leaves at 0x", "miptex at 0x"}) {
            EXPECT_NE(output.find(lump), std::string::npos) << lump;
        }
    } else {
        // Compares the whole output, so any extra warning printed during a clean load fails here.
        EXPECT_EQ(output, std::string(15, '.'));
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Real levels
//------------------------------------------------------------------------------

TEST(RealLevels, LoadWithCountsFromLumpSizesAndSortedHullRanges) {
    REQUIRE_REAL_LEVELS();
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        std::string path = SharedLevel(name);
        int result = 0;
        std::string output = CaptureOutput([&] { result = LoadEpisode(path.c_str()); });
        ASSERT_EQ(result, 1) << output;
        ExpectLoadProgress(output, path);
        const Episode* e = currentEpisode;
        // The expected counts come from the file itself, not from what the
        // loader made of it.
        std::vector<uint8_t> file = ReadFileBytes(path);
        ASSERT_GE(file.size(), static_cast<size_t>(headerSize));
        const LevelHeader header = ReadLevelHeader(file.data());
        // Integer division drops a partial record at the end of a lump.
        auto records = [&](int lump, int size) { return header.lumps[lump].length / size; };
        EXPECT_EQ(header.version, 29);
        EXPECT_EQ(e->version, 29);
        // The sizes in these lines are the bytes of a version-29 record in the file, written out
        // as numbers. The loader's own records may be wider, so their sizeof would give wrong
        // counts.
        EXPECT_EQ(e->numVertices, records(LUMP_VERTICES, 12));
        EXPECT_EQ(e->numEdges, records(LUMP_EDGES, 4));
        EXPECT_EQ(e->numLstEdges, records(LUMP_LSTEDGES, 4));
        EXPECT_EQ(e->numPlanes, records(LUMP_PLANES, 20));
        EXPECT_EQ(e->numTexgens, records(LUMP_TEXGENS, 40));
        EXPECT_EQ(e->numSurfaces, records(LUMP_SURFACES, 20));
        EXPECT_EQ(e->numLstSurf, records(LUMP_LSTSURF, 2));
        EXPECT_EQ(e->numHulls, records(LUMP_HULLS, 64));
        EXPECT_EQ(e->numBoundNodes, records(LUMP_BOUNDNODES, 8));
        EXPECT_EQ(e->numNodes, records(LUMP_NODES, 24));
        EXPECT_EQ(e->numLeaves, records(LUMP_LEAVES, 28));
        EXPECT_EQ(e->visSize, header.lumps[LUMP_VISILIST].length);
        // The lump starts with its entry count; -1 is a value the loader cannot agree with by
        // accident if the copy goes wrong.
        int32_t miptexCount = -1;
        memcpy(&miptexCount, file.data() + header.lumps[LUMP_MIPTEX].offset, 4);
        EXPECT_EQ(MiptexCount(e), miptexCount);

        // Recomputed from the loaded surfaces, because the loader stores this maximum separately
        // and the two must agree.
        int32_t maxEdges = 0;
        for (int32_t i = 0; i < e->numSurfaces; i++) {
            if (e->surfaces[i].numEdges > maxEdges)
                maxEdges = e->surfaces[i].numEdges;
        }
        EXPECT_EQ(e->maxSurfaceEdges, maxEdges);
        for (int32_t h = 0; h < e->numHulls; h++) {
            const Hull& hull = e->hulls[h];
            // Within a hull's range the order runs from the highest surface down. For first
            // surface 10 and count 3 the entries at 10, 11 and 12 hold 12, 11 and 10.
            for (int32_t k = 0; k < hull.numSurfaces; k++) {
                ASSERT_EQ(e->surfaceOrder[hull.firstSurface + k],
                          hull.firstSurface + hull.numSurfaces - 1 - k)
                    << "hull " << h;
            }
        }
        Vec3 origin;
        float angle;
        // The return value says whether a start was found; b_batt0.bsp is the one level expected
        // to have none.
        EXPECT_EQ(FindPlayerStart(e, &origin, &angle), name == "b_batt0.bsp" ? 0 : 1);
    }
}

TEST(RealLevels, MissingMiptexLoadsAsEmpty) {
    REQUIRE_SHARED_LEVEL(path, "e1m1.bsp");
    int result = 0;
    CaptureOutput([&] { result = LoadEpisode(path.c_str()); });
    ASSERT_EQ(result, 1);
    int missing = 0;
    for (int32_t i = 0; i < MiptexCount(currentEpisode); i++) {
        // miptexDir keeps the count in element 0, so entry i sits at 1 + i, while miptexInfo and
        // miptexPixels are indexed by i.
        if (currentEpisode->miptexDir[1 + i] != -1)
            continue;
        missing++;
        // A missing miptex keeps its place in the arrays with an empty name, zero size and null
        // pixels, so texgens can go on naming miptexes by number.
        EXPECT_EQ(currentEpisode->miptexInfo[i].name[0], '\0');
        EXPECT_EQ(currentEpisode->miptexInfo[i].width, 0u);
        EXPECT_EQ(currentEpisode->miptexPixels[i], nullptr);
    }
    // Pins the number for this level, which also proves that the checks in the loop really ran.
    EXPECT_EQ(missing, 17);
}

// A BSP2 level loads with its counts taken at its own record sizes, and no
// version line.
TEST(RealLevels, Bsp2LevelLoadsWithoutMismatch) {
    REQUIRE_SHARED_LEVEL(path, "lq1m1.bsp");
    int result = 0;
    std::string output = CaptureOutput([&] { result = LoadEpisode(path.c_str()); });
    ASSERT_EQ(result, 1) << output;
    EXPECT_EQ(output.find("mismatch"), std::string::npos) << output;
    const Episode* e = currentEpisode;
    EXPECT_EQ(e->format, FORMAT_BSP2);
    EXPECT_EQ(e->version, bsp2Version);
    // The Episode keeps the file's bytes, so the header can be read again from there.
    const LevelHeader header = ReadLevelHeader(e->fileImage);
    const struct {
        int lump;
        int32_t count;
    } counts[] = {{LUMP_NODES, e->numNodes},       {LUMP_LEAVES, e->numLeaves},
                  {LUMP_SURFACES, e->numSurfaces}, {LUMP_BOUNDNODES, e->numBoundNodes},
                  {LUMP_EDGES, e->numEdges},       {LUMP_LSTSURF, e->numLstSurf}};
    for (const auto& c : counts) {
        // Each count must come from BSP2's own record size. With version 29's smaller records the
        // same lump would seem to hold more of them.
        EXPECT_EQ(c.count, static_cast<int32_t>(static_cast<uint32_t>(header.lumps[c.lump].length) /
                                                LumpRecordSize(FORMAT_BSP2, c.lump)))
            << "lump " << c.lump;
    }
    // Guards against agreement on tiny or zero counts, which the comparisons above would accept.
    EXPECT_GT(e->numSurfaces, 10000);
}

// A version word that names no layout is read as version 29: a BSP2 level
// then fails its checks, in one line that names the version.
TEST(RealLevels, UnknownVersionIsRefusedInOneLineNamingIt) {
    REQUIRE_SHARED_LEVEL(path, "lq1m1.bsp");
    std::vector<uint8_t> image = ReadFileBytes(path);
    const int32_t unknown = 30;
    // The version is the first word of the file; everything after it stays a BSP2 level.
    memcpy(image.data(), &unknown, sizeof unknown);
    int result = 1;
    std::string output = LoadImage(image, &result, "unknown-version.bsp");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(currentEpisode, nullptr);
    EXPECT_EQ(output.find("version mismatch"), std::string::npos) << output;
    EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << output;
    EXPECT_NE(output.find(": version 30 of no known layout, read as 29: "), std::string::npos)
        << output;
    // From the message on there is a single newline, and the next check finds it at the very end,
    // so nothing is printed after the refusal.
    EXPECT_EQ(CountOf(output.substr(output.find("Bad level file ")), "\n"), 1u) << output;
    EXPECT_EQ(output.back(), '\n');
}

// Every cut of a real level is either a level that still checks out or one
// clear rejection; the sanitizer build proves nothing is read outside the image.
TEST(RealLevels, TruncatedCopiesAreRejectedCleanly) {
    REQUIRE_REAL_LEVELS();
    for (const std::string& name : RealLevelNames()) {
        std::vector<uint8_t> whole = ReadFileBytes(SharedLevel(name));
        ASSERT_GT(whole.size(), 1000u);
        // Cuts around the boundaries of the header: nothing at all, inside the version word, just
        // after it, one byte short of the header, the header alone, and a little beyond.
        std::vector<size_t> cuts = {0, 3, 4, headerSize - 1, headerSize, 200};
        // Fifty-nine evenly spaced cuts, at k sixtieths of the file, fall inside whichever lumps
        // happen to lie there.
        for (int k = 1; k < 60; k++)
            cuts.push_back(whole.size() * k / 60);
        cuts.push_back(whole.size() - 1);
        for (size_t cut : cuts) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
            int result = 1;
            std::string output = LoadImage(part, &result, "cut.bsp");
            // The test holds every cut to a refusal, even the one that drops only the last byte.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << output;
        }
    }
}

// Each lump, the first miptex directory entry and a few cross-references of a
// real level pointed past their ends.
TEST(RealLevels, PointersPastTheEndAreRejected) {
    REQUIRE_REAL_LEVELS();
    for (const std::string& name : RealLevelNames()) {
        const std::vector<uint8_t> whole = ReadFileBytes(SharedLevel(name));
        const LevelHeader header = ReadLevelHeader(whole.data());
        // Positions are taken from the untouched file, so they stay right for each copy that is
        // then altered.
        auto lumpAt = [&](int lump) { return static_cast<size_t>(header.lumps[lump].offset); };
        auto records = [&](int lump, size_t recordSize) {
            return header.lumps[lump].length / static_cast<int32_t>(recordSize);
        };
        // One 4-byte word to overwrite, at an absolute position in the file.
        struct Change {
            std::string what;
            size_t at;
            int32_t value;
        };
        std::vector<Change> changes;
        for (int lump = 0; lump < numLumps; lump++) {
            const size_t entry = LumpEntryAt(lump);
            // The offset is chosen so that the lump ends exactly one byte too far. For a file of
            // 1000 bytes and a lump of 100 it is 901, and 901 + 100 = 1001.
            changes.push_back({"offset of lump " + std::to_string(lump),
                               entry + offsetof(LumpEntry, offset),
                               static_cast<int32_t>(whole.size()) - header.lumps[lump].length + 1});
            // No lump starts at byte 0, where the header lies, so a length equal to the whole file
            // must run past the end.
            changes.push_back({"length of lump " + std::to_string(lump),
                               entry + offsetof(LumpEntry, length),
                               static_cast<int32_t>(whole.size())});
        }
        // The first directory entry follows the miptex count.
        changes.push_back({"miptex directory entry", lumpAt(LUMP_MIPTEX) + sizeof(int32_t),
                           header.lumps[LUMP_MIPTEX].length});
        // The number of edges is the first index that names none, since valid ones end at count -
        // 1.
        changes.push_back(
            {"lstedges entry", lumpAt(LUMP_LSTEDGES), records(LUMP_EDGES, sizeof(DiskEdge29))});
        // The range now starts where the lump ends, so even a single edge reference lies outside
        // it.
        changes.push_back({"surface first edge",
                           lumpAt(LUMP_SURFACES) + offsetof(Surface, firstEdge),
                           records(LUMP_LSTEDGES, sizeof(int32_t))});
        // One more than all the surfaces there are, so the range is too long wherever it starts.
        changes.push_back({"hull surface count", lumpAt(LUMP_HULLS) + offsetof(Hull, numSurfaces),
                           records(LUMP_SURFACES, sizeof(DiskSurface29)) + 1});
        for (const Change& change : changes) {
            SCOPED_TRACE(name + ": " + change.what);
            // A fresh copy for each change: two changes at once could hide a check that does not
            // work.
            std::vector<uint8_t> image = whole;
            memcpy(&image[change.at], &change.value, 4);
            int result = 1;
            std::string output = LoadImage(image, &result, "pointed.bsp");
            EXPECT_EQ(result, 0);
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << output;
        }
    }
}

//------------------------------------------------------------------------------
// Small cases
//------------------------------------------------------------------------------

TEST(LoadEpisode, SmallLevelConvertsEveryLump) {
    int result = 0;
    std::string output = LoadImage(SquareLevel().Image(), &result);
    ASSERT_EQ(result, 1) << output;
    const Episode* e = currentEpisode;
    EXPECT_EQ(e->numVertices, 4);
    // The third corner added, (64, 64, 0).
    EXPECT_EQ(e->vertices[2].x, 64.0f);
    EXPECT_EQ(e->numEdges, 5);
    EXPECT_EQ(e->lstEdges[3], 4);
    EXPECT_EQ(e->maxSurfaceEdges, 4);
    EXPECT_EQ(e->leaves[1].numLstSurf, 1);
    // Stored in 16 bits in the file, so this also shows that the sign survives the widening.
    EXPECT_EQ(e->boundNodes[0].children[1], -2);
    EXPECT_EQ(e->hulls[0].numSurfaces, 1);
    EXPECT_EQ(MiptexCount(e), 1);
    EXPECT_STREQ(e->miptexInfo[0].name, "wall");
    // The pixels point into the kept file image and are not a copy: 8 bytes of count and one
    // directory entry, then a 40-byte record. They are therefore valid only as long as the
    // Episode's image.
    EXPECT_EQ(e->miptexPixels[0], e->fileImage + e->lumps[LUMP_MIPTEX][0] + 8 + 40);
    EXPECT_EQ(e->visData, e->fileImage + e->lumps[LUMP_VISILIST][0]);
    Vec3 origin;
    float angle;
    // The values come from the text "8 16 -24" and "90" in the entities lump.
    ASSERT_EQ(FindPlayerStart(e, &origin, &angle), 1);
    EXPECT_EQ(origin.x, 8.0f);
    EXPECT_EQ(origin.z, -24.0f);
    EXPECT_EQ(angle, 90.0f);
}

TEST(FindPlayerStart, NonFiniteValuesPlaceNobodyAnywhere) {
    TinyLevel level = SquareLevel();
    // Only x is not finite, yet the whole origin must become zero, not just that one coordinate.
    const char entities[] =
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"nan -688 8\"\n"
        "\"angle\" \"inf\"\n}\n";
    level.lumps[LUMP_ENTITIES].assign(entities, entities + sizeof entities);
    int result = 0;
    LoadImage(level.Image(), &result);
    ASSERT_EQ(result, 1);
    // Starting from 1, the zeros expected below can only come from the function writing them.
    Vec3 origin = {1, 1, 1};
    float angle = 1;
    // The entity still counts as found; only its unusable numbers are replaced.
    ASSERT_EQ(FindPlayerStart(currentEpisode, &origin, &angle), 1);
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(origin.y, 0.0f);
    EXPECT_EQ(origin.z, 0.0f);
    EXPECT_EQ(angle, 0.0f);
}

TEST(LoadEpisode, OtherVersionLoadsAfterMismatchLine) {
    TinyLevel level = SquareLevel();
    // The records stay in version 29's layout, so reading them that way succeeds and the number
    // costs no more than a notice.
    level.version = 30;
    int result = 0;
    std::string output = LoadImage(level.Image(), &result);
    EXPECT_EQ(result, 1);
    if (!verbose) {
        // Fourteen dots follow the notice, one fewer than the fifteen of a load whose version
        // matches.
        EXPECT_EQ(output, ".BSP file version mismatch (want 29 got 30)\n" + std::string(14, '.'));
    } else {
        EXPECT_EQ(output.find("mismatch"), std::string::npos);
    }
}

TEST(LoadEpisode, PartialRecordsAndEmptyLumps) {
    TinyLevel level = SquareLevel();
    level.lumps[LUMP_VERTICES].push_back(0);  // 49 bytes: 4 vertices and a stray byte
    // A level without visibility data must still load, with a size of 0.
    level.lumps[LUMP_VISILIST].clear();
    int result = 0;
    LoadImage(level.Image(), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(currentEpisode->numVertices, 4);
    EXPECT_EQ(currentEpisode->visSize, 0);

    // No lump holds anything, so this checks that each conversion copes with a count of zero.
    TinyLevel empty;
    empty.lumps[LUMP_MIPTEX].clear();
    LoadImage(empty.Image(), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(currentEpisode->numSurfaces, 0);
    EXPECT_EQ(currentEpisode->maxSurfaceEdges, 0);
    // The directory is still allocated and holds its count of 0, unlike that of a newly created
    // Episode, whose pointer is null. MiptexCount has to handle both.
    ASSERT_NE(currentEpisode->miptexDir, nullptr);
    EXPECT_EQ(MiptexCount(currentEpisode), 0);
    // An Episode that never had a miptex directory counts none either.
    Episode* fresh = CreateEpisode();
    ASSERT_NE(fresh, nullptr);
    // Creating an Episode does not make it the current one; the check after its release relies on
    // that.
    EXPECT_EQ(fresh->miptexDir, nullptr);
    EXPECT_EQ(MiptexCount(fresh), 0);
    // Freeing another Episode leaves the loaded one current; freeing the
    // current one leaves none.
    Episode* loaded = currentEpisode;
    FreeEpisode(fresh);
    EXPECT_EQ(currentEpisode, loaded);
    // The local pointer `loaded` names the same Episode and must not be used after this.
    FreeEpisode(currentEpisode);
    EXPECT_EQ(currentEpisode, nullptr);
}

TEST(LoadEpisode, MiptexNamesAndMissingEntries) {
    TinyLevel level = SquareLevel();
    // The first name fills all 16 bytes, the second is padded, and the third, index 2, has a
    // directory entry of -1.
    level.lumps[LUMP_MIPTEX] = MiptexLump({"sixteen_chars_ab", "short", "gone"}, 2);
    int result = 0;
    std::string output = LoadImage(level.Image(), &result);
    ASSERT_EQ(result, 1) << output;
    // Sixteen characters and the terminator, which the record itself does not hold when the name
    // fills its field.
    char name[17];
    MiptexName(currentEpisode->miptexInfo[0], name);
    EXPECT_STREQ(name, "sixteen_chars_ab");
    const MiptexInfo& shortName = currentEpisode->miptexInfo[1];
    // Compares all 16 bytes, so stray bytes after the short name would show.
    EXPECT_EQ(std::string(shortName.name, 16), std::string("short") + std::string(11, '\0'));
    EXPECT_EQ(currentEpisode->miptexDir[3], -1);
    EXPECT_EQ(currentEpisode->miptexInfo[2].name[0], '\0');
    EXPECT_EQ(currentEpisode->miptexPixels[2], nullptr);
}

TEST(LoadEpisode, SurfaceOrderSortsEachHullRange) {
    TinyLevel level = SquareLevel();
    // Each added surface gets four references of its own, starting at 4 and 8, because the loader
    // refuses surfaces that use more references than the lump holds.
    for (int32_t firstEdge : {4, 8}) {
        for (int32_t ref : {1, 2, 3, 4})
            level.Add(LUMP_LSTEDGES, ref);
        level.Add(LUMP_SURFACES, DiskSurface29{0, 0, firstEdge, 4, 0, {0, 0, 0, 0}, -1});
    }
    level.lumps[LUMP_HULLS].clear();
    // Hull 0 owns surfaces 0 and 1, hull 1 owns surface 2. Sorting each range from high to low
    // gives 1, 0, 2; sorting all of them together would give 2, 1, 0.
    Hull first = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}, 1, 0, 2};
    Hull second = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}, 0, 2, 1};
    level.Add(LUMP_HULLS, first);
    level.Add(LUMP_HULLS, second);
    int result = 0;
    LoadImage(level.Image(), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(currentEpisode->surfaceOrder[0], 1);
    EXPECT_EQ(currentEpisode->surfaceOrder[1], 0);
    EXPECT_EQ(currentEpisode->surfaceOrder[2], 2);

    // A hull owning no surfaces (count 0 or negative) leaves the order as filled.
    level.lumps[LUMP_HULLS].clear();
    second.numSurfaces = -5;
    first.numSurfaces = 0;
    level.Add(LUMP_HULLS, first);
    level.Add(LUMP_HULLS, second);
    LoadImage(level.Image(), &result);
    ASSERT_EQ(result, 1);
    for (int j = 0; j < 3; j++)
        EXPECT_EQ(currentEpisode->surfaceOrder[j], j);
}

TEST(CompareSurfaceIndex, SortsThirtyTwoBitIndicesDescending) {
    uint32_t a = 3, b = 70;
    // Positive means the first argument goes later, so 3 comes after 70.
    EXPECT_GT(CompareSurfaceIndex(&a, &b), 0);
    EXPECT_LT(CompareSurfaceIndex(&b, &a), 0);
    EXPECT_EQ(CompareSurfaceIndex(&a, &a), 0);
    // In 16 signed bits 65535 would read as -1 and sort last; it must come first.
    int32_t wide[3] = {5, 65535, 0};
    qsort(wide, 3, sizeof(int32_t), CompareSurfaceIndex);
    EXPECT_EQ(wide[0], 65535);
    EXPECT_EQ(wide[2], 0);
}

//------------------------------------------------------------------------------
// Bad files: one clear line and no Episode
//------------------------------------------------------------------------------

struct Damage {
    // One way to spoil the square level. `apply` edits the finished image in place, and `expected`
    // is looked for anywhere in the output, so it may be just the telling part of the line.
    const char* what;
    void (*apply)(TinyLevel& level, std::vector<uint8_t>& image);
    const char* expected;  // part of the reason
};

// Copied bytewise because a position in the image need not be aligned for an int32_t; four bytes
// must be left at `at`.
void SetWord(std::vector<uint8_t>& image, size_t at, int32_t value) {
    memcpy(&image[at], &value, 4);
}
// The member pointer picks offset or length, so one helper serves both. Only the header changes;
// the lump's bytes stay where they are.
void SetLumpEntry(std::vector<uint8_t>& image, int lump, int32_t LumpEntry::*field, int32_t value) {
    LevelHeader header = ReadLevelHeader(image.data());
    header.lumps[lump].*field = value;
    WriteLevelHeader(image.data(), header);
}
// Reads the image's own header, so it must be called before that lump's offset is spoiled.
size_t LumpAt(const std::vector<uint8_t>& image, int lump) {
    return static_cast<size_t>(ReadLevelHeader(image.data()).lumps[lump].offset);
}

// Positions are lump start + record index * record size + field offset, in version 29's layout.
// For leaf 1 that is 28 + 23, the high byte of its 16-bit entry count: 0x80 there turns 1 into
// 0x8001 = 32769.
const Damage damages[] = {
    {"lump past the end",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // A length of 1048576 bytes, far more than the whole small image.
         SetLumpEntry(i, LUMP_VERTICES, &LumpEntry::length, 1 << 20);
     },
     "lump 3 (verticies)"},
    {"negative lump offset",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         SetLumpEntry(i, LUMP_SURFACES, &LumpEntry::offset, -4);
     },
     "lump 7 (surfaces)"},
    {"negative lump length",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // The lighting lump is empty here, so this shows that lengths are checked even where no
         // record would be read.
         SetLumpEntry(i, LUMP_LIGHTING, &LumpEntry::length, -1);
     },
     "lump 8 (lighting)"},
    {"edge vertex",
     [](TinyLevel&, std::vector<uint8_t>& i) { i[LumpAt(i, LUMP_EDGES) + 4 * 2] = 9; },
     "edge 2 names vertex 9 of 4"},
    {"lstedges too large",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_LSTEDGES) + 4, 5); },
     "lstedges entry 1 is 5"},
    {"lstedges most negative",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_LSTEDGES), INT32_MIN); },
     "lstedges entry 0 is -2147483648"},
    {"surface edge range",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_SURFACES) + 4, 2); },
     "surface 0 uses lstedges 2 to 5 of 4"},
    {"surface texgen",
     [](TinyLevel&, std::vector<uint8_t>& i) { i[LumpAt(i, LUMP_SURFACES) + 10] = 3; },
     "surface 0 names texgen 3 of 1"},
    {"texgen miptex",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_TEXGENS) + 32, 1); },
     "texgen 0 names miptex 1 of 1"},
    {"leaf lstsurf range",
     [](TinyLevel&, std::vector<uint8_t>& i) { i[LumpAt(i, LUMP_LEAVES) + 28 + 23] = 0x80; },
     "leaf 1 uses 32769 lstsurf entries from 0, of 1"},
    {"lstsurf entry", [](TinyLevel&, std::vector<uint8_t>& i) { i[LumpAt(i, LUMP_LSTSURF)] = 1; },
     "lstsurf entry 0 names surface 1 of 1"},
    {"hull surfaces",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_HULLS) + 60, 2); },
     "hull 0 owns 2 surfaces from 0, of 1"},
    {"boundnode plane",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_BOUNDNODES), 1); },
     "boundnode 0 names plane 1 of 1"},
    {"boundnode plane without a normal",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_PLANES) + 8, 0); },
     "boundnode 0 names plane 0, whose normal is 0, 0, 0"},
    {"boundnode plane normal far too short",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // Not zero, so a test against an all-zero normal would let it through. Its square, 1e-60,
         // is below the range of a float, yet the message has to give the length as 1e-30.
         const float tiny = 1e-30f;
         // The plane begins with its normal's three floats, so byte 8 is z, the only component
         // that was not zero.
         memcpy(&i[LumpAt(i, LUMP_PLANES) + 8], &tiny, 4);
     },
     "boundnode 0 names plane 0, whose normal is 0, 0, 1e-30, of length 1e-30, not 0.5 to 2"},
    {"boundnode plane normal too long",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // Just outside the accepted range of 0.5 to 2, on the long side.
         const float longer = 2.5f;
         memcpy(&i[LumpAt(i, LUMP_PLANES) + 8], &longer, 4);
     },
     "whose normal is 0, 0, 2.5, of length 2.5, not 0.5 to 2"},
    {"boundnode plane normal not a number",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // NaN compares false with both ends of a range, so a check written as "too short or too
         // long" would not catch it.
         const float notANumber = NAN;
         memcpy(&i[LumpAt(i, LUMP_PLANES)], &notANumber, 4);
     },
     "whose normal is nan, 0, 1, of length nan"},
    {"boundnode child",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // The child is a little-endian 16-bit value that was -1, so both bytes have to be set to
         // make 1. With a single boundnode, 0 is the only valid non-negative child.
         i[LumpAt(i, LUMP_BOUNDNODES) + 4] = 1;
         i[LumpAt(i, LUMP_BOUNDNODES) + 5] = 0;
     },
     "boundnode 0 child 0 is 1"},
    {"miptex count",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_MIPTEX), 1000); },
     "miptex directory of 1000 entries"},
    {"miptex directory entry",
     [](TinyLevel&, std::vector<uint8_t>& i) { SetWord(i, LumpAt(i, LUMP_MIPTEX) + 4, 1 << 24); },
     "miptex 0 at offset 16777216"},
    {"miptex texels",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // Byte 8 is where the only record starts, and 24 within it is the first texel offset,
         // after a 16-byte name and two 4-byte sizes.
         SetWord(i, LumpAt(i, LUMP_MIPTEX) + 8 + 24, 1 << 30);
     },
     "runs past the end"},
    {"truecolour texels",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // A '#' miptex of 4 x 4 texels whose 16 bytes end the file: as
         // palette indices they would fit, its 48 bytes of RGB do not.
         size_t record = LumpAt(i, LUMP_MIPTEX) + 8;
         // A leading '#' marks a miptex whose texels are three bytes each.
         i[record] = '#';
         // The offset counts from the record, so this places the texels 16 bytes before the end of
         // the file.
         SetWord(i, record + 24, static_cast<int32_t>(i.size() - 16 - record));
     },
     "(#all) of 4 x 4 texels at offset"},
    {"miptex name with control bytes",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // A line end and an escape sequence in the name stay on the one line.
         size_t record = LumpAt(i, LUMP_MIPTEX) + 8;
         // Nine bytes: a letter, a newline, an escape character, four printable ones, a bell and a
         // backslash. The expected text shows each special one escaped, the backslash doubled.
         memcpy(&i[record], "a\n\x1b]0;x\x07\\", 9);
         // The offset is beyond the file, which forces the refusal that prints the name.
         SetWord(i, record + 24, 1 << 30);
     },
     "(a\\n\\x1b]0;x\\x07\\\\) of 4 x 4 texels at offset"},
    {"miptex size overflow",
     [](TinyLevel&, std::vector<uint8_t>& i) {
         // 65536 x 65536 is 2 to the power 32, which becomes 0 in 32-bit arithmetic. The size must
         // be worked out in a wider type for the refusal to happen.
         SetWord(i, LumpAt(i, LUMP_MIPTEX) + 8 + 16, 0x10000);
         SetWord(i, LumpAt(i, LUMP_MIPTEX) + 8 + 20, 0x10000);
     },
     "65536 x 65536 texels is larger than the file"},
};

TEST(LoadEpisode, DamagedLevelsAreRejectedWithOneLine) {
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        TinyLevel level = SquareLevel();
        // Built anew for each case, so no damage carries over to the next.
        std::vector<uint8_t> image = level.Image();
        damage.apply(level, image);
        int result = 1;
        std::string output = LoadImage(image, &result);
        EXPECT_EQ(result, 0);
        // A file that was read but refused leaves no level at all, unlike a file that cannot be
        // read, which leaves the earlier one in place.
        EXPECT_EQ(currentEpisode, nullptr);
        EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << output;
        EXPECT_NE(output.find(damage.expected), std::string::npos) << output;
        EXPECT_EQ(CountOf(output.substr(output.find("Bad level file ")), "\n"), 1u) << output;
        // Whatever the name in the file holds, no raw escape character may reach the terminal.
        EXPECT_EQ(output.find('\x1b'), std::string::npos);
    }
}

// GLU scales a side to the nearest power of two, a second highest bit set
// rounding up.
TEST(UploadedTextureSide, NearestPowerOfTwoAsGluPicksIt) {
    // 5 is binary 101, second bit clear, so it goes down to 4; 6 is 110 and goes up to 8. Likewise
    // 1535 stays at 1024 and 1536 becomes 2048. The largest power of two in 32 bits must come back
    // unchanged, without overflowing.
    const uint32_t sides[][2] = {{0, 0},       {1, 1},
                                 {2, 2},       {3, 4},
                                 {4, 4},       {5, 4},
                                 {6, 8},       {7, 8},
                                 {12, 16},     {1023, 1024},
                                 {1024, 1024}, {1535, 1024},
                                 {1536, 2048}, {1u << 31, 1u << 31}};
    for (const auto& side : sides)
        EXPECT_EQ(UploadedTextureSide(side[0]), side[1]) << side[0];
}

// A level put back after a failed load keeps what it printed once; a
// message the failed load printed may still print for it, and a new level
// prints everything again.
TEST(OnceMessages, RestoredLevelKeepsWhatItPrinted) {
    OnceMessage shownLevel = {}, failedLoad = {};
    // Starts from a known state, since earlier tests may have printed messages of this kind.
    ResetOnceMessages();
    EXPECT_TRUE(FirstReport(&shownLevel));
    EXPECT_FALSE(FirstReport(&shownLevel));
    // Taken after shownLevel has printed and before the reset that a new load makes, so it stands
    // for the level that will be put back.
    const uint32_t saved = SaveOnceMessages();
    ResetOnceMessages();
    EXPECT_TRUE(FirstReport(&failedLoad));
    RestoreOnceMessages(saved);
    // Still silent: the restore brings back the fact that this message was already printed.
    EXPECT_FALSE(FirstReport(&shownLevel));
    EXPECT_TRUE(FirstReport(&failedLoad));
    ResetOnceMessages();
    EXPECT_TRUE(FirstReport(&shownLevel));
    EXPECT_TRUE(FirstReport(&failedLoad));
}

// Bytes from a file print as one line of printable ASCII on the console, and
// as a valid JSON string body.
TEST(PrintableText, EscapesEveryByteOutsidePrintableAscii) {
    // The raw bytes and the two texts expected from them, which differ in the form of their
    // escapes.
    struct Case {
        std::string raw, console, json;
    };
    const Case cases[] = {
        {"wall_1+", "wall_1+", "wall_1+"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\\u000ab\\u0009c\\u000dd"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07", "\\u001b[2J\\u0007"},
        {std::string("nul\0in", 6), "nul\\x00in", "nul\\u0000in"},
        {"back\\slash \"q\"", "back\\\\slash \"q\"", "back\\\\slash \\\"q\\\""},
        {"\x7f\x80\xc3\xa9\xff", "\\x7f\\x80\\xc3\\xa9\\xff",
         "\\u007f\\u0080\\u00c3\\u00a9\\u00ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        // The length is passed along, so a zero byte in the middle is printed and does not end the
        // text.
        EXPECT_EQ(PrintableText(c.raw.data(), c.raw.size()), c.console);
        EXPECT_EQ(JsonText(c.raw.data(), c.raw.size()), c.json);
    }
    MiptexInfo info = {};
    // Exactly 16 bytes, so the name has no terminator and the function must stop at the end of the
    // field.
    memcpy(info.name, "sixteen\nchars_ab", 16);
    EXPECT_EQ(PrintableMiptexName(info), "sixteen\\nchars_ab");
}

//------------------------------------------------------------------------------
// Later layouts
//------------------------------------------------------------------------------

// The arrays of the current Episode, as bytes, for comparing two loads.
std::vector<std::vector<uint8_t>> EpisodeArrays() {
    // Copies the data out, because the next load replaces currentEpisode and its arrays.
    // miptexPixels is left out: it holds addresses, which differ between loads even when the
    // texels agree.
    const Episode* e = currentEpisode;
    auto bytes = [](const void* data, size_t size) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(b, b + size);
    };
    int32_t miptex = MiptexCount(e);
    // The directory has one element more than there are miptexes, for the count in front.
    return {bytes(e->vertices, e->numVertices * sizeof(Vec3)),
            bytes(e->edges, e->numEdges * sizeof(Edge)),
            bytes(e->lstEdges, e->numLstEdges * sizeof(int32_t)),
            bytes(e->planes, e->numPlanes * sizeof(Plane)),
            bytes(e->texgens, e->numTexgens * sizeof(Texgen)),
            bytes(e->surfaces, e->numSurfaces * sizeof(Surface)),
            bytes(e->surfaceOrder, e->numSurfaces * sizeof(uint32_t)),
            bytes(e->lstSurf, e->numLstSurf * sizeof(uint32_t)),
            bytes(e->visData, e->visSize),
            bytes(e->hulls, e->numHulls * sizeof(Hull)),
            bytes(e->boundNodes, e->numBoundNodes * sizeof(BoundNode)),
            bytes(e->nodes, e->numNodes * sizeof(Node)),
            bytes(e->leaves, e->numLeaves * sizeof(Leaf)),
            bytes(e->miptexDir, (miptex + 1) * sizeof(int32_t)),
            bytes(e->miptexInfo, miptex * sizeof(MiptexInfo)),
            bytes(&e->maxSurfaceEdges, sizeof e->maxSurfaceEdges)};
}

// Rewritten into BSP2 and 2PSB, the small level and the real levels load into
// the same arrays as their version-29 originals, with no version line.
TEST(LevelLayouts, SameEpisodeInEveryLayout) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> levels = {
        {"small level", SquareLevel().Image()}};
    for (const std::string& name : RealLevelNames())
        levels.push_back({name, ReadFileBytes(SharedLevel(name))});
    for (const auto& level : levels) {
        SCOPED_TRACE(level.first);
        int result = 0;
        std::string output = LoadImage(level.second, &result);
        ASSERT_EQ(result, 1) << output;
        // Taken before the inner loop, whose loads replace the level it was copied from.
        const std::vector<std::vector<uint8_t>> original = EpisodeArrays();
        for (LevelFormat format : {FORMAT_BSP2, FORMAT_2PSB}) {
            SCOPED_TRACE(LevelFormatName(format));
            // Both rewrites start from the original image, so an error in one layout cannot pass
            // into the other.
            output = LoadImage(RewriteLevelLayout(level.second, format), &result);
            ASSERT_EQ(result, 1) << output;
            EXPECT_EQ(output.find("mismatch"), std::string::npos);
            EXPECT_EQ(currentEpisode->format, format);
            EXPECT_EQ(currentEpisode->version, LevelFormatVersion(format));
            const std::vector<std::vector<uint8_t>> rewritten = EpisodeArrays();
            // Compared inside EXPECT_TRUE, so a difference reports the array's number and does not
            // print its whole contents.
            for (size_t k = 0; k < original.size(); k++)
                EXPECT_TRUE(rewritten[k] == original[k]) << "array " << k;
        }
    }
}

// Values past version 29's 16-bit fields keep their width in the later
// layouts, and the reference checks use each layout's record sizes.
TEST(LevelLayouts, WideFieldsAreKeptAndChecked) {
    const std::vector<uint8_t> small = SquareLevel().Image();
    struct Case {
        const char* what;
        int lump;
        size_t offset;  // field within the first record (second for leaves)
        int32_t value;
        const char* expected;  // part of the reason, or null when it loads
    };
    // The values are chosen to change when cut to 16 bits: 70000 would become 4464, and 40000
    // would become -25536, which looks like valid contents. The field offsets come from the 2PSB
    // structs and serve both layouts, so only fields at the same place in both can be listed.
    const Case cases[] = {
        {"edge vertex past 16 bits", LUMP_EDGES, sizeof(DiskEdge2psb) + offsetof(DiskEdge2psb, v),
         70000, "edge 1 names vertex 70000 of 4"},
        {"negative surface edge count", LUMP_SURFACES, offsetof(DiskSurface2psb, numEdges), -1,
         "surface 0 has -1 edges"},
        {"negative surface texgen", LUMP_SURFACES, offsetof(DiskSurface2psb, texgen), -5,
         "surface 0 names texgen -5 of 1"},
        {"lstsurf entry past 16 bits", LUMP_LSTSURF, 0, 70000,
         "lstsurf entry 0 names surface 70000 of 1"},
        {"boundnode child past 16 bits", LUMP_BOUNDNODES, offsetof(DiskBoundNode2psb, children),
         40000, "boundnode 0 child 0 is 40000"},
        {"node child below -32768 names a far leaf", LUMP_NODES, offsetof(DiskNode2psb, children),
         -40000, nullptr},
    };
    for (LevelFormat format : {FORMAT_BSP2, FORMAT_2PSB}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(LevelFormatName(format)) + ": " + c.what);
            std::vector<uint8_t> image = RewriteLevelLayout(small, format);
            // The lump's start is read from the rewritten image, where wider records have moved
            // the lumps.
            SetWord(image, LumpAt(image, c.lump) + c.offset, c.value);
            int result = 0;
            std::string output = LoadImage(image, &result);
            if (c.expected == nullptr) {
                ASSERT_EQ(result, 1) << output;
                // In 16 bits -40000 would have come back as 25536, a node number in place of a
                // leaf.
                EXPECT_EQ(currentEpisode->nodes[0].children[0], -40000);
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << output;
            EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        }
    }
    // A leaf's list reaching past the lump is measured in 4-byte entries.
    std::vector<uint8_t> image = RewriteLevelLayout(small, FORMAT_BSP2);
    // The second leaf now asks for 2 entries where the lump holds one entry of 4 bytes. Measured
    // in version 29's 2-byte entries the lump would seem to hold two, and the leaf would pass.
    SetWord(image,
            LumpAt(image, LUMP_LEAVES) + sizeof(DiskLeafBsp2) + offsetof(DiskLeafBsp2, numLstSurf),
            2);
    int result = 1;
    std::string output = LoadImage(image, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(output.find("leaf 1 uses 2 lstsurf entries from 0, of 1"), std::string::npos)
        << output;
}

// A miptex lump of `entries` directory entries over `records` records of one
// name and size, entry k naming record k % records; every record's texels
// are one shared block, so the file stays small however many texels the
// records claim.
std::vector<uint8_t> SharedPixelMiptexLump(int32_t entries, int32_t records, const char* name,
                                           uint32_t width, uint32_t height) {
    // Layout: count and directory, then the records, then the one block of texels. `records` must
    // be at least 1, since the entries are spread over them by remainder.
    const int32_t headers = 4 + 4 * entries;
    const int32_t pixels = headers + records * static_cast<int32_t>(sizeof(MiptexInfo));
    // The product is taken in size_t, so large sizes do not wrap. Filling with 3 gives every texel
    // a value.
    std::vector<uint8_t> lump(static_cast<size_t>(pixels) + size_t{width} * height, 3);
    memcpy(lump.data(), &entries, 4);
    for (int32_t k = 0; k < entries; k++) {
        int32_t offset = headers + (k % records) * static_cast<int32_t>(sizeof(MiptexInfo));
        memcpy(lump.data() + 4 + 4 * k, &offset, 4);
    }
    for (int32_t r = 0; r < records; r++) {
        const int32_t at = headers + r * static_cast<int32_t>(sizeof(MiptexInfo));
        MiptexInfo info = {};
        // No terminator is copied, so the name may have up to 16 characters; a longer one would
        // run into the sizes.
        memcpy(info.name, name, strlen(name));
        info.width = width;
        info.height = height;
        // Counts back from the shared block to this record, so each record has a different offset
        // to the same bytes. With 40 entries and 40 records the texels start at 164 + 1600 = 1764,
        // and record 1, at 204, stores 1560.
        info.offsets[0] = static_cast<uint32_t>(pixels - at);
        memcpy(lump.data() + at, &info, sizeof info);
    }
    return lump;
}

// Texture building converts each distinct record once (a liquid 32 times) at
// the sizes GLU scales it to, and each object costs memory of its own; files
// whose records cost more than their size allows are refused.
TEST(LoadEpisode, TexelsOfDistinctRecordsAreHeldToTheFilesBudget) {
    struct Case {
        const char* what;
        int32_t entries, records;
        const char* name;
        uint32_t width, height;
        const char* refusal;  // nullptr: loads
    };
    // The sum in the second case: 40 textures of 1048576 texels make 41943040, the light page adds
    // 524288, and 41 objects at 512 each add 20992, in all 42488320. The limit is 16777216 plus 4
    // per byte of a file of about 1 MB, roughly 21 million. A name starting with '*' counts 32
    // times, so 1024 x 768, scaled to 1024 x 1024, comes to 33554432.
    const Case cases[] = {
        {"1024 entries naming one 1024 x 1024 record", 1024, 1, "wall", 1024, 1024, nullptr},
        {"40 records of 1024 x 1024 over one block of texels", 40, 40, "wall", 1024, 1024,
         "its textures make 40 objects and 41943040 texels and its light pages at most 1 and "
         "524288, 42488320 with 512 per object"},
        {"a liquid whose 32 frames fit", 1, 1, "*lava", 1024, 512, nullptr},
        // 640 rows go up to GLU's 512.
        {"a liquid scaled down to fit", 1, 1, "*lava", 1024, 640, nullptr},
        {"a liquid scaled up past the budget", 1, 1, "*lava", 1024, 768,
         "its textures make 32 objects and 33554432 texels"},
        {"a liquid of one long row", 1, 1, "*slime", 1u << 20, 1,
         "its textures make 32 objects and 33554432 texels"},
        // Records of 1 x 1 texel: the objects cost far more than their texels.
        {"60000 records of one texel", 60000, 60000, "wall", 1, 1,
         "its textures make 60000 objects and 60000 texels"},
        {"20000 entries naming one record of one texel", 20000, 1, "wall", 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        TinyLevel level = SquareLevel();
        level.lumps[LUMP_MIPTEX] =
            SharedPixelMiptexLump(c.entries, c.records, c.name, c.width, c.height);
        int result = 0;
        std::string output = LoadImage(level.Image(), &result);
        EXPECT_EQ(result, c.refusal == nullptr ? 1 : 0) << c.what << "\n" << output;
        if (c.refusal != nullptr) {
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << c.what;
            EXPECT_NE(output.find(c.refusal), std::string::npos) << c.what << "\n" << output;
            // The refusal also states how the limit is worked out, so the reader can see what a
            // file of its size may use.
            EXPECT_NE(output.find("(16777216 + 4 per byte)"), std::string::npos) << output;
        }
    }
}

// SquareLevel with one more surface per outline (points in the plane z = 0,
// joined in order and closed), surfaces 1, 2, ...; an outline equal to the one
// before it shares its vertices and edges, so the vertex indices stay 16-bit.
TinyLevel LevelWithOutlines(const std::vector<std::vector<std::pair<float, float>>>& outlines) {
    TinyLevel level = SquareLevel();
    // Running totals of what the level already holds, at first 4 vertices, 5 edges and 4
    // references. New records are numbered from these, so they must grow with each outline.
    int32_t vertices = static_cast<int32_t>(level.lumps[LUMP_VERTICES].size() / sizeof(Vec3));
    int32_t edges = static_cast<int32_t>(level.lumps[LUMP_EDGES].size() / sizeof(DiskEdge29));
    int32_t refs = static_cast<int32_t>(level.lumps[LUMP_LSTEDGES].size() / 4);
    for (size_t o = 0; o < outlines.size(); o++) {
        const auto& outline = outlines[o];
        const int32_t n = static_cast<int32_t>(outline.size());
        // Without this sharing, 100 outlines of 1024 points would need 102400 vertices, more than
        // a 16-bit index can name.
        if (o > 0 && outline == outlines[o - 1]) {
            // `edges` has already moved past the previous outline, so its edges start at edges -
            // n. The references are still written again, because each surface needs a run of its
            // own.
            for (int32_t k = 0; k < n; k++)
                level.Add(LUMP_LSTEDGES, edges - n + k);
            level.Add(LUMP_SURFACES,
                      DiskSurface29{0, 0, refs, static_cast<uint16_t>(n), 0, {0, 0, 0, 0}, -1});
            refs += n;
            continue;
        }
        for (const auto& point : outline)
            level.Add(LUMP_VERTICES, Vec3{point.first, point.second, 0});
        for (int32_t k = 0; k < n; k++) {
            // The remainder joins the last point to the first: with n = 4 the edges run 0-1, 1-2,
            // 2-3, 3-0.
            level.Add(LUMP_EDGES, DiskEdge29{{static_cast<uint16_t>(vertices + k),
                                              static_cast<uint16_t>(vertices + (k + 1) % n)}});
            level.Add(LUMP_LSTEDGES, edges + k);
        }
        level.Add(LUMP_SURFACES,
                  DiskSurface29{0, 0, refs, static_cast<uint16_t>(n), 0, {0, 0, 0, 0}, -1});
        vertices += n;
        edges += n;
        refs += n;
    }
    return level;
}

// n points on a circle of radius 500, visited `step` points apart.
std::vector<std::pair<float, float>> CirclePoints(int32_t n, int32_t step) {
    std::vector<std::pair<float, float>> points;
    for (int32_t k = 0; k < n; k++) {
        // A step of 1 gives a convex polygon. A step that shares no factor with n still visits
        // every point once but jumps across the circle: 511 of 1024 is nearly half a turn each
        // time, and 2 of 5 gives the five-pointed star.
        double angle = 2 * M_PI * ((static_cast<int64_t>(k) * step) % n) / n;
        points.push_back(
            {static_cast<float>(500 * cos(angle)), static_cast<float>(500 * sin(angle))});
    }
    return points;
}

// A comb of n points: simple, but far from convex.
std::vector<std::pair<float, float>> CombPoints(int32_t n) {
    std::vector<std::pair<float, float>> points;
    // The teeth alternate between heights 0 and 100, one unit apart, and the two last points close
    // the outline below them. For n = 60 the teeth end at x = 57, followed by (57, -50) and (0,
    // -50).
    for (int32_t k = 0; k < n - 2; k++)
        points.push_back({static_cast<float>(k), k % 2 == 0 ? 0.0f : 100.0f});
    points.push_back({static_cast<float>(n - 3), -50.0f});
    points.push_back({0.0f, -50.0f});
    return points;
}

// A zigzag of n points between x = 0 and x = 1000, one unit higher each
// point, closed on the left: simple, and every edge spans the same x.
std::vector<std::pair<float, float>> ZigzagPoints(int32_t n) {
    std::vector<std::pair<float, float>> points;
    // Odd points lie at x = 1000 and even ones at 0. The two closing points lie at x = -10, left
    // of all the others, so the way back down touches none of the zigzag.
    for (int32_t k = 0; k < n - 2; k++)
        points.push_back({k % 2 == 0 ? 0.0f : 1000.0f, static_cast<float>(k)});
    points.push_back({-10.0f, static_cast<float>(n - 3)});
    points.push_back({-10.0f, 0.0f});
    return points;
}

// Three corners of a square, then its top edge from x = 0 to 5 and back
// until the outline has n points.
std::vector<std::pair<float, float>> RepeatedEdgePoints(int32_t n) {
    std::vector<std::pair<float, float>> points = {{0, 0}, {10, 0}, {10, 10}};
    // Counted from the end, so that the last point is at x = 0 whatever n is, and the closing edge
    // runs straight down the left side to (0, 0).
    for (int32_t k = 3; k < n; k++)
        points.push_back({(n - 1 - k) % 2 == 0 ? 0.0f : 5.0f, 10.0f});
    return points;
}

// Two circles of radius 100 meeting at the origin, one run round each way,
// n points in all: their areas cancel, so the outline has no normal.
std::vector<std::pair<float, float>> FigureEightPoints(int32_t n) {
    std::vector<std::pair<float, float>> points;
    // Half the points go to each circle, so n should be even. At angle 0 both circles are at the
    // origin, where the loops meet.
    for (int32_t k = 0; k < n / 2; k++) {
        double angle = 2 * M_PI * k / (n / 2);
        points.push_back(
            {static_cast<float>(-100 + 100 * cos(angle)), static_cast<float>(100 * sin(angle))});
    }
    for (int32_t k = 0; k < n / 2; k++) {
        double angle = 2 * M_PI * k / (n / 2);
        // The same circle mirrored in x, which reverses its direction and gives it the opposite
        // signed area.
        points.push_back(
            {static_cast<float>(100 - 100 * cos(angle)), static_cast<float>(100 * sin(angle))});
    }
    return points;
}

// A level of one outline of the points, scaled, lying at height z but for
// its point `lifted`, which lies `lift` above it (none when -1).
TinyLevel LevelWithRaisedOutline(std::vector<std::pair<float, float>> points, float scale, float z,
                                 int64_t lifted, float lift) {
    for (auto& point : points)
        point = {point.first * scale, point.second * scale};
    TinyLevel level = LevelWithOutlines({points});
    // The outline's vertices are the last ones in the lump, so its first is the total less the
    // number of points.
    const size_t first = level.lumps[LUMP_VERTICES].size() / sizeof(Vec3) - points.size();
    for (size_t k = 0; k < points.size(); k++) {
        Vec3 vertex;
        uint8_t* at = level.lumps[LUMP_VERTICES].data() + (first + k) * sizeof vertex;
        // The lump is plain bytes with no Vec3 objects in it, so the vertex is copied out, changed
        // and copied back.
        memcpy(&vertex, at, sizeof vertex);
        // With lifted = -1 no index matches and the outline stays flat.
        vertex.z = z + (static_cast<int64_t>(k) == lifted ? lift : 0);
        memcpy(at, &vertex, sizeof vertex);
    }
    return level;
}

TEST(LoadEpisode, OutlinesThatCrossThemselvesAreRefused) {
    typedef std::vector<std::vector<std::pair<float, float>>> Outlines;
    struct Case {
        const char* what;
        Outlines outlines;
        const char* refusal;  // nullptr: loads
    };
    // An outline of 1024 edges has 1024 * 1023 / 2 = 523776 pairs. Two zigzags stay far below the
    // limit of 33554432; 64 of them would have 33521664 and 65 have 34045440, just past it. The
    // 100 combs pass because their edges are short along x and few pairs need a test. Surface
    // numbers start at 1, as surface 0 is the base square.
    const std::vector<Case> cases = {
        {"a convex outline of 1024 edges", {CirclePoints(1024, 1)}, nullptr},
        {"a 1024-edge star", {CirclePoints(1024, 511)}, "the outline of surface 1 crosses itself"},
        {"a bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 20}}}, "surface 1 crosses itself"},
        {"a five-pointed star after a simple comb",
         {CombPoints(60), CirclePoints(5, 2)},
         "surface 2 crosses itself"},
        {"many simple combs", Outlines(100, CombPoints(1024)), nullptr},
        {"one edge used over and over after three corners", {RepeatedEdgePoints(1024)}, nullptr},
        // No plane of its own to be measured in.
        {"one point over and over",
         {std::vector<std::pair<float, float>>(1024, {5, 5})},
         "the outline of surface 1 has no plane of its own"},
        {"four points on a line", {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, "surface 1 has no plane"},
        {"a figure eight whose loops cancel out",
         {FigureEightPoints(1024)},
         "surface 1 has no plane"},
        {"simple zigzags within the pair budget", Outlines(2, ZigzagPoints(1024)), nullptr},
        {"simple zigzags past the pair budget", Outlines(65, ZigzagPoints(1024)),
         "need more than 33554432 edge pairs tested"},
    };
    for (const Case& c : cases) {
        int result = 0;
        std::string output = LoadImage(LevelWithOutlines(c.outlines).Image(), &result);
        EXPECT_EQ(result, c.refusal == nullptr ? 1 : 0) << c.what << "\n" << output;
        if (c.refusal != nullptr) {
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u) << c.what;
            EXPECT_NE(output.find(c.refusal), std::string::npos) << c.what << "\n" << output;
        }
    }
    // The outline is measured in its own plane whatever plane its surface
    // names: a star in z = 0 is no line seen along x, nor convex along NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two normals that lie in the star's own plane, so that seen along them it is only a line, and
    // one that makes every comparison false.
    for (const Vec3& named : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{nan, nan, nan}}) {
        TinyLevel level = LevelWithOutlines({CirclePoints(1024, 511)});
        // The count before the new plane is added is the index it will get. Boundnode 0 goes on
        // naming plane 0, so the check of boundnode normals does not meet the NaN one.
        const uint16_t plane =
            static_cast<uint16_t>(level.lumps[LUMP_PLANES].size() / sizeof(Plane));
        level.Add(LUMP_PLANES, Plane{named, 0, 0});
        DiskSurface29 star;
        // Skips one record: surface 0 is the base square, surface 1 the star.
        memcpy(&star, level.lumps[LUMP_SURFACES].data() + sizeof star, sizeof star);
        star.plane = plane;
        memcpy(level.lumps[LUMP_SURFACES].data() + sizeof star, &star, sizeof star);
        int result = 1;
        std::string output = LoadImage(level.Image(), &result);
        EXPECT_EQ(result, 0) << output;
        EXPECT_NE(output.find("the outline of surface 1 crosses itself"), std::string::npos)
            << named.x << "\n"
            << output;
    }
    // A small star lying far from the origin whose edges do not close (its
    // first 768 of 1024, which end a quarter turn from where they start, as
    // in a damaged file) is measured in its own plane too: the edges'
    // distance from the origin must not turn its normal along x.
    {
        // Scaled by 1/16 the radius is 31.25, small against the height of 1000.
        TinyLevel level = LevelWithRaisedOutline(CirclePoints(1024, 511), 1.0f / 16, 1000, -1, 0);
        DiskSurface29 open;
        memcpy(&open, level.lumps[LUMP_SURFACES].data() + sizeof open, sizeof open);
        // After 768 steps of 511 points the position is 392448, which leaves 256 of 1024, the
        // quarter turn by which the outline fails to close.
        open.numEdges = 768;
        memcpy(level.lumps[LUMP_SURFACES].data() + sizeof open, &open, sizeof open);
        int result = 1;
        std::string output = LoadImage(level.Image(), &result);
        EXPECT_EQ(result, 0) << output;
        EXPECT_NE(output.find("the outline of surface 1 crosses itself"), std::string::npos)
            << output;
    }
    // An outline must lie in its own plane: a small star at z = 128 with one
    // point far below it is simple seen across its own normal, but the
    // tessellator, which finds its own, sees the star. Real levels keep within
    // a thousandth of a unit; half a unit off passes.
    struct Lifted {
        const char* what;
        std::vector<std::pair<float, float>> points;
        float scale, lift;
        const char* refusal;
    };
    const Lifted lifted[] = {
        {"a small star with a point 64 units off", CirclePoints(1024, 511), 1.0f / 16, -64,
         "the outline of surface 1 does not lie in a plane"},
        {"a comb with a point half a unit off", CombPoints(60), 1, 0.5f, nullptr},
    };
    for (const Lifted& c : lifted) {
        // A third of the way round, so point 341 of the star or point 20 of the comb is the one
        // moved off z = 128.
        TinyLevel level = LevelWithRaisedOutline(c.points, c.scale, 128,
                                                 static_cast<int64_t>(c.points.size() / 3), c.lift);
        int result = 0;
        std::string output = LoadImage(level.Image(), &result);
        EXPECT_EQ(result, c.refusal == nullptr ? 1 : 0) << c.what << "\n" << output;
        if (c.refusal != nullptr) {
            EXPECT_NE(output.find(c.refusal), std::string::npos) << c.what << "\n" << output;
        }
    }

    // A convex outline costs no pair tests, a comb a few per edge, a zigzag
    // whose edges all overlap along x nearly all of its pairs.
    uint64_t pairTests = 1;
    bool noNormal = false;
    int result = 0;
    LoadImage(LevelWithOutlines({CirclePoints(1024, 1)}).Image(), &result);
    ASSERT_EQ(result, 1);
    // Called directly on the loaded level, since the loader itself does not return the number of
    // pairs tested.
    EXPECT_EQ(FindCrossingOutline(currentEpisode, &pairTests, &noNormal), outlineNoneCrossing);
    // pairTests started at 1, so the 0 has to be written by the call.
    EXPECT_EQ(pairTests, 0u);
    LoadImage(LevelWithOutlines({CombPoints(1024)}).Image(), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(FindCrossingOutline(currentEpisode, &pairTests, &noNormal), outlineNoneCrossing);
    // Grows with the number of edges, not its square: under 4096 tests where there are 523776
    // pairs.
    EXPECT_LT(pairTests, 4u * 1024u);
    LoadImage(LevelWithOutlines({ZigzagPoints(1024)}).Image(), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(FindCrossingOutline(currentEpisode, &pairTests, &noNormal), outlineNoneCrossing);
    // At least 499500 of the 523776 pairs, so the budget, not the sorting, is what limits outlines
    // like this one.
    EXPECT_GT(pairTests, 1000u * 999u / 2);
}

// Surfaces whose edge runs overlap would make a small file cost the
// tessellation the same long outline again and again.
TEST(LoadEpisode, SurfacesSharingEdgeRunsAreRejected) {
    TinyLevel level = SquareLevel();
    // A second surface over references 0 to 3, each range valid by itself. Only the sum, 4 + 4
    // against a lump of 4, gives the sharing away.
    level.Add(LUMP_SURFACES, DiskSurface29{0, 0, 0, 4, 0, {0, 0, 0, 0}, -1});
    int result = 1;
    std::string output = LoadImage(level.Image(), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(output.find("surfaces use 8 edge references, more than the 4 lstedges"),
              std::string::npos)
        << output;
}

// Hulls sharing their surfaces, or leaves sharing their lstsurf entries, would
// make every frame draw or gather the same entries over and over.
TEST(LoadEpisode, SharedHullAndLeafRangesAreRejected) {
    TinyLevel hulls = SquareLevel();
    // Hull 1 claims surface 0, which hull 0 already owns; its range is valid on its own.
    hulls.Add(LUMP_HULLS, Hull{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0}, 0, 0, 1});
    TinyLevel leaves = SquareLevel();
    // An extra leaf that lists entry 0, as the room already does.
    leaves.Add(LUMP_LEAVES, DiskLeaf29{-1, 0, {0, 0, 0}, {8, 8, 8}, 0, 1, {0, 0, 0, 0}});
    struct Case {
        // A reference, so the two levels above must outlive the table.
        const TinyLevel& level;
        const char* expected;
    } cases[] = {
        {hulls, "hulls own 2 surfaces, more than the 1 in the lump"},
        {leaves, "leaves list 2 lstsurf entries, more than the 1 in the lump"},
    };
    for (const Case& c : cases) {
        int result = 1;
        std::string output = LoadImage(c.level.Image(), &result);
        EXPECT_EQ(result, 0);
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
}

TEST(LoadEpisode, SurfaceOutlinesAreLimited) {
    // The limit itself must load, and one more must not.
    for (int32_t edges : {maxSurfaceEdgeCount, maxSurfaceEdgeCount + 1}) {
        TinyLevel level = SquareLevel();
        level.lumps[LUMP_LSTEDGES].clear();
        // Goes round the square's edges 1 to 4 again and again. At 1024 references that is 256
        // full rounds, so the outline is closed and lies in a plane, and only its length can
        // matter.
        for (int32_t k = 0; k < edges; k++)
            level.Add(LUMP_LSTEDGES, int32_t{1 + k % 4});
        level.lumps[LUMP_SURFACES].clear();
        level.Add(LUMP_SURFACES,
                  DiskSurface29{0, 0, 0, static_cast<uint16_t>(edges), 0, {0, 0, 0, 0}, -1});
        int result = 1;
        std::string output = LoadImage(level.Image(), &result);
        EXPECT_EQ(result, edges <= maxSurfaceEdgeCount ? 1 : 0) << output;
        if (edges > maxSurfaceEdgeCount) {
            EXPECT_NE(
                output.find("surface 0 has 1025 edges, more than the 1024 a surface may have"),
                std::string::npos)
                << output;
        }
    }
}

// The frame work budget: a level's surfaces and their outline vertices in
// all, each case one more than the limit allows and the limit itself.
TEST(LoadEpisode, SurfacesAndOutlineVerticesAreHeldToTheFrameBudget) {
    struct Case {
        int32_t surfaces, edges;  // surfaces of `edges` edges each, in runs of their own
        const char* refusal;      // nullptr: loads
    };
    // Four edges for each of 262144 surfaces make 1048576 vertices, so the first case sits on both
    // limits at once. One surface more breaks both, and the message must name the surfaces. With
    // 1024 edges each, 1024 surfaces reach the vertex limit and 1025 give 1049600.
    const Case cases[] = {
        {maxLevelSurfaces, 4, nullptr},
        {maxLevelSurfaces + 1, 4, "it has 262145 surfaces, more than the 262144 a frame may draw"},
        {maxLevelOutlineVertices / 1024, 1024, nullptr},
        {maxLevelOutlineVertices / 1024 + 1, 1024,
         "outlines have 1049600 vertices, more than the 1048576 a frame may draw"},
    };
    for (const Case& c : cases) {
        TinyLevel level = SquareLevel();
        level.lumps[LUMP_LSTEDGES].clear();
        level.lumps[LUMP_SURFACES].clear();
        // Each surface gets its own run, starting at s * edges, so that the rule against shared
        // references does not refuse the level first.
        for (int32_t s = 0; s < c.surfaces; s++) {
            for (int32_t k = 0; k < c.edges; k++)
                level.Add(LUMP_LSTEDGES, int32_t{1 + k % 4});
            level.Add(LUMP_SURFACES,
                      DiskSurface29{
                          0, 0, s * c.edges, static_cast<uint16_t>(c.edges), 0, {0, 0, 0, 0}, -1});
        }
        int result = 1;
        std::string output = LoadImage(level.Image(), &result);
        // At the limit only the absence of this refusal is checked, not the load's result.
        if (c.refusal == nullptr) {
            EXPECT_EQ(output.find("a frame may draw"), std::string::npos) << c.surfaces << "\n"
                                                                          << output.substr(0, 400);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(CountOf(output, "Bad level file "), 1u);
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output.substr(0, 400);
        }
    }
}

TEST(LoadEpisode, ShortHeaderIsRejected) {
    int result = 1;
    // Fifty zero bytes: the length must be checked before any field of the header is used.
    std::string output = LoadImage(std::vector<uint8_t>(50, 0), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(output.find("50 bytes, too short for the 124-byte header"), std::string::npos);
}

// Paths that are no readable regular file, with the line each one gets.
struct UnreadablePath {
    std::string path;
    std::string line;
};

// Called by more than one test. When the folder and the FIFO already exist, mkdir and mkfifo fail
// and leave them as they are, which is why their results are not checked.
std::vector<UnreadablePath> UnreadablePaths() {
    std::string missing = TempPath("no-such-file");
    std::string folder = TempPath("a-folder");
    std::string fifo = TempPath("a-fifo");
    mkdir(folder.c_str(), 0700);
    mkfifo(fifo.c_str(), 0600);  // opening it for reading would block
    // /dev/zero opens and reads without trouble but has no end, so the kind of file must be
    // checked before reading.
    return {{missing, "Cannot open file " + missing + "\n"},
            {folder, "Cannot open file " + folder + ": not a regular file\n"},
            {fifo, "Cannot open file " + fifo + ": not a regular file\n"},
            {"/dev/zero", "Cannot open file /dev/zero: not a regular file\n"}};
}

TEST(LoadEpisode, UnreadableFileKeepsTheEpisodeAndPrintsOneLine) {
    int result = 0;
    LoadImage(SquareLevel().Image(), &result);
    ASSERT_EQ(result, 1);
    // Kept to compare the address: the level must be the same object, not an equal one loaded
    // again.
    Episode* loaded = currentEpisode;
    for (const UnreadablePath& c : UnreadablePaths()) {
        result = 1;
        std::string output = CaptureOutput([&] { result = LoadEpisode(c.path.c_str()); });
        EXPECT_EQ(result, 0) << c.path;
        // The message starts on a line of its own after the dot.
        EXPECT_EQ(output, (verbose ? "\nLoading " + c.path + "\n" : ".\n") + c.line);
        EXPECT_TRUE(fileUnreadable) << c.path;
        // A mistyped path must not cost the level already on show.
        EXPECT_EQ(currentEpisode, loaded) << c.path;
    }
    // The flag describes the latest load, so a success has to clear it.
    LoadImage(SquareLevel().Image(), &result);
    EXPECT_FALSE(fileUnreadable);
}

TEST(ReadWholeFile, ReadsToTheEndWhateverSizeTheFileSystemReports) {
    // Files of /proc report a size of 0.
    uint8_t* bytes = nullptr;
    // Starts as a failure, so the success value below must have been written by the call.
    FileFailure failure = fileCannotRead;
    int32_t size = ReadWholeFile("/proc/self/maps", &bytes, &failure);
    EXPECT_EQ(failure, fileReadOk);
    ASSERT_GT(size, 0);
    // This entry stands near the end of the list, so finding it shows that reading went on past
    // the first block.
    EXPECT_NE(std::string(reinterpret_cast<char*>(bytes), size).find("[stack]"), std::string::npos);
    // The reader allocates the buffer and the caller frees it.
    free(bytes);

    std::string path = TempPath("grown.bin");
    std::vector<uint8_t> content(10000);
    // Neighbouring bytes differ and the pattern repeats only after 256, so data read from a wrong
    // position would show.
    for (size_t k = 0; k < content.size(); k++)
        content[k] = static_cast<uint8_t>(k * 7);
    WriteFileBytes(path, content);
    // Nothing, one byte, a palette's 768, one byte short of the file, the whole file, and more
    // than it holds.
    for (uint32_t start : {0u, 1u, 768u, 9999u, 10000u, 20000u}) {
        size = ReadFileStart(path.c_str(), start, &bytes, &failure);
        // A request past the end gives what there is and is no failure: 20000 asked for returns
        // 10000.
        uint32_t expected = start < 10000u ? start : 10000u;
        ASSERT_EQ(size, static_cast<int32_t>(expected)) << start;
        EXPECT_EQ(memcmp(bytes, content.data(), expected), 0) << start;
        // Freed on each round, even for a request of 0 bytes, before the pointer is overwritten.
        free(bytes);
    }
    size = ReadWholeFile(path.c_str(), &bytes, &failure);
    ASSERT_EQ(size, 10000);
    EXPECT_EQ(memcmp(bytes, content.data(), 10000), 0);
    free(bytes);
}

//------------------------------------------------------------------------------
// Palette
//------------------------------------------------------------------------------

TEST(Palette, GammaCurveTellingValues) {
    // Telling points of the curve: 0 is lifted to 6, the dark values rise most, and the top two
    // stay as they are.
    const int j[] = {0, 1, 2, 4, 8, 16, 32, 64, 96, 128, 160, 192, 224, 254, 255};
    const int expected[] = {6, 12, 16, 23, 33, 49, 74, 112, 142, 169, 193, 215, 236, 254, 255};
    for (int k = 0; k < 15; k++)
        EXPECT_EQ(GammaValue(j[k]), expected[k]) << "j = " << j[k];
    // The curve must not fall anywhere, or a brighter palette colour could come out darker than
    // its neighbour.
    for (int v = 1; v < 256; v++)
        EXPECT_GE(GammaValue(v), GammaValue(v - 1));
}

TEST(Palette, LoadsPacksAndCorrects) {
    std::vector<uint8_t> file(768 + 10, 0);
    // Red counts up with the index while green and blue stay fixed, so a swap of channels or
    // entries shows in the packed value.
    for (int i = 1; i < 256; i++) {
        file[3 * i] = static_cast<uint8_t>(i);
        file[3 * i + 1] = 255;
        file[3 * i + 2] = 128;
    }
    for (int k = 768; k < 778; k++)
        file[k] = 99;  // ignored tail
    std::string path = TempPath("palette.lmp");
    WriteFileBytes(path, file);
    SetPalettePath(path.c_str());
    ASSERT_EQ(LoadPalette(), 1);
    EXPECT_EQ(palette[0], 0xFF060606u);  // black becomes (6, 6, 6, 255)
    // Red 64 becomes 112 (0x70), green stays 255 and blue 128 becomes 169 (0xA9). Red is in the
    // lowest byte and alpha in the highest.
    EXPECT_EQ(palette[64], 0xFFA9FF70u);
    EXPECT_EQ(palette[255] & 0xFFFFFFu, 0xA9FFFFu);
    // Entry 255 is the transparent one: its colour is still corrected but its alpha is 0.
    EXPECT_EQ(palette[255] >> 24, 0u);
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(palette[i] >> 24, 255u) << i;
    uint8_t white[768];
    memset(white, 255, sizeof white);
    uint32_t out[256];
    BuildPalette(white, out);
    // Works on 768 bytes in memory without any file; white stays white through the gamma curve.
    EXPECT_EQ(out[7], 0xFFFFFFFFu);

    // Cut short within the colours, which must be refused with the real size in the message.
    file.resize(700);
    WriteFileBytes(path, file);
    std::string output = CaptureOutput([&] { EXPECT_EQ(LoadPalette(), 0); });
    EXPECT_EQ(output, "Bad palette file " + path + ": 700 bytes, need 768\n");

    // A short file of /proc reports its real size.
    SetPalettePath("/proc/self/stat");
    // The file system reports 0 bytes for this file, so the number printed must come from what was
    // read.
    output = CaptureOutput([&] { EXPECT_EQ(LoadPalette(), 0); });
    EXPECT_EQ(output.find("Bad palette file /proc/self/stat: 0 bytes"), std::string::npos)
        << output;
    EXPECT_NE(output.find(" bytes, need 768\n"), std::string::npos) << output;

    // The palette is read before any loading dot, as startup does.
    BeginMessageLine();
    for (const UnreadablePath& c : UnreadablePaths()) {
        SetPalettePath(c.path.c_str());
        output = CaptureOutput([&] { EXPECT_EQ(LoadPalette(), 0); });
        EXPECT_EQ(output, c.line);
        // Each failure has to set the flag again, as loading a level does.
        EXPECT_TRUE(fileUnreadable) << c.path;
    }
    // The path is shared by the whole process; left as it is, later tests would read the last bad
    // one.
    ResetPalettePath();
}

// Peak resident size of this process so far, from /proc (VmHWM), in kB.
static long PeakResidentKb() {
    // Returned as it is when the file cannot be opened or has no such line.
    long kb = -1;
    FILE* status = fopen("/proc/self/status", "r");
    if (!status)
        return kb;
    char line[256];
    // Stops at the first line that matches; on other lines sscanf converts nothing and kb keeps
    // its value.
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    fclose(status);
    return kb;
}

TEST(Palette, OnlyTheFirst768BytesOfAHugeFileAreRead) {
    // 2 GB, sparse: reading it whole would make the process that large.
    std::string path = TempPath("huge-palette.lmp");
    // Black but for one red byte; only the size matters here, and 768 bytes is exactly a full
    // palette.
    std::vector<uint8_t> head(768, 0);
    head[3] = 200;
    WriteFileBytes(path, head);
    // truncate makes the file longer as well; the added range reads as zeros and takes up almost
    // no disk space.
    ASSERT_EQ(truncate(path.c_str(), 2000000000), 0);
    std::string output;
    // The peak of a process only grows, so memory used by earlier tests would blur the figure; the
    // result comes back as printed text.
    int code = RunInChild(
        [&] {
            // The child starts as large as its parent (much larger under the
            // sanitizers), so what counts is how far the peak grows.
            SetPalettePath(path.c_str());
            long before = PeakResidentKb();
            int loaded = LoadPalette();
            printf("loaded %d, peak %ld kB\n", loaded, PeakResidentKb() - before);
        },
        &output);
    EXPECT_EQ(code, 0);
    long peakKb = -1;
    int loaded = 0;
    // The pattern must match the child's printf exactly; two converted numbers show that the line
    // arrived whole.
    ASSERT_EQ(sscanf(output.c_str(), "loaded %d, peak %ld kB", &loaded, &peakKb), 2) << output;
    EXPECT_EQ(loaded, 1);
    // 200 MB leaves ample room for the sanitizers' own growth and is still a tenth of what reading
    // the whole file would take.
    EXPECT_LT(peakKb, 200 * 1024) << "growth of the child's peak resident size";
    unlink(path.c_str());
}
