// Keyboard controls: each known key polled once per frame, in a fixed order,
// into the display toggles, the Player's heading and look, and the controls
// that each simulation step of the frame applies.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static KeySource keySource = GlutKeyPressed;

StepControls stepControls;

// Set while T (or H) is held, so one press flips its toggle once.
static int32_t texturesLatch = 0;
static int32_t subModelsLatch = 0;
static int32_t lightMapsLatch = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Flips toggle once per press of a key.
static void PollToggle(Key key, int32_t& latch, int32_t& toggle) {
    if (!keySource(key)) {
        latch = 0;
    } else if (!latch) {
        latch = 1;
        toggle = !toggle;
    }
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetKeySource(KeySource source) {
    keySource = source != nullptr ? source : GlutKeyPressed;
}

void ProcessKeys() {
    if (keySource == GlutKeyPressed)
        ReleaseKeysUpOnTheServer();
    if (keySource(KEY_ESCAPE)) {
        fflush(stdout);
        exit(0);
    }
    PollToggle(KEY_T, texturesLatch, texturesOn);
    PollToggle(KEY_H, subModelsLatch, drawSubModels);
    PollToggle(KEY_L, lightMapsLatch, lightMapsOn);

    bool fast = keySource(KEY_SHIFT) != 0;
    float turnRate = fast ? 6.0f : 3.0f;
    float speedStep = fast ? 3.0f : 1.5f;
    // Degrees per frame step; frameSteps converts exactly to float.
    float turn = static_cast<float>(frameSteps) * turnRate * 0.5f;

    if (keySource(KEY_LEFT)) {
        player.yaw += turn;
        if (player.yaw > 180)
            player.yaw -= 360;
    }
    if (keySource(KEY_RIGHT)) {
        player.yaw -= turn;
        if (player.yaw < -180)
            player.yaw += 360;
    }
    bool up = keySource(KEY_UP) != 0;
    bool down = keySource(KEY_DOWN) != 0;
    bool jump = keySource(KEY_END) != 0;
    // The limits are tested before the change, so pitch may pass them once.
    if (keySource(KEY_PAGE_UP) && player.pitch < maxLookPitch)
        player.pitch += turn;
    if (keySource(KEY_PAGE_DOWN) && player.pitch > -maxLookPitch)
        player.pitch -= turn;
    // W and S act as Up and Down; A and D walk sideways.
    up = (keySource(KEY_W) != 0) || up;
    down = (keySource(KEY_S) != 0) || down;
    bool left = keySource(KEY_A) != 0;
    bool right = keySource(KEY_D) != 0;

    // Applied per simulation step, so the speed a key builds up does not
    // depend on how often it is polled.
    stepControls.speedChange = (up ? speedStep : 0.0f) - (down ? speedStep : 0.0f);
    stepControls.sideChange = (left ? speedStep : 0.0f) - (right ? speedStep : 0.0f);
    stepControls.jump = jump;
    stepControls.flyForward = (up ? 1 : 0) - (down ? 1 : 0);
    stepControls.flySide = (left ? 1 : 0) - (right ? 1 : 0);
    stepControls.flyFast = fast;
    ProcessViewerKeys(keySource);
}
