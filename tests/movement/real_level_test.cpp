// The Player walking, turning and jumping through the real levels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "movement/movement.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

// True when every float of the Player is finite and its flags in range.
testing::AssertionResult PlayerIsSound(const Player& p) {
    const float fields[] = {p.eyeHeight,    p.eyePos.x,  p.eyePos.y,      p.eyePos.z,
                            p.facing.x,     p.facing.y,  p.facing.z,      p.bodyPos.x,
                            p.bodyPos.y,    p.bodyPos.z, p.yaw,           p.pitch,
                            p.forwardSpeed, p.sideSpeed, p.verticalSpeed, p.bobPhase};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        if (!std::isfinite(fields[i]))
            return testing::AssertionFailure() << "field " << i;
    }
    if (p.bobPhase < 0 || p.bobPhase > 3.1416f) {
        return testing::AssertionFailure() << "bobPhase " << p.bobPhase;
    }
    if (p.onGround != 0 && p.onGround != 1) {
        return testing::AssertionFailure() << "onGround " << p.onGround;
    }
    return testing::AssertionSuccess();
}

// What the held keys of `frame` do to the Player, as the keyboard would.
void ScriptKeys(Player& p, int frame, uint32_t steps) {
    const bool fast = frame >= 300 && frame < 450;
    const float turn = static_cast<float>(steps) * (fast ? 6.0f : 3.0f) * 0.5f;
    const float speedStep = fast ? 3.0f : 1.5f;
    if ((frame < 150) || (frame >= 300 && frame < 450))
        p.forwardSpeed += speedStep;
    if (frame >= 500 && frame < 540)
        p.forwardSpeed -= speedStep;
    if (frame >= 100 && frame < 200)
        p.yaw += turn;
    if (frame >= 350 && frame < 420)
        p.yaw -= turn;
    if (p.yaw > 180)
        p.yaw -= 360;
    if (p.yaw < -180)
        p.yaw += 360;
    if (frame == 60 || (frame >= 200 && frame < 203) || frame == 480)
        p.verticalSpeed = 20.0f;
    if (frame >= 20 && frame < 40 && p.pitch < 89)
        p.pitch += turn;
    if (frame >= 250 && frame < 290 && p.pitch > -89)
        p.pitch -= turn;
}

class RealLevelWalk : public testing::TestWithParam<std::string> {};

TEST_P(RealLevelWalk, ScriptedWalkKeepsThePlayerSound) {
    REQUIRE_SHARED_LEVEL(path, GetParam());
    int loaded = 0;
    CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    ASSERT_EQ(loaded, 1);

    Player p = {};
    PlacePlayerAtStart(p);
    const bool placed = PlacePlayerAtLevelStart(p) == 1;

    const Vec3 start = p.bodyPos;
    const int32_t root = currentEpisode->hulls[0].headNode[collisionHull];
    int groundFrames = 0, floorFrames = 0;
    double farthest = 0;
    std::string output;
    ASSERT_NO_FATAL_FAILURE(
        output = CaptureOutput([&] {
            for (int frame = 0; frame < 600; frame++) {
                const uint32_t steps = frame == 400 ? 0 : 1 + (frame % 5 == 0) + (frame % 11 == 0);
                ScriptKeys(p, frame, steps);
                MovePlayer(p, steps);
                ASSERT_TRUE(PlayerIsSound(p)) << "frame " << frame;
                farthest = std::max(farthest, std::hypot(double(p.bodyPos.x) - start.x,
                                                         double(p.bodyPos.y) - start.y));
                if (!p.onGround)
                    continue;
                groundFrames++;
                // Standing: empty space just above the body (beside it, when
                // the body rests against a wall as well), solid floor just
                // below; a passage may leave the large body less than 4 units.
                const Vec3& b = p.bodyPos;
                bool roomAbove = false;
                for (const Vec3 side : {Vec3{0, 0, 0}, Vec3{0.25f, 0, 0}, Vec3{-0.25f, 0, 0},
                                        Vec3{0, 0.25f, 0}, Vec3{0, -0.25f, 0}})
                    roomAbove =
                        roomAbove || HullPointEmpty(root, {b.x + side.x, b.y + side.y, b.z + 1});
                floorFrames += roomAbove && HullPointEmpty(root, {b.x, b.y, b.z - 1}) == 0;
            }
        }));
    EXPECT_EQ(output.find("cycle"), std::string::npos) << output;
    printf(
        "%s: body (%.1f, %.1f, %.1f), %.1f units at most from the start, %d frames on the "
        "ground, %d of them on a floor\n",
        GetParam().c_str(), p.bodyPos.x, p.bodyPos.y, p.bodyPos.z, farthest, groundFrames,
        floorFrames);
    // From the level's start the walk goes somewhere, and mostly on foot; a
    // level without a start leaves the Player falling from the origin.
    if (!placed) {
        EXPECT_EQ(groundFrames, 0);
    } else {
        EXPECT_GT(farthest, 128.0);
        EXPECT_GT(groundFrames, 300);
        // Stairs and ledges leave some ground frames beside a floor.
        EXPECT_GT(floorFrames, groundFrames * 3 / 4);
    }

    FreeEpisode(currentEpisode);
}

// Holds Up for 20 steps from where p stands; returns the speed reached.
float WalkTwentySteps(Player& p) {
    for (int step = 0; step < 20; step++) {
        p.forwardSpeed += 1.5f;
        MovePlayer(p, 1);
    }
    return p.forwardSpeed;
}

// The corridor of e1m1's second start has a ceiling 24 units above the large
// body's point, right where the eye goes: friction must still come once a
// step, as in a room of the level builder.
TEST(RealLevelFloor, WalkingOnAFlatFloorReachesTheBuilderLevelsSpeed) {
    REQUIRE_SHARED_LEVEL(path, "e1m1.bsp");
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 1024, 256, 160)};
    const std::string built = TempPath("flat-floor.bsp");
    std::string error;
    ASSERT_TRUE(WriteLevelFile(built, plan, &error)) << error;
    float speeds[2];
    const char* levels[2] = {built.c_str(), path.c_str()};
    for (int level = 0; level < 2; level++) {
        int loaded = 0;
        CaptureOutput([&] { loaded = LoadEpisode(levels[level]); });
        ASSERT_EQ(loaded, 1);
        Player p = {};
        PlacePlayerAtStart(p);
        p.bodyPos = {100, 128, 24};
        if (level == 1) {
            float angle;
            ASSERT_EQ(FindLevelStart(currentEpisode, 1, &p.bodyPos, &angle), 1);
            SettlePlayer(p);
        }
        p.eyePos = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + p.eyeHeight};
        p.yaw = 0;
        const float startX = p.bodyPos.x;
        speeds[level] = WalkTwentySteps(p);
        EXPECT_GT(p.bodyPos.x - startX, 40.0f) << levels[level];
        FreeEpisode(currentEpisode);
    }
    EXPECT_FLOAT_EQ(speeds[1], speeds[0]);
}

INSTANTIATE_TEST_SUITE_P(SharedLevels, RealLevelWalk, testing::ValuesIn(KnownRealLevelNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.find('.'));
                         });

}  // namespace
