// movement: the Player's motion, one 16 ms step at a time.
//
// Each step walks the body along the heading, bobs the eye, applies gravity,
// and resolves the new body position against clip hull collisionHull of the
// world: dropping off edges, stepping up onto ledges, landing and sliding
// along walls. Then it places the eye below any ceiling and applies ground
// friction. A frame of N steps runs the whole step N times, so that friction
// and gravity interleave with the motion as they do at 62.5 frames per second,
// and the path does not depend on the frame rate.
//
// Dependencies: level/ (currentEpisode), SlideMove, HullPointEmpty.

#include <cmath>

#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr double pi = 3.14159265358979323846;

constexpr float walkingThreshold = 0.01f;
constexpr double bobRate = 0.005;
constexpr double bobHeight = 8.0;
constexpr float frictionFactor = 0.6f;
constexpr float gravityPerStep = 2.0f;
// The step-up starts from a point three quarters of the way up the body.
constexpr float stepUpEyeBlend = 0.75f;
constexpr float stepUpBodyBlend = 0.25f;
constexpr float stepUpRise = 0.75f;
// The eye probe starts just above the body, so that it does not begin on the
// floor plane the body rests on.
constexpr float eyeProbeOffset = 0.03f;
constexpr float pitchEasingThreshold = 0.75f;
constexpr float floorLimit = -10000.0f;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The world's clip hull root, or -1 when the level has no world hull.
static int32_t CollisionRoot() {
    const Episode* episode = currentEpisode;
    if (episode == nullptr || episode->numHulls < 1)
        return -1;
    return episode->hulls[0].headNode[collisionHull];
}

// Brings the bob phase back into 0..pi after it advanced.
static void WrapBobPhase(Player& p) {
    if (!std::isfinite(p.bobPhase)) {
        p.bobPhase = 0.0f;
        return;
    }
    // Far out of range (a walk at a huge speed), subtract whole periods at once.
    if (p.bobPhase > 1024.0f)
        p.bobPhase = static_cast<float>(fmod(p.bobPhase, pi));
    while (p.bobPhase > pi)
        p.bobPhase = static_cast<float>(p.bobPhase - pi);
}

// Walks the body one step along the heading, or lets the bob settle when
// standing.
static void WalkPlayer(Player& p) {
    if (fabsf(p.forwardSpeed) > walkingThreshold || fabsf(p.sideSpeed) > walkingThreshold) {
        const double a = p.yaw * degreesToRadians;
        const double b = a + pi / 2;
        const float dx = static_cast<float>(p.forwardSpeed * cos(a) + p.sideSpeed * cos(b));
        const float dy = static_cast<float>(p.forwardSpeed * sin(a) + p.sideSpeed * sin(b));
        p.bodyPos.x += dx;
        p.bodyPos.y += dy;
        p.bobPhase = static_cast<float>(p.bobPhase + bobRate * sqrt(static_cast<double>(dx) * dx +
                                                                    static_cast<double>(dy) * dy));
        WrapBobPhase(p);
        return;
    }
    // Settle from whichever end of the half period is nearer.
    if (p.bobPhase > pi / 2)
        p.bobPhase = static_cast<float>(pi - p.bobPhase);
    p.bobPhase *= frictionFactor;
}

// Resolves the moved body against the hull: edge, step-up, or landing and
// sliding.
static void ResolveBody(Player& p, int32_t root, Vec3 oldEye, Vec3 oldBody) {
    const int32_t empty = HullPointEmpty(root, p.bodyPos);
    if (p.onGround && empty) {
        p.onGround = 0;
    } else if (p.onGround) {
        const Vec3 raised = {stepUpEyeBlend * oldEye.x + stepUpBodyBlend * oldBody.x,
                             stepUpEyeBlend * oldEye.y + stepUpBodyBlend * oldBody.y,
                             stepUpEyeBlend * oldEye.z + stepUpBodyBlend * oldBody.z};
        Vec3 above = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + stepUpRise * p.eyeHeight};
        SlideMove(root, raised, &above);
        SlideMove(root, above, &p.bodyPos);
    } else {
        p.onGround = empty ? 0 : 1;
        SlideMove(root, oldBody, &p.bodyPos);
    }
}

// Puts the eye above the body, below whatever ceiling is in the way.
static void PlaceEye(Player& p, int32_t root) {
    p.eyePos = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + p.eyeHeight};
    const Vec3 probe = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + eyeProbeOffset};
    if (SlideMove(root, probe, &p.eyePos)) {
        if (p.verticalSpeed > 0)
            p.verticalSpeed = 0.0f;
        p.forwardSpeed *= frictionFactor;
        p.sideSpeed *= frictionFactor;
    }
}

// Bob, friction and pitch easing while standing on the hull.
static void ApplyGround(Player& p) {
    const double bob = sin(p.bobPhase);
    p.eyePos.z = static_cast<float>(p.eyePos.z + bobHeight * bob * bob);
    p.forwardSpeed *= frictionFactor;
    p.sideSpeed *= frictionFactor;
    if (fabsf(p.forwardSpeed) + fabsf(p.sideSpeed) > pitchEasingThreshold)
        p.pitch *= frictionFactor;
    if (p.verticalSpeed < 0)
        p.verticalSpeed = 0.0f;
}

// One 16 ms step of the Player's motion.
static void StepPlayer(Player& p) {
    const Vec3 oldEye = p.eyePos;
    const Vec3 oldBody = p.bodyPos;

    WalkPlayer(p);

    const int32_t root = CollisionRoot();
    if (root < 0 || root >= currentEpisode->numBoundNodes) {
        // No hull to move through: the body keeps its height and the eye stays.
        p.onGround = p.bodyPos.z < floorLimit ? 1 : 0;
    } else {
        p.verticalSpeed -= gravityPerStep;
        p.bodyPos.z += p.verticalSpeed;
        ResolveBody(p, root, oldEye, oldBody);
        PlaceEye(p, root);
    }

    if (p.onGround)
        ApplyGround(p);
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Points facing along yaw and pitch.
void UpdateFacing(Player& p) {
    const double yaw = p.yaw * degreesToRadians;
    p.facing = {static_cast<float>(cos(yaw)), static_cast<float>(sin(yaw)),
                static_cast<float>(sin(p.pitch * degreesToRadians))};
}

// Runs min(steps, maxMotionSteps) whole steps, then points facing along yaw
// and pitch.
void MovePlayer(Player& p, uint32_t steps) {
    const uint32_t run = steps < maxMotionSteps ? steps : maxMotionSteps;
    for (uint32_t step = 0; step < run; step++)
        StepPlayer(p);
    UpdateFacing(p);
}
