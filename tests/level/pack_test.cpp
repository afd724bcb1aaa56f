// Pack archives and folders of levels: the directory checks (each damaged
// entry named in one line), listing and naming levels, and loading a level
// and the palette out of a pack without reading the rest of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// Fixtures
//------------------------------------------------------------------------------

// A small level of one room.
std::vector<uint8_t> RoomLevel() {
    // Failed expectations here don't stop the helper, so a failed build is reported with its error
    // and the image is still returned, whatever it holds.
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 128)};
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildLevelFile(plan, &image, &error)) << error;
    return image;
}

// Entries keep the order of the given files, which lets tests address them by index. File bytes
// start right after the 12-byte header and the directory follows them, so a first file of 100
// bytes puts the second at offset 112.
std::vector<uint8_t> PackOf(const std::vector<PackFileSpec>& files) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildPackFile(files, &image, &error)) << error;
    return image;
}

// Copies the bytes instead of casting a pointer, since offsets in a pack need not be multiples of
// four. Nothing checks the range: at + 4 must not exceed the size of bytes.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t at) {
    int32_t value;
    memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Overwrites four bytes in place and never grows the vector, so a test that needs a longer pack
// must resize it first.
void PutInt32(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
    memcpy(bytes->data() + at, &value, 4);
}

// Where entry i of a pack built by BuildPackFile starts.
size_t EntryAt(const std::vector<uint8_t>& pack, int i) {
    // The header holds the directory's offset at byte 4 and its length in bytes at byte 8. Within
    // an entry the path takes the first 56 bytes, the data offset sits at 56 and the size at 60.
    return static_cast<size_t>(Int32At(pack, 4)) + static_cast<size_t>(i) * packEntrySize;
}

// The result of mkdir is ignored, so a folder that already exists is used as it is, along with any
// files in it.
std::string MakeFolder(const std::string& name) {
    std::string folder = TempPath(name);
    mkdir(folder.c_str(), 0777);
    return folder;
}

//------------------------------------------------------------------------------
// The directory
//------------------------------------------------------------------------------

TEST(PackDirectory, ReadsEveryEntryAndAllowsOverlap) {
    std::vector<uint8_t> pack =
        PackOf({{"maps/a.bsp", {1, 2, 3, 4}}, {"gfx/palette.lmp", {5, 6}}, {"b", {}}});
    // Entry 2 shares entry 0's bytes, as packers may.
    PutInt32(&pack, EntryAt(pack, 2) + packPathSize, Int32At(pack, EntryAt(pack, 0) + 56));
    // The entry was built empty, so its size must be set along with its offset for it to cover the
    // four shared bytes.
    PutInt32(&pack, EntryAt(pack, 2) + packPathSize + 4, 4);
    std::string path = TempPath("good.pak");
    WriteFileBytes(path, pack);
    PackDirectory directory;
    FileFailure failure;
    std::string reason;
    // Asserted rather than expected, because the lines below index into the entries.
    ASSERT_EQ(ReadPackDirectory(path.c_str(), &directory, &failure, &reason), 1) << reason;
    ASSERT_EQ(directory.entries.size(), 3u);
    EXPECT_EQ(directory.entries[1].path, "gfx/palette.lmp");
    EXPECT_EQ(FindPackEntry(directory, "b"), 2);
    EXPECT_EQ(FindPackEntry(directory, "maps/none.bsp"), -1);
    uint8_t* bytes = nullptr;
    // Reading "b" must give entry 0's bytes, which shows that the patched offset is followed. The
    // buffer belongs to the caller, who releases it with free.
    int32_t size = ReadPackFile(path.c_str(), "b", 1000, &bytes, &failure, &reason);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(memcmp(bytes, "\1\2\3\4", 4), 0);
    free(bytes);
    // A missing entry reports the same failure as a file that can't be opened, even though the
    // archive itself reads well.
    EXPECT_EQ(ReadPackFile(path.c_str(), "maps/none.bsp", 1000, &bytes, &failure, &reason), -1);
    EXPECT_EQ(failure, fileCannotOpen);
}

TEST(PackDirectory, DamagedPacksAreNamedByTheirEntry) {
    // The sizes fix the numbers in the expected messages: 12 bytes of header plus 100 bytes of the
    // first file put entry 1 at offset 112.
    const std::vector<uint8_t> good =
        PackOf({{"maps/a.bsp", std::vector<uint8_t>(100, 7)}, {"maps/b.bsp", {1}}});
    // Taken from the undamaged pack, as some cases overwrite the header fields this is computed
    // from.
    const size_t second = EntryAt(good, 1);
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>* pack, size_t second);
        // Matched as a part of the reported reason, so a case may give only the portion that
        // matters to it.
        const char* reason;
    };
    // Each damage function gets the whole pack and the start of entry 1. The copied paths include
    // their terminator, 12 characters plus one for "maps/../../b", so what is left of the old path
    // behind it isn't read. The control byte must appear in the message as the text \x1b, not raw.
    const Case cases[] = {
        {"an entry running past the file",
         [](std::vector<uint8_t>* p, size_t e) { PutInt32(p, e + 60, 1 << 20); },
         "entry 1 (maps/b.bsp) at offset 112 with size 1048576 lies outside the archive"},
        {"a negative offset", [](std::vector<uint8_t>* p, size_t e) { PutInt32(p, e + 56, -1); },
         "entry 1 (maps/b.bsp) at offset -1"},
        {"a path without terminator",
         [](std::vector<uint8_t>* p, size_t e) { memset(p->data() + e, 'x', packPathSize); },
         "entry 1 (xxxxxxxx"},
        {"a path climbing out",
         [](std::vector<uint8_t>* p, size_t e) { memcpy(p->data() + e, "maps/../../b", 13); },
         "entry 1 (maps/../../b) climbs out of the archive with \"..\""},
        {"a path with a control byte climbing out",
         [](std::vector<uint8_t>* p, size_t e) { memcpy(p->data() + e, "../\x1b[2J", 8); },
         "entry 1 (../\\x1b[2J) climbs out"},
        {"an empty path", [](std::vector<uint8_t>* p, size_t e) { (*p)[e] = 0; },
         "entry 1 has an empty path"},
        {"a directory past the end",
         [](std::vector<uint8_t>* p, size_t) { PutInt32(p, 8, 64 * 100); }, "directory at offset"},
        {"a directory of part of an entry",
         [](std::vector<uint8_t>* p, size_t) { PutInt32(p, 8, 65); },
         "no whole number of 64-byte entries"},
        {"too many entries",
         [](std::vector<uint8_t>* p, size_t) {
             // The file grows by the full length of the claimed directory, so the directory lies
             // inside the file and only the limit on the number of entries can refuse it.
             p->resize(p->size() + 65537 * 64);
             PutInt32(p, 8, 65537 * 64);
         },
         "directory of 65537 entries, more than 65536"},
        {"a short header", [](std::vector<uint8_t>* p, size_t) { p->resize(8); },
         "8 bytes, too short for the 12-byte header"},
    };
    for (const Case& c : cases) {
        // Every case starts from a new copy, so damage never adds up.
        std::vector<uint8_t> pack = good;
        c.damage(&pack, second);
        std::string path = TempPath("damaged.pak");
        WriteFileBytes(path, pack);
        PackDirectory directory;
        FileFailure failure;
        std::string reason;
        EXPECT_EQ(ReadPackDirectory(path.c_str(), &directory, &failure, &reason), 0) << c.name;
        // The bytes themselves could be read; a result of 0 with this value marks bad contents, as
        // opposed to a file that couldn't be read.
        EXPECT_EQ(failure, fileReadOk) << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        // The level inside is never read from a damaged pack; one line says why.
        std::string printed = CaptureOutput(
            [&] { EXPECT_EQ(LoadEpisodeFromPack(path.c_str(), "maps/a.bsp", "a.bsp"), 0); });
        const std::string line = "Bad pack file " + path + ": " + reason + "\n";
        EXPECT_NE(printed.find(line), std::string::npos) << c.name << ": " << printed;
        // Searching again from one past the start of the first match finds any second report, so
        // the message must be printed exactly once.
        EXPECT_EQ(printed.find("Bad pack file", printed.find(line) + 1), std::string::npos)
            << printed;
    }
}

TEST(FileKind, TellsPacksZipsFoldersAndLevels) {
    std::string pack = TempPath("kind.pak"), zip = TempPath("kind.zip"),
                level = TempPath("kind.bsp");
    WriteFileBytes(pack, PackOf({}));
    // The first four bytes are a zip's local header signature; no complete archive is needed for
    // the kind to be told.
    WriteFileBytes(zip, {'P', 'K', 3, 4, 0, 0});
    WriteFileBytes(level, RoomLevel());
    EXPECT_EQ(FileKindOf(pack.c_str()), FILE_KIND_PACK);
    EXPECT_EQ(FileKindOf(zip.c_str()), FILE_KIND_ZIP);
    EXPECT_EQ(FileKindOf(level.c_str()), FILE_KIND_LEVEL);
    EXPECT_EQ(FileKindOf(MakeFolder("kind-folder").c_str()), FILE_KIND_FOLDER);
    // A path that doesn't exist counts as a level.
    EXPECT_EQ(FileKindOf(TempPath("kind-missing.bsp").c_str()), FILE_KIND_LEVEL);
}

//------------------------------------------------------------------------------
// Listing and naming levels
//------------------------------------------------------------------------------

TEST(ListLevels, PackMapsAndFolderLevelsInNameOrder) {
    std::string folder = MakeFolder("levels-folder");
    const std::vector<uint8_t> level = RoomLevel();
    WriteFileBytes(folder + "/b.bsp", level);
    WriteFileBytes(folder + "/notes.txt", {'h', 'i'});
    // The maps are stored out of name order to show that listing sorts them. The other two entries
    // must be left out: one isn't a .bsp, the other isn't under maps/.
    WriteFileBytes(folder + "/a.pak", PackOf({{"maps/z.bsp", level},
                                              {"maps/e1m2.bsp", level},
                                              {"maps/readme.txt", {1}},
                                              {"progs/x.bsp", level}}));
    std::vector<uint8_t> damaged = PackOf({{"maps/c.bsp", level}});
    // Sets entry 0's size to 1 << 30, the 1073741824 in the message expected below.
    PutInt32(&damaged, EntryAt(damaged, 0) + 60, 1 << 30);
    WriteFileBytes(folder + "/c.pak", damaged);

    std::vector<LevelPlace> levels;
    ASSERT_EQ(ListLevels((folder + "/a.pak").c_str(), FILE_KIND_PACK, &levels), 1);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].path, "maps/e1m2.bsp");
    EXPECT_EQ(levels[1].path, "maps/z.bsp");
    EXPECT_EQ(LevelPlaceName(levels[0]), "e1m2.bsp in a.pak");

    // The same vector is passed again, and three levels afterwards instead of five show that
    // listing replaces its contents. The damaged pack costs one printed line but doesn't fail the
    // listing, and notes.txt is passed over silently.
    std::string printed =
        CaptureOutput([&] { ASSERT_EQ(ListLevels(folder.c_str(), FILE_KIND_FOLDER, &levels), 1); });
    EXPECT_EQ(printed, "Bad pack file " + folder +
                           "/c.pak: entry 0 (maps/c.bsp) at offset 12 with size 1073741824 lies "
                           "outside the archive of " +
                           std::to_string(damaged.size()) + " bytes\n");
    ASSERT_EQ(levels.size(), 3u);
    // The place inside the folder joins the pack's name and the entry's path, and the order
    // follows it: "a.pak/..." comes before "b.bsp".
    EXPECT_EQ(levels[0].inside, "a.pak/maps/e1m2.bsp");
    EXPECT_EQ(levels[1].inside, "a.pak/maps/z.bsp");
    EXPECT_EQ(levels[2].inside, "b.bsp");
    EXPECT_EQ(levels[2].path, folder + "/b.bsp");
    // An empty archive marks a loose file, whose path is then the full path on disk rather than an
    // entry's path.
    EXPECT_TRUE(levels[2].archive.empty());

    struct Name {
        const char* name;
        int32_t index;
    };
    // A level answers to its file name with or without .bsp, its path in the pack, or its place
    // inside the folder. "maps/b.bsp" fails because b.bsp lies directly in the folder, and "c"
    // because the damaged pack added no levels.
    const Name names[] = {{"b", 2},           {"b.bsp", 2},       {"e1m2", 0},
                          {"z.bsp", 1},       {"maps/z.bsp", 1},  {"a.pak/maps/e1m2.bsp", 0},
                          {"maps/b.bsp", -1}, {"readme.txt", -1}, {"c", -1}};
    for (const Name& n : names)
        EXPECT_EQ(FindLevelNamed(levels, n.name), n.index) << n.name;
}

//------------------------------------------------------------------------------
// Loading from a pack
//------------------------------------------------------------------------------

TEST(LoadFromPack, LevelAndPaletteComeFromTheirEntries) {
    const std::vector<uint8_t> level = RoomLevel();
    std::vector<uint8_t> paletteBytes = BuildPaletteFile();
    std::string pack = TempPath("load.pak");
    WriteFileBytes(pack, PackOf({{"maps/room.bsp", level}, {"gfx/palette.lmp", paletteBytes}}));
    std::string printed = CaptureOutput(
        [&] { ASSERT_EQ(LoadEpisodeFromPack(pack.c_str(), "maps/room.bsp", "room.bsp"), 1); });
    // An ASSERT inside the lambda leaves only the lambda, so this check is what stops the test
    // before a null episode is used.
    ASSERT_NE(currentEpisode, nullptr);
    // The Episode holds the level's bytes alone, as a loose file of its size.
    EXPECT_EQ(currentEpisode->fileSize, static_cast<int32_t>(level.size()));
    EXPECT_EQ(memcmp(currentEpisode->fileImage, level.data(), level.size()), 0);
    FreeEpisode(currentEpisode);

    uint32_t expected[256];
    BuildPalette(paletteBytes.data(), expected);
    // The second argument names the pack in which the first is looked up. The setting stays in
    // force for later loads until ResetPalettePath.
    SetPalettePath("gfx/palette.lmp", pack.c_str());
    EXPECT_EQ(LoadPalette(), 1);
    EXPECT_EQ(memcmp(palette, expected, sizeof palette), 0);
    // The pack is present but the entry isn't, so the message has to name both.
    SetPalettePath("maps/none.lmp", pack.c_str());
    printed = CaptureOutput([] { EXPECT_EQ(LoadPalette(), 0); });
    EXPECT_NE(printed.find("Cannot open file maps/none.lmp in " + pack +
                           ": no such entry in the archive\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(fileUnreadable);
    // The failed load left this shared flag set and the palette path still points into this pack;
    // both are put back so later tests don't inherit them.
    ClearFileUnreadable();
    ResetPalettePath();
}

}  // namespace
