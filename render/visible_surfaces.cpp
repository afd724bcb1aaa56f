// Visible surfaces: the eye leaf's visibility row decoded, the leaves behind
// the eye skipped, the surfaces of the others gathered into visScratch and
// sorted descending, then handed to DrawSurfaces.
//
// A visibility row is a run-length code over the bits of leaves 1, 2, 3, ...:
// a non-zero byte holds the next eight leaves, least significant bit first; a
// zero byte is followed by a count of zero bytes it stands for. The row has no
// length of its own, so decoding stops at the hull's leaf count, at the end of
// the visibility data, or at the longest row that leaf count allows (two
// bytes per eight leaves), whichever comes first.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "render/render_state.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

namespace {

// Where the leaf branch appends: entries past the room are counted only.
struct SurfaceGather {
    const Episode* episode;
    const View* view;
    int32_t* scratch;
    int64_t room;
    int64_t count;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Appends one surface index, or only counts it when the room is full.
void AppendSurface(SurfaceGather* gather, int32_t surface) {
    if (gather->count < gather->room)
        gather->scratch[gather->count] = surface;
    ++gather->count;
}

// Appends the surfaces of a visible leaf unless its box lies behind the eye.
void AppendLeafSurfaces(int32_t leafNumber, void* context) {
    SurfaceGather* gather = static_cast<SurfaceGather*>(context);
    const Episode* episode = gather->episode;
    const Leaf* leaf = &episode->leaves[leafNumber];
    if (LeafBehindView(leaf, gather->view))
        return;
    int32_t first = leaf->firstLstSurf;
    int32_t end = first + leaf->numLstSurf;
    if (end > episode->numLstSurf)
        end = episode->numLstSurf;
    for (int32_t k = first; k < end; ++k)
        AppendSurface(gather, episode->lstSurf[k]);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Visits each leaf number from 1 to limit, below numLeaves, that the row marks.
int32_t DecodeVisRow(const uint8_t* row, int32_t rowBytes, int32_t limit, int32_t numLeaves,
                     VisibleLeafVisitor visit, void* context) {
    if (row == nullptr)
        return 0;
    // No leaf at or past numLeaves is ever visited, so the row need not be
    // read past it, however many leaves visLeafs claims.
    if (limit > numLeaves - 1)
        limit = numLeaves - 1;
    // Every byte of eight leaves, and every zero run that skips any, covers
    // eight leaves or more in at most two bytes; only runs of count 0, which
    // skip nothing, make a row longer than that.
    const int64_t longestRow = limit > 0 ? 2 * ((static_cast<int64_t>(limit) + 7) / 8) : 0;
    if (rowBytes > longestRow)
        rowBytes = static_cast<int32_t>(longestRow);
    // 64 bits: a count byte near a limit close to 2^31 must not wrap.
    int64_t leafNumber = 1;
    int32_t at = 0;
    while (leafNumber <= limit && at < rowBytes) {
        uint8_t bits = row[at++];
        if (bits != 0) {
            for (int32_t b = 0; b < 8; ++b) {
                int64_t candidate = leafNumber + b;
                if ((bits >> b & 1) != 0 && candidate <= limit && candidate < numLeaves) {
                    visit(static_cast<int32_t>(candidate), context);
                }
            }
            leafNumber += 8;
        } else {
            if (at >= rowBytes)
                break;
            leafNumber += 8 * static_cast<int64_t>(row[at++]);
        }
    }
    return at;
}

// Fills visScratch from the leaf's row, or from the current hull's whole
// surface range when there is no row. Returns the entries stored.
int32_t CollectVisibleSurfaces(const Leaf* leaf, const View* view) {
    renderState.surfacesGathered = 0;
    const Episode* episode = currentEpisode;
    if (episode == nullptr || episode->hulls == nullptr || currentHull < 0 ||
        currentHull >= episode->numHulls) {
        return 0;
    }
    const Hull& hull = episode->hulls[currentHull];
    SurfaceGather gather = {episode, view, episode->visScratch,
                            episode->visScratch != nullptr ? episode->numLstSurf : 0, 0};
    bool hasRow = leaf != nullptr && episode->visData != nullptr && leaf->visOffset >= 0 &&
                  leaf->visOffset < episode->visSize;
    if (hasRow) {
        DecodeVisRow(episode->visData + leaf->visOffset, episode->visSize - leaf->visOffset,
                     hull.visLeafs, episode->numLeaves, AppendLeafSurfaces, &gather);
        int64_t stored = gather.count < gather.room ? gather.count : gather.room;
        // CompareSurfaceIndex's order (descending) through std::sort, which
        // sorts in place: the C library's qsort may allocate, and nothing is
        // allocated per frame. std::greater is inlined, where the comparison
        // through CompareSurfaceIndex's address cost a call per entry; equal
        // entries are equal indices, so the order is the same.
        std::sort(gather.scratch, gather.scratch + stored, std::greater<int32_t>());
    } else if (episode->surfaceOrder != nullptr) {
        // Each hull's range of surfaceOrder was sorted descending at load time.
        for (int32_t k = 0; k < hull.numSurfaces; ++k) {
            AppendSurface(&gather, episode->surfaceOrder[hull.firstSurface + k]);
        }
    }
    static OnceMessage scratchOverflow;  // the same leaf overflows on every frame
    if (gather.count > episode->numLstSurf && FirstReport(&scratchOverflow)) {
        int32_t shown = gather.count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gather.count);
        PrintMessage("Overflowed temp vis storage (%d > %d)", shown, episode->numLstSurf);
    }
    int64_t stored = gather.count < gather.room ? gather.count : gather.room;
    renderState.surfacesGathered = static_cast<int32_t>(stored);
    return renderState.surfacesGathered;
}

// Gathers the surfaces visible from leaf (or the current hull's whole range)
// and draws them.
void GatherVisibleSurfaces(Leaf* leaf, View* view) {
    GatherVisibleSurfaces(leaf, view, DrawSurfaces);
}

// surfacesDrawn is cleared first, so it stays 0 when the sink does not draw.
void GatherVisibleSurfaces(Leaf* leaf, View* view, SurfaceListSink sink) {
    int32_t stored = CollectVisibleSurfaces(leaf, view);
    if (currentEpisode == nullptr)
        return;
    renderState.surfacesDrawn = 0;
    if (sink != nullptr)
        sink(currentEpisode->visScratch, stored, view);
}
