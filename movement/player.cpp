// movement: the Player record and its starting state.
//
// One Player walks through the level for the whole run. It starts at a fixed
// spot whatever level is loaded; the first MovePlayer lets it fall or pushes
// it out from there.
//
// Dependencies: level/ (the entities lump, for the level's own start).

#include "movement/movement.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

Player player;
int32_t collisionHull = largeHull;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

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
    SettlePlayer(p);
}
