// The frame clock, the keyboard controls, and the viewer's startup as a user
// runs it.
#include "app/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"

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
    SetClockSource(ReadScriptedClock);
    scriptedClock = 1000;
    lastClock = fpsWindow = fpsFrames = 0;
    fps = fpsLastMs = 0;
    totalSteps = frameSteps = 0;
    ElapsedMs();
    stepClockMs = clockTotalMs = 0;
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

    StartClock();
    Frame(0);
    EXPECT_EQ(Frame(0), "fps:    inf \n");  // no time between two measurements
    EXPECT_TRUE(std::isinf(fps));
    Frame(0);
    EXPECT_EQ(fpsWindow, 2);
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
    SetKeySource(ReadScriptedKey);
    for (bool& held : keysHeld)
        held = false;
    ProcessKeys();  // clears the latches
    PlacePlayerAtStart(player);
    frameSteps = steps;
}

void Poll(std::initializer_list<Key> keys) {
    for (Key key : keys)
        keysHeld[key] = true;
    ProcessKeys();
    for (Key key : keys)
        keysHeld[key] = false;
}

}  // namespace

TEST(Keyboard, TogglesFlipOncePerPress) {
    ResetKeys(1);
    texturesOn = 1;
    drawSubModels = 0;
    for (int frame = 0; frame < 5; frame++) {
        keysHeld[KEY_T] = keysHeld[KEY_H] = true;
        ProcessKeys();
    }
    EXPECT_EQ(texturesOn, 0);
    EXPECT_EQ(drawSubModels, 1);
    keysHeld[KEY_T] = keysHeld[KEY_H] = false;
    ProcessKeys();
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
        } else {
            Poll({c.key});
        }
        EXPECT_FLOAT_EQ(player.yaw, c.expected) << c.yaw << " steps " << c.steps;
    }
    ResetKeys(3);
    Poll({KEY_LEFT, KEY_RIGHT});
    EXPECT_EQ(player.yaw, 90.0f);
}

TEST(Keyboard, PitchLimitsAreTestedBeforeTheChange) {
    ResetKeys(1);
    player.pitch = 88.5f;
    Poll({KEY_PAGE_UP});
    EXPECT_EQ(player.pitch, 90.0f);
    Poll({KEY_PAGE_UP});
    EXPECT_EQ(player.pitch, 90.0f);
    player.pitch = 89.0f;
    Poll({KEY_PAGE_UP});
    EXPECT_EQ(player.pitch, 89.0f);
    player.pitch = -89.0f;
    Poll({KEY_PAGE_DOWN});
    EXPECT_EQ(player.pitch, -89.0f);
    player.pitch = 0.0f;
    frameSteps = 0;
    Poll({KEY_PAGE_DOWN});
    EXPECT_EQ(player.pitch, 0.0f);
}

TEST(Keyboard, SpeedAndJumpApplyOncePerPoll) {
    ResetKeys(0);  // speed changes do not need frame steps
    for (int i = 0; i < 3; i++)
        Poll({KEY_UP});
    EXPECT_EQ(player.forwardSpeed, 4.5f);
    Poll({KEY_DOWN, KEY_SHIFT});
    EXPECT_EQ(player.forwardSpeed, 1.5f);
    player.onGround = 0;
    Poll({KEY_END});
    EXPECT_EQ(player.verticalSpeed, 20.0f);
}

TEST(Keyboard, EscapeEndsWithStatusZero) {
    ResetKeys(1);
    std::string output;
    EXPECT_EQ(RunInChild([] { Poll({KEY_ESCAPE}); }, &output), 0);
    EXPECT_EQ(RunInChild([] { exit(3); }, &output), 3);  // the child's status is seen
}

//------------------------------------------------------------------------------
// The viewer as a user starts it
//------------------------------------------------------------------------------

namespace {

struct ViewerRun {
    int status;  // exit code, 128 + signal, or -1 while it was still running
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
    ViewerRun run = {-1, ""};
    int status = 0;
    int seenAt = -1;
    for (int waited = 0; waited < seconds * 20; waited++) {
        if (waitpid(child, &status, WNOHANG) == child) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (!enough.empty() && seenAt < 0) {
            std::vector<uint8_t> sofar = ReadFileBytes(outputPath);
            if (std::string(sofar.begin(), sofar.end()).find(enough) != std::string::npos) {
                seenAt = waited;
            }
        }
        if (seenAt >= 0 && waited - seenAt >= 10)
            break;
        usleep(50000);
    }
    if (run.status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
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
        EXPECT_EQ(run.status, -1) << run.output.substr(0, 2000);
        std::string start = banner + std::string(16, '.');
        if (verbose)
            continue;
        ASSERT_EQ(run.output.substr(0, start.size()), start) << run.output.substr(0, 2000);
        std::string rest = run.output.substr(start.size());
        ASSERT_FALSE(rest.empty()) << "no frame-rate line, status " << run.status;
        ASSERT_NE(rest.find('\n'), std::string::npos) << "no whole frame-rate line";
        // The kill may cut the last line short; every whole line is a frame rate.
        for (size_t at = 0, end; (end = rest.find('\n', at)) != std::string::npos;) {
            std::string line = rest.substr(at, end - at + 1);
            ASSERT_EQ(line.rfind("fps: ", 0), 0u) << line;
            ASSERT_EQ(line.substr(line.size() - 2), " \n");
            at = end + 1;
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
    EXPECT_EQ(missing.output, banner + ".Cannot open file " + missingLevel + "\n");

    std::string noPalette = FolderWithPalette("viewer-no-palette", {});
    ViewerRun withoutPalette = RunViewer(noPalette, {missingLevel}, 20);
    EXPECT_EQ(withoutPalette.status, 2);
    EXPECT_EQ(withoutPalette.output, banner + "Cannot open file palette.lmp\n");

    std::string shortPalette = FolderWithPalette("viewer-short-palette", std::vector<uint8_t>(100));
    ViewerRun badPalette = RunViewer(shortPalette, {missingLevel}, 20);
    EXPECT_EQ(badPalette.status, 1);
    EXPECT_EQ(badPalette.output, banner + "Bad palette file palette.lmp: 100 bytes, need 768\n");

    WriteFileBytes(dir + "/start.bsp", std::vector<uint8_t>(10, 0));
    ViewerRun defaultLevel = RunViewer(dir, {}, 20);  // no argument: start.bsp
    EXPECT_EQ(defaultLevel.status, 1);
    EXPECT_NE(defaultLevel.output.find("Bad level file start.bsp: 10 bytes"), std::string::npos)
        << defaultLevel.output;

    std::string later = SharedLevel("lq1m1.bsp");
    if (!later.empty()) {
        ViewerRun run = RunViewer(dir, {later, "ignored-second-argument"}, 20);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("Quake BSP file version mismatch (want 29 got "),
                  std::string::npos);
        size_t bad = run.output.find("Bad level file " + later + ": ");
        ASSERT_NE(bad, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n', bad), run.output.size() - 1);  // the last line
    }
}
