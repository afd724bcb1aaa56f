// geometry: every surface tessellated once into the surface primitive array,
// and the texture coordinates of its vertices.
//
// TesselateEpisode chains each surface's signed edge references into contours,
// drops vertices on straight lines, feeds the contours to one GLU tessellator
// and records what it emits into currentEpisode->prims; ComputeTexCoords then
// writes s and t of every vertex slot. Drawing replays the slots (render/).
//
// Dependencies: level/, GLU.
#pragma once

#include <cstdint>

#include "level/level.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// One slot of the surface primitive array: a header (mode, vertexCount)
// followed by vertexCount vertex slots.
struct PrimitiveSlot {
    union {
        struct {
            int16_t mode;  // low 16 bits of the GL primitive mode
            uint16_t vertexCount;
        };
        struct {
            float s, t;        // texture coordinates, in texture repeats
            float skyS, skyT;  // sky direction coordinates, rewritten per frame
            Vec3 pos;
        };
    };
};

// Largest first-slot index a span can hold (24 bits).
constexpr uint32_t primSlotLimit = 1u << 24;

inline uint32_t SpanPrimitiveCount(SurfacePrimitiveSpan span) { return span >> 24; }
inline uint32_t SpanFirstSlot(SurfacePrimitiveSpan span) { return span & 0xFFFFFFu; }

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Tessellates every surface of currentEpisode. Returns 1, or 0 on failure.
int TesselateEpisode();

// Writes s and t of every vertex slot of every surface. Returns 1.
int ComputeTexCoords();
