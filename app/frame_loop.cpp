// The frame callback: timing, keys, motion and rendering, once per call.
#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

void FrameCallback() {
    AdvanceFrameClock();
    ProcessKeys();
    MovePlayer(player, frameSteps);
    RenderFrame();
}
