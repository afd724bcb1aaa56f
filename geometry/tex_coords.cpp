// Texture coordinates: every stored vertex projected onto the two axes of its
// surface's Texgen, in repeats of its miptex.
#include "geometry/geometry.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Walks each surface's primitives the way drawing does, never past the slots
// recorded. A surface whose miptex has no size (a missing miptex) gets 0, 0.
int ComputeTexCoords() {
    Episode* episode = currentEpisode;
    if (episode == nullptr || episode->surfacePrims == nullptr || episode->prims == nullptr)
        return 1;
    // After an overflow primCount stands one past the capacity.
    uint32_t used =
        episode->primCount < episode->primCapacity ? episode->primCount : episode->primCapacity;
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        const Texgen& texgen = episode->texgens[episode->surfaces[i].texgen];
        const MiptexInfo& miptex = episode->miptexInfo[texgen.miptex];
        bool sized = miptex.width != 0 && miptex.height != 0;
        float rw = sized ? static_cast<float>(1.0 / miptex.width) : 0.0f;
        float rh = sized ? static_cast<float>(1.0 / miptex.height) : 0.0f;
        const float* S = texgen.vecs[0];
        const float* T = texgen.vecs[1];

        SurfacePrimitiveSpan span = episode->surfacePrims[i];
        uint32_t slot = SpanFirstSlot(span);
        for (uint32_t n = SpanPrimitiveCount(span); n > 0 && slot < used; n--) {
            uint32_t vertexCount = episode->prims[slot].vertexCount;
            if (static_cast<uint64_t>(slot) + 1 + vertexCount > used)
                break;
            for (uint32_t v = slot + 1; v <= slot + vertexCount; v++) {
                PrimitiveSlot& vertex = episode->prims[v];
                double x = vertex.pos.x, y = vertex.pos.y, z = vertex.pos.z;
                if (!sized) {
                    vertex.s = 0.0f;
                    vertex.t = 0.0f;
                    continue;
                }
                vertex.s = static_cast<float>((x * S[0] + y * S[1] + z * S[2] + S[3]) * rw);
                vertex.t = static_cast<float>((x * T[0] + y * T[1] + z * T[2] + T[3]) * rh);
            }
            slot += 1 + vertexCount;
        }
    }
    return 1;
}
