// vell-probe as people run it: the viewer's startup and frames in a real
// window under Xvfb, with reports, screenshots, key scripts, exit codes, and
// long scripted walks on the real levels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"
#include "tests/probe/probe_test_support.h"
#include "tests/support/level_layouts.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// Running the probe
//------------------------------------------------------------------------------

struct ProbeResult {
    ProgramRun run;
    Json report;  // kind ABSENT when no report was written
};

// Runs vell-probe LEVEL with `palette` and `args`, its report into a
// temporary file.
ProbeResult ProbeWith(const std::string& level, const std::string& palette,
                      const std::vector<std::string>& args) {
    static int runs = 0;
    std::string reportPath = TempPath("report-" + std::to_string(++runs) + ".json");
    std::vector<std::string> command = {VELL_PROBE, level,      "--palette",
                                        palette,    "--report", reportPath};
    command.insert(command.end(), args.begin(), args.end());
    ProbeResult result;
    result.run = RunWindowProgram(command);
    std::vector<uint8_t> bytes = ReadFileBytes(reportPath);
    std::string error;
    if (!bytes.empty() &&
        !ParseJson(std::string(bytes.begin(), bytes.end()), &result.report, &error))
        ADD_FAILURE() << "report is no JSON: " << error;
    return result;
}

// A real level with the shared palette.
ProbeResult Probe(const std::string& level, const std::vector<std::string>& args) {
    return ProbeWith(level, SharedLevelsDir() + "/palette.lmp", args);
}

// The demo level and its palette, written once by the level builder.
struct DemoFiles {
    std::string level;
    std::string palette;
};

const DemoFiles& Demo() {
    static DemoFiles files;
    if (files.level.empty()) {
        std::string error;
        files.level = TempPath("demo.bsp");
        files.palette = TempPath("demo-palette.lmp");
        if (!WriteLevelFile(files.level, DemoLevelPlan(), &error) ||
            !WritePaletteFile(files.palette, &error))
            ADD_FAILURE() << "cannot write the demo level: " << error;
    }
    return files;
}

ProbeResult ProbeDemo(const std::vector<std::string>& args) {
    return ProbeWith(Demo().level, Demo().palette, args);
}

// The report without the fields that hold wall times.
std::string Untimed(const ProbeResult& result) {
    std::string text;
    for (const auto& member : result.report.members) {
        if (member.first == "startup_ms" || member.first == "frame_ms")
            continue;
        text += member.first + "=";
        std::vector<const Json*> stack = {&member.second};
        while (!stack.empty()) {
            const Json* v = stack.back();
            stack.pop_back();
            text += v->kind == Json::STRING ? v->text : std::to_string(v->number);
            text += v->kind == Json::NUL ? "null;" : ";";
            for (auto it = v->members.rbegin(); it != v->members.rend(); ++it) {
                text += it->first;
                stack.push_back(&it->second);
            }
            for (auto it = v->items.rbegin(); it != v->items.rend(); ++it)
                stack.push_back(&*it);
        }
    }
    return text;
}

//------------------------------------------------------------------------------
// Level files and pictures
//------------------------------------------------------------------------------

// Entries of each counted lump, read straight from the file's header.
struct LumpCounts {
    int32_t version = 0;
    int32_t entries[numLumps] = {};
    int32_t miptex = 0;
    int32_t missingMiptex = 0;  // directory entries of offset -1
};

LumpCounts ReadLumpCounts(const std::string& path) {
    std::vector<uint8_t> file = ReadFileBytes(path);
    LumpCounts counts;
    if (file.size() < static_cast<size_t>(headerSize))
        return counts;
    const LevelHeader header = ReadLevelHeader(file.data());
    counts.version = header.version;
    LevelFormat format = FORMAT_29;
    LevelFormatOf(header.version, &format);
    for (int k = 0; k < numLumps; k++) {
        const LumpEntry& lump = header.lumps[k];
        // Bytes per record of the file's layout; 0 where the report has no count.
        const uint32_t recordSize = LumpRecordSize(format, k);
        if (recordSize > 0)
            counts.entries[k] =
                static_cast<int32_t>(static_cast<uint32_t>(lump.length) / recordSize);
        if (k == LUMP_MIPTEX && lump.length >= 4 && lump.offset >= 0 &&
            size_t(lump.offset) + 4 <= file.size())
            memcpy(&counts.miptex, file.data() + lump.offset, 4);
        for (int32_t m = 0; k == LUMP_MIPTEX && m < counts.miptex; m++) {
            int32_t dirOffset = 0;
            size_t at = size_t(lump.offset) + 4 + 4 * size_t(m);
            if (at + 4 <= file.size())
                memcpy(&dirOffset, file.data() + at, 4);
            counts.missingMiptex += dirOffset == -1;
        }
    }
    return counts;
}

bool IsBackground(const uint8_t* pixel) {
    // The colour buffer is cleared to black: a pixel no surface covers stays so.
    return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
}

double CoveredShare(const PngImage& image) {
    size_t covered = 0;
    for (uint32_t y = 0; y < image.height; y++) {
        for (uint32_t x = 0; x < image.width; x++)
            covered += !IsBackground(image.Pixel(x, y));
    }
    return static_cast<double>(covered) / (image.width * image.height);
}

// The mirror is 128 x 128 at (10, 10) from the top left, 90 degrees both ways;
// the main view spans 90 degrees across its 640 pixels and tan 0.75 up and
// down its 480. Compares each mirror pixel whose line of sight the main view
// also covers with the main view pixel on the same line of sight: the share
// that are equal among those where either is covered, and that covered share.
struct MirrorMatch {
    double equal;
    double covered;
};

MirrorMatch MatchMirror(const PngImage& mirrorShot, const PngImage& mainShot) {
    size_t compared = 0, covered = 0, equal = 0;
    for (int my = 16; my < 112; my++) {
        double up = 1 - (my + 0.5) / 64;  // tangent of the elevation
        int y = static_cast<int>((1 - up / 0.75) * 240);
        for (int mx = 0; mx < 128; mx++) {
            int x = mx * 5 + 2;
            bool underMirror = x < 140 && y < 140;  // the main shot's own mirror
            bool underText = y >= 440;              // the overlay lines
            if (underMirror || underText)
                continue;
            const uint8_t* a = mirrorShot.Pixel(10 + mx, 10 + my);
            const uint8_t* b = mainShot.Pixel(x, y);
            compared++;
            if (IsBackground(a) && IsBackground(b))
                continue;
            covered++;
            equal += memcmp(a, b, 3) == 0;
        }
    }
    return {covered > 0 ? static_cast<double>(equal) / covered : 0,
            static_cast<double>(covered) / compared};
}

// Where each real level is looked at from: its info_player_start, or for
// b_batt0 (a lone model with no start) a point beside it.
struct RealLevel {
    const char* name;
    bool hasStart;
    std::vector<std::string> position;  // options that put the eye
    float yaw;                          // facing the level
    // Share of the picture that surfaces cover, seen from there: a view from
    // inside covers all of it, b_batt0 seen from beside it about two thirds.
    double covered;
};

const std::vector<RealLevel>& RealLevels() {
    static const std::vector<RealLevel> levels = {
        {"start.bsp", true, {"--spawn"}, 0, 0.99},
        {"e1m1.bsp", true, {"--spawn"}, 0, 0.99},
        {"lqdm1.bsp", true, {"--spawn"}, 0, 0.99},
        {"b_batt0.bsp", false, {"--eye", "12", "-10", "12"}, 90, 0.6},
    };
    return levels;
}

std::vector<std::string> Facing(const RealLevel& level, float yaw) {
    std::vector<std::string> args = level.position;
    args.push_back("--yaw");
    args.push_back(std::to_string(yaw));
    return args;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

//------------------------------------------------------------------------------
// Reports and pictures of the real levels
//------------------------------------------------------------------------------

TEST(ProbeRealLevels, CountsLeafAndPicture) {
    REQUIRE_DISPLAY();
    for (const RealLevel& level : RealLevels()) {
        REQUIRE_SHARED_LEVEL(path, level.name);
        SCOPED_TRACE(level.name);
        std::string shot = TempPath(std::string(level.name) + ".png");
        std::vector<std::string> place = Facing(level, level.yaw);
        if (!level.hasStart) {
            // The design's --spawn is a bad argument here; look from beside it.
            ProbeResult refused = Probe(path, {"--spawn"});
            EXPECT_EQ(refused.run.exitCode, 2) << refused.run.output;
            EXPECT_NE(refused.run.output.find("has no info_player_start entity"), std::string::npos)
                << refused.run.output;
            place = Join(place, {"--step-ms", "0"});  // no start to stand on: stay put
        }
        ProbeResult result = Probe(path, Join(place, {"--frames", "60", "--shot", shot}));
        ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
        const Json& report = result.report;

        LumpCounts lumps = ReadLumpCounts(path);
        const Json& counts = report["counts"];
        EXPECT_EQ(report["version"].number, 29);
        EXPECT_EQ(report["format"].text, "29");
        EXPECT_EQ(counts["vertices"].number, lumps.entries[3]);
        EXPECT_EQ(counts["edges"].number, lumps.entries[12]);
        EXPECT_EQ(counts["lstedges"].number, lumps.entries[13]);
        EXPECT_EQ(counts["planes"].number, lumps.entries[1]);
        EXPECT_EQ(counts["texgens"].number, lumps.entries[6]);
        EXPECT_EQ(counts["surfaces"].number, lumps.entries[7]);
        EXPECT_EQ(counts["lstsurf"].number, lumps.entries[11]);
        EXPECT_EQ(counts["vis_bytes"].number, lumps.entries[4]);
        EXPECT_EQ(counts["hulls"].number, lumps.entries[14]);
        EXPECT_EQ(counts["boundnodes"].number, lumps.entries[9]);
        EXPECT_EQ(counts["nodes"].number, lumps.entries[5]);
        EXPECT_EQ(counts["leaves"].number, lumps.entries[10]);
        EXPECT_EQ(counts["miptex"].number, lumps.miptex);
        // Every miptex has an entry, each liquid 31 more and each sky 2 more;
        // one more holds the checkerboard when a miptex is missing.
        const Json& textures = report["textures"];
        EXPECT_EQ(textures["texobj"].number, lumps.miptex + 31 * textures["animated"].number +
                                                 2 * textures["sky"].number +
                                                 (lumps.missingMiptex > 0 ? 1 : 0));
        EXPECT_GT(report["prims"]["used"].number, 0);
        EXPECT_LE(report["prims"]["used"].number, report["prims"]["capacity"].number);
        EXPECT_EQ(report["frames"].number, 60);
        ASSERT_EQ(report["views"].items.size(), 2u);
        for (size_t v = 0; v < 2; v++) {
            const Json& view = report["views"].At(v);
            ASSERT_EQ(view["leaf"].kind, Json::NUMBER) << "view " << v;
            EXPECT_GT(view["leaf"].number, 0) << "view " << v;  // leaf 0 is outside
            EXPECT_GT(view["drawn"].number, 0) << "view " << v;
        }

        PngImage image;
        ASSERT_TRUE(ReadPng(shot, &image));
        EXPECT_EQ(image.width, 640u);
        EXPECT_EQ(image.height, 480u);
        EXPECT_GT(CoveredShare(image), level.covered);
    }
    // The liquids and skies of the two levels the shared folder describes.
    std::string start = SharedLevel("start.bsp");
    if (!start.empty()) {
        ProbeResult result = Probe(start, {});
        EXPECT_EQ(result.report["textures"]["animated"].number, 3);
        EXPECT_EQ(result.report["textures"]["sky"].number, 1);
    }
}

// The BSP2 level of the shared folder shows from its own start, with no
// version line: the eye in a leaf, surfaces drawn in both views, the picture
// covered.
TEST(ProbeRealLevels, Bsp2LevelShowsFromItsStart) {
    REQUIRE_DISPLAY();
    REQUIRE_SHARED_LEVEL(path, "lq1m1.bsp");
    std::string shot = TempPath("lq1m1.png");
    ProbeResult result = Probe(path, {"--spawn", "--frames", "2", "--shot", shot});
    ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
    EXPECT_EQ(result.run.output.find("mismatch"), std::string::npos) << result.run.output;
    EXPECT_EQ(result.run.output.find("Bad level file"), std::string::npos) << result.run.output;
    EXPECT_EQ(result.report["format"].text, "bsp2");
    EXPECT_EQ(result.report["version"].number, bsp2Version);
    for (size_t v = 0; v < 2; v++) {
        const Json& view = result.report["views"].At(v);
        EXPECT_GE(view["leaf"].number, 1) << v;
        EXPECT_GT(view["drawn"].number, 0) << v;
    }
    PngImage image;
    ASSERT_TRUE(ReadPng(shot, &image));
    EXPECT_GT(CoveredShare(image), 0.99);
}

TEST(ProbeRealLevels, MirrorShowsTheViewBehind) {
    REQUIRE_DISPLAY();
    for (const RealLevel& level : RealLevels()) {
        REQUIRE_SHARED_LEVEL(path, level.name);
        SCOPED_TRACE(level.name);
        // Flat colours and no time passing: the same eye, two headings.
        std::vector<std::string> still = {"--textures", "off", "--step-ms", "0"};
        std::vector<std::string> facing = Join(Facing(level, level.yaw), still);
        std::vector<std::string> away = Join(Facing(level, level.yaw + 180), still);
        std::string facingShot = TempPath(std::string("facing-") + level.name + ".png");
        std::string awayShot = TempPath(std::string("away-") + level.name + ".png");
        ASSERT_EQ(Probe(path, Join(facing, {"--shot", facingShot})).run.exitCode, 0);
        ASSERT_EQ(Probe(path, Join(away, {"--shot", awayShot})).run.exitCode, 0);
        PngImage facingImage, awayImage;
        ASSERT_TRUE(ReadPng(facingShot, &facingImage));
        ASSERT_TRUE(ReadPng(awayShot, &awayImage));

        // Looking away, the mirror shows what the main view shows facing back.
        MirrorMatch behind = MatchMirror(awayImage, facingImage);
        EXPECT_GT(behind.covered, 0.25);
        EXPECT_GT(behind.equal, 0.9);
        // And not what lies ahead.
        MirrorMatch ahead = MatchMirror(awayImage, awayImage);
        EXPECT_LT(ahead.equal, 0.3);
    }
}

//------------------------------------------------------------------------------
// Same arguments, same results
//------------------------------------------------------------------------------

TEST(ProbeRun, SameArgumentsSameReportAndPicture) {
    REQUIRE_DISPLAY();
    // Liquids, sky and sub-models all animate or show in the demo level.
    std::vector<std::string> args = {"--frames",    "90",
                                     "--submodels", "on",
                                     "--keys",      "0-40:Up,20-50:Left,60:End,70-89:Down+PageUp"};
    ProbeResult first = ProbeDemo(Join(args, {"--shot", TempPath("same-1.png")}));
    ProbeResult second = ProbeDemo(Join(args, {"--shot", TempPath("same-2.png")}));
    ASSERT_EQ(first.run.exitCode, 0) << first.run.output;
    ASSERT_EQ(second.run.exitCode, 0) << second.run.output;
    EXPECT_EQ(Untimed(first), Untimed(second));
    std::vector<uint8_t> firstPng = ReadFileBytes(TempPath("same-1.png"));
    EXPECT_FALSE(firstPng.empty());
    EXPECT_EQ(firstPng, ReadFileBytes(TempPath("same-2.png")));
    // Simulated time: the viewer's frame-rate lines read 1000 / 16 per frame.
    EXPECT_NE(first.run.output.find("fps:  62.50 \n"), std::string::npos) << first.run.output;
}

// The same level written in the three layouts: built so by the level builder,
// or a real level rewritten from version 29. Everything the probe reports
// apart from the file's name and version word, and the picture, stay the same.
TEST(ProbeLayouts, SameReportAndPictureInEveryLayout) {
    REQUIRE_DISPLAY();
    struct Case {
        std::string name;
        std::string palette;
        std::vector<std::string> paths;  // version 29, BSP2, 2PSB
        bool hasStart;
    };
    std::vector<Case> cases;
    Case built{"built demo level", Demo().palette, {}, true};
    for (LevelFormat format : allLevelFormats) {
        std::string path = TempPath(std::string("demo-") + LevelFormatName(format) + ".bsp");
        std::string error;
        ASSERT_TRUE(WriteLevelFile(path, DemoLevelPlan(), format, &error)) << error;
        built.paths.push_back(path);
    }
    cases.push_back(built);
    if (!SharedLevelsDir().empty()) {
        for (const std::string& name : RealLevelNames()) {
            const std::vector<uint8_t> original = ReadFileBytes(SharedLevel(name));
            const std::string text(original.begin(), original.end());
            Case real{name,
                      SharedLevelsDir() + "/palette.lmp",
                      {},
                      text.find("info_player_start") != std::string::npos};
            for (LevelFormat format : allLevelFormats) {
                std::string path = TempPath(LevelFormatName(format) + std::string("-") + name);
                WriteFileBytes(path, RewriteLevelLayout(original, format));
                real.paths.push_back(path);
            }
            cases.push_back(real);
        }
    }
    const std::vector<std::string> walk = {
        "--frames", "40", "--keys", "0-25:Up,26-39:Left+Shift", "--submodels", "on"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string firstReport;
        std::vector<uint8_t> firstPicture;
        for (size_t k = 0; k < c.paths.size(); k++) {
            SCOPED_TRACE(LevelFormatName(allLevelFormats[k]));
            std::string shot = TempPath("layout-" + std::to_string(k) + ".png");
            std::vector<std::string> args = Join(walk, {"--shot", shot});
            if (c.hasStart)
                args.push_back("--spawn");
            ProbeResult result = ProbeWith(c.paths[k], c.palette, args);
            ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
            EXPECT_EQ(result.run.output.find("mismatch"), std::string::npos);
            EXPECT_EQ(result.report["format"].text, LevelFormatName(allLevelFormats[k]));
            Json report = result.report;
            report.members.erase(std::remove_if(report.members.begin(), report.members.end(),
                                                [](const std::pair<std::string, Json>& m) {
                                                    return m.first == "level" ||
                                                           m.first == "version" ||
                                                           m.first == "format";
                                                }),
                                 report.members.end());
            ProbeResult stripped = result;
            stripped.report = report;
            if (k == 0) {
                firstReport = Untimed(stripped);
                firstPicture = ReadFileBytes(shot);
                ASSERT_FALSE(firstPicture.empty());
                continue;
            }
            EXPECT_EQ(Untimed(stripped), firstReport);
            EXPECT_TRUE(ReadFileBytes(shot) == firstPicture);
        }
    }
}

TEST(ProbeRun, ReportOnStandardOutputAfterTheViewersOwnLines) {
    REQUIRE_DISPLAY();
    ProgramRun run =
        RunWindowProgram({VELL_PROBE, Demo().level, "--palette", Demo().palette, "--report", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("Vell 0.5\nby Kelo Vantry\n................", 0), 0u) << run.output;
    Json report;
    std::string error;
    EXPECT_TRUE(ParseJson(ReportOf(run.output), &report, &error)) << error << run.output;
    EXPECT_EQ(report["level"].text, Demo().level);
    EXPECT_EQ(report["frames"].number, 1);
    EXPECT_EQ(report["toggles"]["texturesOn"].number, 1);
    EXPECT_EQ(report["toggles"]["drawSubModels"].number, 0);
    // The viewer's own start, standing on the demo level's floor.
    EXPECT_EQ(report["player"]["yaw"].number, 90);
    EXPECT_EQ(report["player"]["body"].At(0).number, 540);
    EXPECT_EQ(report["player"]["body"].At(2).number, 120);
    EXPECT_EQ(report["player"]["onGround"].number, 1);
}

//------------------------------------------------------------------------------
// Key scripts
//------------------------------------------------------------------------------

TEST(ProbeKeys, UpMovesTheBodyAlongTheYaw) {
    REQUIRE_DISPLAY();
    ProbeResult still = ProbeDemo({"--spawn", "--frames", "30"});
    ASSERT_EQ(still.run.exitCode, 0) << still.run.output;
    const Json& rest = still.report["player"]["body"];
    for (float yaw : {90.0f, 0.0f, -135.0f}) {
        ProbeResult walk = ProbeDemo(
            {"--spawn", "--yaw", std::to_string(yaw), "--frames", "30", "--keys", "0-29:Up"});
        ASSERT_EQ(walk.run.exitCode, 0) << walk.run.output;
        const Json& body = walk.report["player"]["body"];
        double dx = body.At(0).number - rest.At(0).number;
        double dy = body.At(1).number - rest.At(1).number;
        double a = yaw * degreesToRadians;
        // Speed settles at 2.25 units a step under friction: about 60 units.
        EXPECT_GT(dx * cos(a) + dy * sin(a), 50) << "yaw " << yaw;
        EXPECT_NEAR(-dx * sin(a) + dy * cos(a), 0, 0.01) << "yaw " << yaw;
        EXPECT_EQ(body.At(2).number, rest.At(2).number) << "yaw " << yaw;
    }
}

// Up held for 512 ms of simulated time, then 288 ms standing, in frames of 4
// to 32 ms: the walk is the same length (it used to grow with the frame rate,
// four times as far at 4 ms as at 16). The report names the clip hull.
TEST(ProbeKeys, WalkIsTheSameAtEveryFrameRate) {
    REQUIRE_DISPLAY();
    double reference = 0;
    for (int ms : {16, 4, 8, 32}) {
        SCOPED_TRACE(ms);
        ProbeResult walk = ProbeDemo({"--spawn", "--step-ms", std::to_string(ms), "--frames",
                                      std::to_string(800 / ms), "--keys",
                                      "0-" + std::to_string(512 / ms - 1) + ":Up"});
        ASSERT_EQ(walk.run.exitCode, 0) << walk.run.output;
        const Json& body = walk.report["player"]["body"];
        if (ms == 16)
            reference = body.At(1).number;
        EXPECT_NEAR(body.At(1).number, reference, 0.01);
        EXPECT_EQ(walk.report["player"]["hull"].number, 2);
    }
    ProbeResult small = ProbeDemo({"--spawn", "--hull", "1"});
    ASSERT_EQ(small.run.exitCode, 0) << small.run.output;
    EXPECT_EQ(small.report["player"]["hull"].number, 1);
}

TEST(ProbeKeys, TurningLookingAndToggles) {
    REQUIRE_DISPLAY();
    struct Case {
        std::vector<std::string> args;
        const char* field;
        double want;
    };
    const Case cases[] = {
        // 10 frames of one 16 ms step each: 1.5 degrees a step, 3 with Shift.
        {{"--keys", "0-9:Left"}, "yaw", 105},
        {{"--keys", "0-9:Right"}, "yaw", 75},
        {{"--keys", "0-9:Left+Shift"}, "yaw", 120},
        {{"--keys", "0-9:Left+Right"}, "yaw", 90},
        // 8 ms frames make a step every other frame; 0 ms frames none.
        {{"--step-ms", "8", "--keys", "0-9:Left"}, "yaw", 97.5},
        {{"--step-ms", "0", "--keys", "0-9:Left"}, "yaw", 90},
        // Frames past the last one are never reached.
        {{"--keys", "8-100:Left"}, "yaw", 93},
        {{"--yaw", "179", "--keys", "0:Left"}, "yaw", -179.5},
        {{"--keys", "0-9:PageUp"}, "pitch", 15},
        {{"--pitch", "-88.5", "--keys", "0-9:PageDown"}, "pitch", -90},
    };
    for (const Case& c : cases) {
        ProbeResult result = ProbeDemo(Join({"--frames", "10"}, c.args));
        ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
        EXPECT_FLOAT_EQ(result.report["player"][c.field].number, c.want) << c.args.back();
    }

    // A press flips its toggle once however long it is held.
    struct Toggles {
        std::vector<std::string> args;
        double texturesOn, drawSubModels, lightMaps;
    };
    const Toggles toggles[] = {
        {{"--keys", "5:T"}, 0, 0, 0},
        {{"--keys", "2-8:T"}, 0, 0, 0},
        {{"--keys", "2:T,4:T"}, 1, 0, 0},
        {{"--keys", "3:H"}, 1, 1, 0},
        {{"--keys", "1:T+H,3-4:H"}, 0, 0, 0},
        {{"--keys", "2-7:L"}, 1, 0, 1},
        {{"--keys", "2:L,4:L+T"}, 0, 0, 0},
        // The toggle options set the start; the keys flip from there.
        {{"--textures", "off", "--submodels", "on", "--keys", "1:T"}, 1, 1, 0},
        {{"--lightmaps", "on", "--keys", "0:H"}, 1, 1, 1},
        {{"--lightmaps", "on", "--keys", "1:L"}, 1, 0, 0},
    };
    for (const Toggles& t : toggles) {
        ProbeResult result = ProbeDemo(Join({"--frames", "10"}, t.args));
        ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
        EXPECT_EQ(result.report["toggles"]["texturesOn"].number, t.texturesOn) << t.args.back();
        EXPECT_EQ(result.report["toggles"]["drawSubModels"].number, t.drawSubModels)
            << t.args.back();
        EXPECT_EQ(result.report["toggles"]["lightmaps"].number, t.lightMaps) << t.args.back();
    }
}

// --brightness sets the factor of the first frame; Minus and Equal step it
// once per press, lit or not.
TEST(ProbeKeys, MinusAndEqualStepTheBrightnessFromTheOption) {
    REQUIRE_DISPLAY();
    struct Case {
        std::vector<std::string> args;
        double brightness;
    };
    const Case cases[] = {
        {{"--keys", "0:Up"}, 1},
        {{"--keys", "0:Equal,2:Equal"}, 1.5625},
        {{"--keys", "0-9:Minus"}, 0.8},
        {{"--brightness", "2", "--keys", "3:Minus+Equal,5:Minus"}, 1.6},
        {{"--brightness", "4", "--lightmaps", "on", "--keys", "1:Equal"}, 4},
        {{"--brightness", "0.5", "--keys", "1:Minus"}, 0.5},
    };
    for (const Case& c : cases) {
        ProbeResult result = ProbeDemo(Join({"--frames", "10"}, c.args));
        ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
        EXPECT_FLOAT_EQ(result.report["toggles"]["brightness"].number, c.brightness)
            << c.args.back();
    }
}

TEST(ProbeKeys, EscapeEndsTheRunWithStatusZero) {
    REQUIRE_DISPLAY();
    std::string shot = TempPath("escape.png");
    ProbeResult result = ProbeDemo({"--frames", "100", "--keys", "3:Escape", "--shot", shot});
    EXPECT_EQ(result.run.exitCode, 0) << result.run.output;
    // The viewer ends at once, in its key poll: no report and no picture.
    EXPECT_EQ(result.report.kind, Json::ABSENT);
    EXPECT_TRUE(ReadFileBytes(shot).empty());
}

TEST(ProbeKeys, F12WritesTheNextNumberedPictureOfTheFrameShown) {
    REQUIRE_DISPLAY();
    std::string dir = TempPath("screenshots");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFileBytes(dir + "/vell-0001.png", {1, 2, 3});
    std::string shot = TempPath("f12-shot.png");
    // Held over frames 0 and 1 it writes once; pressed again at the last frame.
    ProgramRun run = RunProgram({VELL_PROBE, Demo().level, "--palette", Demo().palette, "--spawn",
                                 "--frames", "4", "--keys", "0-1:F12,3:F12+Left", "--shot", shot},
                                dir);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Wrote vell-0002.png\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Wrote vell-0003.png\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("vell-0004.png"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(dir + "/vell-0001.png"), (std::vector<uint8_t>{1, 2, 3}));
    // The last picture is the frame the probe's own screenshot shows.
    PngImage second, third;
    ASSERT_TRUE(ReadPng(dir + "/vell-0002.png", &second));
    ASSERT_TRUE(ReadPng(dir + "/vell-0003.png", &third));
    EXPECT_EQ(third.width, 640u);
    EXPECT_EQ(third.height, 480u);
    EXPECT_EQ(ReadFileBytes(dir + "/vell-0003.png"), ReadFileBytes(shot));
    EXPECT_NE(second.rgb, third.rgb);  // turned between them
    EXPECT_GT(CoveredShare(third), 0.5);
}

TEST(ProbeKeys, IShowsTheInformationLineAboveTheOtherTwo) {
    REQUIRE_DISPLAY();
    std::string plain = TempPath("info-off.png"), info = TempPath("info-on.png");
    ProbeResult off = ProbeDemo({"--spawn", "--frames", "2", "--shot", plain});
    ProbeResult on = ProbeDemo({"--spawn", "--frames", "2", "--keys", "0:I", "--shot", info});
    ASSERT_EQ(on.run.exitCode, 0) << on.run.output;
    PngImage without, with;
    ASSERT_TRUE(ReadPng(plain, &without));
    ASSERT_TRUE(ReadPng(info, &with));
    // The line's characters stand 35 to 48 pixels above the bottom edge.
    auto whiteIn = [](const PngImage& image, uint32_t top, uint32_t bottom) {
        int white = 0;
        for (uint32_t y = top; y < bottom; y++) {
            for (uint32_t x = 10; x < 630; x++) {
                const uint8_t* p = image.Pixel(x, y);
                white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            }
        }
        return white;
    };
    EXPECT_GT(whiteIn(with, 480 - 48, 480 - 35), whiteIn(without, 480 - 48, 480 - 35) + 100);
    EXPECT_EQ(whiteIn(with, 480 - 33, 480), whiteIn(without, 480 - 33, 480));  // the two lines
}

TEST(ProbeRun, SizeGivesTheWindowAndTheMainViewFillsIt) {
    REQUIRE_DISPLAY();
    std::string shot = TempPath("size.png");
    ProbeResult result =
        ProbeDemo({"--spawn", "--size", "960x720", "--frames", "2", "--shot", shot});
    ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
    PngImage image;
    ASSERT_TRUE(ReadPng(shot, &image));
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.height, 720u);
    // Beyond the first 640 x 480 the room is drawn as everywhere else.
    size_t covered = 0, total = 0;
    for (uint32_t y = 0; y < 720; y++) {
        for (uint32_t x = 0; x < 960; x++) {
            if (x < 640 && y >= 240)
                continue;
            const uint8_t* p = image.Pixel(x, y);
            covered += (p[0] | p[1] | p[2]) != 0;
            total++;
        }
    }
    EXPECT_GT(static_cast<double>(covered) / total, 0.9);
}

//------------------------------------------------------------------------------
// Exit codes
//------------------------------------------------------------------------------

// The lines of a failed run's output that are neither the viewer's banner,
// nor the notice of another file version (loading goes on after it), nor the
// usage text that follows an argument error.
std::vector<std::string> MessageLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.rfind("usage: ", 0) == 0)
            break;
        // The row of loading dots ends its line before a message.
        bool dots = !line.empty() && line.find_first_not_of('.') == std::string::npos;
        if (line.empty() || dots || line == "Vell 0.5" || line == "by Kelo Vantry" ||
            line.find("BSP file version mismatch (want ") != std::string::npos)
            continue;
        lines.push_back(line);
    }
    return lines;
}

TEST(ProbeExit, BadArgumentsAndFailedStartups) {
    REQUIRE_DISPLAY();
    const std::string level = Demo().level, palette = Demo().palette;
    std::string garbage = TempPath("garbage.bsp");
    WriteFileBytes(garbage, std::vector<uint8_t>(500, 0x5a));
    std::string fifo = TempPath("level-fifo");
    mkfifo(fifo.c_str(), 0600);  // no writer: opening it to read would block
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{level, "--speed", "2"}, 2, "vell-probe: unknown option '--speed'\nusage: vell-probe"},
        {{level, "--keys", "0-3:Up+Space"}, 2, "unknown key name 'Space'"},
        {{level, "--frames", "ten"}, 2, "--frames: 'ten' is not a whole number"},
        {{level, "--brightness", "5"}, 2, "--brightness: '5' is not a number from 0.5 to 4"},
        {{level, "--keys", "7-2:Up"}, 2, "bad frame range '7-2'"},
        {{}, 2, "no LEVEL given"},
        {{level, "--palette", palette, "--report", "/nonexistent-folder/r.json"},
         2,
         "--report: cannot write '/nonexistent-folder/r.json'"},
        {{level, "--palette", palette, "--shot", "/nonexistent-folder/s.png"},
         2,
         "--shot: cannot write '/nonexistent-folder/s.png'"},
        {{TempPath("missing.bsp"), "--palette", palette}, 2, "Cannot open file"},
        {{level, "--palette", TempPath("missing.lmp")}, 2, "Cannot open file"},
        {{garbage, "--palette", palette}, 1, "Bad level file"},
        {{fifo, "--palette", palette}, 2, "Cannot open file " + fifo + ": not a regular file\n"},
        {{level, "--palette", fifo}, 2, "Cannot open file " + fifo + ": not a regular file\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {VELL_PROBE};
        command.insert(command.end(), c.args.begin(), c.args.end());
        ProgramRun run = RunWindowProgram(command);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // One line says what is wrong; only the banner comes before it and only
        // the usage text after it.
        EXPECT_EQ(MessageLines(run.output).size(), 1u) << run.output;
    }
    // --help needs no level, no palette and no display.
    ProgramRun help = RunProgram({VELL_PROBE, "--help"}, "", ":2147483");
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: vell-probe LEVEL", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--size WxH"), std::string::npos) << help.output;
}

//------------------------------------------------------------------------------
// Benchmark runs
//------------------------------------------------------------------------------

TEST(ProbeBench, PrintsStartupAndFrameTimes) {
    REQUIRE_DISPLAY();
    ProbeResult result = ProbeDemo({"--bench", "--frames", "20"});
    ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
    EXPECT_NE(result.run.output.find("\nstartup ms: load "), std::string::npos)
        << result.run.output;
    EXPECT_NE(result.run.output.find("\nframe ms over 20 frames: min "), std::string::npos)
        << result.run.output;
    const Json& ms = result.report["frame_ms"];
    EXPECT_GT(ms["min"].number, 0);
    EXPECT_LE(ms["min"].number, ms["median"].number);
    EXPECT_LE(ms["median"].number, ms["max"].number);
    const Json& startup = result.report["startup_ms"];
    EXPECT_GT(startup["load"].number, 0);
    EXPECT_GE(startup["total"].number,
              startup["load"].number + startup["textures"].number + startup["tessellate"].number +
                  startup["texcoords"].number + startup["lightmaps"].number);
}

//------------------------------------------------------------------------------
// Long walks
//------------------------------------------------------------------------------

// 600 frames of walking, turning, looking and jumping from the level's start
// keep every Player field a finite number and every frame drawn. Holding End
// keeps the Player rising, through ceilings too, so some walks end outside
// the level, falling: still finite, still drawn.
TEST(ProbeWalk, SixHundredFramesStayFiniteAndDrawn) {
    REQUIRE_DISPLAY();
    const char* script =
        "0-99:Up,60-80:Left,100:End,120-220:Up+Shift,140:End,150-190:Right+PageUp,200:End,"
        "230-300:Down,260-280:PageDown+Left,300-420:Up+Left,330:End,360:End+Shift,"
        "430-470:Right+Shift,480-560:Up,480-500:End,540:End,520-599:Down+PageUp,570-599:Left";
    for (const RealLevel& level : RealLevels()) {
        REQUIRE_SHARED_LEVEL(path, level.name);
        SCOPED_TRACE(level.name);
        // b_batt0 has no start: the walk begins at the viewer's own start.
        std::vector<std::string> args = {"--frames", "600", "--keys", script};
        if (level.hasStart)
            args.push_back("--spawn");
        std::string shot = TempPath(std::string("walk-") + level.name + ".png");
        ProbeResult result = Probe(path, Join(args, {"--shot", shot}));
        ASSERT_EQ(result.run.exitCode, 0) << result.run.output;
        const Json& p = result.report["player"];
        for (const char* field : {"eye", "body"}) {
            for (size_t k = 0; k < 3; k++)
                EXPECT_EQ(p[field].At(k).kind, Json::NUMBER) << field << k;
        }
        for (const char* field : {"yaw", "pitch", "forwardSpeed", "verticalSpeed"})
            EXPECT_EQ(p[field].kind, Json::NUMBER) << field;
        EXPECT_EQ(result.report["frames"].number, 600);
        // A view that could not be located or gathered says so on the console.
        EXPECT_EQ(result.run.output.find("out of range"), std::string::npos) << result.run.output;
        EXPECT_EQ(result.run.output.find("Overflowed"), std::string::npos) << result.run.output;
        ASSERT_EQ(result.report["views"].At(0)["leaf"].kind, Json::NUMBER);
        EXPECT_GE(result.report["views"].At(0)["leaf"].number, 0);
        // The last frame went through the swap and was read back whole.
        PngImage image;
        EXPECT_TRUE(ReadPng(shot, &image));
        EXPECT_EQ(image.width * image.height, 640u * 480u);
    }
}
