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
// A body in empty space never ends a step buried in solid space (BodyBuried),
// and the eye never ends in a solid leaf of the drawing tree. A trace that
// starts inside solid space does not stop at the next plane, so every way
// that would start there or pass through it counts as blocked: a jump that
// would rise through a ceiling slides up to it, a step-up whose raised start
// lies beyond a ceiling becomes a slide along the ground, an eye probe that
// cannot leave the body starts at the body, and a step that still ends buried
// leaves the body where it was. A body placed in solid space that no empty
// point was near stays put rather than falling through the level.
//
// Dependencies: level/ (currentEpisode), SlideMove, HullPointEmpty,
// TraceClipHull, BodyBuried, PointInSolidLeaf.

#include <cmath>
#include <cstdint>
#include <cstdio>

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
// Ground whose plane's normal rises at least this steeply is walkable: a
// body standing still there does not slide down it.
constexpr float walkableNormalZ = 0.7f;
// The speed the keys may give in the air: the top that walking with Shift
// reaches on the ground (3 a step against friction 0.6).
constexpr float maxAirSpeed = 4.5f;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// A hull that spends the frame's budget spends it every frame: one line per
// level.
static OnceMessage motionBudgetSpent;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// True when the Player moves along the ground, by the walking threshold.
static bool Walking(const Player& p) {
    return fabsf(p.forwardSpeed) > walkingThreshold || fabsf(p.sideSpeed) > walkingThreshold;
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
    if (Walking(p)) {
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

// True when the straight way from `from` to `to` enters solid space. A body
// resting on a plane may leave it to the empty side: the trace chooses the
// side of a start on a plane by the direction of travel.
static bool WayBlocked(int32_t root, Vec3 from, Vec3 to) {
    Vec3 impact;
    const Plane* plane;
    return TraceBody(root, from, to, &impact, &plane) != 0;
}

// Resolves the moved body against the hull: edge, step-up, or landing and
// sliding.
static void ResolveBody(Player& p, int32_t root, Vec3 oldEye, Vec3 oldBody) {
    const int32_t empty = BodyPointEmpty(root, p.bodyPos);
    if (p.onGround && empty) {
        p.onGround = 0;
        // Leaving the ground upwards (a jump) must not pass through a ceiling
        // into the space above it.
        if (p.bodyPos.z > oldBody.z && WayBlocked(root, oldBody, p.bodyPos))
            SlideMove(root, oldBody, &p.bodyPos);
        return;
    }
    if (p.onGround) {
        const Vec3 raised = {stepUpEyeBlend * oldEye.x + stepUpBodyBlend * oldBody.x,
                             stepUpEyeBlend * oldEye.y + stepUpBodyBlend * oldBody.y,
                             stepUpEyeBlend * oldEye.z + stepUpBodyBlend * oldBody.z};
        // A raised start that the body cannot reach (beyond a ceiling) would
        // carry the body through solid space: then slide along the ground.
        if (WayBlocked(root, oldBody, raised)) {
            SlideMove(root, oldBody, &p.bodyPos);
            return;
        }
        Vec3 above = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + stepUpRise * p.eyeHeight};
        SlideMove(root, raised, &above);
        SlideMove(root, above, &p.bodyPos);
        return;
    }
    p.onGround = empty ? 0 : 1;
    SlideMove(root, oldBody, &p.bodyPos);
}

// A body standing still on walkable sloped ground drops straight onto it
// instead of sliding: gravity's slide along the slope would carry it
// downhill. Returns 1 when the body was held there; flat floors, steep
// slopes, a jump and a body not on the ground take the usual way.
static int HoldOnSlope(Player& p, int32_t root, Vec3 oldBody) {
    if (!p.onGround || Walking(p) || p.verticalSpeed >= 0)
        return 0;
    const Vec3 below = {oldBody.x, oldBody.y, oldBody.z + p.verticalSpeed};
    Vec3 impact;
    const Plane* plane;
    if (!TraceBody(root, oldBody, below, &impact, &plane) || plane == nullptr ||
        plane->normal.z < walkableNormalZ || plane->normal.z >= 1.0f)
        return 0;
    p.bodyPos = {oldBody.x, oldBody.y, impact.z};
    return 1;
}

// Puts the eye above the body, below whatever ceiling is in the way. When
// even the probe's start lies beyond solid space (a body against a ceiling),
// the eye goes as far up from the body itself as the way is open.
static void PlaceEye(Player& p, int32_t root) {
    p.eyePos = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + p.eyeHeight};
    const Vec3 probe = {p.bodyPos.x, p.bodyPos.y, p.bodyPos.z + eyeProbeOffset};
    bool blocked;
    if (WayBlocked(root, p.bodyPos, probe)) {
        Vec3 impact;
        const Plane* plane;
        if (TraceBody(root, p.bodyPos, p.eyePos, &impact, &plane))
            p.eyePos = impact;
        blocked = true;
    } else {
        blocked = SlideMove(root, probe, &p.eyePos) != 0;
    }
    if (blocked) {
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

// Keeps the eye out of the drawing tree's solid leaves: without the bob,
// then at the body, then where it was.
static void KeepEyeOutOfSolid(Player& p, Vec3 probed, Vec3 oldEye) {
    const Vec3 candidates[] = {probed, p.bodyPos, oldEye};
    for (const Vec3& candidate : candidates) {
        if (!PointInSolidLeaf(p.eyePos))
            return;
        p.eyePos = candidate;
    }
}

// One 16 ms step of the Player's motion.
static void StepPlayer(Player& p) {
    const Vec3 oldEye = p.eyePos;
    const Vec3 oldBody = p.bodyPos;
    const int32_t oldOnGround = p.onGround;

    const int32_t root = PlayerHullRoot();
    if (root < 0) {
        WalkPlayer(p);
        // No hull to move through: the body keeps its height and the eye stays.
        p.onGround = p.bodyPos.z < floorLimit ? 1 : 0;
        if (p.onGround)
            ApplyGround(p);
        return;
    }

    // A body that is already buried (placed where no empty space was near)
    // stays where it is rather than falling through the level.
    const bool startBuried = BodyBuried(root, oldBody) != 0;
    if (startBuried) {
        p.verticalSpeed = 0.0f;
    } else {
        WalkPlayer(p);
        p.verticalSpeed -= gravityPerStep;
        if (!HoldOnSlope(p, root, oldBody)) {
            p.bodyPos.z += p.verticalSpeed;
            ResolveBody(p, root, oldEye, oldBody);
        }
        // Whatever the slides did, the step does not end buried: the way
        // counts as blocked.
        if (BodyBuried(root, p.bodyPos)) {
            p.bodyPos = oldBody;
            p.onGround = oldOnGround;
            p.verticalSpeed = 0.0f;
        }
    }
    PlaceEye(p, root);
    const Vec3 probed = p.eyePos;

    if (p.onGround)
        ApplyGround(p);
    KeepEyeOutOfSolid(p, probed, oldEye);
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Adds change to speed, in the air only up to maxAirSpeed either way: a speed
// already beyond it is kept, not raised.
static float AddAirSpeed(float speed, float change) {
    const float raised = speed + change;
    if (change > 0 && raised > maxAirSpeed)
        return speed > maxAirSpeed ? speed : maxAirSpeed;
    if (change < 0 && raised < -maxAirSpeed)
        return speed < -maxAirSpeed ? speed : -maxAirSpeed;
    return raised;
}

void AddWalkSpeed(Player& p, float forwardChange, float sideChange) {
    if (p.onGround) {
        p.forwardSpeed += forwardChange;
        p.sideSpeed += sideChange;
        return;
    }
    p.forwardSpeed = AddAirSpeed(p.forwardSpeed, forwardChange);
    p.sideSpeed = AddAirSpeed(p.sideSpeed, sideChange);
}

int32_t PlayerHullRoot() {
    const Episode* episode = currentEpisode;
    if (episode == nullptr || episode->numHulls < 1)
        return -1;
    const int32_t root = episode->hulls[0].headNode[collisionHull];
    return root >= 0 && root < episode->numBoundNodes ? root : -1;
}

// Points facing along yaw and pitch.
void UpdateFacing(Player& p) {
    const double yaw = p.yaw * degreesToRadians;
    p.facing = {static_cast<float>(cos(yaw)), static_cast<float>(sin(yaw)),
                static_cast<float>(sin(p.pitch * degreesToRadians))};
}

// Runs min(steps, maxMotionSteps) whole steps within maxFrameMotionVisits
// boundnode visits, then points facing along yaw and pitch. The step that
// runs the budget out is undone, so the body stays where the last whole step
// left it.
void MovePlayer(Player& p, uint32_t steps) {
    const uint32_t run = steps < maxMotionSteps ? steps : maxMotionSteps;
    const int64_t start = boundNodeVisitTotal;
    boundNodeVisitLimit = start + maxFrameMotionVisits;
    for (uint32_t step = 0; step < run; step++) {
        const Player before = p;
        StepPlayer(p);
        if (boundNodeVisitTotal >= boundNodeVisitLimit) {
            p = before;
            if (FirstReport(&motionBudgetSpent)) {
                PrintMessage(
                    "Movement stopped after %lld boundnode visits in a frame, the most "
                    "a frame may take; the body stays where it was\n",
                    static_cast<long long>(boundNodeVisitTotal - start));
                fflush(stdout);
            }
            break;
        }
    }
    boundNodeVisitLimit = INT64_MAX;
    UpdateFacing(p);
}
