// The render state record itself, written by the drawing's own files only;
// everything outside render/ reads it through CurrentRenderState.
#pragma once

#include "render/render.h"

extern RenderState renderState;
