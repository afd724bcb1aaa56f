// Test support: rewrites a version-29 level image into the BSP2 or 2PSB
// layout, so that tests can load the same level in all three layouts.
//
// Dependencies: level/ (header and on-disk records).
#pragma once

#include <cstdint>
#include <vector>

#include "level/level.h"

// The layouts a level can be written in, version 29 first.
extern const LevelFormat allLevelFormats[3];

// The same level in `format`: the header's version word, and the records of
// nodes, leaves, surfaces, boundnodes, edges and lstsurf widened field by
// field; every other lump is copied. Lumps keep their order, each starting on
// a 4-byte boundary. Returns an empty image when `image` is no whole version-29
// level (a short header, or a lump outside the file).
std::vector<uint8_t> RewriteLevelLayout(const std::vector<uint8_t>& image, LevelFormat format);
