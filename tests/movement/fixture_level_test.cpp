// The Player in small levels of known rooms written by the level builder.
//
// In the Player's clip hull a room's empty space shrinks by 32 units at the
// walls, 24 at the floor and 64 at the ceiling: a body standing on a floor at
// height h rests at h + 24 and stays 32 units away from every wall.
#include <algorithm>
#include <cmath>
#include <string>

#include "movement/movement.h"
#include "tests/support/built_level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

// Writes the plan as a level file and loads it into currentEpisode.
void LoadPlan(const LevelPlan& plan, const std::string& name) {
    ASSERT_TRUE(LoadBuiltLevel(plan, name));
    ASSERT_GE(currentEpisode->hulls[0].headNode[collisionHull], 0);
}

Player StandingAt(float x, float y, float z) {
    Player p = {};
    PlacePlayerAtStart(p);
    p.bodyPos = {x, y, z};
    p.eyePos = {x, y, z + p.eyeHeight};
    return p;
}

class FixtureLevel : public testing::Test {
   protected:
    void TearDown() override {
        FreeEpisode(currentEpisode);
    }
};

TEST_F(FixtureLevel, LevelStartPlacesBodyEyeAndYaw) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160)};
    plan.start[0] = 100, plan.start[1] = 120, plan.start[2] = 24;
    plan.startAngle = -45;
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "start.bsp"));
    Player p = StandingAt(1, 2, 3);
    p.eyeHeight = 30;
    ASSERT_EQ(PlacePlayerAtLevelStart(p), 1);
    EXPECT_EQ(p.bodyPos.x, 100.0f);
    EXPECT_EQ(p.bodyPos.y, 120.0f);
    EXPECT_EQ(p.bodyPos.z, 24.0f);
    EXPECT_EQ(p.eyePos.z, 54.0f);
    EXPECT_EQ(p.yaw, -45.0f);

    // A level without one leaves the Player where it was.
    FreeEntityTable(&currentEpisode->entities);
    Player unchanged = StandingAt(1, 2, 3);
    EXPECT_EQ(PlacePlayerAtLevelStart(unchanged), 0);
    EXPECT_EQ(unchanged.bodyPos.x, 1.0f);
    EXPECT_EQ(unchanged.yaw, 90.0f);
}

TEST_F(FixtureLevel, StandingStillKeepsTheBodyOnTheFloor) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160)};
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "standing.bsp"));
    Player p = StandingAt(128, 128, 24);
    for (int frame = 0; frame < 300; frame++) {
        MovePlayer(p, 1);
        ASSERT_EQ(p.onGround, 1) << "frame " << frame;
        ASSERT_NEAR(p.bodyPos.z, 24.0f, 0.01f) << "frame " << frame;
        ASSERT_FLOAT_EQ(p.eyePos.z, p.bodyPos.z + 24.0f) << "frame " << frame;
    }
    EXPECT_EQ(p.bodyPos.x, 128.0f);
    EXPECT_EQ(p.bodyPos.y, 128.0f);
}

TEST_F(FixtureLevel, WalkingIntoAWallSlidesAlongIt) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 1024, 256, 160)};
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "wall.bsp"));
    // Heading 30 degrees off the wall at y = 256, whose clip plane is y = 224.
    Player p = StandingAt(100, 150, 24);
    p.yaw = 30;
    float xAtWall = -1;
    for (int frame = 0; frame < 40; frame++) {
        p.forwardSpeed = 8;
        MovePlayer(p, 1);
        ASSERT_LE(p.bodyPos.y, 224.01f) << "frame " << frame;
        ASSERT_NEAR(p.bodyPos.z, 24.0f, 0.01f) << "frame " << frame;
        if (xAtWall < 0 && p.bodyPos.y > 223.99f)
            xAtWall = p.bodyPos.x;
    }
    ASSERT_GT(xAtWall, 0) << "never reached the wall";
    EXPECT_NEAR(p.bodyPos.y, 224.0f, 0.01f);
    // Along the wall the body keeps the heading's share of x: 8 cos 30 per
    // frame, less what the slide loses.
    EXPECT_GT(p.bodyPos.x - xAtWall, 100.0f);
    EXPECT_EQ(p.onGround, 1);
}

// The step-up starts three quarters of the way up to the old eye, 18 units
// above the body plus three quarters of the bob: 16 units are climbed at once,
// and nothing above 24.
TEST_F(FixtureLevel, StepOf16UnitsIsClimbedAndOf32IsNot) {
    struct Case {
        float step;
        bool climbed;
    } cases[] = {{16, true}, {32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        LevelPlan plan;
        plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160),
                      MakePlanBox(256, 0, c.step, 768, 256, 160)};
        ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "step.bsp"));
        Player p = StandingAt(100, 128, 24);
        p.yaw = 0;
        for (int frame = 0; frame < 60; frame++) {
            p.forwardSpeed = 6;
            MovePlayer(p, 1);
        }
        if (c.climbed) {
            EXPECT_GT(p.bodyPos.x, 300.0f);
            EXPECT_NEAR(p.bodyPos.z, 24.0f + c.step, 0.01f);
        } else {
            EXPECT_NEAR(p.bodyPos.x, 224.0f, 0.01f);
            EXPECT_NEAR(p.bodyPos.z, 24.0f, 0.01f);
        }
        EXPECT_EQ(p.onGround, 1);
        FreeEpisode(currentEpisode);
    }
}

TEST_F(FixtureLevel, JumpRisesByTwoLessEachFrameAndLands) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 256)};
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "jump.bsp"));
    Player p = StandingAt(128, 128, 24);
    MovePlayer(p, 1);
    p.verticalSpeed = 20;
    const float rises[] = {18, 16, 14, 12};
    for (float rise : rises) {
        const float before = p.bodyPos.z;
        MovePlayer(p, 1);
        EXPECT_NEAR(p.bodyPos.z - before, rise, 1e-3f);
        EXPECT_EQ(p.onGround, 0);
    }
    int frames = 0;
    while (!p.onGround && frames++ < 100)
        MovePlayer(p, 1);
    EXPECT_EQ(p.onGround, 1);
    EXPECT_NEAR(p.bodyPos.z, 24.0f, 0.01f);
    EXPECT_EQ(p.verticalSpeed, 0.0f);
    // 18 + 16 + ... + 2 up and as much down: the body is back at the floor
    // 19 jump frames after the start, or one frame later when a point on the
    // floor plane counts as empty.
    EXPECT_TRUE(frames == 15 || frames == 16) << frames;
}

}  // namespace

namespace {

// True when a point within a quarter unit of the body lies in empty space.
bool BodyFree(Vec3 body) {
    const int32_t root = PlayerHullRoot();
    for (float dz : {0.0f, 0.2f, -0.2f}) {
        for (float dx : {0.0f, 0.12f, -0.12f}) {
            for (float dy : {0.0f, 0.12f, -0.12f}) {
                if (HullPointEmpty(root, {body.x + dx, body.y + dy, body.z + dz}))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

// A room 128 high leaves the body 40 units to rise (64 below the ceiling): a
// jump hits it, and End held keeps pressing against it. Above a thin ceiling
// lies another room, which the body must not rise into.
TEST_F(FixtureLevel, EndHeldUnderALowCeilingStopsAtItAndNeverBuriesTheBody) {
    struct Case {
        const char* name;
        std::vector<PlanBox> boxes;
    } cases[] = {
        {"closed room", {MakePlanBox(0, 0, 0, 512, 256, 128)}},
        {"room above a thin ceiling",
         {MakePlanBox(0, 0, 0, 512, 256, 128), MakePlanBox(0, 0, 136, 512, 256, 512)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelPlan plan;
        plan.boxes = c.boxes;
        ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "ceiling.bsp"));
        Player p = StandingAt(128, 128, 24);
        p.yaw = 10;  // toward the far wall
        float highest = 0;
        for (int step = 0; step < 300; step++) {
            if (step < 200) {
                p.verticalSpeed = 20;  // End held
                p.forwardSpeed += 3;   // and Up with Shift
            }
            MovePlayer(p, 1);
            ASSERT_TRUE(BodyFree(p.bodyPos)) << "step " << step;
            ASSERT_LE(p.bodyPos.z, 64.01f) << "step " << step;
            ASSERT_LT(p.eyePos.z, 128.0f) << "step " << step;
            ASSERT_FALSE(PointInSolidLeaf(p.eyePos)) << "step " << step;
            highest = std::max(highest, p.bodyPos.z);
        }
        EXPECT_NEAR(highest, 64.0f, 0.01f);
        EXPECT_LE(p.bodyPos.x, 480.01f);  // the far wall held too
        // Released, the body comes back down to the floor.
        EXPECT_NEAR(p.bodyPos.z, 24.0f, 0.01f);
        EXPECT_EQ(p.onGround, 1);
        FreeEpisode(currentEpisode);
    }
}

// The large hull needs 32 units from every wall. A start that does not fit
// moves to the nearest empty point; in a corridor narrower than the large
// body, the small body is used, with one line; where neither fits, the
// Player stays where it is. It never falls through the floor.
TEST_F(FixtureLevel, StartTooTightForTheLargeHullMovesOutOrTakesTheSmallBody) {
    struct Case {
        const char* name;
        PlanBox box;
        float start[3];
        int32_t hull;     // the body chosen before the start
        bool fits;        // empty space within reach for some body
        float settledX;   // where the start moves to, when it fits
        float settledZ;
        int32_t hullAfter;
        const char* line;  // what the placement says
    } cases[] = {
        // Points on the floor plane count as solid, as does the wall's plane at
        // x = 32: the nearest empty point lies a unit above the floor and a
        // unit past the plane.
        {"beside a wall", MakePlanBox(0, 0, 0, 256, 256, 160), {20, 128, 24}, largeHull, true, 33,
         25, largeHull, ""},
        {"one unit in the floor", MakePlanBox(0, 0, 0, 256, 256, 160), {128, 128, 23}, largeHull,
         true, 128, 25, largeHull, ""},
        {"on the floor", MakePlanBox(0, 0, 0, 256, 256, 160), {128, 128, 24}, largeHull, true, 128,
         24, largeHull, ""},
        {"a corridor 48 wide", MakePlanBox(0, 0, 0, 48, 512, 160), {24, 256, 24}, largeHull, true,
         24, 24, smallHull,
         "The large body has no room at this start: using the small body (key C switches)\n"},
        {"a corridor for the small hull", MakePlanBox(0, 0, 0, 48, 512, 160), {24, 256, 24},
         smallHull, true, 24, 24, smallHull, ""},
        {"a corridor too narrow for both", MakePlanBox(0, 0, 0, 24, 512, 160), {12, 256, 24},
         largeHull, false, 12, 24, largeHull, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelPlan plan;
        plan.boxes = {c.box};
        plan.start[0] = c.start[0], plan.start[1] = c.start[1], plan.start[2] = c.start[2];
        ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "tight.bsp"));
        SetCollisionHull(c.hull);
        Player p = StandingAt(0, 0, 0);
        int placed = 0;
        const std::string said = CaptureOutput([&] { placed = PlacePlayerAtLevelStart(p); });
        ASSERT_EQ(placed, 1);
        if (*c.line != 0) {
            EXPECT_NE(said.find(c.line), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        EXPECT_EQ(collisionHull, c.hullAfter);
        EXPECT_EQ(SettlePlayer(p), c.fits ? 1 : 0);
        EXPECT_NEAR(p.bodyPos.x, c.settledX, 1e-3f);
        EXPECT_NEAR(p.bodyPos.z, c.settledZ, 1e-3f);
        EXPECT_FLOAT_EQ(p.eyePos.z, p.bodyPos.z + 24.0f);
        const Vec3 placedAt = p.bodyPos;
        p.yaw = 90;  // along the corridor
        for (int step = 0; step < 120; step++) {
            p.forwardSpeed = step < 60 ? 4 : 0;
            MovePlayer(p, 1);
            ASSERT_GE(p.bodyPos.z, 23.99f) << "step " << step;
        }
        if (c.fits) {
            EXPECT_TRUE(BodyFree(p.bodyPos));
            EXPECT_NEAR(p.bodyPos.z, 24.0f, 0.01f);
            EXPECT_EQ(p.onGround, 1);
            EXPECT_GT(std::fabs(p.bodyPos.y - placedAt.y), 50.0f);  // it walks
        } else {
            EXPECT_EQ(p.bodyPos.x, placedAt.x);
            EXPECT_EQ(p.bodyPos.y, placedAt.y);
            EXPECT_EQ(p.bodyPos.z, placedAt.z);
        }
        SetCollisionHull(largeHull);
        FreeEpisode(currentEpisode);
    }
}

// Key C: the other body, settled where the Player stands; where it has no
// room, one line and no change; in flight, only the choice for leaving it.
TEST_F(FixtureLevel, KeyCSwitchesBodiesWhereTheOtherFits) {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 256, 256, 160)};
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "bodies.bsp"));
    SetCollisionHull(largeHull);
    Player p = StandingAt(128, 128, 24);
    std::string said = CaptureOutput([&] { EXPECT_EQ(SwitchBody(p, 0), 1); });
    EXPECT_NE(said.find("Now the small body\n"), std::string::npos) << said;
    EXPECT_EQ(collisionHull, smallHull);
    EXPECT_EQ(p.bodyPos.x, 128.0f);
    // Beside the wall, where only the small body fits, the large body moves
    // out to the nearest room for it.
    p = StandingAt(20, 128, 24);
    said = CaptureOutput([&] { EXPECT_EQ(SwitchBody(p, 0), 1); });
    EXPECT_NE(said.find("Now the large body\n"), std::string::npos) << said;
    EXPECT_EQ(collisionHull, largeHull);
    EXPECT_NEAR(p.bodyPos.x, 33.0f, 1e-3f);
    EXPECT_TRUE(BodyFree(p.bodyPos));
    said = CaptureOutput([&] { EXPECT_EQ(SwitchBody(p, 1), 1); });
    EXPECT_NE(said.find("Leaving flight with the small body\n"), std::string::npos) << said;
    EXPECT_EQ(collisionHull, smallHull);
    EXPECT_NEAR(p.bodyPos.x, 33.0f, 1e-3f);
    FreeEpisode(currentEpisode);

    plan.boxes = {MakePlanBox(0, 0, 0, 48, 512, 160)};
    ASSERT_NO_FATAL_FAILURE(LoadPlan(plan, "corridor.bsp"));
    p = StandingAt(24, 256, 24);
    said = CaptureOutput([&] { EXPECT_EQ(SwitchBody(p, 0), 0); });
    EXPECT_NE(said.find("The large body has no room here: keeping the small body\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(collisionHull, smallHull);
    EXPECT_EQ(p.bodyPos.x, 24.0f);
    EXPECT_EQ(p.bodyPos.z, 24.0f);
    SetCollisionHull(largeHull);
    FreeEpisode(currentEpisode);
}
