// movement: the Player's motion, once per frame.
//
// MovePlayer walks the body along the heading, bobs the eye, applies gravity,
// and resolves the new body position against clip hull collisionHull of the
// world: dropping off edges, stepping up onto ledges, landing and sliding
// along walls. Then it places the eye below any ceiling and applies ground
// friction. Horizontal movement, bob, gravity and friction scale with the
// frame steps; the vertical position changes once per call.
//
// Dependencies: level/ (currentEpisode), SlideMove, HullPointEmpty.

#include <cmath>

#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr double degreesToRadians = 0.017453292519943295;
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

// True when a step left the value as it was (NaN stays NaN).
static bool Unchanged(float next, float value) {
    return next == value || (next != next && value != value);
}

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
    // Far out of range (a long frame), subtract whole periods at once.
    if (p.bobPhase > 1024.0f)
        p.bobPhase = static_cast<float>(fmod(p.bobPhase, pi));
    while (p.bobPhase > pi)
        p.bobPhase = static_cast<float>(p.bobPhase - pi);
}

// Walks the body along the heading, or lets the bob settle when standing.
static void WalkPlayer(Player& p, uint32_t steps) {
    if (fabsf(p.forwardSpeed) > walkingThreshold || fabsf(p.sideSpeed) > walkingThreshold) {
        const double a = p.yaw * degreesToRadians;
        const double b = a + pi / 2;
        const float dx =
            static_cast<float>((p.forwardSpeed * cos(a) + p.sideSpeed * cos(b)) * steps);
        const float dy =
            static_cast<float>((p.forwardSpeed * sin(a) + p.sideSpeed * sin(b)) * steps);
        p.bodyPos.x += dx;
        p.bodyPos.y += dy;
        p.bobPhase = static_cast<float>(
            p.bobPhase +
            bobRate * steps * sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
        WrapBobPhase(p);
        return;
    }
    // Settle from whichever end of the half period is nearer.
    if (p.bobPhase > pi / 2)
        p.bobPhase = static_cast<float>(pi - p.bobPhase);
    for (uint32_t i = 0; i < steps; i++) {
        const float settled = p.bobPhase * frictionFactor;
        // The smallest floats times 0.6 round back to themselves: later steps
        // would change nothing.
        if (Unchanged(settled, p.bobPhase))
            break;
        p.bobPhase = settled;
    }
}

// Lowers the vertical speed by one step of gravity per frame step.
static void ApplyGravity(Player& p, uint32_t steps) {
    for (uint32_t i = 0; i < steps; i++) {
        const float slower = p.verticalSpeed - gravityPerStep;
        // Past this the subtraction no longer changes the speed.
        if (Unchanged(slower, p.verticalSpeed))
            break;
        p.verticalSpeed = slower;
    }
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
static void ApplyGround(Player& p, uint32_t steps) {
    const double bob = sin(p.bobPhase);
    p.eyePos.z = static_cast<float>(p.eyePos.z + bobHeight * bob * bob);
    for (uint32_t i = 0; i < steps; i++) {
        const float forward = p.forwardSpeed * frictionFactor;
        const float side = p.sideSpeed * frictionFactor;
        const bool easing = fabsf(forward) + fabsf(side) > pitchEasingThreshold;
        const float pitch = easing ? p.pitch * frictionFactor : p.pitch;
        // Once a step changes nothing, no later step does.
        if (Unchanged(forward, p.forwardSpeed) && Unchanged(side, p.sideSpeed) &&
            Unchanged(pitch, p.pitch))
            break;
        p.forwardSpeed = forward;
        p.sideSpeed = side;
        p.pitch = pitch;
    }
    if (p.verticalSpeed < 0)
        p.verticalSpeed = 0.0f;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Advances the Player by `steps` frame steps of 16 ms.
void MovePlayer(Player& p, uint32_t steps) {
    const Vec3 oldEye = p.eyePos;
    const Vec3 oldBody = p.bodyPos;

    WalkPlayer(p, steps);

    const int32_t root = CollisionRoot();
    if (root < 0 || root >= currentEpisode->numBoundNodes) {
        // No hull to move through: the body keeps its height and the eye stays.
        p.onGround = p.bodyPos.z < floorLimit ? 1 : 0;
    } else {
        ApplyGravity(p, steps);
        p.bodyPos.z += p.verticalSpeed;
        ResolveBody(p, root, oldEye, oldBody);
        PlaceEye(p, root);
    }

    if (p.onGround)
        ApplyGround(p, steps);

    const double yaw = p.yaw * degreesToRadians;
    p.facing = {static_cast<float>(cos(yaw)), static_cast<float>(sin(yaw)),
                static_cast<float>(sin(p.pitch * degreesToRadians))};
}
