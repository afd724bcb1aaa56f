// image: pictures of the window written as PNG files (libpng), for the
// viewer's screenshots and the probe's.
//
// Dependencies: libpng and the C library only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Writes a PNG of width x height RGBA pixels whose rows run bottom to top, as
// glReadPixels gives them; the alpha channel is dropped, since the window's
// alpha is not part of the picture shown. Returns 1, or 0 with *reason.
int WritePng(FILE* file, int32_t width, int32_t height, const uint8_t* rgbaBottomUp,
             std::string* reason);

// Creates the first of prefix0001.png, prefix0002.png, ... in `folder` that
// does not exist yet (never replacing a file) and writes the picture to it.
// Returns 1 with the file's name (without the folder) in *name, or 0 with
// *reason.
int WriteNumberedPng(const std::string& folder, const std::string& prefix, int32_t width,
                     int32_t height, const uint8_t* rgbaBottomUp, std::string* name,
                     std::string* reason);
