// The globals shared by the drawing: toggles, the hull being drawn, the
// animation clocks the frame loop advances, the driver strings of the overlay
// and what the last frame did per View.
#include "render/render_state.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int32_t windowWidth = 640;
int32_t windowHeight = 480;

const char* infoLevelText = nullptr;

int32_t texturesOn = 1;
int32_t litBatching = 1;
int32_t drawSubModels = 0;
int32_t currentHull = 0;

uint32_t totalSteps = 0;
double clockTotalMs = 0.0;
double fps = 0.0;

const char* vendorName = nullptr;
const char* rendererName = nullptr;

RenderState renderState = {0, {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}}, 0, 0};

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ResetRenderState() {
    texturesOn = 1;
    litBatching = 1;
    drawSubModels = 0;
    currentHull = 0;
    renderState = {0, {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}}, 0, 0};
    ResetInspector();
}

void SetLitBatching(int32_t on) {
    litBatching = on;
}

const RenderState& CurrentRenderState() {
    return renderState;
}

void SetInfoLine(int32_t on) {
    renderState.infoLineOn = on;
}
