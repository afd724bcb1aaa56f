// Self-crossing outlines: the tessellator copes with simple outlines in a few
// steps per edge, but one 1024-edge star keeps it busy for seconds, so the
// loader refuses a surface whose outline crosses itself.
//
// The outline is measured in the plane of the surface, dropping the axis its
// normal points along most (the normal of its plane record, or the outline's
// own when that plane is missing). A single chain that turns the same way at every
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

Projection ProjectionFor(const Vec3& normal) {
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

// The plane record's normal, or the outline's own (Newell's sum of its edges).
Vec3 OutlineNormal(const Episode* e, const Surface& s) {
    if (s.plane >= 0 && s.plane < e->numPlanes)
        return e->planes[s.plane].normal;
    Vec3 normal = {0, 0, 0};
    for (int32_t k = 0; k < s.numEdges; k++) {
        int32_t ref = e->lstEdges[s.firstEdge + k];
        const Edge& edge = e->edges[ref >= 0 ? ref : -ref];
        const Vec3& a = e->vertices[ref >= 0 ? edge.v[0] : edge.v[1]];
        const Vec3& b = e->vertices[ref >= 0 ? edge.v[1] : edge.v[0]];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    return normal;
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

int32_t FindCrossingOutline(const Episode* e, uint64_t* pairTests) {
    *pairTests = 0;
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
        ProjectOutline(e, s, ProjectionFor(OutlineNormal(e, s)), starts, ends);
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
