// The Player walking, turning and jumping through the real levels.
#include <cmath>
#include <cstdio>

#include "movement/movement.h"
#include "tests/support/test_support.h"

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
    PlacePlayerAtLevelStart(p);

    int groundFrames = 0;
    const std::string output = CaptureOutput([&] {
        for (int frame = 0; frame < 600; frame++) {
            const uint32_t steps = frame == 400 ? 0 : 1 + (frame % 5 == 0) + (frame % 11 == 0);
            ScriptKeys(p, frame, steps);
            MovePlayer(p, steps);
            ASSERT_TRUE(PlayerIsSound(p)) << "frame " << frame;
            groundFrames += p.onGround;
        }
    });
    EXPECT_EQ(output.find("cycle"), std::string::npos) << output;
    printf("%s: body (%.1f, %.1f, %.1f), %d frames on the ground\n", GetParam().c_str(),
           p.bodyPos.x, p.bodyPos.y, p.bodyPos.z, groundFrames);

    FreeEpisode(currentEpisode);
    currentEpisode = nullptr;
}

INSTANTIATE_TEST_SUITE_P(SharedLevels, RealLevelWalk, testing::ValuesIn(RealLevelNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.find('.'));
                         });

}  // namespace
