// geometry: every surface tessellated once into the surface primitive array,
// and the texture coordinates of its vertices.
//
// TesselateEpisode chains each surface's signed edge references into contours,
// drops vertices on straight lines, feeds the contours to one GLU tessellator
// and records what it emits into currentEpisode->prims; ComputeTexCoords then
// writes s and t of every vertex slot. Drawing replays the slots (render/).
//
// The array starts at E + E / 8 slots (E: the edges of all surfaces) and grows
// when it fills, up to primSlotCeiling slots (at most primSlotLimit, 2^24). A primitive longer than
// the 16-bit vertexCount of its header continues in a new header of the same mode, so every header
// counts exactly the vertex slots that follow it.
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

// Most slots the surface primitive array may hold.
constexpr uint32_t primSlotLimit = 1u << 24;

// Most vertex slots one header can count.
constexpr uint32_t maxPrimitiveVertices = 0xFFFFu;

inline uint32_t SpanPrimitiveCount(SurfacePrimitiveSpan span) {
    return span.primitiveCount;
}
inline uint32_t SpanFirstSlot(SurfacePrimitiveSpan span) {
    return span.firstSlot;
}

// Vertex index where a signed edge reference starts: a negative reference
// walks edge -ref backwards.
inline uint32_t EdgeStartVertex(const Edge* edges, int32_t ref) {
    return ref >= 0 ? edges[ref].v[0] : edges[-ref].v[1];
}

// Vertex index where a signed edge reference ends.
inline uint32_t EdgeEndVertex(const Edge* edges, int32_t ref) {
    return ref >= 0 ? edges[ref].v[1] : edges[-ref].v[0];
}

// Slots of the primitive array that hold recorded primitives: primCount, or
// the capacity after an overflow (primCount then stands one past it); 0
// without an array.
inline uint32_t UsedPrimitiveSlots(const Episode* episode) {
    if (episode->prims == nullptr)
        return 0;
    return episode->primCount < episode->primCapacity ? episode->primCount : episode->primCapacity;
}

// The one walk over a surface's stored primitives: calls
// visit(headerSlot, header, vertices) for each in order, `vertices` pointing at
// the header.vertexCount vertex slots after the header. The walk stops at the
// first primitive whose header or vertices would lie past the used slots, so
// an inconsistent table is never read past the array. Returns the primitives
// visited (SpanPrimitiveCount of the span when the table is sound).
template <typename PrimitiveVisitor>
uint32_t ForEachSurfacePrimitive(const Episode* episode, int32_t surface, PrimitiveVisitor visit) {
    if (episode->surfacePrims == nullptr || episode->prims == nullptr)
        return 0;
    const uint32_t used = UsedPrimitiveSlots(episode);
    const SurfacePrimitiveSpan span = episode->surfacePrims[surface];
    uint32_t slot = SpanFirstSlot(span);
    uint32_t visited = 0;
    for (; visited < SpanPrimitiveCount(span) && slot < used; visited++) {
        const PrimitiveSlot& header = episode->prims[slot];
        if (static_cast<uint64_t>(slot) + 1 + header.vertexCount > used)
            break;
        visit(slot, header, episode->prims + slot + 1);
        slot += 1 + header.vertexCount;
    }
    return visited;
}

// Receives each vertex that the straight-line filter keeps.
typedef void (*ContourVertexSink)(double* vertex, void* data);

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Tessellates every surface of currentEpisode into a new primitive array,
// dropping the one a previous run made. Returns 1, or 0 on failure.
int TesselateEpisode();

// Frees the primitive array and the spans of an Episode and empties its
// counts; accepts null.
void FreeSurfacePrimitives(Episode* episode);

// Writes s and t of every vertex slot of every surface. Returns 1.
int ComputeTexCoords();

// Orders `count` signed edge references in place into chains, each edge
// starting where the one before it ends. Writes each chain's length to
// contourLengths (room for `count`) and returns the number of chains.
int32_t ChainContours(const Edge* edges, int32_t* entries, int32_t count, int32_t* contourLengths);

// Hands `sink` each of the `count` closed-contour vertices that does not lie on
// the straight line from its predecessor to its successor, in order.
void FilterStraightLines(double (*contour)[3], int32_t count, ContourVertexSink sink, void* data);

// Starts recording the primitives of `surface`: an empty span at the next slot.
void BeginSurfaceRecording(Episode* episode, int32_t surface);

// Tessellator callbacks; the polygon data is the Episode being filled.
void TessBegin(unsigned int mode, void* polygonData);
void TessVertex(void* vertexData, void* polygonData);
void TessEnd(void* polygonData);
