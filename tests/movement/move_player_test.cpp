// The Player's starting state and motion on hulls written out by hand.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "movement/movement.h"
#include "tests/movement/hand_hull.h"
#include "tests/support/test_support.h"

namespace {

const float pi = 3.14159265358979f;

// A Player in its starting state, moved to stand with its body at `body`.
Player StandingAt(Vec3 body) {
    Player p = {};
    PlacePlayerAtStart(p);
    p.bodyPos = body;
    p.eyePos = {body.x, body.y, body.z + p.eyeHeight};
    return p;
}

// Floor z = 0 for x < 0, floor z = -100 for x > 0.
HandHull* NewLedge() {
    return new HandHull(
        {MakePlane(1, 0, 0, 0), MakePlane(0, 0, 1, 0), MakePlane(0, 0, 1, -100)},
        {BoundNode{0, {2, 1}}, BoundNode{1, {EMPTY, SOLID}}, BoundNode{2, {EMPTY, SOLID}}});
}

// Floor z = 0 and ceiling z = 30.
HandHull* NewLowRoom() {
    return new HandHull({MakePlane(0, 0, 1, 0), MakePlane(0, 0, 1, 30)},
                        {BoundNode{0, {1, SOLID}}, BoundNode{1, {SOLID, EMPTY}}});
}

TEST(PlacePlayerAtStart, SetsTheFixedStartWhateverTheLevel) {
    Player p;
    memset(&p, 0x7f, sizeof p);
    PlacePlayerAtStart(p);
    EXPECT_EQ(p.yaw, 90.0f);
    EXPECT_EQ(p.pitch, 0.0f);
    EXPECT_EQ(p.eyeHeight, 24.0f);
    EXPECT_EQ(p.eyePos.x, 540.0f);
    EXPECT_EQ(p.eyePos.y, 260.0f);
    EXPECT_EQ(p.eyePos.z, 144.0f);
    EXPECT_EQ(p.bodyPos.x, 540.0f);
    EXPECT_EQ(p.bodyPos.y, 260.0f);
    EXPECT_EQ(p.bodyPos.z, 120.0f);
    EXPECT_EQ(p.forwardSpeed, 0.0f);
    EXPECT_EQ(p.sideSpeed, 0.0f);
    EXPECT_EQ(p.verticalSpeed, 0.0f);
    EXPECT_EQ(p.bobPhase, 0.0f);
    EXPECT_EQ(p.onGround, 1);
}

TEST(MovePlayer, StartFarAboveTheFloorFallsAndLands) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Player p = {};
    PlacePlayerAtStart(p);
    MovePlayer(p, 1);
    EXPECT_EQ(p.onGround, 0);
    EXPECT_FLOAT_EQ(p.bodyPos.z, 118.0f);
    for (int frame = 0; frame < 40 && !p.onGround; frame++)
        MovePlayer(p, 1);
    EXPECT_EQ(p.onGround, 1);
    EXPECT_NEAR(p.bodyPos.z, 0.0f, 1e-3f);
    EXPECT_FLOAT_EQ(p.eyePos.z, p.bodyPos.z + 24.0f);
    EXPECT_EQ(p.verticalSpeed, 0.0f);
}

TEST(MovePlayer, StandingStillOnAFloorStaysOnIt) {
    HandHull hull(FloorPlanes(), FloorNodes());
    for (uint32_t steps : {1u, 3u}) {
        SCOPED_TRACE(steps);
        Player p = StandingAt({5, 5, 0});
        for (int frame = 0; frame < 50; frame++) {
            MovePlayer(p, steps);
            ASSERT_EQ(p.onGround, 1);
            ASSERT_NEAR(p.bodyPos.z, 0.0f, 1e-3f);
            ASSERT_FLOAT_EQ(p.eyePos.z, p.bodyPos.z + 24.0f);
            ASSERT_EQ(p.verticalSpeed, 0.0f);
        }
        EXPECT_EQ(p.bodyPos.x, 5.0f);
        EXPECT_EQ(p.bodyPos.y, 5.0f);
    }
}

// Before, a call of 0 steps still moved the body by verticalSpeed and
// mirrored the bob phase; now no step, no motion, and facing still follows.
TEST(MovePlayer, ZeroStepsMoveNothingNotEvenByTheVerticalSpeed) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Player p = StandingAt({0, 0, 0});
    p.forwardSpeed = 5;
    p.verticalSpeed = 5;
    p.bobPhase = 2.0f;
    p.yaw = 0;
    p.pitch = 30;
    Player before = p;
    MovePlayer(p, 0);
    EXPECT_EQ(p.bodyPos.x, 0.0f);
    EXPECT_EQ(p.bodyPos.z, 0.0f);
    EXPECT_EQ(p.eyePos.z, 24.0f);
    EXPECT_EQ(p.forwardSpeed, 5.0f);
    EXPECT_EQ(p.verticalSpeed, 5.0f);
    EXPECT_EQ(p.bobPhase, 2.0f);
    EXPECT_EQ(p.onGround, before.onGround);
    EXPECT_FLOAT_EQ(p.facing.x, 1.0f);
    EXPECT_FLOAT_EQ(p.facing.z, 0.5f);
}

// A call of N steps is N calls of one step, whatever the motion: the body
// rises per step, the bob advances per step (before, once per call and with N
// squared).
TEST(MovePlayer, StepsOfOneCallEqualThatManyCallsOfOneStepNotOnePerCall) {
    std::unique_ptr<HandHull> hull(NewLedge());
    struct Case {
        const char* name;
        Vec3 body;
        float forwardSpeed, verticalSpeed, bobPhase;
    } cases[] = {
        {"walking on the floor", {-80, 0, 0}, 5, 0, 0.5f},
        {"jumping", {-80, 0, 0}, 2, 20, 2.0f},
        {"walking off the ledge", {-3, 0, 0}, 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player once = StandingAt(c.body);
        once.yaw = 0;
        once.forwardSpeed = c.forwardSpeed;
        once.verticalSpeed = c.verticalSpeed;
        once.bobPhase = c.bobPhase;
        Player stepped = once;
        MovePlayer(once, 5);
        for (int step = 0; step < 5; step++)
            MovePlayer(stepped, 1);
        EXPECT_EQ(memcmp(&once, &stepped, sizeof once), 0);
    }
}

// The fall used to move by verticalSpeed once per call: 3 steps fell 8 units,
// now 4 + 6 + 8.
TEST(MovePlayer, WalkingOffALedgeDropsWithoutASlideAndFallsPerStepNotPerCall) {
    std::unique_ptr<HandHull> hull(NewLedge());
    Player p = StandingAt({-1, 0, 0});
    p.yaw = 0;
    p.forwardSpeed = 5;
    MovePlayer(p, 1);
    EXPECT_EQ(p.onGround, 0);
    EXPECT_NEAR(p.bodyPos.x, 4.0f, 1e-5f);
    EXPECT_FLOAT_EQ(p.bodyPos.z, -2.0f);
    EXPECT_FLOAT_EQ(p.eyePos.z, 22.0f);
    // In the air nothing slows the walk, and the fall gains 2 per step.
    EXPECT_EQ(p.forwardSpeed, 5.0f);
    MovePlayer(p, 3);
    EXPECT_FLOAT_EQ(p.verticalSpeed, -8.0f);
    EXPECT_FLOAT_EQ(p.bodyPos.z, -20.0f);
    EXPECT_NEAR(p.bodyPos.x, 19.0f, 1e-4f);
    for (int frame = 0; frame < 40 && !p.onGround; frame++)
        MovePlayer(p, 1);
    EXPECT_EQ(p.onGround, 1);
    EXPECT_NEAR(p.bodyPos.z, -100.0f, 1e-3f);
}

TEST(MovePlayer, CeilingStopsTheRiseAndSlowsTheWalk) {
    std::unique_ptr<HandHull> hull(NewLowRoom());
    Player p = StandingAt({0, 0, 0});
    p.yaw = 0;
    p.forwardSpeed = 5;
    p.sideSpeed = -2;
    p.verticalSpeed = 20;
    MovePlayer(p, 1);
    EXPECT_FLOAT_EQ(p.bodyPos.z, 18.0f);
    EXPECT_NEAR(p.eyePos.z, 30.0f, 1e-3f);
    EXPECT_EQ(p.verticalSpeed, 0.0f);
    EXPECT_FLOAT_EQ(p.forwardSpeed, 5.0f * 0.6f);
    EXPECT_FLOAT_EQ(p.sideSpeed, -2.0f * 0.6f);
    EXPECT_EQ(p.onGround, 0);
}

TEST(MovePlayer, PitchLevelsOutWhileMovingFastOnTheGround) {
    HandHull hull(FloorPlanes(), FloorNodes());
    struct Case {
        float forwardSpeed;
        uint32_t steps;
        float pitch;
    } cases[] = {
        {10.0f, 1, 30.0f * 0.6f},         // 6 after friction
        {1.0f, 1, 30.0f},                 // 0.6 after friction
        {2.0f, 3, 30.0f * 0.6f},          // 1.2, then 0.72 and 0.432
        {-5.0f, 2, 30.0f * 0.6f * 0.6f},  // 3, then 1.8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forwardSpeed << " x " << c.steps);
        Player p = StandingAt({0, 0, 0});
        p.forwardSpeed = c.forwardSpeed;
        p.pitch = 30;
        MovePlayer(p, c.steps);
        EXPECT_FLOAT_EQ(p.pitch, c.pitch);
        EXPECT_FLOAT_EQ(p.facing.z, sinf(c.pitch * pi / 180));
    }
}

TEST(MovePlayer, BobSettlesFromTheNearerEndOfItsHalfPeriod) {
    HandHull hull(FloorPlanes(), FloorNodes());
    struct Case {
        float phase;
        float settled;
    } cases[] = {{2.0f, (pi - 2.0f) * 0.6f}, {1.0f, 0.6f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Player p = StandingAt({0, 0, 0});
        p.bobPhase = c.phase;
        MovePlayer(p, 1);
        EXPECT_NEAR(p.bobPhase, c.settled, 1e-6f);
        EXPECT_NEAR(p.eyePos.z, 24.0f + 8.0f * sinf(c.settled) * sinf(c.settled), 1e-4f);
    }
}

// Two steps: 4 units, friction, 2.4 units. The bob advances with each step's
// distance (before, with the distance of both times N).
TEST(MovePlayer, WalkingMovesAlongTheHeadingAndAdvancesTheBobPerStepNotWithStepsSquared) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Player p = StandingAt({0, 0, 0});
    p.yaw = 90;
    p.forwardSpeed = 4;
    MovePlayer(p, 2);
    EXPECT_NEAR(p.bodyPos.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.bodyPos.y, 6.4f, 1e-5f);
    EXPECT_NEAR(p.bodyPos.z, 0.0f, 1e-3f);
    EXPECT_NEAR(p.bobPhase, 0.005f * 6.4f, 1e-6f);
    EXPECT_FLOAT_EQ(p.forwardSpeed, 4.0f * 0.6f * 0.6f);
    EXPECT_NEAR(p.eyePos.z, p.bodyPos.z + 24.0f + 8.0f * sinf(0.032f) * sinf(0.032f), 1e-4f);
    EXPECT_NEAR(p.facing.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.facing.y, 1.0f, 1e-6f);

    // Past pi the phase wraps back into its half period.
    p = StandingAt({0, 0, 0});
    p.yaw = 0;
    p.forwardSpeed = 10;
    p.bobPhase = 3.1f;
    MovePlayer(p, 1);
    EXPECT_NEAR(p.bobPhase, 3.15f - pi, 1e-5f);
}

TEST(MovePlayer, RootOutsideTheBoundnodesTurnsCollisionOff) {
    struct Case {
        const char* name;
        int32_t root;
        int32_t numHulls;
    } cases[] = {{"past the last boundnode", 1, 1}, {"a contents code", -1, 1}, {"no hull", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandHull hull(FloorPlanes(), FloorNodes(), c.root, c.numHulls);
        Player p = StandingAt({0, 0, 50});
        p.yaw = 0;
        p.forwardSpeed = 3;
        p.verticalSpeed = -4;
        MovePlayer(p, 2);
        EXPECT_NEAR(p.bodyPos.x, 6.0f, 1e-5f);
        EXPECT_EQ(p.bodyPos.z, 50.0f);
        EXPECT_EQ(p.eyePos.x, 0.0f);
        EXPECT_EQ(p.eyePos.z, 74.0f);
        EXPECT_EQ(p.verticalSpeed, -4.0f);
        EXPECT_EQ(p.forwardSpeed, 3.0f);
        EXPECT_EQ(p.onGround, 0);

        // Below the floor limit it counts as standing: friction acts.
        p.bodyPos.z = -20000;
        MovePlayer(p, 1);
        EXPECT_EQ(p.onGround, 1);
        EXPECT_FLOAT_EQ(p.forwardSpeed, 3.0f * 0.6f);
        EXPECT_EQ(p.verticalSpeed, 0.0f);
    }
}

// A call after a stall of 2^32 - 1 steps runs at most the catch-up of
// maxMotionSteps (long ago it ran all four billion steps); the smallest float
// stays at its fixed point under friction and NaN stays NaN.
TEST(MovePlayer, StallOfFourBillionStepsEndsAfterTheCatchUp) {
    HandHull hull(FloorPlanes(), FloorNodes(), 1, 1);  // collision off
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        float speed;
        float bob;
    } cases[] = {{tiny, tiny}, {NAN, NAN}};
    for (const Case& c : cases) {
        // A hang limit, not a measure of speed: the fixed point takes a few
        // steps, the old loop billions.
        std::string output;
        int status = RunInChild(
            [&] {
                alarm(5);
                Player p = StandingAt({0, 0, -20000});  // below the floor limit: on the ground
                p.forwardSpeed = c.speed;
                p.bobPhase = c.bob;
                MovePlayer(p, UINT32_MAX);
                bool settled = std::isnan(c.speed) ? std::isnan(p.forwardSpeed)
                                                   : p.forwardSpeed == tiny && p.bobPhase == tiny;
                exit(p.onGround == 1 && settled ? 0 : 1);
            },
            &output);
        EXPECT_EQ(status, 0) << "speed " << c.speed << " (142: killed at the hang limit)";
    }
}

}  // namespace

namespace {

// A floor at height 0 in the clip hull, and a drawing tree whose space ends
// at height 30: above it lies the solid leaf 0. The bob would lift the eye of
// a body on the floor to 32.
struct LowDrawnCeiling : FixtureEpisode {
    LowDrawnCeiling() {
        planes = {MakePlane(0, 0, 1, 0), MakePlane(0, 0, 1, 30)};
        boundNodes = {BoundNode{0, {EMPTY, SOLID}}};
        Node node = {};
        node.plane = 1;
        node.children[0] = ~0;  // leaf 0, solid
        node.children[1] = ~1;
        nodes = {node};
        leaves.resize(2);
        leaves[0].contents = contentsSolid;
        leaves[1].contents = -1;
        hulls.resize(1);
        hulls[0].headNode[0] = 0;
        hulls[0].headNode[collisionHull] = 0;
        Attach();
    }
};

}  // namespace

TEST(MovePlayer, EyeStaysOutOfTheDrawingTreesSolidLeaves) {
    LowDrawnCeiling level;
    Player p = StandingAt({0, 0, 0});
    p.yaw = 0;
    float highest = 0;
    for (int step = 0; step < 200; step++) {
        p.forwardSpeed += 1.5f;
        MovePlayer(p, 1);
        ASSERT_FALSE(PointInSolidLeaf(p.eyePos)) << "step " << step;
        ASSERT_LE(p.eyePos.z, 30.0f) << "step " << step;
        highest = std::max(highest, p.eyePos.z);
    }
    EXPECT_GT(highest, 29.0f);  // the bob still lifts the eye where there is room
}

// Random clip hulls, with bodies that start in empty space and run, jump and
// fall through them: no step ends with the body buried.
TEST(MovePlayer, RandomHullsNeverBuryABodyThatStartedFree) {
    std::mt19937 random(12);
    auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    int runs = 0;
    for (int round = 0; round < 300; round++) {
        // A tree of planes, each node's back child the next node and its
        // front child empty or solid, the last back child solid.
        const int count = 2 + static_cast<int>(random() % 10);
        std::vector<Plane> hullPlanes;
        std::vector<BoundNode> hullNodes;
        for (int i = 0; i < count; i++) {
            float nx = uniform(-1, 1), ny = uniform(-1, 1), nz = uniform(-1, 1);
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz) + 1e-6f;
            hullPlanes.push_back(
                MakePlane(nx / length, ny / length, nz / length, uniform(-64, 64)));
            const int16_t back = i + 1 < count ? static_cast<int16_t>(i + 1) : SOLID;
            const int16_t front = random() % 3 == 0 ? SOLID : EMPTY;
            hullNodes.push_back(BoundNode{i, {front, back}});
        }
        HandHull hull(hullPlanes, hullNodes);
        Player p = StandingAt({uniform(-48, 48), uniform(-48, 48), uniform(-48, 48)});
        if (BodyBuried(0, p.bodyPos))
            continue;
        runs++;
        p.yaw = uniform(-180, 180);
        p.onGround = static_cast<int32_t>(random() % 2);
        for (int step = 0; step < 80; step++) {
            p.forwardSpeed += uniform(-3, 6);
            if (random() % 5 == 0)
                p.verticalSpeed = 20;
            p.yaw += uniform(-20, 20);
            MovePlayer(p, 1);
            ASSERT_FALSE(BodyBuried(0, p.bodyPos))
                << "round " << round << ", step " << step << ": body (" << p.bodyPos.x << ", "
                << p.bodyPos.y << ", " << p.bodyPos.z << ")";
        }
    }
    EXPECT_GT(runs, 100);
}

// A hostile clip hull: a chain of 30000 nodes that every point walks to its end
// and finds solid. Placing a body there searches for empty space and gives up,
// and the body stays put; neither takes minutes.
TEST(SettlePlayer, DeepHullWithoutEmptySpaceEndsAndLeavesTheBodyPut) {
    constexpr int count = 30000;
    std::vector<Plane> hullPlanes;
    std::vector<BoundNode> hullNodes;
    for (int i = 0; i < count; i++) {
        hullPlanes.push_back(MakePlane(1, 0, 0, -100.0f - i));
        const int16_t next = i + 1 < count ? static_cast<int16_t>(i + 1) : SOLID;
        hullNodes.push_back(BoundNode{i, {next, SOLID}});
    }
    HandHull hull(hullPlanes, hullNodes);
    std::string output;
    int status = RunInChild(
        [&] {
            alarm(60);  // a hang limit, not a measure of speed
            Player p = StandingAt({5, 6, 7});
            const int settled = SettlePlayer(p);
            MovePlayer(p, 3);
            exit(settled == 0 && p.bodyPos.x == 5 && p.bodyPos.y == 6 && p.bodyPos.z == 7 ? 0 : 1);
        },
        &output);
    EXPECT_EQ(status, 0) << "(142: killed at the hang limit)";
}

// A slope rising along +x at `degrees`, solid below, through the origin.
HandHull* NewSlope(float degrees) {
    const float a = degrees * pi / 180.0f;
    return new HandHull({MakePlane(-std::sin(a), 0, std::cos(a), 0)},
                        {BoundNode{0, {EMPTY, SOLID}}});
}

// Before, gravity's slide along a gentle slope carried a body that stood
// still 70 units downhill in 300 steps. Walkable ground holds it; a steep
// slope still lets it slide, and a walk up the gentle one still goes.
TEST(MovePlayer, BodyStandingStillOnAWalkableSlopeStaysWhereItIs) {
    struct Case {
        float degrees;
        float forwardChange;  // added each step, heading +x
        bool stays;
    } cases[] = {{11, 0, true}, {40, 0, true}, {60, 0, false}, {11, 1.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, Up " << c.forwardChange);
        std::unique_ptr<HandHull> hull(NewSlope(c.degrees));
        Player p = StandingAt({0, 0, 0});
        p.yaw = 0;
        for (int step = 0; step < 300; step++) {
            AddWalkSpeed(p, c.forwardChange, 0);
            MovePlayer(p, 1);
            ASSERT_FALSE(BodyBuried(0, p.bodyPos)) << step;
        }
        const float moved = std::hypot(p.bodyPos.x, p.bodyPos.y);
        if (c.stays) {
            EXPECT_LT(moved, 0.01f);
            EXPECT_EQ(p.onGround, 1);
        } else {
            EXPECT_GT(moved, 10.0f);
        }
        if (c.forwardChange > 0) {
            EXPECT_GT(p.bodyPos.x, 100.0f);  // uphill
        }
    }
}

// Up held in a jump: the speed the keys add in the air stops at 4.5 a step,
// the top of walking with Shift on the ground; a faster speed is kept, not
// raised; on the ground the keys add as before.
TEST(AddWalkSpeed, AirSpeedStopsAtTheWalkingTop) {
    struct Case {
        int32_t onGround;
        float forward, side, forwardChange, sideChange;
        float wantForward, wantSide;
    } cases[] = {
        {0, 0, 0, 1.5f, 1.5f, 1.5f, 1.5f},    {0, 4, -4, 1.5f, -1.5f, 4.5f, -4.5f},
        {0, 6, 0, 3, 0, 6, 0},                {0, 6, 0, -3, 0, 3, 0},
        {0, -4.5f, 0, 3, 0, -1.5f, 0},        {1, 4, 0, 3, 0, 7, 0},
        {1, -10, 5, -3, 1.5f, -13, 6.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.onGround << " " << c.forward << " " << c.forwardChange);
        Player p = {};
        p.onGround = c.onGround;
        p.forwardSpeed = c.forward;
        p.sideSpeed = c.side;
        AddWalkSpeed(p, c.forwardChange, c.sideChange);
        EXPECT_EQ(p.forwardSpeed, c.wantForward);
        EXPECT_EQ(p.sideSpeed, c.wantSide);
    }
    // Holding Up with Shift through jumps on a floor: the air adds nothing
    // past 4.5 to the speed the body left the ground with, and no step covers
    // more than a ground step's 7.5 (before, Up held in jumps reached 45).
    HandHull hull(FloorPlanes(), FloorNodes());
    Player p = StandingAt({0, 0, 0});
    p.yaw = 0;
    float longestStep = 0;
    int airSteps = 0;
    for (int step = 0; step < 400; step++) {
        if (p.onGround)
            p.verticalSpeed = 20;
        const float x = p.bodyPos.x, before = p.forwardSpeed;
        const bool inAir = !p.onGround;
        AddWalkSpeed(p, 3, 0);
        if (inAir) {
            airSteps++;
            ASSERT_LE(p.forwardSpeed, std::max(4.5f, before)) << step;
        }
        MovePlayer(p, 1);
        longestStep = std::max(longestStep, p.bodyPos.x - x);
    }
    EXPECT_GT(airSteps, 300);
    EXPECT_LE(longestStep, 7.5f + 1e-4f);
}

// A floor at z = 0 meeting a 45-degree plane along the y axis: empty above
// both. Bodies run, jump and turn into the crease between them from many
// headings; no step ends with all 27 points of the quarter-unit lattice
// around the body in solid space.
TEST(MovePlayer, CreaseBetweenAFloorAndA45DegreePlaneNeverLodgesTheBody) {
    const float h = std::sqrt(0.5f);
    HandHull hull({MakePlane(0, 0, 1, 0), MakePlane(-h, 0, h, 0)},
                  {BoundNode{0, {1, SOLID}}, BoundNode{1, {EMPTY, SOLID}}});
    auto lodged = [](Vec3 b) {
        for (float dx : {-0.25f, 0.0f, 0.25f})
            for (float dy : {-0.25f, 0.0f, 0.25f})
                for (float dz : {-0.25f, 0.0f, 0.25f})
                    if (HullPointEmpty(0, {b.x + dx, b.y + dy, b.z + dz}))
                        return false;
        return true;
    };
    // The rule itself, on points placed by hand.
    EXPECT_FALSE(BodyBuried(0, {-5, 0, 0}));      // on the floor's plane
    EXPECT_FALSE(BodyBuried(0, {0, 0, 0}));       // in the crease
    EXPECT_FALSE(BodyBuried(0, {0.15f, 0, 0}));   // 0.1 under the slope
    EXPECT_TRUE(BodyBuried(0, {1, 0, 0.4f}));     // 0.42 under it
    EXPECT_TRUE(BodyBuried(0, {-5, 0, -0.3f}));   // in the floor
    for (int heading = 0; heading < 16; heading++) {
        for (float startX : {-20.0f, -1.0f, 0.0f, 0.1f}) {
            SCOPED_TRACE(testing::Message() << "heading " << heading << ", x " << startX);
            Player p = StandingAt({startX, 0, std::max(0.0f, startX)});
            p.yaw = heading * 22.5f;
            for (int step = 0; step < 120; step++) {
                AddWalkSpeed(p, step % 40 < 30 ? 3.0f : -1.5f, step % 7 == 0 ? 1.5f : 0.0f);
                if (step % 25 == 10)
                    p.verticalSpeed = 20;
                p.yaw += step % 3 == 0 ? 7.0f : 0.0f;
                MovePlayer(p, 1);
                ASSERT_FALSE(lodged(p.bodyPos))
                    << "step " << step << ": body (" << p.bodyPos.x << ", " << p.bodyPos.y
                    << ", " << p.bodyPos.z << ")";
            }
        }
    }
}

// A floor at z = 0 and a door: sub-model 1, whose clip hull is solid for
// 100 < x < 110 and empty elsewhere, and which the world's hull leaves open.
struct DoorLevel : FixtureEpisode {
    explicit DoorLevel(const char* entityText) {
        planes = {MakePlane(0, 0, 1, 0), MakePlane(1, 0, 0, 100), MakePlane(1, 0, 0, 110)};
        boundNodes = {BoundNode{0, {EMPTY, SOLID}}, BoundNode{1, {2, EMPTY}},
                      BoundNode{2, {EMPTY, SOLID}}};
        hulls.resize(2);
        hulls[0].headNode[collisionHull] = 0;
        hulls[1].headNode[collisionHull] = 1;
        Attach();
        char fault[128];
        ParseEntityLump(entityText, static_cast<uint32_t>(strlen(entityText)), &episode.entities,
                        fault, sizeof fault);
    }
    ~DoorLevel() {
        ChooseBlockingSubModels(0);
        FreeEntityTable(&episode.entities);
    }
};

// What is drawn stops the body: a shown door blocks the walk, a hidden one
// does not, nor a shown trigger or illusion.
TEST(MovePlayer, DoorStopsTheBodyOnlyWhenSubModelsAreShown) {
    struct Case {
        const char* classname;
        int32_t shown;
        bool stops;
    } cases[] = {{"func_door", 1, true},
                 {"func_door", 0, false},
                 {"trigger_multiple", 1, false},
                 {"func_illusionary", 1, false},
                 {"func_plat", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.classname << " shown " << c.shown);
        const std::string text = std::string("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"") +
                                 c.classname + "\"\n\"model\" \"*1\"\n}\n";
        DoorLevel level(text.c_str());
        ChooseBlockingSubModels(c.shown);
        EXPECT_EQ(BlockingSubModelCount(), c.stops ? 1 : 0);
        Player p = StandingAt({0, 0, 0});
        p.yaw = 0;
        for (int step = 0; step < 80; step++) {
            AddWalkSpeed(p, 1.5f, 0);
            MovePlayer(p, 1);
            ASSERT_FALSE(BodyBuried(0, p.bodyPos)) << step;
        }
        EXPECT_NEAR(p.bodyPos.z, 0.0f, 1e-3f);
        if (c.stops) {
            EXPECT_LE(p.bodyPos.x, 100.0f);
            EXPECT_GT(p.bodyPos.x, 95.0f);
        } else {
            EXPECT_GT(p.bodyPos.x, 150.0f);
        }
    }
}
