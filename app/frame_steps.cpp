// The simulation steps of a frame: the frame clock turns elapsed time into
// whole 16 ms steps, and each step applies the controls the keys hold
// (turning and looking, speed change, jump) and then moves the Player by one
// step, so that a walk that turns ends where it does at any frame rate. Stepping the controls
// with the motion, rather than once per poll, gives the same path at any frame
// rate: friction and gravity interleave with the speed changes as they do at
// 62.5 frames per second.
//
// A body that falls out of the level (a level with no floor under its start)
// is put back where it last stood, or into free flight.
//
// In free flight a step moves the eye instead (FlyStep): no speeds, gravity
// or collision.
//
// A key polled in a frame of no steps (a fast machine) is kept for the next
// step, so that a tap shorter than a step still counts.
#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr float jumpSpeed = 20.0f;

// A body this far below the bottom of the world's box has fallen out of the
// level.
constexpr float fallDepth = 1024.0f;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// Controls polled in frames of no steps, waiting for the next step.
static StepControls pendingControls;

// Where the body last stood on a floor of the level fallLevel, for a body that
// falls out of it; and whether it was put back at the level's start already
// without standing anywhere since.
static const Episode* fallLevel = nullptr;
static bool stoodOnFloor = false;
static Vec3 lastStandBody;
static bool putAtStart = false;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Turns and looks by one step's controls. The pitch limits are tested before
// the change, so pitch may pass them once.
static void TurnAndLook(const StepControls& controls, Player& p) {
    if (controls.turn != 0.0f) {
        p.yaw += controls.turn;
        if (p.yaw > 180)
            p.yaw -= 360;
        if (p.yaw < -180)
            p.yaw += 360;
    }
    if (controls.look > 0.0f && p.pitch < maxLookPitch)
        p.pitch += controls.look;
    if (controls.look < 0.0f && p.pitch > -maxLookPitch)
        p.pitch += controls.look;
}

// A body that fell more than fallDepth below the world's box goes back where
// it last stood on a floor, else to the level's start once, else into free
// flight: it would fall for ever. One line each time.
static void CatchEndlessFall(Player& p) {
    if (fallLevel != currentEpisode) {
        fallLevel = currentEpisode;
        stoodOnFloor = putAtStart = false;
    }
    if (PlayerHullRoot() < 0)
        return;
    if (p.onGround) {
        stoodOnFloor = true;
        putAtStart = false;
        lastStandBody = p.bodyPos;
        return;
    }
    if (p.bodyPos.z >= currentEpisode->hulls[0].mins.z - fallDepth)
        return;
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    if (stoodOnFloor) {
        PrintMessage("Fell out of the level: back where the body last stood\n");
        p.bodyPos = lastStandBody;
        p.eyePos = {lastStandBody.x, lastStandBody.y, lastStandBody.z + p.eyeHeight};
        p.onGround = 1;
        return;
    }
    if (!putAtStart && CountLevelStarts(currentEpisode) > 0) {
        PrintMessage("Fell out of the level: back at its first start\n");
        putAtStart = true;
        PlacePlayerAtLevelStart(p);
        return;
    }
    PrintMessage("Fell out of the level without reaching a floor: free flight\n");
    StartFlight(p);
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void RunSimulationStep(const StepControls& controls) {
    TurnAndLook(controls, player);
    if (freeFlight) {
        FlyStep(player, controls.flyForward, controls.flySide, controls.flyFast);
        UpdateFacing(player);
        return;
    }
    AddWalkSpeed(player, controls.speedChange, controls.sideChange);
    // A jump needs no ground: holding End keeps the Player rising.
    if (controls.jump)
        player.verticalSpeed = jumpSpeed;
    MovePlayer(player, 1);
    CatchEndlessFall(player);
}

void RunFrameSteps() {
    ChooseBlockingSubModels(drawSubModels);
    if (frameSteps == 0) {
        if (stepControls.speedChange != 0.0f)
            pendingControls.speedChange = stepControls.speedChange;
        if (stepControls.sideChange != 0.0f)
            pendingControls.sideChange = stepControls.sideChange;
        pendingControls.jump = pendingControls.jump || stepControls.jump;
        // Yaw and pitch may have changed: facing follows in this frame.
        UpdateFacing(player);
        return;
    }
    // The first step takes what was polled in stepless frames before, unless
    // the keys of this poll already ask for it.
    StepControls first = stepControls;
    if (first.speedChange == 0.0f)
        first.speedChange = pendingControls.speedChange;
    if (first.sideChange == 0.0f)
        first.sideChange = pendingControls.sideChange;
    first.jump = first.jump || pendingControls.jump;
    pendingControls = StepControls();
    RunSimulationStep(first);
    for (uint32_t step = 1; step < frameSteps; step++)
        RunSimulationStep(stepControls);
}
