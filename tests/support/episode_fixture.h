// The in-memory Episode of the suites: fill the tables a test needs, then
// Attach() makes an Episode over them the current one. Each suite adds only
// the helpers that describe its own content (a clip hull, a set of miptex,
// quads to draw...); building the Episode and undoing it live here.
//
// The Episode points into the fixture's vectors, so FreeEpisode must never
// see it. What a stage attaches on its own (the primitive array and spans of
// TesselateEpisode) is released with the fixture through the stage's own
// FreeSurfacePrimitives; texture objects stay the caller's (FreeTextures), as
// they need the sink or window that made them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "level/level.h"

// The element type of an Episode table, so the fixture follows the records'
// widths as they change.
template <typename Pointer>
using EpisodeElement = std::remove_const_t<std::remove_pointer_t<Pointer>>;

// The tables of a fixture, which a test fills.
struct EpisodeTables {
    std::vector<Vec3> vertices;
    std::vector<Edge> edges;
    std::vector<int32_t> lstEdges;
    std::vector<Plane> planes;
    std::vector<Texgen> texgens;
    std::vector<Surface> surfaces;
    // Surfaces the Episode counts; -1: one per entry of `surfaces`.
    int32_t numSurfaces = -1;
    std::vector<EpisodeElement<decltype(Episode::surfaceOrder)>> surfaceOrder;
    std::vector<SurfacePrimitiveSpan> surfacePrims;
    std::vector<PrimitiveSlot> prims;
    std::vector<EpisodeElement<decltype(Episode::lstSurf)>> lstSurf;
    // Sized to lstSurf and filled with -1 by Attach.
    std::vector<int32_t> visScratch;
    std::vector<uint8_t> vis;
    std::vector<Hull> hulls;
    // Hulls the Episode counts; -1: one per entry of `hulls`.
    int32_t numHulls = -1;
    std::vector<BoundNode> boundNodes;
    std::vector<Node> nodes;
    std::vector<Leaf> leaves;
    // Miptex directory ([0] count, then one offset a miptex, -1: missing),
    // records and level-0 texels; an empty directory is left out.
    std::vector<int32_t> miptexDir;
    std::vector<MiptexInfo> miptexInfo;
    std::vector<const uint8_t*> miptexPixels;
    std::vector<uint32_t> texobj;
    std::vector<int32_t> texid;
};

struct FixtureEpisode : EpisodeTables {
    Episode episode{};

    FixtureEpisode() = default;
    // A fixture may be handed on (returned by a function that fills it) only
    // before Attach: the Episode points into the tables.
    FixtureEpisode(FixtureEpisode&& other) : EpisodeTables(std::move(other)) {
        if (other.attached_)
            abort();
    }
    FixtureEpisode(const FixtureEpisode&) = delete;
    FixtureEpisode& operator=(const FixtureEpisode&) = delete;

    ~FixtureEpisode() {
        ReleaseAttached();
        if (attached_ && currentEpisode == &episode)
            currentEpisode = previous_;
    }

    // Points the Episode at the tables (a table left empty is null) and makes
    // it currentEpisode; the Episode current before comes back with the
    // fixture's end. Attaching again starts from the tables afresh.
    Episode* Attach() {
        ReleaseAttached();
        if (!attached_)
            previous_ = currentEpisode;
        attached_ = true;
        visScratch.assign(lstSurf.size(), -1);
        episode = Episode{};
        Point(vertices, &episode.vertices, &episode.numVertices);
        Point(edges, &episode.edges, &episode.numEdges);
        Point(lstEdges, &episode.lstEdges, &episode.numLstEdges);
        Point(planes, &episode.planes, &episode.numPlanes);
        Point(texgens, &episode.texgens, &episode.numTexgens);
        Point(surfaces, &episode.surfaces, &episode.numSurfaces);
        if (numSurfaces >= 0)
            episode.numSurfaces = numSurfaces;
        for (const Surface& s : surfaces)
            if (static_cast<int32_t>(s.numEdges) > episode.maxSurfaceEdges)
                episode.maxSurfaceEdges = static_cast<int32_t>(s.numEdges);
        episode.surfaceOrder = Data(surfaceOrder);
        episode.surfacePrims = Data(surfacePrims);
        episode.prims = Data(prims);
        episode.primCount = static_cast<uint32_t>(prims.size());
        episode.primCapacity = episode.primCount;
        Point(lstSurf, &episode.lstSurf, &episode.numLstSurf);
        episode.visScratch = Data(visScratch);
        episode.visData = Data(vis);
        episode.visSize = static_cast<int32_t>(vis.size());
        Point(hulls, &episode.hulls, &episode.numHulls);
        if (numHulls >= 0)
            episode.numHulls = numHulls;
        Point(boundNodes, &episode.boundNodes, &episode.numBoundNodes);
        Point(nodes, &episode.nodes, &episode.numNodes);
        Point(leaves, &episode.leaves, &episode.numLeaves);
        episode.miptexDir = Data(miptexDir);
        episode.miptexInfo = Data(miptexInfo);
        episode.miptexPixels = Data(miptexPixels);
        Point(texobj, &episode.texobj, &episode.numTexobj);
        episode.texid = Data(texid);
        currentEpisode = &episode;
        ResetOnceMessages();  // a new level may report its faults again, as after a load
        return &episode;
    }

   private:
    template <typename T>
    static T* Data(std::vector<T>& table) {
        return table.empty() ? nullptr : table.data();
    }
    template <typename T, typename P>
    static void Point(std::vector<T>& table, P** pointer, int32_t* count) {
        *pointer = Data(table);
        *count = static_cast<int32_t>(table.size());
    }

    // Frees the primitive array and spans tessellation made in place of the
    // fixture's own tables (a fixture that brings its own keeps them).
    void ReleaseAttached() {
        if (!attached_)
            return;
        if (episode.prims != Data(prims) || episode.surfacePrims != Data(surfacePrims))
            FreeSurfacePrimitives(&episode);
    }

    bool attached_ = false;
    Episode* previous_ = nullptr;
};
