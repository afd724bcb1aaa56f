// Free flight and mouse look. In flight the eye moves along the unit view
// direction (cos pitch cos yaw, cos pitch sin yaw, sin pitch) and sideways,
// at flightSpeed units a second (twice with Shift), one 16 ms step at a time
// like walking, with no gravity and no collision; the body follows the eye.
// The mouse turns 0.25 degrees a pixel; the wheel scales the flight speed.
#include <cmath>

#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

constexpr double stepSeconds = 0.016;
constexpr float degreesPerPixel = 0.25f;
constexpr float wheelFactor = 1.25f;
// The wheel stops at these speeds, so no number of notches reaches zero or
// infinity.
constexpr float minFlightSpeed = 1.0f;
constexpr float maxFlightSpeed = 100000.0f;

}  // namespace

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

float flightSpeed = defaultFlightSpeed;
int32_t freeFlight = 0;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void FlyStep(Player& p, int32_t forward, int32_t side, bool fast) {
    double yaw = p.yaw * degreesToRadians;
    double pitch = p.pitch * degreesToRadians;
    double distance = flightSpeed * (fast ? 2.0 : 1.0) * stepSeconds;
    double along = forward * distance;
    double across = side * distance;  // positive to the left, as sideSpeed
    p.eyePos.x +=
        static_cast<float>(along * std::cos(pitch) * std::cos(yaw) - across * std::sin(yaw));
    p.eyePos.y +=
        static_cast<float>(along * std::cos(pitch) * std::sin(yaw) + across * std::cos(yaw));
    p.eyePos.z += static_cast<float>(along * std::sin(pitch));
    p.bodyPos = {p.eyePos.x, p.eyePos.y, p.eyePos.z - p.eyeHeight};
}

void StartFlight(Player& p) {
    freeFlight = 1;
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    p.bobPhase = 0.0f;
}

// The body under the eye may lie in solid: it moves out as a buried start
// does, or, when no empty point is near, flight goes on with one line.
int EndFlight(Player& p) {
    const Player flying = p;
    p.bodyPos = {p.eyePos.x, p.eyePos.y, p.eyePos.z - p.eyeHeight};
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    p.onGround = 0;
    if (!SettlePlayer(p)) {
        p = flying;
        PrintMessage("No room for the %s body here: staying in free flight\n",
                     collisionHull == largeHull ? "large" : "small");
        return 0;
    }
    freeFlight = 0;
    return 1;
}

void ResetFreeFlight() {
    freeFlight = 0;
    flightSpeed = defaultFlightSpeed;
}

void DragView(Player& p, int dx, int dy) {
    // Right turns right (yaw shrinks); down looks down (window rows grow down).
    p.yaw -= static_cast<float>(dx) * degreesPerPixel;
    p.yaw = std::remainder(p.yaw, 360.0f);
    p.pitch -= static_cast<float>(dy) * degreesPerPixel;
    if (p.pitch > maxLookPitch)
        p.pitch = maxLookPitch;
    if (p.pitch < -maxLookPitch)
        p.pitch = -maxLookPitch;
    UpdateFacing(p);
}

void TurnFlightSpeed(int notches) {
    for (; notches > 0; notches--)
        flightSpeed *= wheelFactor;
    for (; notches < 0; notches++)
        flightSpeed /= wheelFactor;
    if (flightSpeed < minFlightSpeed)
        flightSpeed = minFlightSpeed;
    if (flightSpeed > maxFlightSpeed)
        flightSpeed = maxFlightSpeed;
}
