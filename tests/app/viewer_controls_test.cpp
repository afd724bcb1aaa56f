// The viewer's own controls beside walking: free flight on simulated time,
// the mouse, the wheel, P going through the level's starts, and R reloading
// the level (in a real window, since it builds textures).
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/test_seams.h"
#include "level/level.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// Frames on a scripted clock with scripted keys, without the drawing
//------------------------------------------------------------------------------

int32_t scriptedClock = 0;
int32_t ReadScriptedClock() {
    return scriptedClock;
}

KeySet keysHeld;
int ReadScriptedKey(Key key) {
    return keysHeld[key];
}

KeySet Keys(std::initializer_list<Key> keys) {
    KeySet set;
    for (Key key : keys)
        set.set(key);
    return set;
}

void StartClock() {
    TestSeams seams;
    seams.keySource = ReadScriptedKey;
    seams.clockSource = ReadScriptedClock;
    InstallSeams(seams);
    scriptedClock = 0;
    ResetFrameClock();
}

// One frame as FrameCallback runs it, up to the drawing.
void RunFrame(int32_t ms, KeySet keys) {
    keysHeld = keys;
    scriptedClock += ms;
    CaptureOutput([] { AdvanceFrame(); });
}

// Flies with `keys` held for totalMs of simulated time in frames of frameMs,
// from the eye (0, 0, 100) looking along yaw and pitch; returns the eye.
Vec3 Fly(int32_t frameMs, int32_t totalMs, KeySet keys, float yaw, float pitch) {
    StartClock();
    PlacePlayerAtStart(player);
    player.eyePos = {0, 0, 100};
    player.yaw = yaw;
    player.pitch = pitch;
    ResetFreeFlight();
    StartFlight(player);
    for (int32_t ms = 0; ms < totalMs; ms += frameMs)
        RunFrame(frameMs, keys);
    ResetFreeFlight();
    return player.eyePos;
}

}  // namespace

//------------------------------------------------------------------------------
// Free flight
//------------------------------------------------------------------------------

TEST(FreeFlight, SpeedFollowsSimulatedTimeNotTheFrameRate) {
    // 960 ms are 60 steps of 16 ms: 320 units a second make 307.2 units.
    for (int32_t frameMs : {4, 16, 32, 48}) {
        SCOPED_TRACE(frameMs);
        Vec3 eye = Fly(frameMs, 960, Keys({KEY_UP}), 0, 0);
        EXPECT_NEAR(eye.x, 307.2f, 1e-3f);
        EXPECT_NEAR(eye.y, 0.0f, 1e-3f);
        EXPECT_NEAR(eye.z, 100.0f, 1e-3f);
        EXPECT_EQ(player.bodyPos.z, eye.z - player.eyeHeight);  // the body follows the eye
    }
    // Along the unit view direction, however steep; twice as fast with Shift.
    Vec3 steep = Fly(16, 960, Keys({KEY_W, KEY_SHIFT}), 90, 60);
    EXPECT_NEAR(steep.x, 0.0f, 1e-3f);
    EXPECT_NEAR(steep.y, 614.4f * 0.5f, 1e-2f);
    EXPECT_NEAR(steep.z, 100.0f + 614.4f * std::sqrt(3.0f) / 2, 1e-2f);
    // Back, and sideways: A to the left of the heading, D to the right.
    Vec3 back = Fly(16, 160, Keys({KEY_S}), 0, 0);
    EXPECT_NEAR(back.x, -51.2f, 1e-3f);
    Vec3 left = Fly(16, 160, Keys({KEY_A}), 0, 0);
    EXPECT_NEAR(left.y, 51.2f, 1e-3f);
    Vec3 right = Fly(32, 160, Keys({KEY_D}), 90, 0);
    EXPECT_NEAR(right.x, 51.2f, 1e-3f);
    // The wheel: two notches away from the user are 1.25 squared as fast.
    StartClock();
    player.eyePos = {0, 0, 0};
    player.yaw = player.pitch = 0;
    ResetFreeFlight();
    TurnFlightSpeed(2);
    StartFlight(player);
    RunFrame(160, Keys({KEY_UP}));
    ResetFreeFlight();
    EXPECT_NEAR(player.eyePos.x, 51.2f * 1.5625f, 1e-3f);
}

TEST(FreeFlight, KeyFTogglesAndLeavingPutsTheBodyUnderTheEye) {
    StartClock();
    PlacePlayerAtStart(player);
    player.forwardSpeed = 4;
    RunFrame(16, Keys({KEY_F}));
    EXPECT_EQ(freeFlight, 1);
    EXPECT_EQ(player.forwardSpeed, 0.0f);
    RunFrame(16, Keys({KEY_F, KEY_UP}));  // held: still flying
    EXPECT_EQ(freeFlight, 1);
    EXPECT_EQ(player.eyePos.y, 260.0f + 5.12f);  // yaw 90
    EXPECT_EQ(player.forwardSpeed, 0.0f);        // walking speed stays untouched
    RunFrame(16, 0);
    player.eyePos = {10, 20, 500};
    RunFrame(0, Keys({KEY_F}));  // a stepless frame: nothing moves
    EXPECT_EQ(freeFlight, 0);
    EXPECT_EQ(player.bodyPos.x, 10.0f);
    EXPECT_EQ(player.bodyPos.z, 500.0f - player.eyeHeight);
    EXPECT_EQ(player.onGround, 0);
}

//------------------------------------------------------------------------------
// The mouse and the wheel
//------------------------------------------------------------------------------

TEST(Mouse, DragTurnsAQuarterDegreeAPixelWithinThePitchLimits) {
    struct Case {
        float yaw, pitch;
        int dx, dy;
        float wantYaw, wantPitch;
    };
    const Case cases[] = {
        {170, 0, 40, -20, 160, 5},  // right turns right, up looks up
        {170, 0, -80, 0, -170, 0},  // past 180 wraps
        {-175, 0, 40, 0, 175, 0},   // past -180 wraps
        {0, 80, 0, -100, 0, 89},    // pitch stops at the limit
        {0, -80, 0, 100, 0, -89},   //
        {30, 10, 0, 0, 30, 10},     // no movement, no change
    };
    for (const Case& c : cases) {
        Player p{};
        p.yaw = c.yaw;
        p.pitch = c.pitch;
        DragView(p, c.dx, c.dy);
        EXPECT_FLOAT_EQ(p.yaw, c.wantYaw) << c.yaw << " " << c.dx;
        EXPECT_FLOAT_EQ(p.pitch, c.wantPitch) << c.pitch << " " << c.dy;
        // facing follows at once, so the frame drawn next shows the turn
        EXPECT_FLOAT_EQ(p.facing.z, std::sin(c.wantPitch * 0.017453292519943295f));
        EXPECT_FLOAT_EQ(p.facing.x, std::cos(c.wantYaw * 0.017453292519943295f));
    }
}

TEST(Mouse, WheelScalesFlightSpeedWithinBounds) {
    ResetFreeFlight();
    TurnFlightSpeed(1);
    EXPECT_FLOAT_EQ(flightSpeed, 400.0f);
    TurnFlightSpeed(-3);
    EXPECT_FLOAT_EQ(flightSpeed, 204.8f);
    TurnFlightSpeed(-1000);
    EXPECT_EQ(flightSpeed, 1.0f);
    TurnFlightSpeed(1000);
    EXPECT_EQ(flightSpeed, 100000.0f);
    ResetFreeFlight();
}

//------------------------------------------------------------------------------
// P: the level's starts
//------------------------------------------------------------------------------

namespace {

// A built room whose entities lump is replaced by `entities`, loaded as the
// current Episode.
bool LoadRoomWithEntities(const std::string& name, const std::string& entities) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256)};
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(plan, &image, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    LevelHeader header = ReadLevelHeader(image.data());
    header.lumps[LUMP_ENTITIES] = {static_cast<int32_t>(image.size()),
                                   static_cast<int32_t>(entities.size() + 1)};
    image.insert(image.end(), entities.begin(), entities.end());
    image.resize((image.size() + 1 + 3) / 4 * 4, 0);
    WriteLevelHeader(image.data(), header);
    std::string path = TempPath(name);
    WriteFileBytes(path, image);
    static std::string kept;
    kept = path;
    SetLevelFile(kept.c_str());
    int loaded = 0;
    std::string printed = CaptureOutput([&] { loaded = LoadEpisode(kept.c_str()); });
    EXPECT_EQ(loaded, 1) << printed;
    return loaded == 1;
}

}  // namespace

TEST(LevelStarts, PGoesThroughEveryStartInEntityOrderAndWraps) {
    ASSERT_TRUE(LoadRoomWithEntities(
        "starts.bsp",
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"100 120 40\"\n\"angle\" "
        "\"90\"\n}\n"
        "{\n\"classname\" \"light\"\n\"origin\" \"0 0 0\"\n}\n"
        "{\n\"angle\" \"45\"\n\"origin\" \"300 200 24\"\n\"classname\" \"info_player_start\"\n}\n"
        "{\n\"classname\" \"info_player_coop\"\n\"origin\" \"250 260 60\"\n}\n"
        "{\n\"classname\" \"info_player_start2\"\n\"origin\" \"400 400 30\"\n\"angle\" "
        "\"180\"\n}\n"));
    EXPECT_EQ(CountLevelStarts(currentEpisode), 4);
    struct Want {
        Vec3 body;
        float yaw;
    };
    // All of them in the room's open space, where no start needs settling.
    const Want cycle[] = {{{100, 120, 40}, 90},  {{300, 200, 24}, 45}, {{250, 260, 60}, 0},
                          {{400, 400, 30}, 180}, {{100, 120, 40}, 90}, {{300, 200, 24}, 45}};
    StartClock();
    PlacePlayerAtStart(player);
    for (const Want& want : cycle) {
        player.forwardSpeed = 7;
        player.pitch = 30;
        RunFrame(0, Keys({KEY_P}));
        RunFrame(0, 0);  // released: the next press goes on
        EXPECT_EQ(player.bodyPos.x, want.body.x);
        EXPECT_EQ(player.bodyPos.y, want.body.y);
        EXPECT_EQ(player.bodyPos.z, want.body.z);
        EXPECT_EQ(player.eyePos.z, want.body.z + player.eyeHeight);
        EXPECT_EQ(player.yaw, want.yaw);
        EXPECT_EQ(player.pitch, 0.0f);
        EXPECT_EQ(player.forwardSpeed, 0.0f);
    }
    // Held over several frames, P goes on only once.
    Vec3 before = player.bodyPos;
    RunFrame(0, Keys({KEY_P}));
    RunFrame(0, Keys({KEY_P}));
    EXPECT_EQ(player.bodyPos.x, 250.0f);
    EXPECT_NE(before.x, player.bodyPos.x);
}

TEST(LevelStarts, ALevelWithoutAStartSaysSoOnce) {
    ASSERT_TRUE(LoadRoomWithEntities("nostart.bsp", "{\n\"classname\" \"worldspawn\"\n}\n"));
    EXPECT_EQ(CountLevelStarts(currentEpisode), 0);
    PlacePlayerAtStart(player);
    std::string first = CaptureOutput([] { EXPECT_EQ(GoToNextStart(player), 0); });
    std::string second = CaptureOutput([] { EXPECT_EQ(GoToNextStart(player), 0); });
    // On a line of its own after the loading dots.
    EXPECT_EQ(first,
              std::string(verbose ? "" : "\n") + "Level " + levelPath + " has no start entity\n");
    EXPECT_EQ(second, "");
    EXPECT_EQ(player.eyePos.x, 540.0f);  // the Player stays
}

//------------------------------------------------------------------------------
// R: reload
//------------------------------------------------------------------------------

TEST(Reload, KeepsThePlayerAndSurvivesADamagedAndAMissingFile) {
    REQUIRE_GL_WINDOW();
    const std::string level = TempPath("reloaded.bsp");
    const std::string paletteFile = TempPath("reload-palette.lmp");
    LevelPlan small;
    small.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256)};
    LevelPlan larger;
    larger.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256), MakePlanBox(512, 0, 0, 1024, 256, 128)};
    std::string error;
    ASSERT_TRUE(WriteLevelFile(level, small, &error) && WritePaletteFile(paletteFile, &error))
        << error;
    int ready = 0;
    CaptureOutput([&] { ready = LoadScene(level, paletteFile); });
    ASSERT_EQ(ready, 1);
    const int32_t smallSurfaces = currentEpisode->numSurfaces;
    player.eyePos = {100, 200, 64};
    player.bodyPos = {100, 200, 40};
    player.yaw = 33;
    const Player before = player;
    auto samePlayer = [&] { return memcmp(&player, &before, sizeof player) == 0; };

    // A level compiled anew: swapped in, the Player where it was.
    ASSERT_TRUE(WriteLevelFile(level, larger, &error)) << error;
    std::string printed;
    int reloaded = -1;
    printed = CaptureOutput([&] { reloaded = ReloadLevel(); });
    EXPECT_EQ(reloaded, 1);
    EXPECT_NE(printed.find("Reloaded " + level + "\n"), std::string::npos) << printed;
    ASSERT_NE(currentEpisode, nullptr);
    EXPECT_GT(currentEpisode->numSurfaces, smallSurfaces);
    EXPECT_TRUE(samePlayer());
    ASSERT_NE(currentEpisode->views[0], nullptr);
    EXPECT_EQ(currentEpisode->views[0]->width, windowWidth);
    const Episode* shown = currentEpisode;
    const int32_t largerSurfaces = shown->numSurfaces;

    // A damaged file and a missing one: one line each, the level stays, and
    // what it has printed once it does not print again.
    OnceMessage printedOnce = {};
    EXPECT_TRUE(FirstReport(&printedOnce));
    std::vector<uint8_t> bytes = ReadFileBytes(level);
    bytes.resize(300);
    WriteFileBytes(level, bytes);
    printed = CaptureOutput([&] { reloaded = ReloadLevel(); });
    EXPECT_EQ(reloaded, 0);
    EXPECT_NE(printed.find("Bad level file " + level + ": "), std::string::npos) << printed;
    ASSERT_EQ(unlink(level.c_str()), 0);
    std::string missing = CaptureOutput([&] { reloaded = ReloadLevel(); });
    EXPECT_EQ(reloaded, 0);
    EXPECT_NE(missing.find("Cannot open file " + level + "\n"), std::string::npos) << missing;
    EXPECT_FALSE(fileUnreadable);  // nothing ends the program later
    EXPECT_FALSE(FirstReport(&printedOnce));
    EXPECT_EQ(currentEpisode, shown);
    EXPECT_EQ(currentEpisode->numSurfaces, largerSurfaces);
    EXPECT_EQ(glIsTexture(currentEpisode->texobj[0]), GL_TRUE);
    EXPECT_TRUE(samePlayer());
    // The level shown before still draws.
    CaptureOutput([] { RenderFrame(freeFlight); });
    EXPECT_GE(CurrentRenderState().viewStats[0].leaf, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {

// The scripted clock, which jumps by reloadMs when read the second time
// after ClockJumpsDuringTheReload: the first read is the frame's own before
// the reload, every later one sees the time loading took.
int32_t readsBeforeJump = -1;
int32_t reloadMs = 0;
int32_t ReadClockThatJumps() {
    if (readsBeforeJump >= 0 && readsBeforeJump-- == 0)
        scriptedClock += reloadMs;
    return scriptedClock;
}

void ClockJumpsDuringTheReload(int32_t ms) {
    readsBeforeJump = 1;
    reloadMs = ms;
}

}  // namespace

// The time a reload takes is not simulated: the frame after it runs the one
// step of its own 16 ms, and the Player walks one step, not a second's.
TEST(Reload, TheFrameAfterItDoesNotSimulateTheTimeItTook) {
    REQUIRE_GL_WINDOW();
    const std::string level = TempPath("reload-clock.bsp");
    const std::string paletteFile = TempPath("reload-clock-palette.lmp");
    LevelPlan room;
    room.boxes = {MakePlanBox(0, 0, 0, 2048, 512, 256)};
    std::string error;
    ASSERT_TRUE(WriteLevelFile(level, room, &error) && WritePaletteFile(paletteFile, &error))
        << error;
    int ready = 0;
    CaptureOutput([&] { ready = LoadScene(level, paletteFile); });
    ASSERT_EQ(ready, 1);

    StartClock();
    TestSeams jumping = InstalledSeams();
    jumping.clockSource = ReadClockThatJumps;
    InstallSeams(jumping);
    PlacePlayerAtStart(player);
    player.bodyPos = {128, 256, 24};
    player.eyePos = {128, 256, 24 + player.eyeHeight};
    player.yaw = 0;
    RunFrame(16, 0);
    ASSERT_EQ(frameSteps, 1u);
    const Episode* before = currentEpisode;
    ClockJumpsDuringTheReload(1000);
    RunFrame(16, Keys({KEY_R}));
    ASSERT_NE(currentEpisode, before) << "the level was not reloaded";
    const float startX = player.bodyPos.x;
    RunFrame(16, Keys({KEY_UP}));
    EXPECT_EQ(frameSteps, 1u) << "the reload's second was simulated";
    // One step of Up from rest moves the body 1.5 units; a second's would be
    // 60 times that.
    EXPECT_NEAR(player.bodyPos.x - startX, 1.5f, 0.01f);
    ResetSeams();
}

//------------------------------------------------------------------------------
// --watch: reload once a rewritten file has stayed the same for half a second
//------------------------------------------------------------------------------

TEST(Watch, AFileRewrittenInTwoHalvesIsReloadedOnceAfterTheSecond) {
    REQUIRE_GL_WINDOW();
    static std::string level, paletteFile;
    level = TempPath("watched.bsp");
    paletteFile = TempPath("watch-palette.lmp");
    LevelPlan small;
    small.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256)};
    LevelPlan larger;
    larger.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256), MakePlanBox(512, 0, 0, 1024, 256, 128)};
    std::vector<uint8_t> largerBytes;
    std::string error;
    ASSERT_TRUE(WriteLevelFile(level, small, &error) && WritePaletteFile(paletteFile, &error) &&
                BuildLevelFile(larger, &largerBytes, &error))
        << error;
    int ready = 0;
    CaptureOutput([&] { ready = LoadScene(level, paletteFile); });
    ASSERT_EQ(ready, 1);
    const int32_t smallSurfaces = currentEpisode->numSurfaces;
    StartClock();
    keysHeld = KeySet();
    StartWatchingLevel(true);
    player.eyePos = {100, 200, 64};
    player.bodyPos = {100, 200, 40};
    player.yaw = 33;
    const Vec3 eye = player.eyePos;

    // Frames of 100 ms of the frame clock; the file is looked at every 500.
    std::string printed;
    auto runFrames = [&](int frames) {
        for (int f = 0; f < frames; f++) {
            scriptedClock += 100;
            printed += CaptureOutput([] { AdvanceFrame(); });
        }
    };
    runFrames(10);  // unchanged: nothing happens
    EXPECT_EQ(currentEpisode->numSurfaces, smallSurfaces);
    // A compiler writes the first half, is seen at a look, then writes the rest.
    std::vector<uint8_t> half(largerBytes.begin(), largerBytes.begin() + largerBytes.size() / 2);
    WriteFileBytes(level, half);
    runFrames(6);
    EXPECT_EQ(currentEpisode->numSurfaces, smallSurfaces) << printed;
    WriteFileBytes(level, largerBytes);
    runFrames(20);
    StartWatchingLevel(false);
    EXPECT_EQ(printed.find("Bad level file"), std::string::npos) << printed;
    size_t reloaded = printed.find("Reloaded " + level + "\n");
    EXPECT_NE(reloaded, std::string::npos) << printed;
    EXPECT_EQ(printed.find("Reloaded", reloaded + 1), std::string::npos) << printed;
    EXPECT_GT(currentEpisode->numSurfaces, smallSurfaces);
    // The Player stays where it stood.
    EXPECT_NEAR(player.eyePos.x, eye.x, 0.01);
    EXPECT_NEAR(player.eyePos.y, eye.y, 0.01);
}
