// Keyboard controls: every known key polled once per frame into the key set
// of the frame; the keys that act once per press become the frame's commands,
// and the walking, turning and looking keys become the controls that each
// simulation step of the frame applies.
#include "app/app.h"
#include "movement/movement.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static KeySource keySource = GlutKeyPressed;

StepControls stepControls;
FrameCommands frameCommands;

// The keys held at the previous poll: a key acts once per press when it is
// held now and was not then.
static KeySet previousKeys;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Asks the key source about every key once.
static KeySet PollKeys() {
    if (keySource == GlutKeyPressed)
        ReleaseKeysUpOnTheServer();
    KeySet held;
    for (int key = 0; key < KEY_COUNT; key++)
        held[key] = keySource(static_cast<Key>(key)) != 0;
    return held;
}

// The keys held now that were not at the previous poll; the poll becomes the
// previous one.
static KeySet TakePressedOnce(const KeySet& held) {
    KeySet pressed = held & ~previousKeys;
    previousKeys = held;
    return pressed;
}

// The commands of the frame: Escape, the toggles, the viewer's keys.
static FrameCommands FillFrameCommands(const KeySet& held, const KeySet& pressed) {
    FrameCommands commands = {};
    commands.quit = held[KEY_ESCAPE];
    commands.toggleTextures = pressed[KEY_T];
    commands.toggleSubModels = pressed[KEY_H];
    commands.toggleLightMaps = pressed[KEY_L];
    ProcessViewerKeys(pressed, &commands);
    return commands;
}

// The walking and flying controls each step of the frame applies, so the speed
// a key builds up does not depend on how often it is polled. W and S act as Up
// and Down; A and D walk sideways.
static StepControls FillStepControls(const KeySet& held) {
    bool fast = held[KEY_SHIFT];
    float speedStep = fast ? 3.0f : 1.5f;
    bool up = held[KEY_UP] || held[KEY_W];
    bool down = held[KEY_DOWN] || held[KEY_S];
    bool left = held[KEY_A];
    bool right = held[KEY_D];
    StepControls controls;
    controls.speedChange = (up ? speedStep : 0.0f) - (down ? speedStep : 0.0f);
    controls.sideChange = (left ? speedStep : 0.0f) - (right ? speedStep : 0.0f);
    controls.jump = held[KEY_END];
    // Left and Right turn, Page Up and Page Down look, 1.5 degrees a step (3
    // with Shift).
    const float turnRate = fast ? 3.0f : 1.5f;
    controls.turn = (held[KEY_LEFT] ? turnRate : 0.0f) - (held[KEY_RIGHT] ? turnRate : 0.0f);
    controls.look = (held[KEY_PAGE_UP] ? turnRate : 0.0f) - (held[KEY_PAGE_DOWN] ? turnRate : 0.0f);
    controls.flyForward = (up ? 1 : 0) - (down ? 1 : 0);
    controls.flySide = (left ? 1 : 0) - (right ? 1 : 0);
    controls.flyFast = fast;
    return controls;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetKeySource(KeySource source) {
    keySource = source != nullptr ? source : GlutKeyPressed;
}

void ProcessKeys() {
    KeySet held = PollKeys();
    KeySet pressed = TakePressedOnce(held);
    frameCommands = FillFrameCommands(held, pressed);
    // Escape ends the program before anything moves.
    if (frameCommands.quit)
        return;
    stepControls = FillStepControls(held);
}
