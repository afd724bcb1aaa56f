// movement: the sliding move and the point test on a clip hull.
//
// SlideMove carries a point toward a destination; when the way is blocked it
// moves the destination onto the blocking plane and tries again from the
// impact, so that a move into a wall becomes a slide along it. It gives up
// after three clips; through the Player's world hull it also meets the
// blocking sub-models (TraceBody). HullPointEmpty tells whether a point lies
// in empty space.
//
// Dependencies: level/ (currentEpisode), TraceClipHull.

#include <cmath>

#include "movement/clip_hull_walk.h"
#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr int maxSlideClips = 3;

// A destination farther than this from the hit plane is not projected onto it
// but moved clampedClip units against the plane's normal.
constexpr double maxClipDistance = 100.0;
constexpr double clampedClip = 10.0;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Moves from toward *to, sliding along what blocks the way.
int32_t SlideMove(int32_t node, Vec3 from, Vec3* to) {
    if (from.x == to->x && from.y == to->y && from.z == to->z)
        return 0;

    Vec3 impact;
    const Plane* plane;
    if (!TraceBody(node, from, *to, &impact, &plane))
        return 0;

    for (int clips = 0;; clips++) {
        if (plane == nullptr || clips == maxSlideClips) {
            *to = impact;
            return 1;
        }
        double d = PlaneDistance(*plane, *to);
        if (fabs(d) > maxClipDistance)
            d = clampedClip;
        to->x = static_cast<float>(to->x - d * plane->normal.x);
        to->y = static_cast<float>(to->y - d * plane->normal.y);
        to->z = static_cast<float>(to->z - d * plane->normal.z);
        if (!TraceBody(node, impact, *to, &impact, &plane))
            return 1;
    }
}

// Walks from node down to the leaf holding point, adding the nodes passed to
// *visits; a point exactly on a plane goes to the back.
int32_t PointContents(int32_t node, Vec3 point, int32_t* visits) {
    const Episode* episode = currentEpisode;
    if (node >= 0 && boundNodeVisitTotal >= boundNodeVisitLimit)
        return contentsSolid;
    int32_t n = node;
    int32_t pathLength = 0;
    while (n >= 0) {
        if (pathLength == episode->numBoundNodes) {
            ReportClipHullCycle(n);
            n = contentsSolid;
            break;
        }
        pathLength++;
        const BoundNode& boundNode = episode->boundNodes[n];
        const long double d = PlaneDistance(episode->planes[boundNode.plane], point);
        n = d > 0 ? boundNode.children[0] : boundNode.children[1];
    }
    *visits += pathLength;
    boundNodeVisitTotal += pathLength;
    return n;
}

// Returns 1 when point lies in a leaf of contents -1.
int32_t HullPointEmpty(int32_t node, Vec3 point) {
    int32_t visits = 0;
    return PointContents(node, point, &visits) == contentsEmpty ? 1 : 0;
}
