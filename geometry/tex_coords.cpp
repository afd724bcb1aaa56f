// Texture coordinates: every stored vertex projected onto the two axes of its
// surface's Texgen, in repeats of its miptex.
#include "geometry/geometry.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// A miptex without a size (missing from the level, or without texels) is
// drawn with a 64 x 64 checkerboard (textures/), and mapped as that would be.
constexpr double missingTextureSize = 64.0;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Walks each surface's primitives the way drawing does, never past the slots
// recorded. A surface whose miptex has no size is mapped at the nominal size.
int ComputeTexCoords() {
    Episode* episode = currentEpisode;
    if (episode == nullptr || episode->surfacePrims == nullptr || episode->prims == nullptr)
        return 1;
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        const Texgen& texgen = episode->texgens[episode->surfaces[i].texgen];
        const MiptexInfo& miptex = episode->miptexInfo[texgen.miptex];
        bool sized = miptex.width != 0 && miptex.height != 0;
        float rw = static_cast<float>(1.0 / (sized ? miptex.width : missingTextureSize));
        float rh = static_cast<float>(1.0 / (sized ? miptex.height : missingTextureSize));
        const float* S = texgen.vecs[0];
        const float* T = texgen.vecs[1];

        ForEachSurfacePrimitive(
            episode, i, [&](uint32_t, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                for (uint32_t k = 0; k < header.vertexCount; k++) {
                    PrimitiveSlot& vertex = vertices[k];
                    double x = vertex.pos.x, y = vertex.pos.y, z = vertex.pos.z;
                    vertex.s = static_cast<float>((x * S[0] + y * S[1] + z * S[2] + S[3]) * rw);
                    vertex.t = static_cast<float>((x * T[0] + y * T[1] + z * T[2] + T[3]) * rh);
                }
            });
    }
    return 1;
}
