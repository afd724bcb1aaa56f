// app: program entry, startup order, the frame loop and its timing, and the
// keyboard.
//
// StartViewer runs the startup sequence up to the main loop; FrameCallback is
// the GLUT display and idle callback. The clock and the key state come through
// replaceable sources, so the probe and the tests can run on simulated time and
// scripted keys.
//
// Dependencies: every viewer folder, GLUT.
#pragma once

#include <cstdint>

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// The keys the viewer polls, in polling order.
enum Key {
    KEY_ESCAPE,
    KEY_T,
    KEY_H,
    KEY_SHIFT,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_UP,
    KEY_DOWN,
    KEY_END,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_COUNT
};

// Answers "is this key pressed now?" once per frame and key.
typedef int (*KeySource)(Key key);

// Reads a steady millisecond clock.
typedef int32_t (*ClockSource)();

// Wall time spent in each startup stage, in milliseconds.
struct StartupTimes {
    double load;
    double textures;
    double tessellate;
    double texcoords;
    double total;
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

extern const char* levelPath;

extern int32_t lastClock;
extern double stepClockMs;
extern uint32_t frameSteps;
extern int32_t fpsWindow;
extern int32_t fpsFrames;
extern double fpsLastMs;

extern StartupTimes startupMs;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Banner, window, command line, world, scene, views, callbacks and timer: all
// of startup but the main loop. Returns 1, or 0 when startup failed.
int StartViewer(int argc, char** argv);

// Loads the palette and the level. Returns 1 or 0.
int LoadWorld();

// OpenGL state, textures, tessellation, texture coordinates, the Player.
// Returns 1 or 0.
int InitScene();

// Whole milliseconds since the previous call.
double ElapsedMs();

// One frame: timing, frame rate, keys, motion, rendering.
void FrameCallback();

// The timing half of a frame: elapsed time into frame steps with the remainder
// carried over, the frame-rate window and its "fps" line, the step clocks.
void AdvanceFrameClock();

// Polls the keys once and applies them to the toggles and the Player.
void ProcessKeys();

void SetClockSource(ClockSource source);  // null restores the steady clock
void SetKeySource(KeySource source);      // null restores the GLUT key state

// The GLUT key state: installs its callbacks on the current window.
void InstallKeyCallbacks();
int GlutKeyPressed(Key key);
