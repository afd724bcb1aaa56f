// The globals shared by the drawing: toggles, the hull being drawn, the
// animation clocks the frame loop advances, the driver strings of the overlay
// and what the last frame did per View.
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int32_t windowWidth = 640;
int32_t windowHeight = 480;

int32_t infoLineOn = 0;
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

ViewStats viewStats[4] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};

int32_t surfacesGathered = 0;
int32_t surfacesDrawn = 0;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ResetRenderState() {
    texturesOn = 1;
    litBatching = 1;
    drawSubModels = 0;
    currentHull = 0;
    for (ViewStats& stats : viewStats)
        stats = {-1, 0, 0};
    surfacesGathered = 0;
    surfacesDrawn = 0;
    ResetInspector();
}
