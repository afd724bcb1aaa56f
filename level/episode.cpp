// The Episode record: creation, release and the surface index comparator.
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

Episode* currentEpisode = nullptr;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Returns a new, zero-filled Episode, or null when memory is exhausted.
Episode* CreateEpisode() {
    return static_cast<Episode*>(calloc(1, sizeof(Episode)));
}

// Releases the record, the arrays the loader built, the file image and the
// memory later stages attached (primitive array and spans, texture tables,
// views, light maps), so that loading over a built Episode leaks nothing. The
// texture objects named there are a GL resource: FreeTextures and
// FreeLightMaps delete them first (ReleaseScene does it in order).
int FreeEpisode(Episode* episode) {
    if (episode == nullptr)
        return 1;
    free(episode->surfacePrims);
    free(episode->prims);
    free(episode->texobj);
    free(episode->texid);
    for (View* view : episode->views)
        free(view);
    // One block; its light textures are FreeLightMaps' to delete.
    free(episode->lightMaps);
    free(episode->vertices);
    free(episode->edges);
    free(episode->lstEdges);
    free(episode->planes);
    free(episode->texgens);
    free(episode->surfaces);
    free(episode->surfaceOrder);
    free(episode->lstSurf);
    free(episode->visScratch);
    free(episode->hulls);
    free(episode->boundNodes);
    free(episode->nodes);
    free(episode->leaves);
    free(episode->miptexDir);
    free(episode->miptexInfo);
    free(episode->miptexPixels);
    FreeEntityTable(&episode->entities);
    free(episode->leak.points);
    free(episode->fileImage);
    free(episode);
    if (currentEpisode == episode)
        currentEpisode = nullptr;
    return 1;
}

// Each element is a 32-bit surface index (the uint32 entries of surfaceOrder,
// or the non-negative int32 entries of visScratch); the result sorts them
// descending. Indices may use all 32 bits, so the sign comes from a comparison
// rather than a difference.
int CompareSurfaceIndex(const void* first, const void* second) {
    uint32_t a, b;
    memcpy(&a, first, sizeof a);
    memcpy(&b, second, sizeof b);
    return (b > a) - (b < a);
}

const char* ContentsName(int32_t contents) {
    switch (contents) {
        case contentsEmpty:
            return "empty";
        case contentsSolid:
            return "solid";
        case contentsWater:
            return "water";
        case contentsSlime:
            return "slime";
        case contentsLava:
            return "lava";
        case contentsSky:
            return "sky";
        default:
            return "other";
    }
}

// The first matching test decides, so "*sky" is a liquid and "Sky1" paletted.
MiptexKind ClassifyMiptex(const MiptexInfo& info) {
    if (info.name[0] == '\0')
        return MIPTEX_EMPTY;
    if (info.name[0] == '*')
        return MIPTEX_ANIMATED;
    if (strncmp(info.name, "sky", 3) == 0)
        return MIPTEX_SKY;
    if (info.name[0] == '#')
        return MIPTEX_TRUECOLOUR;
    return MIPTEX_PALETTED;
}

// Copies a name of up to 16 characters into a terminated buffer.
void MiptexName(const MiptexInfo& info, char out[17]) {
    memcpy(out, info.name, 16);
    out[16] = '\0';
}
