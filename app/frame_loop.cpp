// The frame callback: timing, keys, the simulation steps and rendering, once
// per call.
#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

void AdvanceFrame() {
    AdvanceFrameClock();
    ProcessKeys();
    RunFrameSteps();
}

void FrameCallback() {
    AdvanceFrame();
    RenderFrame();
}
