// The frame clock, the keyboard controls, and the viewer's startup as a user
// runs it.
#include "app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/test_seams.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// A scripted clock and scripted keys
//------------------------------------------------------------------------------

int32_t scriptedClock = 0;
int32_t ReadScriptedClock() {
    return scriptedClock;
}

bool keysHeld[KEY_COUNT];
int ReadScriptedKey(Key key) {
    return keysHeld[key];
}

// The timing state as startup leaves it right before the first frame.
void StartClock() {
    TestSeams seams = InstalledSeams();
    seams.clockSource = ReadScriptedClock;
    InstallSeams(seams);
    scriptedClock = 1000;
    ResetFrameClock();
}

std::string Frame(int32_t ms) {
    scriptedClock += ms;
    return CaptureOutput([] { AdvanceFrameClock(); });
}

}  // namespace

//------------------------------------------------------------------------------
// Frame clock
//------------------------------------------------------------------------------

TEST(FrameClock, StepsCarryTheRemainder) {
    StartClock();
    Frame(40);
    EXPECT_EQ(frameSteps, 2u);
    EXPECT_EQ(clockTotalMs - stepClockMs, 8.0);
    Frame(7);  // 8 + 7 = 15 ms: no step yet
    EXPECT_EQ(frameSteps, 0u);
    Frame(1);  // 16 ms
    EXPECT_EQ(frameSteps, 1u);
    EXPECT_EQ(totalSteps, 3u);
    EXPECT_EQ(stepClockMs, 48.0);
    EXPECT_EQ(clockTotalMs, 48.0);
}

TEST(FrameClock, FrameRateWindow) {
    StartClock();
    EXPECT_EQ(Frame(10), "");  // first frame: window 2, one frame counted
    EXPECT_EQ(fpsWindow, 2);
    EXPECT_EQ(fpsFrames, 1);
    EXPECT_EQ(Frame(10), "fps: 100.00 \n");  // two frames over the first 20 ms
    EXPECT_EQ(fpsLastMs, 20.0);
    EXPECT_EQ(fpsFrames, 0);
    Frame(10);
    EXPECT_EQ(fpsWindow, 26);  // (2 + 100 / 2) / 2

    // The window halves its distance to half the rate each frame, truncated:
    // (26 + 50) / 2 = 38, then 44, 47, and (47 + 50) / 2 = 48.5 gives 48.
    for (int32_t expected : {38, 44, 47, 48, 49, 49}) {
        Frame(10);
        EXPECT_EQ(fpsWindow, expected);
    }

    // 49 frames of 10 ms since the last measurement at 20 ms.
    std::string printed;
    while (fpsFrames != 0)
        printed = Frame(10);
    EXPECT_EQ(printed, "fps: 100.00 \n");
    // 49 frames of 2 s: half a frame a second.
    for (int k = 0; k < 49; k++)
        printed = Frame(2000);
    EXPECT_EQ(printed, "fps:   0.50 \n");
    // The window now shrinks faster than frames are counted: 24, 12, 6, then
    // 3 while 4 frames have been counted. The window, not the counter, is the
    // number of frames in the rate: 3 over 400 ms.
    for (int32_t expected : {24, 12, 6}) {
        EXPECT_EQ(Frame(100), "");
        EXPECT_EQ(fpsWindow, expected);
    }
    EXPECT_EQ(Frame(100), "fps:   7.50 \n");
    EXPECT_EQ(fpsWindow, 3);

    StartClock();
    Frame(0);
    EXPECT_EQ(Frame(0), "fps:    inf \n");  // no time between two measurements
    EXPECT_TRUE(std::isinf(fps));
    Frame(0);
    EXPECT_EQ(fpsWindow, 2);
}

TEST(FrameClock, CatchUpAfterAStallIsCappedWhileTheClocksKeepTheTime) {
    StartClock();
    Frame(16 * 1000 + 5);  // a stall of 16 seconds
    EXPECT_EQ(frameSteps, maxMotionSteps);
    EXPECT_EQ(totalSteps, 1000u);
    EXPECT_EQ(stepClockMs, 16000.0);
    EXPECT_EQ(clockTotalMs, 16005.0);
    Frame(11);  // the remainder carries over; the dropped steps do not
    EXPECT_EQ(frameSteps, 1u);
    EXPECT_EQ(totalSteps, 1001u);
}

TEST(FrameClock, ClockWrapsAsThirtyTwoBits) {
    StartClock();
    scriptedClock = INT32_MAX - 5;
    ElapsedMs();
    scriptedClock = INT32_MIN + 10;
    EXPECT_EQ(ElapsedMs(), 16.0);
}

//------------------------------------------------------------------------------
// Keyboard controls
//------------------------------------------------------------------------------

namespace {

void ResetKeys(uint32_t steps) {
    TestSeams seams = InstalledSeams();
    seams.keySource = ReadScriptedKey;
    InstallSeams(seams);
    for (bool& held : keysHeld)
        held = false;
    ProcessKeys();  // clears the latches
    PlacePlayerAtStart(player);
    SetFrameSteps(steps);
}

// A poll and the commands of the frame's start, as AdvanceFrame runs them.
void PollAndApply() {
    ProcessKeys();
    ApplyFrameCommands(frameCommands);
}

void Poll(std::initializer_list<Key> keys) {
    for (Key key : keys)
        keysHeld[key] = true;
    PollAndApply();
    for (Key key : keys)
        keysHeld[key] = false;
}

}  // namespace

TEST(Keyboard, TogglesFlipOncePerPress) {
    ResetKeys(1);
    ResetRenderState();
    for (int frame = 0; frame < 5; frame++) {
        keysHeld[KEY_T] = keysHeld[KEY_H] = true;
        PollAndApply();
        // The press is a command of its first frame only.
        EXPECT_EQ(frameCommands.toggleTextures, frame == 0) << frame;
    }
    EXPECT_EQ(texturesOn, 0);
    EXPECT_EQ(drawSubModels, 1);
    keysHeld[KEY_T] = keysHeld[KEY_H] = false;
    PollAndApply();
    Poll({KEY_T});
    EXPECT_EQ(texturesOn, 1);
    EXPECT_EQ(drawSubModels, 1);
}

TEST(Keyboard, TurningWrapsAndScalesWithSteps) {
    struct Case {
        float yaw;
        Key key;
        bool shift;
        uint32_t steps;
        float expected;
    } cases[] = {
        {179.0f, KEY_LEFT, false, 1, -179.5f},  // 180.5 wraps
        {-179.0f, KEY_RIGHT, false, 1, 179.5f},
        {0.0f, KEY_LEFT, false, 0, 0.0f},  // no steps, no turn
        {10.0f, KEY_LEFT, true, 2, 16.0f},
        {10.0f, KEY_RIGHT, false, 4, 4.0f},
    };
    for (const Case& c : cases) {
        ResetKeys(c.steps);
        player.yaw = c.yaw;
        if (c.shift) {
            Poll({c.key, KEY_SHIFT});
            RunFrameSteps();
        } else {
            Poll({c.key});
            RunFrameSteps();
        }
        EXPECT_FLOAT_EQ(player.yaw, c.expected) << c.yaw << " steps " << c.steps;
    }
    ResetKeys(3);
    Poll({KEY_LEFT, KEY_RIGHT});
    RunFrameSteps();
    EXPECT_EQ(player.yaw, 90.0f);
}

TEST(Keyboard, PitchLimitsAreTestedBeforeTheChange) {
    ResetKeys(1);
    player.pitch = 88.5f;
    Poll({KEY_PAGE_UP});
    RunFrameSteps();
    EXPECT_EQ(player.pitch, 90.0f);
    Poll({KEY_PAGE_UP});
    RunFrameSteps();
    EXPECT_EQ(player.pitch, 90.0f);
    player.pitch = 89.0f;
    Poll({KEY_PAGE_UP});
    RunFrameSteps();
    EXPECT_EQ(player.pitch, 89.0f);
    player.pitch = -89.0f;
    Poll({KEY_PAGE_DOWN});
    RunFrameSteps();
    EXPECT_EQ(player.pitch, -89.0f);
    player.pitch = 0.0f;
    SetFrameSteps(0);
    Poll({KEY_PAGE_DOWN});
    RunFrameSteps();
    EXPECT_EQ(player.pitch, 0.0f);
}

// No level is loaded: the Player moves without collision, gravity or
// friction, so the speed keys' changes add up as they are applied. Before, Up
// added its 1.5 once per poll, also in a frame of no steps; now once per step.
// The body is in the air, where the keys take a speed no further than 4.5.
TEST(Keyboard, SpeedAndJumpApplyPerStepNotOncePerPoll) {
    ResetKeys(2);
    keysHeld[KEY_UP] = true;
    ProcessKeys();
    EXPECT_EQ(player.forwardSpeed, 0.0f);  // the poll alone changes nothing
    RunFrameSteps();
    EXPECT_EQ(player.forwardSpeed, 3.0f);

    // Polled in frames of no steps, Up counts once, at the next step.
    SetFrameSteps(0);
    for (int frame = 0; frame < 3; frame++) {
        ProcessKeys();
        RunFrameSteps();
    }
    EXPECT_EQ(player.forwardSpeed, 3.0f);
    keysHeld[KEY_UP] = false;
    SetFrameSteps(1);
    ProcessKeys();
    RunFrameSteps();
    EXPECT_EQ(player.forwardSpeed, 4.5f);
    ProcessKeys();
    RunFrameSteps();
    EXPECT_EQ(player.forwardSpeed, 4.5f);  // the tap counted once

    // Up held longer in the air gains nothing past 4.5.
    SetFrameSteps(3);
    Poll({KEY_UP, KEY_SHIFT});
    RunFrameSteps();
    EXPECT_EQ(player.forwardSpeed, 4.5f);
    Poll({KEY_DOWN});
    RunFrameSteps();
    EXPECT_EQ(player.forwardSpeed, 0.0f);

    SetFrameSteps(0);
    Poll({KEY_END});
    RunFrameSteps();
    EXPECT_EQ(player.verticalSpeed, 0.0f);
    SetFrameSteps(1);
    ProcessKeys();
    RunFrameSteps();
    EXPECT_EQ(player.verticalSpeed, 20.0f);  // no ground needed
}

TEST(Keyboard, FacingFollowsTurningAlsoInAFrameOfNoSteps) {
    ResetKeys(0);
    player.yaw = 0;
    player.pitch = 0;
    RunFrameSteps();
    EXPECT_FLOAT_EQ(player.facing.x, 1.0f);
    player.yaw = 90;  // as the mouse would turn it between polls
    player.pitch = 30;
    RunFrameSteps();
    EXPECT_NEAR(player.facing.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(player.facing.y, 1.0f);
    EXPECT_FLOAT_EQ(player.facing.z, 0.5f);
}

// The process ending with status 0 is checked end to end (the viewer under
// real key events, the probe's key script).
TEST(Keyboard, EscapeQuitsTheFrameBeforeAnythingActsOrMoves) {
    ResetKeys(1);
    StartClock();
    ResetRenderState();
    player.yaw = 10;
    player.forwardSpeed = 3;
    const Player before = player;
    for (Key key : {KEY_ESCAPE, KEY_LEFT, KEY_UP, KEY_T, KEY_F, KEY_P})
        keysHeld[key] = true;
    scriptedClock += 32;
    CaptureOutput([] { AdvanceFrame(); });
    for (bool& held : keysHeld)
        held = false;
    EXPECT_TRUE(frameCommands.quit);
    EXPECT_EQ(memcmp(&player, &before, sizeof player), 0);  // no turn, no step
    EXPECT_EQ(texturesOn, 1);
    EXPECT_EQ(freeFlight, 0);
    Poll({KEY_UP});
    EXPECT_FALSE(frameCommands.quit);  // only Escape quits
}

// Minus and Equal step the factor once per press, both at once cancel, and
// the steps stop at the bounds.
TEST(Keyboard, MinusAndEqualStepTheBrightnessOncePerPressWithinItsBounds) {
    ResetKeys(1);
    SetLightBrightness(1.0f);
    struct Case {
        std::vector<Key> keys;
        int32_t step;
        float brightness;
    };
    const Case cases[] = {
        {{KEY_EQUAL}, 1, 1.25f},
        {{KEY_EQUAL, KEY_MINUS}, 0, 1.25f},
        {{KEY_MINUS}, -1, 1.0f},
        {{KEY_MINUS}, -1, 0.8f},
        {{KEY_MINUS}, -1, 0.64f},
        {{KEY_MINUS}, -1, 0.512f},
        {{KEY_MINUS}, -1, 0.5f},
        {{KEY_MINUS}, -1, 0.5f},
        {{KEY_EQUAL}, 1, 0.625f},
    };
    for (const Case& c : cases) {
        for (Key key : c.keys)
            keysHeld[key] = true;
        PollAndApply();
        EXPECT_EQ(frameCommands.brightnessStep, c.step);
        EXPECT_FLOAT_EQ(lightBrightness, c.brightness);
        // Held on, the key does nothing more; released, it may act again.
        PollAndApply();
        EXPECT_EQ(frameCommands.brightnessStep, 0);
        for (Key key : c.keys)
            keysHeld[key] = false;
        PollAndApply();
    }
    for (int k = 0; k < 12; k++) {
        Poll({KEY_EQUAL});
        PollAndApply();
    }
    EXPECT_EQ(lightBrightness, 4.0f);
    Poll({KEY_MINUS});
    EXPECT_FLOAT_EQ(lightBrightness, 3.2f);
    SetLightBrightness(1.0f);
}

//------------------------------------------------------------------------------
// Command line
//------------------------------------------------------------------------------

namespace {

// Parses `vell ARGS...`; glutArgs gets what is left for glutInit, program first.
int ParseArgs(std::vector<std::string> args, ViewerOptions* options,
              std::vector<std::string>* glutArgs, std::string* reason) {
    static std::vector<std::vector<std::string>> kept;  // argv must outlive the options
    args.insert(args.begin(), "vell");
    kept.push_back(args);
    std::vector<char*> argv;
    for (std::string& arg : kept.back())
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> glut;
    int parsed =
        ParseViewerOptions(static_cast<int>(args.size()), argv.data(), options, &glut, reason);
    glutArgs->clear();
    for (char* arg : glut) {
        if (arg != nullptr)
            glutArgs->push_back(arg);
    }
    if (parsed) {
        EXPECT_EQ(glut.back(), nullptr);  // glutInit's vector ends in null
    }
    return parsed;
}

}  // namespace

TEST(ViewerOptions, DefaultsEveryOptionAndGlutPassThrough) {
    ViewerOptions options;
    std::vector<std::string> glut;
    std::string reason;
    ASSERT_EQ(ParseArgs({}, &options, &glut, &reason), 1) << reason;
    EXPECT_EQ(options.level, nullptr);
    EXPECT_EQ(options.palette, nullptr);
    EXPECT_FALSE(options.help || options.version || options.spawn || options.hasEye ||
                 options.hasYaw || options.hasPitch || options.fly);
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 480);
    EXPECT_EQ(options.hull, 2);
    EXPECT_EQ(glut, std::vector<std::string>{"vell"});

    // GLUT's options and their values go to glutInit, wherever they stand; the
    // first bare argument is the level, a second one names a level inside it
    // and a third one is ignored.
    ASSERT_EQ(ParseArgs({"-display",   ":7",        "maps/e1m1.bsp", "--palette", "p.lmp",
                         "--eye",      "-1.5",      "2e2",           "-0",        "--yaw",
                         "-360",       "--pitch",   "89.5",          "--fly",     "--size",
                         "960x720",    "-geometry", "300x200+5+5",   "-sync",     "e1m2",
                         "ignored.bsp"},
                        &options, &glut, &reason),
              1)
        << reason;
    EXPECT_STREQ(options.level, "maps/e1m1.bsp");
    EXPECT_STREQ(options.levelName, "e1m2");
    EXPECT_STREQ(options.palette, "p.lmp");
    EXPECT_TRUE(options.hasEye);
    EXPECT_EQ(options.eye.x, -1.5f);
    EXPECT_EQ(options.eye.y, 200.0f);
    EXPECT_EQ(options.eye.z, 0.0f);
    EXPECT_EQ(options.yaw, -360.0f);
    EXPECT_EQ(options.pitch, 89.5f);
    EXPECT_TRUE(options.fly);
    EXPECT_EQ(options.width, 960);
    EXPECT_EQ(options.height, 720);
    EXPECT_EQ(glut, (std::vector<std::string>{"vell", "-display", ":7", "-geometry", "300x200+5+5",
                                              "-sync"}));

    ASSERT_EQ(ParseArgs({"--help"}, &options, &glut, &reason), 1);
    EXPECT_TRUE(options.help);
    ASSERT_EQ(ParseArgs({"--spawn", "x.bsp"}, &options, &glut, &reason), 1);
    EXPECT_TRUE(options.spawn);
    EXPECT_FALSE(options.lightMaps);
    ASSERT_EQ(ParseArgs({"--lightmaps", "on"}, &options, &glut, &reason), 1);
    EXPECT_TRUE(options.lightMaps);
    ASSERT_EQ(ParseArgs({"--lightmaps", "off"}, &options, &glut, &reason), 1);
    EXPECT_FALSE(options.lightMaps);
    ASSERT_EQ(ParseArgs({"--hull", "1"}, &options, &glut, &reason), 1);
    EXPECT_EQ(options.hull, 1);
    EXPECT_EQ(options.brightness, 1.0f);
    for (float factor : {0.5f, 2.5f, 4.0f}) {
        std::string text = std::to_string(factor);
        ASSERT_EQ(ParseArgs({"--brightness", text}, &options, &glut, &reason), 1) << reason;
        EXPECT_EQ(options.brightness, factor);
    }
    EXPECT_FALSE(options.quiet || options.watch);
    ASSERT_EQ(ParseArgs({"--quiet", "--watch"}, &options, &glut, &reason), 1);
    EXPECT_TRUE(options.quiet && options.watch);
}

TEST(ViewerOptions, BadArgumentsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--fast"}, "unknown option '--fast'"},
        {{"a.bsp", "-f"}, "unknown option '-f'"},
        {{"a.bsp", "-display"}, "-display needs a value"},
        {{"--palette"}, "--palette needs a value"},
        {{"--palette", "--fly"}, "--palette needs a value"},
        {{"--eye", "1", "2"}, "--eye needs 3 values"},
        {{"--eye", "1", "inf", "3"}, "--eye: 'inf' is not a number"},
        {{"--yaw", "400"}, "--yaw: '400' is not a number from -360 to 360"},
        {{"--pitch", "up"}, "--pitch: 'up' is not a number from -90 to 90"},
        {{"--size", "640"}, "--size: '640' is not WIDTHxHEIGHT"},
        {{"--size", "640x"}, "--size: '640x' is not WIDTHxHEIGHT, each from 160 to 8192"},
        {{"--size", "100x480"}, "each from 160 to 8192"},
        {{"--size", "640x99999"}, "each from 160 to 8192"},
        {{"--size", "x480"}, "each from 160 to 8192"},
        {{"--size", "640x480x2"}, "each from 160 to 8192"},
        {{"--fly", "--fly"}, "--fly given twice"},
        {{"--lightmaps", "yes"}, "--lightmaps: 'yes' is neither on nor off"},
        {{"--lightmaps"}, "--lightmaps needs a value"},
        {{"--hull", "0"}, "--hull: '0' is not a whole number from 1 to 2"},
        {{"--hull", "3"}, "--hull: '3' is not a whole number from 1 to 2"},
        {{"--hull", "large"}, "--hull: 'large' is not a whole number from 1 to 2"},
        {{"--spawn", "--eye", "1", "2", "3"}, "--spawn and --eye exclude each other"},
        {{"--brightness", "0.49"}, "--brightness: '0.49' is not a number from 0.5 to 4"},
        {{"--brightness", "4.01"}, "--brightness: '4.01' is not a number from 0.5 to 4"},
        {{"--brightness", "-2"}, "--brightness: '-2' is not a number from 0.5 to 4"},
        {{"--brightness", "nan"}, "--brightness: 'nan' is not a number from 0.5 to 4"},
        {{"--brightness", "2x"}, "--brightness: '2x' is not a number from 0.5 to 4"},
        {{"--brightness"}, "--brightness needs a value"},
    };
    for (const Case& c : cases) {
        ViewerOptions options;
        std::vector<std::string> glut;
        std::string reason;
        EXPECT_EQ(ParseArgs(c.args, &options, &glut, &reason), 0) << c.reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << "got '" << reason << "', want '" << c.reason << "'";
    }
}

TEST(ViewerOptions, UsageNamesEveryOptionKeyAndTheMouse) {
    std::string usage = ViewerUsage();
    for (const char* word : {"--help", "--version", "--palette FILE", "--spawn", "--eye X Y Z",
                             "--yaw DEG", "--pitch DEG", "--fly", "--size WxH", "--hull 1|2",
                             "--lightmaps on|off", "--brightness F", "Escape", "F12", " L ",
                             "- and =", "animated textures", "water, slime or lava", "mouse",
                             "--quiet", "--watch", "NAME", "] and [",
                             "wheel"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

//------------------------------------------------------------------------------
// The viewer as a user starts it
//------------------------------------------------------------------------------

namespace {

struct ViewerRun {
    int status;  // exit code, 128 + signal, or childTimedOut while it was still running
    std::string output;
};

// Runs the vell binary in dir; kills it after `seconds` if it still runs, or
// half a second after it has printed `enough`.
ViewerRun RunViewer(const std::string& dir, const std::vector<std::string>& args, double seconds,
                    const std::string& enough = "") {
    std::string outputPath = TempPath("viewer-output.txt");
    unlink(outputPath.c_str());  // no earlier run's output may count as this one's
    // stdbuf preloads its library ahead of a sanitizer runtime.
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        setenv("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str(), 1);
    }
    // Line-buffered, so each frame-rate line reaches the file as printed.
    std::vector<std::string> argv = {"stdbuf", "-oL", VELL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t child = StartProgram(argv, dir, "", outputPath);
    // Half a second after `enough` first appears, the run has said it.
    std::chrono::steady_clock::time_point seenAt{};
    auto said = [&] {
        if (enough.empty())
            return false;
        if (seenAt == std::chrono::steady_clock::time_point{}) {
            std::vector<uint8_t> sofar = ReadFileBytes(outputPath);
            if (std::string(sofar.begin(), sofar.end()).find(enough) == std::string::npos)
                return false;
            seenAt = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - seenAt >= std::chrono::milliseconds(500);
    };
    ViewerRun run;
    run.status = WaitWithDeadline(child, seconds, said);
    std::vector<uint8_t> bytes = ReadFileBytes(outputPath);
    run.output.assign(bytes.begin(), bytes.end());
    return run;
}

const std::string banner = "Vell 0.5\nby Kelo Vantry\n";

// A folder holding the shared palette, as the viewer's working directory.
std::string FolderWithPalette(const std::string& name, const std::vector<uint8_t>& paletteBytes) {
    std::string dir = TempPath(name);
    mkdir(dir.c_str(), 0700);
    if (!paletteBytes.empty())
        WriteFileBytes(dir + "/palette.lmp", paletteBytes);
    return dir;
}

}  // namespace

TEST(Viewer, RealLevelsStartAndKeepRunning) {
    REQUIRE_GL_WINDOW();
    REQUIRE_SHARED_LEVEL(paletteFile, "palette.lmp");
    std::string dir = FolderWithPalette("viewer-real", ReadFileBytes(paletteFile));
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        ViewerRun run = RunViewer(dir, {SharedLevel(name)}, 240, "fps: ");
        EXPECT_EQ(run.status, childTimedOut) << run.output.substr(0, 2000);
        std::string start = banner + std::string(16, '.');
        if (verbose)
            continue;
        ASSERT_EQ(run.output.substr(0, start.size()), start) << run.output.substr(0, 2000);
        std::string rest = run.output.substr(start.size());
        // A level whose fixed spot lies outside it starts at its first start,
        // with one line.
        const std::string moved =
            "\nThe fixed spot lies outside the level or in solid: starting at its first start\n";
        if (rest.rfind(moved, 0) == 0)
            rest = rest.substr(moved.size());
        ASSERT_FALSE(rest.empty()) << "no frame-rate line, status " << run.status;
        ASSERT_NE(rest.find('\n'), std::string::npos) << "no whole frame-rate line";
        // The kill may cut the last line short; every whole line is a frame rate.
        for (size_t at = 0, end; (end = rest.find('\n', at)) != std::string::npos;) {
            std::string line = rest.substr(at, end - at + 1);
            at = end + 1;
            // A level with no floor under the Player (an item box) ends the
            // fall in free flight, with one line.
            if (line == "Fell out of the level without reaching a floor: free flight\n")
                continue;
            ASSERT_EQ(line.rfind("fps: ", 0), 0u) << line;
            ASSERT_EQ(line.substr(line.size() - 2), " \n");
        }
    }
}

TEST(Viewer, StartupFailuresEndWithTheirExitCodes) {
    REQUIRE_GL_WINDOW();
    std::vector<uint8_t> paletteBytes(768, 40);
    std::string dir = FolderWithPalette("viewer-failures", paletteBytes);
    std::string missingLevel = dir + "/missing.bsp";

    ViewerRun missing = RunViewer(dir, {missingLevel}, 20);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.output, banner + ".\nCannot open file " + missingLevel + "\n");

    std::string shortPalette = FolderWithPalette("viewer-short-palette", std::vector<uint8_t>(100));
    ViewerRun badPalette = RunViewer(shortPalette, {missingLevel}, 20);
    EXPECT_EQ(badPalette.status, 1);
    EXPECT_EQ(badPalette.output, banner + "Bad palette file palette.lmp: 100 bytes, need 768\n");

    WriteFileBytes(dir + "/start.bsp", std::vector<uint8_t>(10, 0));
    ViewerRun defaultLevel = RunViewer(dir, {}, 20);  // no argument: start.bsp
    EXPECT_EQ(defaultLevel.status, 1);
    EXPECT_NE(defaultLevel.output.find("Bad level file start.bsp: 10 bytes"), std::string::npos)
        << defaultLevel.output;

    // A BSP2 level whose version word names no layout is read as version 29,
    // which its wide records do not fit.
    std::string wide = SharedLevel("lq1m1.bsp");
    if (!wide.empty()) {
        std::vector<uint8_t> image = ReadFileBytes(wide);
        const int32_t unknown = 30;
        memcpy(image.data(), &unknown, sizeof unknown);
        std::string later = dir + "/unknown-version.bsp";
        WriteFileBytes(later, image);
        ViewerRun run = RunViewer(dir, {later, "ignored-second-argument"}, 20);
        EXPECT_EQ(run.status, 1);
        // One line names the version and the first fault read that way.
        EXPECT_EQ(run.output.find("version mismatch"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Quake"), std::string::npos);
        size_t bad = run.output.find("Bad level file " + later +
                                     ": version 30 of no known layout, read as 29: ");
        ASSERT_NE(bad, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n', bad), run.output.size() - 1);  // the last line
    }
}

TEST(Viewer, HelpVersionAndBadArgumentsOpenNoDisplay) {
    // A display that does not exist: opening it would end the run with GLUT's
    // own complaint and status 1.
    const char* display = getenv("DISPLAY");
    std::string kept = display != nullptr ? display : "";
    setenv("DISPLAY", ":2147483", 1);
    std::string dir = FolderWithPalette("viewer-arguments", {});
    ViewerRun help = RunViewer(dir, {"--help"}, 20);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, ViewerUsage());
    ViewerRun version = RunViewer(dir, {"some.bsp", "--version"}, 20);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Vell 0.5\n");
    ViewerRun unknown = RunViewer(dir, {"some.bsp", "--fast"}, 20);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output, "vell: unknown option '--fast' (vell --help lists the options)\n");
    ViewerRun malformed = RunViewer(dir, {"--size", "big"}, 20);
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.output.find("vell: --size: 'big' is not WIDTHxHEIGHT"), 0u);
    EXPECT_EQ(std::count(malformed.output.begin(), malformed.output.end(), '\n'), 1);
    if (display != nullptr)
        setenv("DISPLAY", kept.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

TEST(Viewer, PaletteFromTheWorkingFolderThenTheLevelsFolder) {
    REQUIRE_GL_WINDOW();
    // Short palettes fail after they were chosen, which shows which one was.
    std::string work = FolderWithPalette("palette-work", std::vector<uint8_t>(100));
    std::string levels = FolderWithPalette("palette-levels", std::vector<uint8_t>(200));
    std::string level = levels + "/missing.bsp";
    ViewerRun both = RunViewer(work, {level}, 20);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.output, banner + "Bad palette file palette.lmp: 100 bytes, need 768\n");

    std::string empty = FolderWithPalette("palette-none", {});
    ViewerRun levelFolder = RunViewer(empty, {level}, 20);
    EXPECT_EQ(levelFolder.status, 1);
    EXPECT_EQ(levelFolder.output,
              banner + "Bad palette file " + levels + "/palette.lmp: 200 bytes, need 768\n");

    std::string option = FolderWithPalette("palette-option", std::vector<uint8_t>(300));
    ViewerRun given = RunViewer(work, {level, "--palette", option + "/palette.lmp"}, 20);
    EXPECT_EQ(given.output,
              banner + "Bad palette file " + option + "/palette.lmp: 300 bytes, need 768\n");

    std::string elsewhere = empty + "/missing.bsp";
    ViewerRun neither = RunViewer(empty, {elsewhere}, 20);
    EXPECT_EQ(neither.status, 2);
    EXPECT_EQ(neither.output, banner + "Cannot open file palette.lmp\nCannot open file " + empty +
                                  "/palette.lmp\n");
    ViewerRun bare = RunViewer(empty, {"missing.bsp"}, 20);  // one place only
    EXPECT_EQ(bare.output, banner + "Cannot open file palette.lmp\n");
    // A FIFO named palette.lmp is passed over, not waited on.
    std::string fifoFolder = FolderWithPalette("palette-fifo", {});
    ASSERT_EQ(mkfifo((fifoFolder + "/palette.lmp").c_str(), 0600), 0);
    ViewerRun fifoThenLevels = RunViewer(fifoFolder, {level}, 20);
    EXPECT_EQ(fifoThenLevels.output,
              banner + "Bad palette file " + levels + "/palette.lmp: 200 bytes, need 768\n");
    ViewerRun fifoOnly = RunViewer(fifoFolder, {"missing.bsp"}, 20);
    EXPECT_EQ(fifoOnly.status, 2);
    EXPECT_EQ(fifoOnly.output, banner + "Cannot open file palette.lmp: not a regular file\n");
    ViewerRun missingOption = RunViewer(work, {level, "--palette", "nowhere.lmp"}, 20);
    EXPECT_EQ(missingOption.status, 2);
    EXPECT_EQ(missingOption.output, banner + "Cannot open file nowhere.lmp\n");
}

TEST(Viewer, FrameRateLinesReachAFileAsTheyHappenUnlessQuiet) {
    REQUIRE_GL_WINDOW();
    std::string dir = TempPath("viewer-rates");
    mkdir(dir.c_str(), 0700);
    std::string error;
    ASSERT_TRUE(WriteLevelFile(dir + "/start.bsp", DemoLevelPlan(), &error) &&
                WritePaletteFile(dir + "/palette.lmp", &error))
        << error;
    // No stdbuf: the viewer itself flushes each frame-rate line, so a file or
    // a pipe reads them while it runs.
    for (bool quiet : {false, true}) {
        std::string outputPath = TempPath(quiet ? "rates-quiet.txt" : "rates.txt");
        std::vector<std::string> args = {VELL_BINARY};
        if (quiet)
            args.push_back("--quiet");
        pid_t child = StartProgram(args, dir, "", outputPath);
        std::string output;
        auto twoLines = [&] {
            std::vector<uint8_t> bytes = ReadFileBytes(outputPath);
            output.assign(bytes.begin(), bytes.end());
            size_t first = output.find("fps: ");
            return first != std::string::npos &&
                   output.find("fps: ", first + 1) != std::string::npos;
        };
        int status = WaitWithDeadline(child, quiet ? 5 : 60, twoLines);
        EXPECT_EQ(status, childTimedOut) << output;  // stopped while it ran
        std::vector<uint8_t> bytes = ReadFileBytes(outputPath);
        output.assign(bytes.begin(), bytes.end());
        if (verbose)
            continue;
        std::string head = banner + std::string(16, '.');
        EXPECT_EQ(output.substr(0, head.size()), head) << output;
        if (quiet) {
            EXPECT_EQ(output, head) << output;
        } else {
            // No line end between the last dot and the first frame-rate line,
            // and whole lines after it.
            EXPECT_EQ(output.compare(head.size(), 5, "fps: "), 0) << output;
            EXPECT_EQ(output.back(), '\n') << output;
        }
    }
}

TEST(Viewer, SpawnOnALevelWithoutAStartSaysSoAndStartsAtTheFixedSpot) {
    REQUIRE_GL_WINDOW();
    REQUIRE_SHARED_LEVEL(level, "b_batt0.bsp");
    REQUIRE_SHARED_LEVEL(paletteFile, "palette.lmp");
    std::string dir = FolderWithPalette("viewer-spawn", ReadFileBytes(paletteFile));
    ViewerRun run = RunViewer(dir, {level, "--spawn"}, 240, "fps: ");
    EXPECT_EQ(run.status, childTimedOut) << run.output;  // still running when stopped
    if (verbose)
        return;
    std::string said = banner + std::string(16, '.') + "\nLevel " + level +
                       " has no info_player_start: starting at the fixed spot\n";
    EXPECT_EQ(run.output.substr(0, said.size()), said) << run.output.substr(0, 2000);
}
