// textures: every miptex of the level becomes OpenGL texture objects.
//
// BuildTextures classifies each miptex by name (empty, '*' liquid, "sky",
// '#' truecolour, paletted), reserves all names with one glGenTextures,
// converts level-0 texels into RGBA in one shared buffer and uploads each image
// with a full mipmap chain; skies become two layers and liquids 32 warped
// frames (BuildAnimFrames). The conversions are plain CPU functions so they can
// be checked without a window.
//
// Settings: textureComponents, textureFormat. Dependencies: level/, GL, GLU.
#pragma once

#include <cstdint>

#include "level/level.h"

// Builds texobj and texid of currentEpisode. Returns 1, or 0 on failure.
int BuildTextures();

// Builds and uploads the 32 warped frames of animated miptex m into
// texobj[j] .. texobj[j + 31]; `raster` and `warp` hold width x height texels.
void BuildAnimFrames(int32_t m, int32_t j, uint32_t* raster, uint32_t* warp);
