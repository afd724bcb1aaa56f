// The render state record itself, written by the drawing's own files only;
// everything outside render/ reads it through CurrentRenderState.
#pragma once

#include "render/render.h"

extern RenderState renderState;

// The one-pass sky of lit drawing (sky_mix.cpp): binds the program that mixes
// the background on unit 0 with the foreground on unit 1 as the two-pass
// blend does, and returns true; false (nothing bound) where the context
// cannot run it, and the sky keeps its two passes.
bool BeginSkyMix();

// Unbinds the sky program.
void EndSkyMix();

// True when the current context's lit sky is drawn in one pass: its program
// was made and mixes as the two passes do.
bool SkyMixInUse();
