// The simulation steps of a frame: the frame clock turns elapsed time into
// whole 16 ms steps, and each step applies the controls the keys hold
// (turning and looking, speed change, jump) and then moves the Player by one
// step, so that a walk that turns ends where it does at any frame rate. Stepping the controls
// with the motion, rather than once per poll, gives the same path at any frame
// rate: friction and gravity interleave with the speed changes as they do at
// 62.5 frames per second.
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

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// Controls polled in frames of no steps, waiting for the next step.
static StepControls pendingControls;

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
}

void RunFrameSteps() {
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
