// Contours of one surface: chaining its signed edge references into closed
// chains, and the straight-line filter that keeps only the corners of a chain.
#include <cmath>

#include "geometry/geometry.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Unit directions closer than this in every axis count as one straight line.
constexpr double straightTolerance = 0.00001;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Unit vector from `from` to `to`; NaN in every axis when the two coincide.
void UnitDirection(const double* from, const double* to, double out[3]) {
    double dx = to[0] - from[0];
    double dy = to[1] - from[1];
    double dz = to[2] - from[2];
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    out[0] = dx / length;
    out[1] = dy / length;
    out[2] = dz / length;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// The scan restarts after every match, so edges already stored in chain order
// cost one comparison each; shuffled edges cost up to quadratic time.
int32_t ChainContours(const Edge* edges, int32_t* entries, int32_t count, int32_t* contourLengths) {
    int32_t placed = 0;
    int32_t contours = 0;
    while (placed < count) {
        int32_t length = 1;
        uint32_t cursor = EdgeEndVertex(edges, entries[placed]);
        placed++;
        int32_t l = placed;
        while (l < count) {
            if (EdgeStartVertex(edges, entries[l]) != cursor) {
                l++;
                continue;
            }
            int32_t matched = entries[l];
            entries[l] = entries[placed];
            entries[placed] = matched;
            length++;
            cursor = EdgeEndVertex(edges, matched);
            placed++;
            l = placed;
        }
        contourLengths[contours++] = length;
    }
    return contours;
}

// The reference point is always the vertex gathered just before, kept or not.
// A repeated position gives a NaN direction, every comparison with NaN fails,
// and the vertex is left out.
void FilterStraightLines(double (*contour)[3], int32_t count, ContourVertexSink sink, void* data) {
    if (count <= 0)
        return;
    int32_t prev = count - 1;
    for (int32_t m = 0; m < count; m++) {
        int32_t next = (m + 1) % count;
        double u[3], w[3];
        UnitDirection(contour[prev], contour[m], u);
        UnitDirection(contour[prev], contour[next], w);
        if (std::fabs(u[0] - w[0]) > straightTolerance ||
            std::fabs(u[1] - w[1]) > straightTolerance ||
            std::fabs(u[2] - w[2]) > straightTolerance)
            sink(contour[m], data);
        prev = m;
    }
}
