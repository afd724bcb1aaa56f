// The seams tests, benchmarks, fuzzers and the probe replace, as one record:
// the primitive array's growth, the texture allocator and sink, and where
// keys and the clock are read. The viewer runs with the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/app.h"
#include "geometry/geometry.h"
#include "textures/textures.h"

struct TestSeams {
    // Most slots the primitive array may grow to, and how it grows.
    uint32_t primSlotCeiling = primSlotLimit;
    void* (*primReallocate)(void* slots, size_t bytes) = realloc;
    // Allocates texobj, texid and the conversion buffer.
    void* (*textureAllocate)(size_t bytes) = malloc;
    const TextureSink* textureSink = nullptr;  // null: OpenGL
    KeySource keySource = nullptr;             // null: the GLUT key state
    ClockSource clockSource = nullptr;         // null: the steady clock
};

// Puts every seam of `seams` in place at once.
void InstallSeams(const TestSeams& seams);

// The seams in place now, for a test that changes one of them.
const TestSeams& InstalledSeams();

// Puts the viewer's own seams back.
void ResetSeams();

// True while textures go to OpenGL (the viewer's sink). Another sink serves a
// process without a context, and scene set-up then makes no GL call of its
// own either: no state, no driver strings, no buffer for lit drawing.
bool GlSinkInstalled();
