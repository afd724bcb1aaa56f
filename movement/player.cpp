// movement: the Player record and its starting state.
//
// One Player walks through the level for the whole run. It starts at a fixed
// spot whatever level is loaded; the first MovePlayer lets it fall or pushes
// it out from there.
//
// A start the chosen body has no room at takes the small body where that one
// fits, and key C switches between the two bodies.
//
// Dependencies: level/ (the entities lump, for the level's own start),
// SettlePlayer.

#include "movement/movement.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

Player player;
int32_t collisionHull = largeHull;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetCollisionHull(int32_t hull) {
    collisionHull = hull;
}

// Puts a Player in its starting state, whatever level is loaded.
void PlacePlayerAtStart(Player& p) {
    p.yaw = fixedStartYaw;
    p.pitch = 0.0f;
    p.eyeHeight = startEyeHeight;
    p.eyePos = {fixedStartBody.x, fixedStartBody.y, fixedStartBody.z + startEyeHeight};
    p.bodyPos = fixedStartBody;
    p.forwardSpeed = 0.0f;
    p.sideSpeed = 0.0f;
    p.verticalSpeed = 0.0f;
    p.bobPhase = 0.0f;
    p.onGround = 1;
}

// Stands the Player on the level's own start: tools and tests look from there,
// the viewer itself always starts at the fixed spot.
int PlacePlayerAtLevelStart(Player& p) {
    Vec3 origin;
    float angle;
    if (!FindPlayerStart(currentEpisode, &origin, &angle))
        return 0;
    StandPlayerAt(p, origin, angle);
    return 1;
}

void StandPlayerAt(Player& p, Vec3 origin, float angle) {
    p.bodyPos = origin;
    p.eyePos = {origin.x, origin.y, origin.z + p.eyeHeight};
    p.yaw = angle;
    // A start too tight for the clip hull moves to empty space next to it.
    SettleAtStart(p);
}

int SettleAtStart(Player& p) {
    if (SettlePlayer(p))
        return 1;
    if (collisionHull != largeHull)
        return 0;
    collisionHull = smallHull;
    if (SettlePlayer(p)) {
        PrintMessage(
            "The large body has no room at this start: using the small body (key C switches)\n");
        return 1;
    }
    collisionHull = largeHull;
    return 0;
}

int SwitchBody(Player& p, int inFlight) {
    const int32_t chosen = collisionHull;
    const int32_t other = chosen == largeHull ? smallHull : largeHull;
    const char* otherName = other == largeHull ? "large" : "small";
    if (inFlight) {
        collisionHull = other;
        PrintMessage("Leaving flight with the %s body\n", otherName);
        return 1;
    }
    const Player before = p;
    collisionHull = other;
    if (!SettlePlayer(p)) {
        collisionHull = chosen;
        p = before;
        PrintMessage("The %s body has no room here: keeping the %s body\n", otherName,
                     chosen == largeHull ? "large" : "small");
        return 0;
    }
    PrintMessage("Now the %s body\n", otherName);
    return 1;
}
