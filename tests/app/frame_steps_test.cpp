// The simulation steps of the frame loop at different frame rates: the same
// keys held over the same simulated time give the same motion whether frames
// come every 4 ms or every 32 ms. Frames run as FrameCallback runs them, up to
// the drawing, in a room written by the level builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/test_seams.h"
#include "level/level.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/movement/hand_hull.h"
#include "tests/support/built_level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// A scripted clock and keys held over intervals of simulated time
//------------------------------------------------------------------------------

int32_t scriptedClock = 0;
int32_t ReadScriptedClock() {
    return scriptedClock;
}

// Keys held from startMs (inclusive) to endMs (exclusive) of simulated time.
struct HeldKey {
    Key key;
    int32_t startMs;
    int32_t endMs;
};

std::vector<HeldKey> script;
int32_t previousPollMs = 0;

// A key counts as pressed when it was held at some time since the previous
// poll, as a key that went down and up between two polls does.
int ReadScriptedKey(Key key) {
    for (const HeldKey& held : script) {
        if (held.key == key && held.startMs < scriptedClock && held.endMs > previousPollMs)
            return 1;
    }
    return 0;
}

// What a run saw: the Player at the end, the highest body and the fastest
// forward speed, and the body's height after each 16 ms of simulated time.
struct RunResult {
    Player end;
    float highestBody;
    float fastest;
    std::vector<float> heightPerStep;
};

constexpr float floorBody = 24.0f;  // the body's height on the room's floor

// The frame clock as startup leaves it, on the scripted clock and keys.
void StartFrames() {
    TestSeams seams;
    seams.keySource = ReadScriptedKey;
    seams.clockSource = ReadScriptedClock;
    InstallSeams(seams);
    scriptedClock = 0;
    ResetFreeFlight();
    ResetFrameClock();
}

// Runs `totalMs` of simulated time in frames of frameMs from a standing start
// at (128, 256) facing `yaw`.
RunResult RunFrames(int32_t frameMs, int32_t totalMs, float yaw = 0) {
    StartFrames();
    PlacePlayerAtStart(player);
    player.bodyPos = {128, 256, floorBody};
    player.eyePos = {128, 256, floorBody + player.eyeHeight};
    player.yaw = yaw;

    RunResult result = {};
    result.highestBody = player.bodyPos.z;
    CaptureOutput([&] {
        for (previousPollMs = 0; previousPollMs < totalMs; previousPollMs += frameMs) {
            scriptedClock += frameMs;
            AdvanceFrame();
            result.highestBody = std::max(result.highestBody, player.bodyPos.z);
            result.fastest = std::max(result.fastest, player.forwardSpeed);
            for (uint32_t step = 0; step < frameSteps; step++)
                result.heightPerStep.push_back(player.bodyPos.z);
        }
    });
    result.end = player;
    ResetSeams();
    return result;
}

class FrameSteps : public testing::Test {
   protected:
    void SetUp() override {
        LevelPlan plan;
        plan.boxes = {MakePlanBox(0, 0, 0, 2048, 512, 512)};
        const std::string path = TempPath("frame-steps.bsp");
        std::string error;
        ASSERT_TRUE(WriteLevelFile(path, plan, &error)) << error;
        int loaded = 0;
        std::string output = CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
        ASSERT_EQ(loaded, 1) << output;
    }
    void TearDown() override {
        FreeEpisode(currentEpisode);
        script.clear();
    }
};

// Up, a turn and a jump on intervals that are whole 32 ms frames, and the
// same with intervals that fall inside frames: the frame rate changes at most
// which step a key is first or last seen in.
TEST_F(FrameSteps, SameKeysGiveTheSameMotionAtEveryFrameRate) {
    struct Script {
        const char* name;
        std::vector<HeldKey> keys;
    } scripts[] = {
        {"on whole frames",
         {{KEY_UP, 0, 512}, {KEY_LEFT, 256, 320}, {KEY_END, 512, 544}, {KEY_SHIFT, 384, 512}}},
        {"inside frames",
         {{KEY_UP, 0, 500}, {KEY_LEFT, 250, 330}, {KEY_END, 520, 540}, {KEY_SHIFT, 390, 500}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        script = s.keys;
        const RunResult reference = RunFrames(16, 1600);
        for (int32_t frameMs : {4, 8, 32}) {
            SCOPED_TRACE(frameMs);
            const RunResult run = RunFrames(frameMs, 1600);
            // A key's first and last poll may move by one frame, of one step
            // or, at 32 ms, two: each step of Up at full speed moves the body
            // 3 + 4.5 units, of Left turns it 3 degrees (which bends the rest
            // of the path as far), of End lifts the jump by 18.
            const float steps = frameMs > 16 ? frameMs / 16.0f : 1.0f;
            const Player& a = run.end;
            const Player& b = reference.end;
            EXPECT_NEAR(a.bodyPos.x, b.bodyPos.x, steps * 7.5f);
            EXPECT_NEAR(a.bodyPos.y, b.bodyPos.y, steps * 7.5f);
            EXPECT_NEAR(a.bodyPos.z, b.bodyPos.z, 0.01f);
            EXPECT_NEAR(a.yaw, b.yaw, steps * 3.0f);
            EXPECT_NEAR(a.forwardSpeed, b.forwardSpeed, 0.01f);
            EXPECT_NEAR(run.fastest, reference.fastest, 3.0f);
            EXPECT_NEAR(run.highestBody, reference.highestBody, steps * 18.0f);
            EXPECT_EQ(run.end.onGround, 1);
        }
    }
}

// Walks that turn, with key edges on whole 48 ms frames: the turn is applied
// step by step with the motion, so 16 and 48 ms frames walk the same path.
// Before, a 48 ms frame turned 4.5 degrees at once and then walked 3 steps
// straight, and the walks parted by more than a unit.
TEST_F(FrameSteps, TurningWalksEndAtTheSamePlaceAt16And48Ms) {
    const std::vector<HeldKey> scripts[] = {
        {{KEY_UP, 0, 960}, {KEY_LEFT, 0, 960}},
        {{KEY_UP, 0, 960}, {KEY_SHIFT, 0, 480}, {KEY_RIGHT, 192, 768}, {KEY_PAGE_UP, 96, 240}},
    };
    for (const std::vector<HeldKey>& keys : scripts) {
        script = keys;
        const RunResult reference = RunFrames(16, 1200);
        const RunResult run = RunFrames(48, 1200);
        EXPECT_NEAR(run.end.bodyPos.x, reference.end.bodyPos.x, 1e-3f);
        EXPECT_NEAR(run.end.bodyPos.y, reference.end.bodyPos.y, 1e-3f);
        EXPECT_EQ(run.end.yaw, reference.end.yaw);
        EXPECT_EQ(run.end.pitch, reference.end.pitch);
        EXPECT_GT(std::hypot(run.end.bodyPos.x - 128, run.end.bodyPos.y - 256), 20.0f);
    }
}

// At 62.5 frames per second, one step per frame: the keys act as the
// keyboard controls and the motion describe them.
TEST_F(FrameSteps, OneStepPerFrameGivesTheWorkedValues) {
    script = {{KEY_LEFT, 0, 160}, {KEY_END, 320, 336}, {KEY_UP, 800, 848}};
    const RunResult run = RunFrames(16, 1200);
    // Left for 10 steps: 1.5 degrees each.
    EXPECT_FLOAT_EQ(run.end.yaw, 15.0f);
    // End for one step: the body rises 18, 16, 14, ... and comes back down.
    const std::vector<float>& z = run.heightPerStep;
    ASSERT_GT(z.size(), 40u);
    const float rises[] = {18, 16, 14, 12, 10, 8, 6, 4, 2};
    for (size_t k = 0; k < 9; k++)
        EXPECT_NEAR(z[20 + k] - (k == 0 ? floorBody : z[19 + k]), rises[k], 1e-3f) << k;
    EXPECT_NEAR(run.highestBody, floorBody + 90, 1e-3f);
    // Up for 3 steps on the ground: 1.5 each, 0.6 friction after each.
    EXPECT_NEAR(run.fastest, ((1.5f * 0.6f + 1.5f) * 0.6f + 1.5f) * 0.6f, 1e-6f);
    EXPECT_NEAR(run.end.bodyPos.z, floorBody, 0.01f);
}

// A and D walk from rest to the left and the right of the heading, as far as
// Up walks along it in the same time.
TEST_F(FrameSteps, AAndDWalkToTheLeftAndRightOfTheHeading) {
    script = {{KEY_UP, 0, 320}};
    const float ahead = RunFrames(16, 640).end.bodyPos.x - 128;
    ASSERT_GT(ahead, 20.0f);
    struct Case {
        Key key;
        float yaw;
        float dx, dy;  // the side as a unit vector
    } cases[] = {
        {KEY_A, 0, 0, 1},
        {KEY_D, 0, 0, -1},
        {KEY_A, 90, -1, 0},
        {KEY_D, 90, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.key == KEY_A ? "A" : "D") << " at yaw " << c.yaw);
        script = {{c.key, 0, 320}};
        const Player end = RunFrames(16, 640, c.yaw).end;
        EXPECT_NEAR(end.bodyPos.x - 128, c.dx * ahead, 0.01f);
        EXPECT_NEAR(end.bodyPos.y - 256, c.dy * ahead, 0.01f);
        EXPECT_NEAR(end.bodyPos.z, floorBody, 0.01f);
        EXPECT_EQ(end.yaw, c.yaw);
    }
}

//------------------------------------------------------------------------------
// Runs at walls and ceilings of the real levels
//------------------------------------------------------------------------------

// True when all 27 points of the lattice at -0.25, 0 and +0.25 units on each
// axis around the body's point lie in solid space of the Player's clip hull.
bool BodyBuriedAt(Vec3 body) {
    const int32_t root = currentEpisode->hulls[0].headNode[collisionHull];
    for (float dx : {-0.25f, 0.0f, 0.25f}) {
        for (float dy : {-0.25f, 0.0f, 0.25f}) {
            for (float dz : {-0.25f, 0.0f, 0.25f}) {
                if (HullPointEmpty(root, {body.x + dx, body.y + dy, body.z + dz}))
                    return false;
            }
        }
    }
    return true;
}

// True when the eye lies in a solid leaf of the drawing tree, as the drawing
// finds it.
bool EyeInSolid(Vec3 eye) {
    const Leaf* leaf = PointInLeaf(eye.x, eye.y, eye.z);
    return leaf == nullptr || leaf == &currentEpisode->leaves[0] || leaf->contents == contentsSolid;
}

struct RunScript {
    const char* name;
    std::vector<HeldKey> keys;
};

// Runs at full speed with jumps, runs with End held for seconds, End held
// standing still, and jumps while turning, each long enough to reach a wall
// or a ceiling.
std::vector<RunScript> WallRunScripts() {
    std::vector<RunScript> scripts;
    RunScript jumps = {"run and jump", {{KEY_UP, 0, 4000}, {KEY_SHIFT, 0, 4000}}};
    for (int32_t ms = 300; ms < 4000; ms += 450)
        jumps.keys.push_back({KEY_END, ms, ms + 20});
    scripts.push_back(jumps);
    scripts.push_back(
        {"run holding End", {{KEY_UP, 0, 4000}, {KEY_END, 200, 2500}, {KEY_END, 3000, 3900}}});
    scripts.push_back({"stand holding End", {{KEY_END, 0, 3000}, {KEY_PAGE_UP, 0, 500}}});
    scripts.push_back(
        {"jump while turning", {{KEY_UP, 0, 4000}, {KEY_LEFT, 0, 4000}, {KEY_END, 500, 1500}}});
    return scripts;
}

class RealLevelRuns : public testing::TestWithParam<std::string> {};

// From the level's start in 8 headings, at 4 frame rates, with either hull.
TEST_P(RealLevelRuns, NeverBuryTheBodyNorPutTheEyeInASolidLeaf) {
    REQUIRE_SHARED_LEVEL(path, GetParam());
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    ASSERT_EQ(loaded, 1);
    int runs = 0, buriedRuns = 0, eyeRuns = 0, outsideRuns = 0;
    // A level with a start keeps the body inside the world's box: nothing
    // falls through a floor into the void below.
    const Hull& world = currentEpisode->hulls[0];
    std::string firstFault;
    CaptureOutput([&] {
        for (int32_t hull : {largeHull, smallHull}) {
            SetCollisionHull(hull);
            for (const RunScript& s : WallRunScripts()) {
                for (int32_t frameMs : {4, 16, 32, 48}) {
                    for (int heading = 0; heading < 8; heading++) {
                        script = s.keys;
                        StartFrames();
                        PlacePlayerAtStart(player);
                        const bool hasStart = PlacePlayerAtLevelStart(player) != 0;
                        player.yaw += heading * 45.0f;
                        bool buried = false, eyeSolid = false, outside = false;
                        for (previousPollMs = 0; previousPollMs < 4000; previousPollMs += frameMs) {
                            scriptedClock += frameMs;
                            AdvanceFrameClock();
                            ProcessKeys();
                            const bool buriedBefore = BodyBuriedAt(player.bodyPos);
                            RunFrameSteps();
                            const bool nowBuried = !buriedBefore && BodyBuriedAt(player.bodyPos);
                            const bool nowEyeSolid = EyeInSolid(player.eyePos);
                            if ((nowBuried || nowEyeSolid) && firstFault.empty()) {
                                firstFault =
                                    std::string(s.name) + " at " + std::to_string(frameMs) +
                                    " ms, heading " + std::to_string(heading) + ", " +
                                    std::to_string(previousPollMs) +
                                    " ms: " + (nowBuried ? "body buried" : "eye in a solid leaf");
                            }
                            buried = buried || nowBuried;
                            eyeSolid = eyeSolid || nowEyeSolid;
                            const Vec3& b = player.bodyPos;
                            outside =
                                outside || (hasStart && (b.x < world.mins.x || b.y < world.mins.y ||
                                                         b.z < world.mins.z || b.x > world.maxs.x ||
                                                         b.y > world.maxs.y || b.z > world.maxs.z));
                        }
                        runs++;
                        buriedRuns += buried;
                        eyeRuns += eyeSolid;
                        outsideRuns += outside;
                    }
                }
            }
        }
    });
    SetCollisionHull(largeHull);
    script.clear();
    ResetSeams();
    printf("%s: %d runs, %d buried the body, %d put the eye in a solid leaf\n", GetParam().c_str(),
           runs, buriedRuns, eyeRuns);
    EXPECT_EQ(buriedRuns, 0) << firstFault;
    EXPECT_EQ(eyeRuns, 0) << firstFault;
    EXPECT_EQ(outsideRuns, 0) << "runs that left the world's box";
    FreeEpisode(currentEpisode);
}

INSTANTIATE_TEST_SUITE_P(SharedLevels, RealLevelRuns, testing::ValuesIn(KnownRealLevelNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.find('.'));
                         });

}  // namespace

//------------------------------------------------------------------------------
// Where the Player starts, falls and leaves flight
//------------------------------------------------------------------------------

namespace {

// Loads a level of the builder's boxes, with a start at `start` when given.
void LoadBoxes(const std::vector<PlanBox>& boxes, const float* start, const std::string& name) {
    LevelPlan plan;
    plan.boxes = boxes;
    if (start != nullptr)
        plan.start[0] = start[0], plan.start[1] = start[1], plan.start[2] = start[2];
    ASSERT_TRUE(LoadBuiltLevel(plan, name));
    if (start == nullptr)
        FreeEntityTable(&currentEpisode->entities);
}

void UnloadLevel() {
    FreeEpisode(currentEpisode);
}

// The Player at the fixed spot as startup leaves it, then the start options.
std::string StartWith(const ViewerOptions& options) {
    return CaptureOutput([&] {
        PlacePlayerAtStart(player);
        SettlePlayer(player);
        ApplyStartOptions(options);
    });
}

}  // namespace

// A fixed spot outside the level gives way to the level's first start, unless
// a start option is given; one inside it stays.
TEST(StartPlace, FixedSpotOutsideTheLevelStartsAtTheFirstStart) {
    const float start[] = {100, 120, 24};
    const std::string moved = "The fixed spot lies outside the level or in solid";
    ASSERT_NO_FATAL_FAILURE(LoadBoxes({MakePlanBox(0, 0, 0, 256, 256, 160)}, start, "away.bsp"));
    std::string said = StartWith(ViewerOptions());
    EXPECT_NE(said.find(moved), std::string::npos) << said;
    EXPECT_EQ(player.bodyPos.x, 100.0f);
    EXPECT_EQ(player.bodyPos.y, 120.0f);
    EXPECT_EQ(player.bodyPos.z, 24.0f);
    ViewerOptions withYaw;
    withYaw.hasYaw = true;
    withYaw.yaw = 10;
    said = StartWith(withYaw);
    EXPECT_EQ(said.find(moved), std::string::npos) << said;
    EXPECT_EQ(player.bodyPos.x, 540.0f);
    EXPECT_EQ(player.bodyPos.y, 260.0f);
    UnloadLevel();

    // The fixed spot inside a room: the Player starts there.
    ASSERT_NO_FATAL_FAILURE(LoadBoxes({MakePlanBox(0, 0, 0, 1024, 1024, 512)}, start, "here.bsp"));
    said = StartWith(ViewerOptions());
    EXPECT_EQ(said.find(moved), std::string::npos) << said;
    EXPECT_EQ(player.bodyPos.x, 540.0f);
    EXPECT_EQ(player.bodyPos.z, 120.0f);
    UnloadLevel();
}

// Startup leaves the fixed spot unsettled only when the options are sure to
// put the Player elsewhere: --eye, or --spawn in a level with a start, and
// never with --entity, which may find nothing and leave it there.
TEST(StartPlace, OnlyOptionsThatMoveThePlayerOnSkipSettlingTheFixedSpot) {
    const float start[] = {100, 120, 24};
    struct Case {
        const char* name;
        bool levelHasStart, spawn, eye, yaw, fly;
        int32_t entity;
        bool leaves;
    };
    const Case cases[] = {
        {"no option", true, false, false, false, false, -1, false},
        {"--yaw", true, false, false, true, false, -1, false},
        {"--fly", true, false, false, false, true, -1, false},
        {"--eye", false, false, true, false, false, -1, true},
        {"--spawn", true, true, false, false, false, -1, true},
        {"--spawn without a start", false, true, false, false, false, -1, false},
        {"--spawn --entity", true, true, false, false, false, 0, false},
        {"--eye --entity", true, false, true, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LoadBoxes({MakePlanBox(0, 0, 0, 256, 256, 160)},
                                          c.levelHasStart ? start : nullptr, "leave.bsp"));
        ViewerOptions options;
        options.spawn = c.spawn;
        options.hasEye = c.eye;
        options.hasYaw = c.yaw;
        options.fly = c.fly;
        options.entity = c.entity;
        EXPECT_EQ(StartOptionsLeaveFixedSpot(options), c.leaves);
        UnloadLevel();
    }
}

// A level with no floor under the Player: the body falls 1024 units below the
// world's box and goes into free flight, with one line. Where it stood on a
// floor before, it goes back there.
TEST(StartPlace, FallOutOfTheLevelEndsInFlightOrWhereTheBodyLastStood) {
    struct Case {
        const char* name;
        Vec3 body;
        float yaw;
        const char* line;
        bool flight;
    } cases[] = {
        {"never on a floor", {-100, 0, 50}, 180,
         "Fell out of the level without reaching a floor: free flight", true},
        {"walked off a floor", {-40, 0, 0}, 0,
         "Fell out of the level: back where the body last stood", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A floor at z = 0 for x > -50 and x < 0, nothing beyond either edge.
        HandHull hull({MakePlane(1, 0, 0, -50), MakePlane(1, 0, 0, 0), MakePlane(0, 0, 1, 0)},
                      {BoundNode{0, {1, EMPTY}}, BoundNode{1, {EMPTY, 2}},
                       BoundNode{2, {EMPTY, SOLID}}});
        PlacePlayerAtStart(player);
        player.bodyPos = c.body;
        player.eyePos = {c.body.x, c.body.y, c.body.z + player.eyeHeight};
        player.yaw = c.yaw;
        ResetFreeFlight();
        StepControls walk = {};
        walk.speedChange = 1.5f;
        int lines = 0;
        const std::string said = CaptureOutput([&] {
            for (int step = 0; step < 2000; step++) {
                RunSimulationStep(walk);
                if (freeFlight)
                    break;
                ASSERT_GT(player.bodyPos.z, -1100.0f) << step;
            }
        });
        for (size_t at = 0; (at = said.find("Fell out", at)) != std::string::npos; at++)
            lines++;
        EXPECT_NE(said.find(c.line), std::string::npos) << said;
        EXPECT_EQ(freeFlight, c.flight ? 1 : 0);
        if (!c.flight) {
            EXPECT_GT(lines, 1);  // one a fall: the walk goes off the edge again
            EXPECT_GT(player.bodyPos.z, -1100.0f);
        } else {
            EXPECT_EQ(lines, 1);
        }
        ResetFreeFlight();
    }
}

// Leaving flight where the body has no room within reach: flight goes on,
// with one line; where there is room 31 units off, the body goes there
// (before, the search tried only every fourth unit past 16 and missed it).
TEST(StartPlace, LeavingFlightInSolidStaysInFlight) {
    ASSERT_NO_FATAL_FAILURE(
        LoadBoxes({MakePlanBox(0, 0, 0, 256, 256, 160)}, nullptr, "flight.bsp"));
    struct Case {
        Vec3 eye;
        bool leaves;
    } cases[] = {{{128, 128, 60}, true},   // in the room
                 {{2, 128, 48}, true},     // 31 units from the large body's room
                 {{-60, 128, 48}, false}};  // far inside the wall
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye.x);
        PlacePlayerAtStart(player);
        player.eyePos = c.eye;
        StartFlight(player);
        int left = 0;
        const std::string said = CaptureOutput([&] { left = EndFlight(player); });
        EXPECT_EQ(left, c.leaves ? 1 : 0);
        EXPECT_EQ(freeFlight, c.leaves ? 0 : 1);
        if (c.leaves) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(HullPointEmpty(PlayerHullRoot(), player.bodyPos));
        } else {
            EXPECT_NE(said.find("No room for the large body here: staying in free flight"),
                      std::string::npos)
                << said;
            EXPECT_EQ(player.eyePos.x, c.eye.x);
        }
    }
    ResetFreeFlight();
    UnloadLevel();
}

//------------------------------------------------------------------------------
// Walks from every start of the real levels and the builder's levels
//------------------------------------------------------------------------------

namespace {

// What the walks of one level found.
struct WalkFigures {
    int runs = 0;
    int frozen = 0;       // Up held a second with no progress, the hull empty 4 units ahead
    int buried = 0;       // a frame ending with all 27 lattice points in solid
    int parted = 0;       // end points more than 16 units from the 16 ms walk's,
                          // at 4 and 48 ms frames, on which the key edges fall
    int partedOffFrame = 0;  // the same at 33 and 50 ms, whose polls see a key
                             // edge up to a frame late
    float airSpeed = 0;   // the largest horizontal speed in the air
    int64_t frameVisits = 0;   // the most boundnodes a frame visited
    int64_t stepVisits = 0;    // the most a step visited, on average over its frame
    int64_t settleVisits = 0;  // the most a start's settle visited
    std::string firstFault;
};

// Walks of about three seconds, with key edges on whole 48 ms frames: straight on,
// turning, and with a jump; all with Up held from the start.
std::vector<RunScript> StartWalkScripts() {
    return {
        {"straight", {{KEY_UP, 0, 2880}}},
        {"turning", {{KEY_UP, 0, 2880}, {KEY_LEFT, 480, 1440}}},
        {"jumping", {{KEY_UP, 0, 2880}, {KEY_END, 960, 1008}, {KEY_SHIFT, 0, 1440}}},
    };
}

// The walks from every start of the loaded level with both bodies, in four
// headings, at 4, 16, 48, 33 and 50 ms frames.
WalkFigures WalkFromEveryStart() {
    WalkFigures figures;
    const int32_t starts = CountLevelStarts(currentEpisode);
    const int32_t frameTimes[] = {16, 4, 48, 33, 50};
    for (int32_t hull : {largeHull, smallHull}) {
        for (int32_t start = 0; start < starts; start++) {
            Vec3 origin;
            float angle;
            if (!FindLevelStart(currentEpisode, start, &origin, &angle))
                continue;
            for (const RunScript& s : StartWalkScripts()) {
                for (int heading = 0; heading < 4; heading++) {
                    Vec3 reference = {};
                    for (int32_t frameMs : frameTimes) {
                        SetCollisionHull(hull);
                        script = s.keys;
                        StartFrames();
                        PlacePlayerAtStart(player);
                        StandPlayerAt(player, origin, angle + heading * 90.0f);
                        figures.settleVisits = std::max(figures.settleVisits, settleNodeVisits);
                        const int32_t root = PlayerHullRoot();
                        std::vector<std::pair<int32_t, Vec3>> track;
                        bool frozen = false, buried = false;
                        for (previousPollMs = 0; previousPollMs < 3200; previousPollMs += frameMs) {
                            scriptedClock += frameMs;
                            const int64_t before = boundNodeVisitTotal;
                            AdvanceFrame();
                            const int64_t visits = boundNodeVisitTotal - before;
                            figures.frameVisits = std::max(figures.frameVisits, visits);
                            if (frameSteps > 0)
                                figures.stepVisits =
                                    std::max(figures.stepVisits, visits / frameSteps);
                            if (freeFlight)
                                break;
                            const Player& p = player;
                            if (!p.onGround)
                                figures.airSpeed = std::max(
                                    figures.airSpeed, std::hypot(p.forwardSpeed, p.sideSpeed));
                            if (root >= 0 && BodyBuriedAt(p.bodyPos))
                                buried = true;
                            track.push_back({scriptedClock, p.bodyPos});
                            // Up is held throughout: a second without progress
                            // where the way ahead is open is a frozen walk.
                            const int32_t now = scriptedClock;
                            size_t back = track.size() - 1;
                            while (back > 0 && now - track[back].first < 1000)
                                back--;
                            const Vec3 then = track[back].second;
                            const double a = p.yaw * degreesToRadians;
                            const Vec3 ahead = {p.bodyPos.x + 4 * static_cast<float>(cos(a)),
                                                p.bodyPos.y + 4 * static_cast<float>(sin(a)),
                                                p.bodyPos.z};
                            if (root >= 0 && now - track[back].first >= 1000 && now < 2880 &&
                                std::hypot(p.bodyPos.x - then.x, p.bodyPos.y - then.y) < 0.5f &&
                                HullPointEmpty(root, ahead))
                                frozen = true;
                        }
                        const Vec3 end = player.bodyPos;
                        bool parted = false;
                        if (frameMs == 16) {
                            reference = end;
                        } else if (std::hypot(end.x - reference.x, end.y - reference.y) > 16.0f) {
                            if (frameMs == 4 || frameMs == 48)
                                parted = true;
                            else
                                figures.partedOffFrame++;
                        }
                        if ((frozen || buried || parted) && figures.firstFault.empty()) {
                            char text[256];
                            snprintf(text, sizeof text,
                                     "start %d, hull %d, %s, heading %d, %d ms: %s%s%s, ends "
                                     "(%.1f, %.1f, %.1f)",
                                     start, hull, s.name, heading, frameMs,
                                     frozen ? "frozen " : "", buried ? "buried " : "",
                                     parted ? "parted " : "", end.x, end.y, end.z);
                            figures.firstFault = text;
                        }
                        figures.runs++;
                        figures.frozen += frozen;
                        figures.buried += buried;
                        figures.parted += parted;
                        ResetFreeFlight();
                    }
                }
            }
        }
    }
    SetCollisionHull(largeHull);
    script.clear();
    ResetSeams();
    return figures;
}

void PrintFigures(const std::string& name, const WalkFigures& f) {
    printf("%s: %d runs, %d frozen on open floor, %d buried, %d (%d at 33 and 50 ms) parted by "
           "more than 16 units from the 16 ms walk, air speed %.3f, boundnode visits at most %lld "
           "a frame, %lld a step, %lld a settle\n",
           name.c_str(), f.runs, f.frozen, f.buried, f.parted, f.partedOffFrame, f.airSpeed,
           static_cast<long long>(f.frameVisits), static_cast<long long>(f.stepVisits),
           static_cast<long long>(f.settleVisits));
}

}  // namespace

class RealLevelStartWalks : public testing::TestWithParam<std::string> {};

// Walks from every start never freeze on open floor, never end a frame
// buried, and end within 16 units of each other at every frame time; the air
// never gives more speed than walking with Shift.
TEST_P(RealLevelStartWalks, NeverFreezeOnOpenFloorNorPartWithTheFrameTime) {
    REQUIRE_SHARED_LEVEL(path, GetParam());
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    ASSERT_EQ(loaded, 1);
    WalkFigures figures;
    CaptureOutput([&] { figures = WalkFromEveryStart(); });
    PrintFigures(GetParam(), figures);
    EXPECT_EQ(figures.frozen, 0) << figures.firstFault;
    EXPECT_EQ(figures.buried, 0) << figures.firstFault;
    EXPECT_EQ(figures.parted, 0) << figures.firstFault;
    EXPECT_LE(figures.airSpeed, 7.5f);
    // A settle that finds no room tries every point within 32 units.
    int64_t failedSettle = 0;
    for (int32_t hull : {largeHull, smallHull}) {
        SetCollisionHull(hull);
        Player p = {};
        PlacePlayerAtStart(p);
        p.bodyPos = {currentEpisode->hulls[0].maxs.x + 512, currentEpisode->hulls[0].maxs.y + 512,
                     currentEpisode->hulls[0].maxs.z + 512};
        SettlePlayer(p);
        failedSettle = std::max(failedSettle, settleNodeVisits);
    }
    SetCollisionHull(largeHull);
    printf("%s: a settle outside the level visits %lld boundnodes\n", GetParam().c_str(),
           static_cast<long long>(failedSettle));
    FreeEpisode(currentEpisode);
}

INSTANTIATE_TEST_SUITE_P(SharedLevels, RealLevelStartWalks, testing::ValuesIn(KnownRealLevelNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.find('.'));
                         });

// The same walks on the builder's demo level and a level of 40 rooms.
TEST(BuilderLevelStartWalks, NeverFreezeOnOpenFloorNorPartWithTheFrameTime) {
    const std::pair<const char*, LevelPlan> levels[] = {{"demo", DemoLevelPlan()},
                                                        {"rooms40", RoomsLevelPlan(40, 7)}};
    for (const auto& level : levels) {
        SCOPED_TRACE(level.first);
        const std::string path = TempPath(std::string("walks-") + level.first + ".bsp");
        std::string error;
        ASSERT_TRUE(WriteLevelFile(path, level.second, &error)) << error;
        int loaded = 0;
        CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
        ASSERT_EQ(loaded, 1);
        WalkFigures figures;
        CaptureOutput([&] { figures = WalkFromEveryStart(); });
        PrintFigures(level.first, figures);
        EXPECT_GT(figures.runs, 0);
        EXPECT_EQ(figures.frozen, 0) << figures.firstFault;
        EXPECT_EQ(figures.buried, 0) << figures.firstFault;
        EXPECT_EQ(figures.parted, 0) << figures.firstFault;
        EXPECT_LE(figures.airSpeed, 7.5f);
        FreeEpisode(currentEpisode);
    }
}
