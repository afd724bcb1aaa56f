// fuzz_load_level: any bytes through level loading and checking.
//
// A level the loader accepts is then walked along every reference a later
// stage follows without a test of its own (the loader's promise): edges and
// their vertices, each surface's lstedges range, texgens and their miptex,
// leaf lstsurf ranges, hull surface ranges of surfaceOrder, boundnode planes
// and children, miptex texels and the visibility data inside the file image.
// Each of those reads lands in exactly sized arrays, so a check the loader
// misses shows as a sanitizer report or a failed FUZZ_REQUIRE. The entities
// lump is searched for the player start as the probe does. Then the Episode is
// released, so the leak checker also covers the loader's failure paths.
#include "fuzz/fuzz_common.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Sums what the walk reads so the reads cannot be optimised away.
volatile uint32_t sink;

// The bits of a float: any value a file holds, NaN included, sums safely.
uint32_t FloatBits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Follows each index a later stage takes on trust.
void WalkLoadedLevel(const Episode* e) {
    uint32_t sum = 0;
    for (int32_t s = 0; s < e->numSurfaces; s++) {
        const Surface& surface = e->surfaces[s];
        FUZZ_REQUIRE(surface.texgen < e->numTexgens, "surface %d", s);
        const Texgen& texgen = e->texgens[surface.texgen];
        FUZZ_REQUIRE(texgen.miptex >= 0 && texgen.miptex < MiptexCount(e), "surface %d", s);
        sum += e->miptexInfo[texgen.miptex].width;
        for (int32_t k = 0; k < surface.numEdges; k++) {
            int32_t ref = e->lstEdges[surface.firstEdge + k];
            int32_t edge = ref < 0 ? -ref : ref;
            FUZZ_REQUIRE(ref != INT32_MIN && edge < e->numEdges, "surface %d edge %d", s, k);
            for (int v = 0; v < 2; v++)
                sum += FloatBits(e->vertices[e->edges[edge].v[v]].x);
        }
    }
    for (int32_t i = 0; i < e->numLeaves; i++) {
        const Leaf& leaf = e->leaves[i];
        for (uint32_t k = 0; k < leaf.numLstSurf; k++) {
            uint32_t surface = e->lstSurf[leaf.firstLstSurf + k];
            FUZZ_REQUIRE(surface < static_cast<uint32_t>(e->numSurfaces), "leaf %d entry %d", i, k);
            sum += e->surfaces[surface].numEdges;
        }
    }
    for (int32_t h = 0; h < e->numHulls; h++) {
        const Hull& hull = e->hulls[h];
        for (int32_t k = 0; k < hull.numSurfaces; k++) {
            uint32_t surface = e->surfaceOrder[hull.firstSurface + k];
            // Ranges of different hulls may overlap, and a later hull's sort
            // then reorders an earlier one's: only the indices are promised.
            FUZZ_REQUIRE(surface < static_cast<uint32_t>(e->numSurfaces), "hull %d entry %d", h, k);
        }
    }
    for (int32_t i = 0; i < e->numBoundNodes; i++) {
        const BoundNode& node = e->boundNodes[i];
        sum += static_cast<uint32_t>(e->planes[node.plane].type);
        for (int k = 0; k < 2; k++)
            FUZZ_REQUIRE(node.children[k] < e->numBoundNodes, "boundnode %d", i);
    }
    for (int32_t m = 0; m < MiptexCount(e); m++) {
        const MiptexInfo& info = e->miptexInfo[m];
        const uint8_t* pixels = e->miptexPixels[m];
        uint64_t bytes = static_cast<uint64_t>(info.width) * info.height *
                         (ClassifyMiptex(info) == MIPTEX_TRUECOLOUR ? 3 : 1);
        if (pixels == nullptr || bytes == 0)
            continue;
        FUZZ_REQUIRE(pixels >= e->fileImage &&
                         bytes <= static_cast<uint64_t>(e->fileImage + e->fileSize - pixels),
                     "miptex %d", m);
        sum += pixels[0] + pixels[bytes - 1];
    }
    if (e->visSize > 0) {
        FUZZ_REQUIRE(
            e->visData >= e->fileImage && e->visData + e->visSize <= e->fileImage + e->fileSize,
            "visilist of %d bytes", e->visSize);
        sum += e->visData[0] + e->visData[e->visSize - 1];
    }
    Vec3 origin;
    float angle;
    if (FindPlayerStart(e, &origin, &angle))
        sum += FloatBits(origin.x) + FloatBits(angle);
    sink = sum;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (LoadFuzzedLevel(data, size)) {
        WalkLoadedLevel(currentEpisode);
        FreeEpisode(currentEpisode);
    } else {
        FUZZ_REQUIRE(currentEpisode == nullptr, "a rejected level stays current");
    }
    return 0;
}
