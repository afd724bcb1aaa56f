// The probe's window-free parts: the command line, the key script, the frame
// time summary, the report's JSON and the PNG writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "tests/probe/probe_test_support.h"
#include "tests/support/test_support.h"
#include "tools/probe/probe.h"

namespace {

// Parses a command line; the options point into its strings, which are kept
// for the whole test run.
int Parse(std::vector<std::string> args, ProbeOptions* options, std::string* reason) {
    // The options keep pointers into these strings, so each command line has to outlive the call.
    // A list leaves its elements where they are when it grows; a vector of vectors could move or
    // copy them and leave an earlier ProbeOptions pointing at freed memory.
    static std::list<std::vector<std::string>> kept;
    // Stands in for the program name that main gets as argv[0], so the arguments under test start
    // at index 1.
    args.insert(args.begin(), "vell-probe");
    kept.push_back(args);
    std::vector<char*> argv;
    // The pointers go into the kept copy, not into args, which is destroyed when this function
    // returns.
    for (std::string& arg : kept.back())
        argv.push_back(&arg[0]);
    // As for main, a null pointer follows the last argument and is not counted: {"e1m1.bsp"} gives
    // a count of 2 and three pointers.
    argv.push_back(nullptr);
    return ParseProbeOptions(static_cast<int>(args.size()), argv.data(), options, reason);
}

// A set holding just this key. Sets combine with |, so a test can spell out the keys expected in a
// frame.
KeySet Bit(Key key) {
    return KeySet().set(key);
}

}  // namespace

//------------------------------------------------------------------------------
// Command line
//------------------------------------------------------------------------------

TEST(ProbeOptions, DefaultsAndEveryOption) {
    // One options object goes through all four parses below, so values left by one command line
    // are still in it when the next is parsed.
    ProbeOptions options;
    std::string reason;
    ASSERT_EQ(Parse({"e1m1.bsp"}, &options, &reason), 1) << reason;
    EXPECT_STREQ(options.level, "e1m1.bsp");
    EXPECT_EQ(options.viewer.palette, nullptr);
    EXPECT_EQ(options.frames, 1);
    EXPECT_EQ(options.stepMs, 16);
    EXPECT_FALSE(options.bench || options.viewer.spawn || options.viewer.hasEye ||
                 options.viewer.hasYaw || options.viewer.hasPitch);
    // The toggles have three states: this one tells "not given" apart from an explicit off, which
    // a plain flag could not.
    EXPECT_EQ(options.textures, TOGGLE_UNCHANGED);
    EXPECT_EQ(options.subModels, TOGGLE_UNCHANGED);
    EXPECT_TRUE(options.keys.empty());
    EXPECT_EQ(options.shotPath, nullptr);
    EXPECT_EQ(options.reportPath, nullptr);

    // Values may start with a dash: -1.5, -0 and -360 are numbers here and a lone - is a report
    // path. A level whose name starts with a dash needs the ./ in front, since a bare -f is taken
    // for an option. The level may also come after the options.
    ASSERT_EQ(Parse({"--palette", "p.lmp",       "--frames", "600",    "--step-ms", "0",
                     "--bench",   "--eye",       "-1.5",     "2e2",    "-0",        "--yaw",
                     "-360",      "--pitch",     "89.5",     "--keys", "0-2:Up",    "--textures",
                     "off",       "--submodels", "on",       "--shot", "a.png",     "--report",
                     "-",         "./-odd.bsp"},
                    &options, &reason),
              1)
        << reason;
    EXPECT_STREQ(options.level, "./-odd.bsp");
    EXPECT_STREQ(options.viewer.palette, "p.lmp");
    EXPECT_EQ(options.frames, 600);
    EXPECT_EQ(options.stepMs, 0);
    EXPECT_TRUE(options.bench);
    EXPECT_TRUE(options.viewer.hasEye);
    // The numbers in this command line are exact in binary floating point, so plain equality is
    // enough. The -0 for z passes whichever sign the zero has, since -0.0f == 0.0f.
    EXPECT_EQ(options.viewer.eye.x, -1.5f);
    EXPECT_EQ(options.viewer.eye.y, 200.0f);
    EXPECT_EQ(options.viewer.eye.z, 0.0f);
    // -360 is the inclusive lower limit, and it is stored as given, not turned into 0.
    EXPECT_EQ(options.viewer.yaw, -360.0f);
    EXPECT_EQ(options.viewer.pitch, 89.5f);
    ASSERT_EQ(options.keys.size(), 1u);
    EXPECT_EQ(options.textures, TOGGLE_OFF);
    EXPECT_EQ(options.subModels, TOGGLE_ON);
    EXPECT_STREQ(options.shotPath, "a.png");
    EXPECT_STREQ(options.reportPath, "-");
    // The level is held twice, in the probe's own options and in the viewer's, and both have to
    // name the same file.
    EXPECT_STREQ(options.viewer.level, "./-odd.bsp");

    // The object still comes from a parse that set hasEye, yet --spawn has to be accepted: whether
    // --spawn and --eye clash depends on this command line alone.
    ASSERT_EQ(Parse({"--spawn", "x.bsp", "--size", "960x720", "--fly"}, &options, &reason), 1)
        << reason;
    EXPECT_TRUE(options.viewer.spawn);
    EXPECT_TRUE(options.viewer.fly);
    EXPECT_EQ(options.viewer.width, 960);
    EXPECT_EQ(options.viewer.height, 720);

    // --help needs no level.
    ASSERT_EQ(Parse({"--help"}, &options, &reason), 1) << reason;
    EXPECT_TRUE(options.viewer.help);
}

// Each row is a bad command line and a piece of the message it must give. The piece may be the
// start, the middle or the whole, so wording outside it can change without breaking the row.
TEST(ProbeOptions, BadArgumentsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // Rows worth knowing: two bare names are still allowed (LEVEL and NAME), the third is the
    // error. A word such as --bench where a value is due means the value is missing, while -1 is
    // read as a value and fails on its range. 1e300 fits a double but not a float, so it is
    // refused as a coordinate.
    const Case cases[] = {
        {{}, "no LEVEL given"},
        {{"a.bsp", "b.bsp", "c.bsp"}, "more than LEVEL and NAME: 'a.bsp', 'b.bsp' and 'c.bsp'"},
        {{"a.bsp", "--fast"}, "unknown option '--fast'"},
        {{"a.bsp", "-f"}, "unknown option '-f'"},
        {{"a.bsp", "--frames"}, "--frames needs a value"},
        {{"a.bsp", "--report", "--bench"}, "--report needs a value"},
        {{"a.bsp", "--frames", "0"}, "--frames: '0' is not a whole number from 1 to 1000000"},
        {{"a.bsp", "--frames", "1000001"}, "--frames: '1000001' is not a whole number"},
        {{"a.bsp", "--frames", "99999999999999999999"}, "is not a whole number"},
        {{"a.bsp", "--frames", "12x"}, "--frames: '12x' is not a whole number"},
        {{"a.bsp", "--frames", " 5"}, "--frames: ' 5' is not a whole number"},
        {{"a.bsp", "--frames", "-"}, "--frames: '-' is not a whole number"},
        {{"a.bsp", "--step-ms", "-1"}, "--step-ms: '-1' is not a whole number from 0 to 60000"},
        {{"a.bsp", "--eye", "1", "2"}, "--eye needs 3 values"},
        {{"a.bsp", "--eye", "1", "2", "--spawn"}, "--eye needs 3 values"},
        {{"a.bsp", "--eye", "1", "nan", "3"}, "--eye: 'nan' is not a number"},
        {{"a.bsp", "--eye", "1", "2", "1e300"}, "--eye: '1e300' is not a number"},
        {{"a.bsp", "--eye", "1", "2", ""}, "--eye: '' is not a number"},
        {{"a.bsp", "--yaw", "400"}, "--yaw: '400' is not a number from -360 to 360"},
        {{"a.bsp", "--yaw", "10deg"}, "--yaw: '10deg' is not a number"},
        {{"a.bsp", "--pitch", "-91"}, "--pitch: '-91' is not a number from -90 to 90"},
        {{"a.bsp", "--textures", "yes"}, "--textures: 'yes' is neither on nor off"},
        {{"a.bsp", "--submodels", "ON"}, "--submodels: 'ON' is neither on nor off"},
        {{"a.bsp", "--frames", "2", "--frames", "3"}, "--frames given twice"},
        {{"a.bsp", "--spawn", "--eye", "1", "2", "3"}, "--spawn and --eye exclude each other"},
        {{"a.bsp", "--keys", "3:Jump"}, "unknown key name 'Jump' in --keys"},
        {{"a.bsp", "--size", "640"}, "--size: '640' is not WIDTHxHEIGHT"},
        {{"a.bsp", "--spawn", "--spawn"}, "--spawn given twice"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each row, so a message left by one row cannot satisfy the next.
        ProbeOptions options;
        std::string reason;
        EXPECT_EQ(Parse(c.args, &options, &reason), 0) << c.reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << "got '" << reason << "', want '" << c.reason << "'";
    }
}

//------------------------------------------------------------------------------
// Key script
//------------------------------------------------------------------------------

TEST(KeyScript, HoldsKeysDuringTheirFrames) {
    // Entries need not be in frame order and may overlap; a frame holds the union of the entries
    // that cover it. Both ends of a range count, and the lower-case shift and pagedown show that
    // case is ignored.
    KeyScript script;
    std::string reason;
    ASSERT_EQ(
        ParseKeyScript("0-29:Up,5:T,3-7:Left+shift,7-7:pagedown+PageUp+Escape", &script, &reason),
        1)
        << reason;
    struct Case {
        int32_t frame;
        KeySet keys;
    };
    const KeySet turnFast = Bit(KEY_LEFT) | Bit(KEY_SHIFT);
    // Frame 7 is covered by 0-29 (Up), 3-7 (Left and Shift) and 7-7 (three more), but not by 5:T,
    // so T is missing there. Frame 8 is back to Up alone. Frames 30 and -1 lie just outside the
    // script and hold nothing.
    const Case cases[] = {
        {0, Bit(KEY_UP)},
        {3, Bit(KEY_UP) | turnFast},
        {5, Bit(KEY_UP) | turnFast | Bit(KEY_T)},
        {7, Bit(KEY_UP) | turnFast | Bit(KEY_PAGE_DOWN) | Bit(KEY_PAGE_UP) | Bit(KEY_ESCAPE)},
        {8, Bit(KEY_UP)},
        {29, Bit(KEY_UP)},
        {30, 0},
        {-1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeysHeldAt(script, c.frame), c.keys) << "frame " << c.frame;

    // Every key the viewer polls has its name, and only those names.
    const char* names[] = {"Escape", "T",   "H",      "Shift",    "Left", "Right", "Up",
                           "Down",   "End", "PageUp", "PageDown", "L",    "W",     "S",
                           "A",      "D",   "F",      "P",        "I",    "R",     "F12",
                           "X",      "E",   "N",      "B",        "J",    "K",     "F1",
                           "Minus",  "Equal",
                           "C",      "BracketRight", "BracketLeft"};
    // A key added to the enum without a name in this list stops the build here.
    static_assert(sizeof names / sizeof names[0] == KEY_COUNT, "a name per key");
    // The index is the expected key, so the names have to stand in the order of the Key enum.
    for (int k = 0; k < KEY_COUNT; k++)
        EXPECT_EQ(KeyOfName(names[k], strlen(names[k])), k) << names[k];
    // The whole name has to match: neither the beginning of one, as here, nor one with a letter
    // too many, as below, will do. The length is passed in, so a name can be looked up inside a
    // longer script without a terminator after it.
    EXPECT_EQ(KeyOfName("Page", 4), -1);
    EXPECT_EQ(KeyOfName("Upx", 3), -1);
}

// Empty pieces are errors, not skipped: the trailing comma in "5:Up," makes a last entry of ''.
TEST(KeyScript, RejectsMalformedScripts) {
    struct Case {
        const char* script;
        const char* reason;
    };
    // "-1:Up" is reported as a range with no first frame, not as a negative number. "+5" is
    // refused although the strtol family would take it, 99999999999 is too large for a 32-bit
    // frame number, and blanks are not trimmed from key names.
    const Case cases[] = {
        {"", "bad entry '' in --keys: expected FRAMES:KEYS"},
        {"5", "bad entry '5' in --keys"},
        {"5:Up,", "bad entry '' in --keys"},
        {"5:Up,,6:T", "bad entry '' in --keys"},
        {":Up", "bad frame number '' in --keys"},
        {"x:Up", "bad frame number 'x'"},
        {"+5:Up", "bad frame number '+5'"},
        {"99999999999:Up", "bad frame number '99999999999'"},
        {"-1:Up", "bad frame range '-1' in --keys: expected A-B"},
        {"3-:Up", "bad frame range '3-'"},
        {"3-4-5:Up", "bad frame range '3-4-5'"},
        {"9-3:Up", "bad frame range '9-3' in --keys: 9 comes after 3"},
        {"5:", "unknown key name '' in --keys"},
        {"5:Up+", "unknown key name ''"},
        {"5:Up+Jump", "unknown key name 'Jump' in --keys (known: Escape, T, H, Shift, Left"},
        {"5: Up", "unknown key name ' Up'"},
    };
    for (const Case& c : cases) {
        KeyScript script;
        std::string reason;
        EXPECT_EQ(ParseKeyScript(c.script, &script, &reason), 0) << c.script;
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << "script '" << c.script << "': got '" << reason << "'";
    }
}

//------------------------------------------------------------------------------
// Frame times
//------------------------------------------------------------------------------

TEST(FrameTimes, LeastMedianLargest) {
    struct Case {
        std::vector<double> ms;
        FrameTimeSummary want;
    };
    // No samples give zeros rather than an error. In the last row the sorted times are 1, 3, 3, 3,
    // 100: the single slow frame shows up as the largest but leaves the median at 3.
    const Case cases[] = {
        {{}, {0, 0, 0}},
        {{4.5}, {4.5, 4.5, 4.5}},
        {{9, 1, 5}, {1, 5, 9}},
        {{8, 2, 4, 6}, {2, 5, 8}},  // even count: mean of the middle two
        {{3, 3, 1, 3, 100}, {1, 3, 100}},
    };
    for (const Case& c : cases) {
        // The samples are const here, so the summary has to find the median without reordering the
        // caller's array.
        FrameTimeSummary got = SummarizeFrameTimes(c.ms.data(), c.ms.size());
        EXPECT_EQ(got.min, c.want.min);
        EXPECT_EQ(got.median, c.want.median);
        EXPECT_EQ(got.max, c.want.max);
    }
}

//------------------------------------------------------------------------------
// Report
//------------------------------------------------------------------------------

namespace {

// A report whose values are mostly distinct, so that a field written under another field's name
// shows up in the checks.
ProbeReport SampleReport() {
    ProbeReport r;
    r.level = "maps/e1m1.bsp";
    r.version = bsp2Version;
    r.format = "bsp2";
    // The thirteen counts are numbered 1 to 13 in the order the report lists them; the loop over
    // counts in the test below depends on this. A new count needs the next number at its place.
    r.vertices = 1, r.edges = 2, r.lstedges = 3, r.planes = 4, r.texgens = 5, r.surfaces = 6;
    r.lstsurf = 7, r.visBytes = 8, r.hulls = 9, r.boundnodes = 10, r.nodes = 11, r.leaves = 12;
    r.miptex = 13;
    r.texobj = 14, r.animated = 15, r.sky = 16, r.sequences = 4, r.fullbright = 10;
    // 4000000000 is above 2147483647, the largest signed 32-bit value; printed as signed it would
    // come out as -294967296.
    r.primCapacity = 4000000000u, r.primCount = 17;
    // Filled by position: load, textures, tessellate, texcoords, lightmaps, total. The five parts
    // add up to 8.375, and the total of 8.5 is a value of its own, not their sum.
    r.startup = {1.25, 2.5, 3.75, 0.125, 0.75, 8.5};
    r.frames = 60;
    r.frameMs = {0.5, 1.5, 2.25};
    r.player = Player{};
    // 24.1f has no exact binary form, so it comes back unchanged only if the report prints enough
    // digits.
    r.player.eyePos = {1.5f, -2.25f, 24.1f};
    r.player.bodyPos = {1.5f, -2.25f, 0.1f};
    r.player.yaw = 105.0f;
    r.player.pitch = -3.5f;
    r.player.onGround = 1;
    r.player.forwardSpeed = 2.25f;
    r.player.verticalSpeed = -4.0f;
    r.hull = 1;
    r.numViews = 2;
    r.views[0] = {535, 96, 93};
    // A leaf of -1 has to reach the report as that number, not as null.
    r.views[1] = {-1, 0, 0};
    r.viewContents[0] = "water";
    r.viewContents[1] = "none";
    r.texturesOn = 0;
    r.drawSubModels = 1;
    r.lightMaps = 1;
    r.brightness = 1.5625f;
    return r;
}

// Formats the report and parses it back, so the tests look at values and not at text layout. The
// check does not stop the test, because gtest's ASSERT macros cannot be used in a function that
// returns a value; after a parse error the text is in the failure message.
Json ParsedReport(const ProbeReport& report) {
    Json json;
    std::string error;
    std::string text = FormatReport(report);
    EXPECT_TRUE(ParseJson(text, &json, &error)) << error << "\n" << text;
    return json;
}

// Lists of this type are written in parentheses inside the EXPECT macros; without them the
// preprocessor would split the list at its commas.
typedef std::vector<std::string> Names;

}  // namespace

TEST(Report, FieldsNestingAndValues) {
    Json json = ParsedReport(SampleReport());
    // Keys are compared as ordered lists, so a field that is added, renamed or moved fails here,
    // for the top level and for each object checked below.
    EXPECT_EQ(json.Keys(),
              (Names{"level", "version", "format", "counts", "textures", "prims", "startup_ms",
                     "frames", "frame_ms", "player", "views", "toggles"}));
    EXPECT_EQ(json["counts"].Keys(),
              (Names{"vertices", "edges", "lstedges", "planes", "texgens", "surfaces", "lstsurf",
                     "vis_bytes", "hulls", "boundnodes", "nodes", "leaves", "miptex"}));
    // Works because SampleReport numbers the counts in report order: vertices at index 0 is 1,
    // leaves at index 11 is 12.
    for (size_t k = 0; k < json["counts"].members.size(); k++)
        EXPECT_EQ(json["counts"].members[k].second.number, k + 1.0);
    EXPECT_EQ(json["textures"].Keys(),
              (Names{"texobj", "animated", "sky", "sequences", "fullbright"}));
    EXPECT_EQ(json["prims"].Keys(), (Names{"capacity", "used"}));
    EXPECT_EQ(json["startup_ms"].Keys(),
              (Names{"load", "textures", "tessellate", "texcoords", "lightmaps", "total"}));
    EXPECT_EQ(json["frame_ms"].Keys(), (Names{"min", "median", "max"}));
    EXPECT_EQ(json["player"].Keys(), (Names{"eye", "body", "yaw", "pitch", "onGround",
                                            "forwardSpeed", "verticalSpeed", "hull"}));
    EXPECT_EQ(json["toggles"].Keys(),
              (Names{"texturesOn", "drawSubModels", "lightmaps", "brightness"}));

    EXPECT_EQ(json["level"].text, "maps/e1m1.bsp");
    EXPECT_EQ(json["version"].number, bsp2Version);  // the first four bytes as a number
    EXPECT_EQ(json["format"].text, "bsp2");
    EXPECT_EQ(json["textures"]["sky"].number, 16);
    EXPECT_EQ(json["prims"]["capacity"].number, 4000000000.0);  // unsigned, not wrapped
    EXPECT_EQ(json["startup_ms"]["texcoords"].number, 0.125);
    EXPECT_EQ(json["frames"].number, 60);
    EXPECT_EQ(json["frame_ms"]["max"].number, 2.25);
    // Floats come back exactly.
    EXPECT_EQ(static_cast<float>(json["player"]["eye"].At(2).number), 24.1f);
    EXPECT_EQ(static_cast<float>(json["player"]["body"].At(1).number), -2.25f);
    EXPECT_EQ(json["player"]["yaw"].number, 105);
    EXPECT_EQ(json["player"]["verticalSpeed"].number, -4);
    EXPECT_EQ(json["player"]["hull"].number, 1);
    ASSERT_EQ(json["views"].items.size(), 2u);
    EXPECT_EQ(json["views"].At(0).Keys(), (Names{"leaf", "contents", "gathered", "drawn"}));
    EXPECT_EQ(json["views"].At(0)["drawn"].number, 93);
    EXPECT_EQ(json["views"].At(0)["contents"].text, "water");
    EXPECT_EQ(json["views"].At(1)["contents"].text, "none");
    EXPECT_EQ(json["textures"]["sequences"].number, 4);
    EXPECT_EQ(json["textures"]["fullbright"].number, 10);
    EXPECT_EQ(json["toggles"]["brightness"].number, 1.5625);
    EXPECT_EQ(json["views"].At(1)["leaf"].number, -1);
    // Toggles are written as the numbers 0 and 1, not as JSON true and false.
    EXPECT_EQ(json["toggles"]["texturesOn"].number, 0);
    EXPECT_EQ(json["toggles"]["drawSubModels"].number, 1);
    EXPECT_EQ(json["toggles"]["lightmaps"].number, 1);
}

TEST(Report, StaysValidJsonForOddValues) {
    ProbeReport r = SampleReport();
    // A quote, a backslash, a newline and a control character all need escaping in a JSON string;
    // the level has to come back byte for byte.
    r.level = "a \"quoted\"\\path\n\x01.bsp";
    // JSON has no notation for NaN or infinity, so these three fields have to turn into null for
    // the report to parse at all.
    r.player.eyePos.x = NAN;
    r.player.forwardSpeed = INFINITY;
    r.frameMs.max = -INFINITY;
    // The sample's two views are still filled in; the count alone decides how many are written.
    r.numViews = 0;
    Json json = ParsedReport(r);
    EXPECT_EQ(json["level"].text, r.level);
    EXPECT_EQ(json["player"]["eye"].At(0).kind, Json::NUL);
    EXPECT_EQ(json["player"]["forwardSpeed"].kind, Json::NUL);
    EXPECT_EQ(json["frame_ms"]["max"].kind, Json::NUL);
    // The kind is checked as well, because an empty item list alone would not show that the field
    // is there as an array.
    EXPECT_EQ(json["views"].kind, Json::ARRAY);
    EXPECT_TRUE(json["views"].items.empty());
}

TEST(EntityListing, EveryEntityWithItsPairsAsTheLumpHasThem) {
    const std::string lump =
        "{\"classname\" \"worldspawn\" \"message\" \"a \x1b[2J\\ \xe9\"}\n"
        "{\"classname\" \"light\" \"origin\" \"1.5 -2 3\" \"origin\" \"4 5 6\"}\n"
        "{\"a\" \"b\" \"c\" }";
    // The last entity of the lump has a key "c" with no value. Parsing still succeeds: the fault
    // text describes the damage and the entities read so far stay in the table.
    EntityTable table;
    char fault[128];
    ASSERT_EQ(ParseEntityLump(lump.data(), static_cast<uint32_t>(lump.size()), &table, fault,
                              sizeof fault),
              1);
    std::string text = FormatEntities("x.bsp", table, fault);
    // The table can go before the checks because the listing is a string of its own.
    FreeEntityTable(&table);
    // Control and high bytes come out as JSON escapes, never raw.
    EXPECT_NE(text.find("\"a \\u001b[2J\\\\ \\u00e9\""), std::string::npos) << text;
    Json json;
    std::string error;
    ASSERT_TRUE(ParseJson(text, &json, &error)) << error << "\n" << text;
    EXPECT_EQ(json.Keys(), (Names{"level", "damaged", "count", "entities"}));
    // Offsets count from 0. The first line takes 49 bytes and the second 59, so the third starts
    // at byte 108; its closing brace, found where the value of "c" should be, is byte 121.
    EXPECT_EQ(json["damaged"].text, "key without a value at byte 121");
    // The damaged entity counts too; its complete pair "a" "b" was read before the fault.
    EXPECT_EQ(json["count"].number, 3);
    ASSERT_EQ(json["entities"].items.size(), 3u);
    const Json& world = json["entities"].At(0);
    EXPECT_EQ(world.Keys(), (Names{"index", "classname", "origin", "keys"}));
    EXPECT_EQ(world["origin"].kind, Json::NUL);
    // Each entry of keys is a pair: the first index picks the pair, the second its value. The
    // parsed text has the original single bytes again, although the listing holds them as escapes.
    EXPECT_EQ(world["keys"].At(1).At(1).text, "a \x1b[2J\\ \xe9");
    const Json& light = json["entities"].At(1);
    EXPECT_EQ(light["index"].number, 1);
    EXPECT_EQ(light["classname"].text, "light");
    EXPECT_EQ(light["origin"].At(2).number, 6);  // the last origin given
    // Both origin pairs are listed in lump order, while the separate origin field holds just the
    // last one.
    ASSERT_EQ(light["keys"].items.size(), 3u);
    EXPECT_EQ(light["keys"].At(1).At(1).text, "1.5 -2 3");
    EXPECT_EQ(json["entities"].At(2)["classname"].kind, Json::NUL);
}

//------------------------------------------------------------------------------
// PNG writer
//------------------------------------------------------------------------------

TEST(PngWriter, RowsTopFirstAlphaDroppedSameBytes) {
    // 3 x 2 pixels as glReadPixels gives them: the bottom row first.
    const uint8_t bottomUp[] = {
        10,  20, 30, 0, 40, 50,  60, 128, 70, 80, 90,  255,  // bottom row
        200, 0,  0,  7, 0,  200, 0,  7,   0,  0,  200, 7,    // top row
    };
    // The same pixels go into two files, to show that nothing that varies between runs, such as a
    // time stamp, gets into the picture.
    std::string paths[2] = {TempPath("small-1.png"), TempPath("small-2.png")};
    for (const std::string& path : paths) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string reason;
        EXPECT_EQ(WritePng(file, 3, 2, bottomUp, &reason), 1) << reason;
        // The caller opens the file and closes it; WritePng only writes to it. The bytes have to
        // be on disk before the files are read back.
        fclose(file);
    }
    EXPECT_EQ(ReadFileBytes(paths[0]), ReadFileBytes(paths[1]));

    PngImage image;
    ASSERT_TRUE(ReadPng(paths[0], &image));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // The top row comes first now and the fourth byte of each pixel is gone. Colours are not
    // scaled by alpha: 10, 20, 30 had alpha 0 and comes through unchanged.
    const std::vector<uint8_t> topDown = {200, 0,  0,  0,  200, 0,  0,  0,  200,
                                          10,  20, 30, 40, 50,  60, 70, 80, 90};
    EXPECT_EQ(image.rgb, topDown);
}

TEST(PngWriter, NumberedFilesTakeTheFirstUnusedNumber) {
    std::string folder = TempPath("numbered");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // These are not real pictures; the names alone make the numbers 1 and 3 taken, with a gap at
    // 2.
    WriteFileBytes(folder + "/vell-0001.png", {1, 2, 3});
    WriteFileBytes(folder + "/vell-0003.png", {4, 5, 6});
    const uint8_t pixel[4] = {9, 8, 7, 255};
    std::vector<std::string> names;
    // The first call fills the gap at 2. The second finds 1, 2 and 3 taken and goes on to 4.
    for (int k = 0; k < 2; k++) {
        std::string name, reason;
        ASSERT_EQ(WriteNumberedPng(folder, "vell-", 1, 1, pixel, &name, &reason), 1) << reason;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vell-0002.png", "vell-0004.png"}));
    // The file that was passed over keeps its bytes, so existing pictures are not overwritten.
    EXPECT_EQ(ReadFileBytes(folder + "/vell-0003.png"), (std::vector<uint8_t>{4, 5, 6}));
    PngImage image;
    ASSERT_TRUE(ReadPng(folder + "/vell-0004.png", &image));
    EXPECT_EQ(image.rgb, (std::vector<uint8_t>{9, 8, 7}));

    std::string name, reason;
    // With the folder missing, creating the file fails for a reason other than a taken name. That
    // has to end the search at the first number instead of trying the next ones.
    EXPECT_EQ(WriteNumberedPng(folder + "/absent", "vell-", 1, 1, pixel, &name, &reason), 0);
    EXPECT_NE(reason.find("cannot create vell-0001.png"), std::string::npos) << reason;
}

TEST(PngWriter, ReportsFailure) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    std::string reason;
    // On Linux this device opens normally, but writes to it fail as if the disk were full.
    FILE* full = fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "/dev/full absent";
    // A full device fails the write: libpng's own error or the final flush.
    std::vector<uint8_t> picture(640 * 480 * 4, 9);
    // The 1,228,800 equal bytes compress to very little, which may all fit in the stdio buffer.
    // The error may then appear only when the buffer is flushed, so success must not be reported
    // before that.
    EXPECT_EQ(WritePng(full, 640, 480, picture.data(), &reason), 0);
    EXPECT_FALSE(reason.empty());
    fclose(full);
    // The reason still holds the text of the failure above, so the exact comparison also shows
    // that a new failure replaces the old message.
    EXPECT_EQ(WritePng(stdout, 0, 1, pixel, &reason), 0);
    EXPECT_EQ(reason, "empty image");
}
