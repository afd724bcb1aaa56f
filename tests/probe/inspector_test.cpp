// The inspector through vell-probe in a real window: the pick in the report,
// the entity markers' colours where their boxes stand, N and B in entity
// order with wrapping, --entity, --entities, the leak's line and a damaged
// point file, the outlines and the help panel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/probe/probe_test_support.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

// A room (0, 0, 0)..(512, 256, 160) with a light, a monster and an item in a
// row across it at x 200, seen from the eye at (40, 128, 64) facing +x.
struct RoomFiles {
    std::string level;
    std::string palette;
};

const RoomFiles& Room() {
    static RoomFiles files;
    if (files.level.empty()) {
        LevelPlan plan;
        plan.boxes = {MakePlanBox(0, 0, 0, 512, 256, 160)};
        plan.start[0] = 400, plan.start[1] = 128, plan.start[2] = 24;
        plan.entities = {
            "\"classname\" \"light\"\n\"origin\" \"200 128 64\"",
            "\"classname\" \"monster_army\"\n\"origin\" \"200 80 64\"",
            "\"classname\" \"item_health\"\n\"origin\" \"200 176 64\"\n\"note\" \"a \x1b[2J b\"",
        };
        std::string error;
        files.level = TempPath("inspector-room.bsp");
        files.palette = TempPath("inspector-palette.lmp");
        if (!WriteLevelFile(files.level, plan, &error) || !WritePaletteFile(files.palette, &error))
            ADD_FAILURE() << "cannot write the room: " << error;
    }
    return files;
}

struct Shot {
    ProgramRun run;
    Json report;
    PngImage image;
};

// Runs the probe on the room from the eye facing +x, with a shot and report.
Shot ProbeRoom(const std::vector<std::string>& args, const std::string& level = "") {
    static int runs = 0;
    ++runs;
    std::string report = TempPath("inspector-report-" + std::to_string(runs) + ".json");
    std::string shot = TempPath("inspector-shot-" + std::to_string(runs) + ".png");
    std::vector<std::string> command = {VELL_PROBE,  level.empty() ? Room().level : level,
                                        "--palette", Room().palette,
                                        "--eye",     "40",
                                        "128",       "64",
                                        "--yaw",     "0",
                                        "--fly",     "--report",
                                        report,      "--shot",
                                        shot};
    command.insert(command.end(), args.begin(), args.end());
    Shot result;
    result.run = RunWindowProgram(command);
    std::vector<uint8_t> bytes = ReadFileBytes(report);
    std::string error;
    if (!bytes.empty()) {
        EXPECT_TRUE(ParseJson(std::string(bytes.begin(), bytes.end()), &result.report, &error))
            << error;
    }
    ReadPng(shot, &result.image);
    return result;
}

// Pixels of the box (x0, y0)..(x1, y1) (rows from the top) close to a colour.
int CountNear(const PngImage& image, int x0, int y0, int x1, int y1, int r, int g, int b) {
    int count = 0;
    for (int y = y0; y <= y1 && y < static_cast<int>(image.height); y++) {
        for (int x = x0; x <= x1 && x < static_cast<int>(image.width); x++) {
            const uint8_t* p = image.Pixel(x, y);
            if (std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40)
                count++;
        }
    }
    return count;
}

}  // namespace

TEST(Inspector, PickReportNamesTheSurfaceAndDistance) {
    REQUIRE_DISPLAY();
    Shot shot = ProbeRoom({"--pick"});
    ASSERT_EQ(shot.run.exitCode, 0) << shot.run.output;
    const Json& pick = shot.report["pick"];
    ASSERT_EQ(pick.Keys(),
              (std::vector<std::string>{"surface", "miptex", "entity", "point", "distance"}));
    EXPECT_EQ(pick["point"].At(0).number, 512);
    EXPECT_NEAR(pick["distance"].number, 472, 0.01);
    EXPECT_EQ(pick["entity"].kind, Json::NUL);
    EXPECT_FALSE(pick["miptex"].text.empty());
    // Without --pick the report has none.
    Shot plain = ProbeRoom({});
    EXPECT_EQ(plain.report["pick"].kind, Json::ABSENT);
}

TEST(Inspector, MarkersInTheirFamiliesColoursWhereTheyStand) {
    REQUIRE_DISPLAY();
    Shot off = ProbeRoom({"--frames", "2"});
    Shot on = ProbeRoom({"--frames", "2", "--keys", "0:E"});
    ASSERT_EQ(on.run.exitCode, 0) << on.run.output;
    ASSERT_EQ(on.image.width, 640u);
    // The boxes stand 152..168 units ahead, 8 to a side: the light straight
    // ahead, the monster 48 units right, the item 48 units left. Rows and
    // columns of the window, from its top left.
    struct Family {
        const char* name;
        int x0, x1;
        int r, g, b;
    } families[] = {
        {"light", 300, 340, 255, 255, 25},
        {"monster", 400, 440, 255, 38, 38},
        {"item", 200, 240, 64, 115, 255},
    };
    for (const Family& f : families) {
        EXPECT_GT(CountNear(on.image, f.x0, 218, f.x1, 262, f.r, f.g, f.b), 20) << f.name;
        EXPECT_EQ(CountNear(off.image, f.x0, 218, f.x1, 262, f.r, f.g, f.b), 0) << f.name;
        // Nowhere else in the middle of the view.
        EXPECT_EQ(CountNear(on.image, 150, 150, f.x0 - 30, 300, f.r, f.g, f.b), 0) << f.name;
    }
}

TEST(Inspector, ClassnamesWrittenOnlyWithin512Units) {
    REQUIRE_DISPLAY();
    // A long hall with a light 260 units ahead of the eye and a monster 860
    // units ahead, both straight ahead but the monster higher, so its box
    // and name would stand above the light's in the picture.
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 1200, 256, 400)};
    plan.start[0] = 1100, plan.start[1] = 128, plan.start[2] = 24;
    plan.entities = {
        "\"classname\" \"light\"\n\"origin\" \"300 128 64\"",
        "\"classname\" \"monster_army\"\n\"origin\" \"900 128 300\"",
    };
    std::string level = TempPath("inspector-hall.bsp"), error;
    ASSERT_TRUE(WriteLevelFile(level, plan, &error)) << error;
    Shot shot = ProbeRoom({"--frames", "2", "--keys", "0:E"}, level);
    Shot off = ProbeRoom({"--frames", "2"}, level);
    ASSERT_EQ(shot.run.exitCode, 0) << shot.run.output;
    // The light's box spans about columns 310..330 at the centre row; its
    // name, 5 glyphs of 8 pixels, stands right of the box's middle, just
    // above it.
    EXPECT_GT(CountNear(shot.image, 333, 200, 380, 240, 255, 255, 25), 20);
    // The monster's box is a few pixels across; its 12-glyph name would add
    // many more red pixels (the bricks have some of their own).
    int red = CountNear(shot.image, 150, 0, 639, 239, 255, 38, 38) -
              CountNear(off.image, 150, 0, 639, 239, 255, 38, 38);
    EXPECT_GT(red, 0);
    EXPECT_LT(red, 100);
}

TEST(Inspector, NextAndPreviousEntityInLevelOrderWrapping) {
    REQUIRE_DISPLAY();
    // Placed entities: 1 the start at (400, 128, 24), 2 the light, 3 the
    // monster, 4 the item; worldspawn has no place.
    struct Case {
        std::string keys;
        float x, y, z;  // where the entity stands
    } cases[] = {
        {"0:N", 400, 128, 24},
        {"0:N,2:N", 200, 128, 64},
        {"0:B", 200, 176, 64},
        {"0:B,2:B", 200, 80, 64},
        {"0:N,2:N,4:N,6:N,8:N", 400, 128, 24},
    };
    for (const Case& c : cases) {
        Shot shot = ProbeRoom({"--frames", "10", "--keys", c.keys});
        ASSERT_EQ(shot.run.exitCode, 0) << shot.run.output;
        const Json& eye = shot.report["player"]["eye"];
        float dx = static_cast<float>(eye.At(0).number) - c.x;
        float dy = static_cast<float>(eye.At(1).number) - c.y;
        // 64 across on the side the eye came from, 24 above, facing it.
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 64, 0.01) << c.keys;
        EXPECT_NEAR(eye.At(2).number, c.z + 24, 0.01) << c.keys;
        EXPECT_NEAR(shot.report["player"]["pitch"].number, -22.02, 0.01) << c.keys;
        double turn = shot.report["player"]["yaw"].number - std::atan2(-dy, -dx) * 180 / M_PI;
        EXPECT_NEAR(std::remainder(turn, 360.0), 0, 0.01) << c.keys;
    }
    // --entity starts there, over --eye (beside the monster, from the side of
    // the start the Player had before).
    Shot start = ProbeRoom({"--entity", "3"});
    const Json& eye = start.report["player"]["eye"];
    EXPECT_NEAR(eye.At(2).number, 88, 0.01);
    EXPECT_NEAR(std::hypot(eye.At(0).number - 200, eye.At(1).number - 80), 64, 0.01);
}

TEST(Inspector, EntitiesListingFollowsTheLump) {
    ProgramRun run = RunProgram({VELL_PROBE, Room().level, "--entities"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Json json;
    std::string error;
    ASSERT_TRUE(ParseJson(run.output, &json, &error)) << error << run.output;
    ASSERT_EQ(json["count"].number, 5);
    EXPECT_EQ(json["damaged"].kind, Json::NUL);
    EXPECT_EQ(json["entities"].At(0)["classname"].text, "worldspawn");
    EXPECT_EQ(json["entities"].At(3)["classname"].text, "monster_army");
    EXPECT_EQ(json["entities"].At(3)["origin"].At(1).number, 80);
    EXPECT_EQ(json["entities"].At(4)["keys"].At(2).At(1).text, "a \x1b[2J b");
    EXPECT_NE(run.output.find("\\u001b"), std::string::npos);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

TEST(Inspector, LeakLineDrawnAndDamagedPointFileIgnored) {
    REQUIRE_DISPLAY();
    std::string points = TempPath("inspector-leak.pts");
    WriteFileBytes(points, {});
    std::string text = "300 60 40\n300 200 90\n  \n";
    WriteFileBytes(points, std::vector<uint8_t>(text.begin(), text.end()));
    Shot leak = ProbeRoom({"--pointfile", points});
    ASSERT_EQ(leak.run.exitCode, 0) << leak.run.output;
    EXPECT_NE(leak.run.output.find("Leak: 2 points from " + points), std::string::npos)
        << leak.run.output;
    // The line runs from right-low to left-high across the middle.
    EXPECT_GT(CountNear(leak.image, 250, 180, 390, 300, 255, 25, 255), 40);

    // J flies to each point in turn, facing the next (the last one faces on
    // along the last piece), and wraps to the first.
    struct Jump {
        std::string keys;
        float x, y, z;
    } jumps[] = {
        {"0:J", 300, 60, 40},
        {"0:J,2:J", 300, 200, 90},
        {"0:J,2:J,4:J", 300, 60, 40},
    };
    for (const Jump& jump : jumps) {
        Shot shot = ProbeRoom({"--pointfile", points, "--frames", "8", "--keys", jump.keys});
        ASSERT_EQ(shot.run.exitCode, 0) << shot.run.output;
        const Json& player = shot.report["player"];
        EXPECT_NEAR(player["eye"].At(0).number, jump.x, 0.01) << jump.keys;
        EXPECT_NEAR(player["eye"].At(1).number, jump.y, 0.01) << jump.keys;
        EXPECT_NEAR(player["eye"].At(2).number, jump.z, 0.01) << jump.keys;
        EXPECT_NEAR(player["yaw"].number, 90, 0.01) << jump.keys;
        EXPECT_NEAR(player["pitch"].number, std::asin(50.0 / 140.0) * 180 / M_PI, 0.01)
            << jump.keys;
    }

    std::string damaged = TempPath("inspector-damaged.pts");
    std::string bad = "300 60 40\n300 two 90\n";
    WriteFileBytes(damaged, std::vector<uint8_t>(bad.begin(), bad.end()));
    Shot refused = ProbeRoom({"--pointfile", damaged});
    ASSERT_EQ(refused.run.exitCode, 0) << refused.run.output;
    EXPECT_NE(refused.run.output.find("Bad point file " + damaged +
                                      ": line 2 is not three numbers; no leak drawn\n"),
              std::string::npos)
        << refused.run.output;
    EXPECT_EQ(CountNear(refused.image, 0, 0, 639, 479, 255, 25, 255), 0);
}

TEST(Inspector, OutlinesOverThePictureAndHelpPanel) {
    REQUIRE_DISPLAY();
    Shot plain = ProbeRoom({"--frames", "2", "--textures", "off"});
    Shot outlined = ProbeRoom({"--frames", "2", "--textures", "off", "--keys", "0:K+I"});
    ASSERT_EQ(outlined.run.exitCode, 0) << outlined.run.output;
    // White edges (primitives) and cyan boxes (leaves) where flat colours
    // were; the overlay's rows at the bottom and the mirror are left out.
    EXPECT_EQ(CountNear(plain.image, 150, 40, 639, 400, 255, 255, 255), 0);
    EXPECT_GT(CountNear(outlined.image, 150, 40, 639, 400, 255, 255, 255), 200);
    EXPECT_GT(CountNear(outlined.image, 0, 0, 639, 400, 0, 230, 230), 100);
    EXPECT_EQ(CountNear(plain.image, 0, 0, 639, 400, 0, 230, 230), 0);

    Shot help = ProbeRoom({"--frames", "2", "--textures", "off", "--keys", "0:F1"});
    ASSERT_EQ(help.run.exitCode, 0) << help.run.output;
    // The panel darkens the picture under the key table: the mean of the
    // pixels that are not the table's white text (which grows with each key).
    auto brightness = [](const PngImage& image) {
        double sum = 0;
        size_t counted = 0;
        for (size_t k = 0; k + 2 < image.rgb.size(); k += 3) {
            if (image.rgb[k] == 255 && image.rgb[k + 1] == 255 && image.rgb[k + 2] == 255)
                continue;
            sum += image.rgb[k] + image.rgb[k + 1] + image.rgb[k + 2];
            counted += 3;
        }
        return counted > 0 ? sum / static_cast<double>(counted) : 0.0;
    };
    EXPECT_LT(brightness(help.image), brightness(plain.image) * 0.5);
    // The key table's text, white over the dark panel, near the top.
    EXPECT_GT(CountNear(help.image, 0, 0, 639, 60, 255, 255, 255), 100);

    // Lines too long for a narrow window wrap onto more rows instead of
    // running off its edge.
    auto textRows = [](const PngImage& image) {
        int rows = 0;
        for (int y = 0; y + 40 < static_cast<int>(image.height); y++)
            rows += CountNear(image, 0, y, static_cast<int>(image.width) - 1, y, 255, 255, 255) > 0;
        return rows;
    };
    Shot wide = ProbeRoom({"--frames", "2", "--textures", "off", "--size", "1200x700", "--keys",
                           "0:F1"});
    Shot narrow = ProbeRoom({"--frames", "2", "--textures", "off", "--size", "400x700", "--keys",
                             "0:F1"});
    ASSERT_EQ(narrow.image.width, 400u) << narrow.run.output;
    EXPECT_GT(textRows(narrow.image), textRows(wide.image) + 40);
}
