// Self-crossing outlines: the tessellator copes with simple outlines in a few
// steps per edge, but one 1024-edge star keeps it busy for seconds, so the
// loader refuses a surface whose outline crosses itself, and one that does
// not lie in a plane, where the tessellator may see a star that its own
// plane hides.
//
// The outline is measured in its own plane, dropping the axis its normal
// points along most. The normal is the outline's own (Newell's sum over its
// edges), as the tessellator finds its own: the surface's plane record may
// name any plane, and a star lying in z = 0 seen along a plane whose normal is
// (1, 0, 0) is a line, which passes for convex. An outline whose own normal is
// vanishingly short against its size (its points on a line, or loops that
// cancel out) has no plane to be measured in, and is refused too. A single
// chain that turns the same way at every
// vertex and winds once round is convex, and needs no more; any other outline
// has its edges swept in order along one axis, each pair whose extents
// overlap tested for a proper crossing (the two segments cut through each
// other; touching at an end point is no crossing). Those pair tests are held
// to a budget for the whole level.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

struct Point2 {
    double u, v;
};

// The projection that keeps the two axes the normal points along least.
struct Projection {
    int uAxis, vAxis;
};

struct Normal {
    double x, y, z;
};

Projection ProjectionFor(const Normal& normal) {
    double x = fabs(normal.x), y = fabs(normal.y), z = fabs(normal.z);
    if (z >= x && z >= y)
        return {0, 1};
    if (y >= x)
        return {0, 2};
    return {1, 2};
}

Point2 Project(const Vec3& p, Projection projection) {
    const float coords[3] = {p.x, p.y, p.z};
    return {coords[projection.uAxis], coords[projection.vAxis]};
}

// Twice the signed area of triangle a, b, c: > 0 when it turns left.
double Turn(Point2 a, Point2 b, Point2 c) {
    return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

int Sign(double value) {
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// True when segments ab and cd cut through each other.
bool ProperlyCross(Point2 a, Point2 b, Point2 c, Point2 d) {
    int abc = Sign(Turn(a, b, c)), abd = Sign(Turn(a, b, d));
    int cda = Sign(Turn(c, d, a)), cdb = Sign(Turn(c, d, b));
    return abc * abd < 0 && cda * cdb < 0;
}

// The start point of edge reference k of surface `s`. Its edge references
// must have been checked.
const Vec3& OutlinePoint(const Episode* e, const Surface& s, int32_t k) {
    const int32_t ref = e->lstEdges[s.firstEdge + k];
    const Edge& edge = e->edges[ref >= 0 ? ref : -ref];
    return e->vertices[ref >= 0 ? edge.v[0] : edge.v[1]];
}

// Newell's normal of the outline's own vertices: the sum over its edges,
// whose length is twice the outline's area. The points are taken from the
// outline's first one: for a closed outline the sum is the same from any
// origin, but edges that do not close (a damaged file) would otherwise add
// their distance from the origin, and a star lying in z = 128 could seem to
// face along x, where it is a line. Its edge references must have been
// checked.
Normal OutlineNormal(const Episode* e, const Surface& s) {
    Normal normal = {0, 0, 0};
    if (s.numEdges <= 0)
        return normal;
    const Vec3& origin = OutlinePoint(e, s, 0);
    for (int32_t k = 0; k < s.numEdges; k++) {
        int32_t ref = e->lstEdges[s.firstEdge + k];
        const Edge& edge = e->edges[ref >= 0 ? ref : -ref];
        const Vec3& a = e->vertices[ref >= 0 ? edge.v[0] : edge.v[1]];
        const Vec3& b = e->vertices[ref >= 0 ? edge.v[1] : edge.v[0]];
        const double ax = double{a.x} - origin.x, ay = double{a.y} - origin.y,
                     az = double{a.z} - origin.z;
        const double bx = double{b.x} - origin.x, by = double{b.y} - origin.y,
                     bz = double{b.z} - origin.z;
        normal.x += (ay - by) * (az + bz);
        normal.y += (az - bz) * (ax + bx);
        normal.z += (ax - bx) * (ay + by);
    }
    return normal;
}

// The square of the diagonal of the outline's bounding box.
double OutlineSizeSquared(const Episode* e, const Surface& s) {
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int32_t k = 0; k < s.numEdges; k++) {
        const Vec3& a = OutlinePoint(e, s, k);
        const double p[3] = {a.x, a.y, a.z};
        for (int c = 0; c < 3; c++) {
            low[c] = std::min(low[c], p[c]);
            high[c] = std::max(high[c], p[c]);
        }
    }
    double size = 0;
    for (int c = 0; c < 3; c++)
        size += (high[c] - low[c]) * (high[c] - low[c]);
    return size;
}

// True when the normal is finite and longer than outlineNormalFloor times
// `size`, the square of the diagonal of the outline's bounding box.
bool HasOwnNormal(const Normal& normal, double size) {
    const double length = sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    return std::isfinite(length) && std::isfinite(size) && length > outlineNormalFloor * size;
}

// True when every point of the outline lies within outlineFlatUnits plus its
// diagonal (the root of `size`) over outlineFlatShare of the plane through its
// first point across `normal` (which must be finite and not zero).
bool LiesInItsPlane(const Episode* e, const Surface& s, const Normal& normal, double size) {
    const double length = sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    const Vec3& origin = OutlinePoint(e, s, 0);
    double farthest = 0;
    for (int32_t k = 0; k < s.numEdges; k++) {
        const Vec3& a = OutlinePoint(e, s, k);
        const double off =
            ((double{a.x} - origin.x) * normal.x + (double{a.y} - origin.y) * normal.y +
             (double{a.z} - origin.z) * normal.z) /
            length;
        farthest = std::max(farthest, fabs(off));
    }
    return farthest <= outlineFlatUnits + sqrt(size) / outlineFlatShare;
}

// The start point of each edge reference of surface `s`, projected.
void ProjectOutline(const Episode* e, const Surface& s, Projection projection, Point2* starts,
                    Point2* ends) {
    for (int32_t k = 0; k < s.numEdges; k++) {
        int32_t ref = e->lstEdges[s.firstEdge + k];
        const Edge& edge = e->edges[ref >= 0 ? ref : -ref];
        int32_t from = ref >= 0 ? edge.v[0] : edge.v[1];
        int32_t to = ref >= 0 ? edge.v[1] : edge.v[0];
        starts[k] = Project(e->vertices[from], projection);
        ends[k] = Project(e->vertices[to], projection);
    }
}

// True when the n edges, stored as one closed chain, turn one way only and
// wind once round: the outline of a convex polygon.
bool IsConvexChain(const Point2* starts, const Point2* ends, int32_t n) {
    for (int32_t k = 0; k < n; k++) {
        const Point2& next = starts[(k + 1) % n];
        if (ends[k].u != next.u || ends[k].v != next.v)
            return false;
    }
    int turnSign = 0;
    int reversals = 0;  // changes of direction along v: two per winding
    int lastDirection = 0;
    int firstDirection = 0;
    for (int32_t k = 0; k < n; k++) {
        const Point2& a = starts[k];
        const Point2& b = ends[k];
        const Point2& c = ends[(k + 1) % n];
        int turn = Sign(Turn(a, b, c));
        if (turn != 0) {
            if (turnSign != 0 && turn != turnSign)
                return false;
            turnSign = turn;
        }
        int direction = Sign(b.v - a.v);
        if (direction != 0) {
            if (firstDirection == 0)
                firstDirection = direction;
            else if (direction != lastDirection)
                reversals++;
            lastDirection = direction;
        }
    }
    if (lastDirection != 0 && lastDirection != firstDirection)
        reversals++;
    return reversals <= 2;
}

// Orders the segments by their smallest u, each from its lesser end point,
// and drops repeats (an edge used twice cannot cross itself). Returns how
// many are left.
int32_t SortSegments(Point2* starts, Point2* ends, int32_t n) {
    auto less = [](const Point2& a, const Point2& b) {
        return a.u < b.u || (a.u == b.u && a.v < b.v);
    };
    for (int32_t k = 0; k < n; k++)
        if (less(ends[k], starts[k]))
            std::swap(starts[k], ends[k]);
    std::vector<std::pair<Point2, Point2>> segments(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++)
        segments[k] = {starts[k], ends[k]};
    auto segmentLess = [&](const std::pair<Point2, Point2>& a, const std::pair<Point2, Point2>& b) {
        if (less(a.first, b.first))
            return true;
        if (less(b.first, a.first))
            return false;
        return less(a.second, b.second);
    };
    std::sort(segments.begin(), segments.end(), segmentLess);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        if (kept > 0 && !segmentLess(segments[kept - 1], segments[k]))
            continue;  // the same segment again
        segments[kept++] = segments[k];
    }
    for (int32_t k = 0; k < kept; k++) {
        starts[k] = segments[k].first;
        ends[k] = segments[k].second;
    }
    return kept;
}

enum CrossingResult { crossingNone, crossingFound, crossingBudgetSpent };

// Sweeps the segments in order of their smallest u: only pairs whose u ranges
// overlap are tested, each counted in *pairTests against the budget.
CrossingResult FindProperCrossing(const Point2* starts, const Point2* ends, int32_t n,
                                  uint64_t* pairTests) {
    for (int32_t a = 0; a < n; a++) {
        const double lowV = std::min(starts[a].v, ends[a].v);
        const double highV = std::max(starts[a].v, ends[a].v);
        for (int32_t b = a + 1; b < n && starts[b].u <= ends[a].u; b++) {
            if (++*pairTests > maxOutlinePairTests)
                return crossingBudgetSpent;
            if (std::max(starts[b].v, ends[b].v) < lowV || std::min(starts[b].v, ends[b].v) > highV)
                continue;
            if (ProperlyCross(starts[a], ends[a], starts[b], ends[b]))
                return crossingFound;
        }
    }
    return crossingNone;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int32_t FindCrossingOutline(const Episode* e, uint64_t* pairTests, bool* noNormal, bool* notFlat) {
    *pairTests = 0;
    *noNormal = false;
    if (notFlat != nullptr)
        *notFlat = false;
    int32_t most = e->maxSurfaceEdges > 0 ? e->maxSurfaceEdges : 1;
    Point2* starts = static_cast<Point2*>(malloc(sizeof(Point2) * 2 * static_cast<size_t>(most)));
    if (starts == nullptr)
        return outlineOutOfMemory;
    Point2* ends = starts + most;
    int32_t found = outlineNoneCrossing;
    for (int32_t i = 0; i < e->numSurfaces && found == outlineNoneCrossing; i++) {
        const Surface& s = e->surfaces[i];
        const int32_t n = s.numEdges;
        if (n < 4 || n > most)
            continue;  // three edges or fewer cannot cross
        const Normal normal = OutlineNormal(e, s);
        const double size = OutlineSizeSquared(e, s);
        if (!HasOwnNormal(normal, size)) {
            *noNormal = true;
            found = i;
            break;
        }
        if (!LiesInItsPlane(e, s, normal, size)) {
            if (notFlat != nullptr)
                *notFlat = true;
            found = i;
            break;
        }
        ProjectOutline(e, s, ProjectionFor(normal), starts, ends);
        if (IsConvexChain(starts, ends, n))
            continue;
        const int32_t segments = SortSegments(starts, ends, n);
        switch (FindProperCrossing(starts, ends, segments, pairTests)) {
            case crossingFound:
                found = i;
                break;
            case crossingBudgetSpent:
                found = outlineBudgetSpent;
                break;
            default:
                break;
        }
    }
    free(starts);
    return found;
}
