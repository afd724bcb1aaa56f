// The frame: timing, keys and the commands they give, the simulation steps and
// rendering, once per call. Commands act at the frame's edges: those of its
// start before the Player moves, the screenshot after the picture is drawn,
// and quitting instead of the rest of the frame.
#include <GL/freeglut.h>

#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

// The picture F12 writes when the caller of RunFrame wants none of its own.
FramePixels screenshotPixels;

// Set once a frame quit: GLUT may still call back before its loop ends.
bool mainLoopLeft = false;

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void AdvanceFrame() {
    AdvanceFrameClock();
    ProcessKeys();
    if (frameCommands.quit)
        return;
    WatchLevelFile(&frameCommands);
    ApplyFrameCommands(frameCommands);
    if (LevelSceneLost()) {
        // A reload left nothing to show: the frame ends as Escape ends it.
        frameCommands.quit = true;
        return;
    }
    RunFrameSteps();
}

int RunFrame(FramePixels* capture) {
    AdvanceFrame();
    if (frameCommands.quit)
        return 0;
    FramePixels* picture = capture;
    if (picture == nullptr && frameCommands.screenshot)
        picture = &screenshotPixels;
    RenderFrame(freeFlight, picture);
    if (frameCommands.screenshot)
        WriteScreenshot(*picture);
    return 1;
}

void FrameCallback() {
    if (mainLoopLeft)
        return;
    if (!RunFrame(nullptr)) {
        mainLoopLeft = true;
        // StartViewer set GLUT to return from its loop: main ends the program.
        glutLeaveMainLoop();
    }
}
