// Surface tessellation: TesselateEpisode cuts every surface of the current
// Episode into GL primitives with one GLU tessellator, and the recording
// callbacks store what the tessellator emits in the surface primitive array.
//
// The array grows when it fills (slot indices never move), up to
// primSlotCeiling; past that the overflow is reported once and the rest of the
// run is dropped. A primitive of more than maxPrimitiveVertices vertices goes on
// in a further header of the same mode, repeating the vertices the mode shares
// across the cut, so no header miscounts the slots that follow it.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/geometry.h"
#include "geometry/geometry_testing.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

uint32_t primSlotCeiling = primSlotLimit;
void* (*primReallocate)(void* slots, size_t bytes) = realloc;
uint64_t tessBeginCalls = 0;
uint64_t tessVertexCalls = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Set when the array could not grow for want of memory.
bool growthFailed = false;

// Surfaces of several chains the run has met: the first maxContourReports
// print their line, the rest are counted in one line at the end, so a file of
// many such surfaces cannot flood the console.
constexpr int32_t maxContourReports = 16;
int64_t contourReports = 0;

// Most slots the array may reach in this build and run.
uint32_t SlotCeiling() {
    return primSlotCeiling < primSlotLimit ? primSlotCeiling : primSlotLimit;
}

// Enlarges the array by half again (at least 256 slots), up to the ceiling.
bool GrowPrimitiveArray(Episode* episode) {
    uint32_t ceiling = SlotCeiling();
    if (growthFailed || episode->primCapacity >= ceiling)
        return false;
    uint64_t grown = static_cast<uint64_t>(episode->primCapacity) * 3 / 2 + 256;
    if (grown > ceiling)
        grown = ceiling;
    void* moved = primReallocate(episode->prims, grown * sizeof(PrimitiveSlot));
    if (moved == nullptr) {
        growthFailed = true;
        return false;
    }
    episode->prims = static_cast<PrimitiveSlot*>(moved);
    episode->primCapacity = static_cast<uint32_t>(grown);
    return true;
}

// Makes sure the slot at primCount exists. The first refusal reports the
// overflow and moves primCount past the capacity, so that every later begin
// and vertex of the run is dropped in silence.
bool ReserveSlot(Episode* episode) {
    if (episode->primCount < episode->primCapacity)
        return true;
    if (episode->primCount == episode->primCapacity) {
        if (GrowPrimitiveArray(episode))
            return true;
        if (!growthFailed)
            PrintMessage("ERROR: surface primitive array overflow!");
        episode->primCount = episode->primCapacity + 1;
    }
    return false;
}

// Appends a header of `mode` with no vertices and counts it in the span.
bool RecordHeader(Episode* episode, int16_t mode) {
    if (!ReserveSlot(episode))
        return false;
    episode->primHeader = episode->primCount++;
    episode->surfacePrims[episode->tessSurface].primitiveCount++;
    PrimitiveSlot& header = episode->prims[episode->primHeader];
    memset(&header, 0, sizeof header);
    header.mode = mode;
    header.vertexCount = 0;
    return true;
}

// Appends a vertex slot at `pos` to the header being recorded.
void RecordVertex(Episode* episode, const Vec3& pos) {
    if (!ReserveSlot(episode))
        return;
    PrimitiveSlot& vertex = episode->prims[episode->primCount++];
    memset(&vertex, 0, sizeof vertex);
    vertex.pos = pos;
    episode->prims[episode->primHeader].vertexCount++;
}

// Opens a further header for a primitive whose header is full. A fan goes on
// from its centre and last vertex. A full strip has drawn an odd number of
// triangles, so its successor starts with a doubled vertex (one degenerate
// triangle) to keep the winding of the triangles that follow.
void ContinuePrimitive(Episode* episode) {
    uint32_t full = episode->primHeader;
    int16_t mode = episode->prims[full].mode;
    const uint32_t first = full + 1;
    const uint32_t last = full + maxPrimitiveVertices;
    Vec3 carried[3];
    int carriedCount = 0;
    if (mode == GL_TRIANGLE_FAN) {
        carried[carriedCount++] = episode->prims[first].pos;
        carried[carriedCount++] = episode->prims[last].pos;
    } else if (mode == GL_TRIANGLE_STRIP) {
        carried[carriedCount++] = episode->prims[last - 1].pos;
        carried[carriedCount++] = episode->prims[last - 1].pos;
        carried[carriedCount++] = episode->prims[last].pos;
    }
    if (!RecordHeader(episode, mode))
        return;
    for (int k = 0; k < carriedCount; k++)
        RecordVertex(episode, carried[k]);
}

// Hands one kept contour vertex to the tessellator, as coordinates and data.
void PassVertex(double* vertex, void* tess) {
    gluTessVertex(static_cast<GLUtesselator*>(tess), vertex, vertex);
}

// Prints "Surface i (n edges): contours (l0, l1, ...)" for a surface of
// several chains, whatever the verbose setting.
void PrintContourReport(int32_t surface, int32_t edgeCount, int32_t contours,
                        const int32_t* lengths) {
    if (++contourReports > maxContourReports)
        return;
    printf("Surface %d (%d edges): %d (%d", surface, edgeCount, contours, lengths[0]);
    for (int32_t c = 1; c < contours; c++)
        printf(", %d", lengths[c]);
    printf(")\n");
}

// The one line for the surfaces of several chains past the first reports.
void PrintContourReportsLeft() {
    if (contourReports > maxContourReports) {
        printf("... and %lld more surfaces of several contours\n",
               static_cast<long long>(contourReports - maxContourReports));
    }
}

// What a run needs to know before it starts.
struct TessSizing {
    uint64_t totalEdges;  // edges of all surfaces
    uint64_t capacity;    // first size of the primitive array, in slots
    int32_t scratchSize;  // edges of the largest surface
};

// Per-surface working buffers, each scratchSize elements long.
struct TessScratch {
    int32_t* edges;           // the surface's edge references, chained in place
    int32_t* contourLengths;  // the length of each chain
    double (*coords)[3];      // the vertices handed to the tessellator
};

// A tessellator with the recording callbacks, emitting fans, strips and
// triangles of the surfaces' own vertices.
GLUtesselator* NewSurfaceTessellator() {
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
        return nullptr;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(TessEnd));
    // Without a combine callback the tessellator can make no new vertex, so
    // every vertex it emits is one of the surface's own.
    gluTessCallback(tess, GLU_TESS_COMBINE, nullptr);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    return tess;
}

// The array starts at E + E / 8 slots, within the ceiling. The scratch is
// sized from maxSurfaceEdges, or from the surfaces themselves should they
// hold more.
TessSizing SizeTessellation(const Episode* episode, int32_t numSurfaces) {
    TessSizing sizing = {0, 0, episode->maxSurfaceEdges > 0 ? episode->maxSurfaceEdges : 0};
    for (int32_t i = 0; i < numSurfaces; i++) {
        int32_t n = episode->surfaces[i].numEdges;
        sizing.totalEdges += static_cast<uint64_t>(n);
        if (n > sizing.scratchSize)
            sizing.scratchSize = n;
    }
    sizing.capacity = sizing.totalEdges + sizing.totalEdges / 8;
    if (sizing.capacity > SlotCeiling())
        sizing.capacity = SlotCeiling();
    return sizing;
}

// Empties the recording state and the run's counters.
void StartRun(Episode* episode, const TessSizing& sizing) {
    episode->primCapacity = static_cast<uint32_t>(sizing.capacity);
    episode->primHeader = 0;
    episode->primCount = 0;
    tessBeginCalls = 0;
    tessVertexCalls = 0;
    growthFailed = false;
    contourReports = 0;
}

// The sizing line of the detailed listing, or one progress dot.
void ReportSizing(const Episode* episode, const TessSizing& sizing) {
    if (verbose) {
        printf("%llu total verticies in lists (padded to %u), %d in bsp\n",
               static_cast<unsigned long long>(sizing.totalEdges), episode->primCapacity,
               episode->numVertices);
    } else {
        PrintProgressDot();
    }
}

// One element at least, so that an empty level is not taken for a failed
// allocation. Buffers that could not be had are null.
TessScratch AllocateScratch(int32_t scratchSize) {
    size_t count = scratchSize > 0 ? static_cast<size_t>(scratchSize) : 1;
    TessScratch scratch;
    scratch.edges = static_cast<int32_t*>(malloc(count * sizeof(int32_t)));
    scratch.contourLengths = static_cast<int32_t*>(malloc(count * sizeof(int32_t)));
    scratch.coords = static_cast<double(*)[3]>(malloc(count * sizeof(double[3])));
    return scratch;
}

bool ScratchComplete(const TessScratch& scratch) {
    return scratch.edges != nullptr && scratch.contourLengths != nullptr &&
           scratch.coords != nullptr;
}

void FreeScratch(TessScratch* scratch) {
    free(scratch->edges);
    free(scratch->contourLengths);
    free(scratch->coords);
    *scratch = TessScratch{nullptr, nullptr, nullptr};
}

// The spans, zeroed so that surfaces a failed run never reached read as
// empty, and the primitive array at its first capacity. Returns false when
// either could not be had.
bool AllocatePrimitiveArray(Episode* episode, int32_t numSurfaces, uint64_t capacity) {
    episode->surfacePrims = static_cast<SurfacePrimitiveSpan*>(
        calloc(numSurfaces > 0 ? numSurfaces : 1, sizeof(SurfacePrimitiveSpan)));
    episode->prims =
        static_cast<PrimitiveSlot*>(malloc((capacity > 0 ? capacity : 1) * sizeof(PrimitiveSlot)));
    return episode->surfacePrims != nullptr && episode->prims != nullptr;
}

// Hands one chain to the tessellator as a contour: the chain walked
// backwards, each edge giving its start vertex, then the straight-line filter.
void FeedContour(GLUtesselator* tess, const Episode* episode, const int32_t* chain, int32_t length,
                 double (*coords)[3]) {
    for (int32_t m = 0; m < length; m++) {
        const Vec3& p = episode->vertices[EdgeStartVertex(episode->edges, chain[length - 1 - m])];
        coords[m][0] = p.x;
        coords[m][1] = p.y;
        coords[m][2] = p.z;
    }
    gluTessBeginContour(tess);
    FilterStraightLines(coords, length, PassVertex, tess);
    gluTessEndContour(tess);
}

// Chains surface i's edges into contours and records the primitives the
// tessellator makes of them.
void FeedSurface(GLUtesselator* tess, Episode* episode, int32_t i, const TessScratch& scratch) {
    const Surface& surface = episode->surfaces[i];
    int32_t n = surface.numEdges;
    if (n > 0)
        memcpy(scratch.edges, episode->lstEdges + surface.firstEdge, n * sizeof(int32_t));
    int32_t contours = ChainContours(episode->edges, scratch.edges, n, scratch.contourLengths);
    if (contours > 1)
        PrintContourReport(i, n, contours, scratch.contourLengths);

    BeginSurfaceRecording(episode, i);
    gluTessBeginPolygon(tess, episode);
    int32_t base = 0;
    for (int32_t c = 0; c < contours; c++) {
        int32_t length = scratch.contourLengths[c];
        FeedContour(tess, episode, scratch.edges + base, length, scratch.coords + base);
        base += length;
    }
    gluTessEndPolygon(tess);
}

// Feeds every surface in index order. Returns 1, or 0 after "Out of memory!"
// when the array could not grow (an overflow of the ceiling is no failure).
int FeedSurfaces(GLUtesselator* tess, Episode* episode, int32_t numSurfaces,
                 const TessScratch& scratch) {
    for (int32_t i = 0; i < numSurfaces; i++) {
        FeedSurface(tess, episode, i, scratch);
        if (growthFailed) {
            PrintMessage("Out of memory!");
            return 0;
        }
    }
    PrintContourReportsLeft();
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Starts the span of `surface` empty, at the next slot.
void BeginSurfaceRecording(Episode* episode, int32_t surface) {
    episode->tessSurface = surface;
    episode->surfacePrims[surface] = SurfacePrimitiveSpan{episode->primCount, 0};
}

// Records the header of a primitive that begins.
void TessBegin(unsigned int mode, void* polygonData) {
    Episode* episode = static_cast<Episode*>(polygonData);
    tessBeginCalls++;
    RecordHeader(episode, static_cast<int16_t>(static_cast<uint16_t>(mode & 0xFFFFu)));
}

// Records one vertex; the data is the address of its float64 triple.
void TessVertex(void* vertexData, void* polygonData) {
    Episode* episode = static_cast<Episode*>(polygonData);
    tessVertexCalls++;
    const double* coords = static_cast<const double*>(vertexData);
    bool recording =
        episode->primCount <= episode->primCapacity && episode->primCount > episode->primHeader;
    if (recording && episode->prims[episode->primHeader].vertexCount == maxPrimitiveVertices)
        ContinuePrimitive(episode);
    Vec3 pos = {static_cast<float>(coords[0]), static_cast<float>(coords[1]),
                static_cast<float>(coords[2])};
    RecordVertex(episode, pos);
}

// Reports a primitive that ends while its surface has none recorded.
void TessEnd(void* polygonData) {
    const Episode* episode = static_cast<const Episode*>(polygonData);
    if (SpanPrimitiveCount(episode->surfacePrims[episode->tessSurface]) == 0)
        PrintMessage("ERROR: empty primitive!");
}

void FreeSurfacePrimitives(Episode* episode) {
    if (episode == nullptr)
        return;
    free(episode->prims);
    free(episode->surfacePrims);
    episode->prims = nullptr;
    episode->surfacePrims = nullptr;
    episode->primCapacity = 0;
    episode->primCount = 0;
    episode->primHeader = 0;
    episode->tessSurface = 0;
}

// Tessellates every surface in index order into a new primitive array:
// sizing, the progress line, allocation, then each surface fed to the
// tessellator in turn.
int TesselateEpisode() {
    Episode* episode = currentEpisode;
    if (episode == nullptr)
        return 0;
    FreeSurfacePrimitives(episode);
    GLUtesselator* tess = NewSurfaceTessellator();
    if (tess == nullptr) {
        PrintMessage("Failed to create tesselator!");
        return 0;
    }
    const int32_t numSurfaces = episode->numSurfaces > 0 ? episode->numSurfaces : 0;
    const TessSizing sizing = SizeTessellation(episode, numSurfaces);
    StartRun(episode, sizing);
    ReportSizing(episode, sizing);

    TessScratch scratch = AllocateScratch(sizing.scratchSize);
    const bool arrays = AllocatePrimitiveArray(episode, numSurfaces, sizing.capacity);
    int result = 0;
    if (!ScratchComplete(scratch) || !arrays)
        PrintMessage("Out of memory!");
    else
        result = FeedSurfaces(tess, episode, numSurfaces, scratch);

    gluDeleteTess(tess);
    FreeScratch(&scratch);
    return result;
}
