// The built levels' light: one style per surface, brighter the higher a
// sample lies, so rooms are darker at the floor and lit near the ceiling.
//
// Each surface's grid is the viewer's own (ComputeLightGrid over the
// surface's stored loop), so the blocks always fit what the viewer reads.
// Every surface is lit, skies and liquids too: the viewer draws those unlit
// whatever their light says.
#include <algorithm>
#include <cmath>

#include "lightmaps/lightmaps.h"
#include "tools/mklevel/mklevel_internal.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Brightness at the level's lowest and highest points (128 leaves a texel
// unchanged).
constexpr double lowBrightness = 72.0;
constexpr double highBrightness = 208.0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Height of the sample at texture-space (s, t) of a surface whose texture
// axes are orthonormal (every texgen of the builder is): the point is
// s S + t T + d N with N = S x T and d the plane's distance along N.
double SampleHeight(const Texgen& texgen, const Vec3& onPlane, double s, double t) {
    const float* S = texgen.vecs[0];
    const float* T = texgen.vecs[1];
    const double N[3] = {S[1] * T[2] - S[2] * T[1], S[2] * T[0] - S[0] * T[2],
                         S[0] * T[1] - S[1] * T[0]};
    const double d = onPlane.x * N[0] + onPlane.y * N[1] + onPlane.z * N[2];
    return s * S[2] + t * T[2] + d * N[2];
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void LightSurfaces(const std::vector<Vec3>& vertices, const std::vector<Edge>& edges,
                   const std::vector<int32_t>& lstEdges, const std::vector<Texgen>& texgens,
                   std::vector<Surface>* surfaces, std::vector<uint8_t>* lighting) {
    double low = 0, high = 1;
    if (!vertices.empty()) {
        auto byHeight = [](const Vec3& a, const Vec3& b) { return a.z < b.z; };
        low = std::min_element(vertices.begin(), vertices.end(), byHeight)->z;
        high = std::max_element(vertices.begin(), vertices.end(), byHeight)->z;
    }
    const double span = high > low ? high - low : 1.0;

    // The grid rule reads the records through an Episode.
    Episode view{};
    view.vertices = const_cast<Vec3*>(vertices.data());
    view.edges = const_cast<Edge*>(edges.data());
    view.lstEdges = const_cast<int32_t*>(lstEdges.data());
    view.texgens = const_cast<Texgen*>(texgens.data());
    view.surfaces = surfaces->data();
    view.numSurfaces = static_cast<int32_t>(surfaces->size());

    for (int32_t i = 0; i < view.numSurfaces; i++) {
        Surface& surface = (*surfaces)[i];
        LightGrid grid;
        if (ComputeLightGrid(&view, i, &grid) != LIGHT_SAMPLED)
            continue;  // keeps no light
        const Texgen& texgen = texgens[surface.texgen];
        const int32_t first = lstEdges[surface.firstEdge];
        const Vec3& onPlane = vertices[first >= 0 ? edges[first].v[0] : edges[-first].v[1]];
        surface.styles[0] = 0;
        surface.lightOffset = static_cast<int32_t>(lighting->size());
        for (int32_t row = 0; row < grid.height; row++) {
            for (int32_t column = 0; column < grid.width; column++) {
                double s = static_cast<double>(grid.sMin + column) * lightSampleSpacing;
                double t = static_cast<double>(grid.tMin + row) * lightSampleSpacing;
                double z = std::clamp(SampleHeight(texgen, onPlane, s, t), low, high);
                double level = lowBrightness + (highBrightness - lowBrightness) * (z - low) / span;
                lighting->push_back(static_cast<uint8_t>(std::lround(level)));
            }
        }
    }
}

}  // namespace mklevel
