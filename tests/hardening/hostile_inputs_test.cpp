// Hostile inputs besides the level file itself: names a folder holds. A file
// name may hold any byte but '/', so a level or pack found in a folder is
// named escaped in every message and in the level line, each message one
// line that sends the terminal no control sequence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "level/level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

// A name with a line break, an escape sequence and a high byte.
const std::string hostileName = "a\nb\x1b[2Jc\xff";
const std::string hostileShown = "a\\nb\\x1b[2Jc\\xff";

std::vector<uint8_t> RoomLevel() {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildLevelFile(RoomsLevelPlan(1, 1), &image, &error)) << error;
    return image;
}

// No byte outside printable ASCII but the line breaks.
bool OnlyPrintableLines(const std::string& text) {
    for (char c : text) {
        if (c != '\n' && (c < 0x20 || c > 0x7e))
            return false;
    }
    return true;
}

size_t Lines(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += c == '\n';
    return count;
}

TEST(HostileNames, LevelsAndPacksOfAFolderAreNamedEscaped) {
    const std::string folder = TempPath("hostile-names");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    WriteFileBytes(folder + "/" + hostileName + ".bsp", RoomLevel());
    std::vector<uint8_t> pack;
    std::string error;
    ASSERT_TRUE(BuildPackFile({{"maps/" + hostileName + ".bsp", RoomLevel()}}, &pack, &error))
        << error;
    WriteFileBytes(folder + "/" + hostileName + ".pak", pack);
    // A damaged pack: its directory lies past the end.
    std::vector<uint8_t> damaged = {'P', 'A', 'C', 'K', 0, 1, 0, 0, 64, 0, 0, 0};
    WriteFileBytes(folder + "/z" + hostileName + ".pak", damaged);

    std::vector<LevelPlace> levels;
    std::string listing = CaptureOutput(
        [&]() { ASSERT_TRUE(ListLevels(folder.c_str(), FILE_KIND_FOLDER, &levels)); });
    EXPECT_TRUE(OnlyPrintableLines(listing)) << listing;
    EXPECT_EQ(Lines(listing), 1u) << listing;
    EXPECT_NE(listing.find("Bad pack file " + folder + "/z" + hostileShown + ".pak: "),
              std::string::npos)
        << listing;

    ASSERT_EQ(levels.size(), 2u);
    // Name order: the loose level, then the pack's.
    EXPECT_EQ(LevelPlaceName(levels[0]), folder + "/" + hostileShown + ".bsp");
    EXPECT_EQ(LevelPlaceName(levels[1]), hostileShown + ".bsp in " + hostileShown + ".pak");

    for (const LevelPlace& level : levels) {
        SCOPED_TRACE(LevelPlaceName(level));
        SetShownLevel(level);
        EXPECT_STREQ(LevelName(), LevelPlaceName(level).c_str());
        int loaded = 0;
        std::string loading = CaptureOutput([&]() { loaded = LoadShownLevel(); });
        EXPECT_TRUE(loaded) << loading;
        EXPECT_TRUE(OnlyPrintableLines(loading)) << loading;
        FreeEpisode(currentEpisode);
    }

    // A level too short for its header, one that is gone, and a folder that
    // cannot be opened.
    const std::string shortLevel = TempPath(hostileName + ".bsp");
    WriteFileBytes(shortLevel, {'B', 'S', 'P'});
    std::string gone = CaptureOutput([&]() {
        EXPECT_FALSE(LoadEpisode(shortLevel.c_str()));
        EXPECT_FALSE(LoadEpisode((folder + "/" + hostileName + "-gone.bsp").c_str()));
        EXPECT_FALSE(ListLevels((folder + "/" + hostileName).c_str(), FILE_KIND_FOLDER, &levels));
    });
    EXPECT_TRUE(OnlyPrintableLines(gone)) << gone;
    EXPECT_NE(gone.find("Bad level file " + TempPath(hostileShown + ".bsp") + ": 3 bytes"),
              std::string::npos)
        << gone;
    EXPECT_NE(gone.find("Cannot open file " + folder + "/" + hostileShown + "-gone.bsp\n"),
              std::string::npos)
        << gone;
    EXPECT_NE(gone.find("Cannot open folder " + folder + "/" + hostileShown + "\n"),
              std::string::npos)
        << gone;
}

}  // namespace
