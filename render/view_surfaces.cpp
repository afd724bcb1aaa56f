// A View's surfaces: the part of drawing a View that needs no GL of its own.
// The eye's leaf in the world's drawing tree, the world's gather from that
// leaf, the figures of the pass, then, with sub-models switched on, each
// sub-model's whole surface range. Every gathered list goes to a sink:
// DrawSurfaces in the frame, a checker or nothing where there is no window.
#include "render/render_state.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// The leaf's index in the Episode's leaves, or -1 for none.
int32_t LeafIndex(const Episode* episode, const Leaf* leaf) {
    return leaf != nullptr ? static_cast<int32_t>(leaf - episode->leaves) : -1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// No leaf for the eye means nothing is gathered, sub-models included: they
// are drawn only where the world is.
void GatherViewSurfaces(Episode* episode, View* view, ViewStats* stats, SurfaceListSink sink) {
    const Vec3& eye = view->player->eyePos;
    Leaf* leaf = PointInLeaf(eye.x, eye.y, eye.z);
    stats->leaf = LeafIndex(episode, leaf);
    if (leaf == nullptr)
        return;
    GatherVisibleSurfaces(leaf, view, sink);
    stats->gathered = renderState.surfacesGathered;
    stats->drawn = renderState.surfacesDrawn;
    if (drawSubModels != 0 && currentHull == 0) {
        for (currentHull = 1; currentHull < episode->numHulls; ++currentHull)
            GatherVisibleSurfaces(nullptr, view, sink);
        currentHull = 0;
    }
}
