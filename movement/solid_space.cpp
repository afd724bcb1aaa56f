// movement: where the Player may be. A body is buried when its point and every
// point near it lie in solid space of the clip hull; an eye may not lie in a
// solid leaf of the drawing tree. A body placed where it is buried is moved to
// the nearest empty point around it.
//
// A body resting on a floor lies on the floor's plane, which HullPointEmpty
// counts as solid; a quarter unit above it is empty. So "buried" asks whether
// any point of the 27-point lattice at -0.25, 0 and +0.25 units on each axis
// is empty, a point on a plane counting on the side the point test gives it.
// Samples nearer than a quarter unit would let a body lodged 0.15 units in a
// wall, or where a sloped plane meets a floor, count as free when they fall
// exactly on a plane.
//
// Dependencies: level/ (currentEpisode, WalkDrawingTree), HullPointEmpty.

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "movement/clip_hull_walk.h"
#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// The buried test's reach on each axis.
constexpr float reach = 0.25f;

// How far a placed body may be moved to reach empty space, in whole units.
// The search tries every whole-unit point within that distance, so it leaves
// no gap wider than a unit in which empty space could hide.
constexpr int32_t maxSettleDistance = 32;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int64_t settleNodeVisits = 0;

// A hull deep enough to spend a search's budget spends it at every settle:
// one line per level.
static OnceMessage settleBudgetSpent;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The sample offsets of BodyBuried: the lattice of -0.25, 0 and +0.25 units
// on each axis, the likeliest empty ones first (a body on a floor has empty
// space just above it).
struct Offset {
    float x, y, z;
};

static const Offset buriedSamples[] = {
    {0, 0, 0},
    {0, 0, reach},
    {reach, 0, reach},
    {-reach, 0, reach},
    {0, reach, reach},
    {0, -reach, reach},
    {reach, reach, reach},
    {-reach, reach, reach},
    {reach, -reach, reach},
    {-reach, -reach, reach},
    {reach, 0, 0},
    {-reach, 0, 0},
    {0, reach, 0},
    {0, -reach, 0},
    {reach, reach, 0},
    {-reach, reach, 0},
    {reach, -reach, 0},
    {-reach, -reach, 0},
    {0, 0, -reach},
    {reach, 0, -reach},
    {-reach, 0, -reach},
    {0, reach, -reach},
    {0, -reach, -reach},
    {reach, reach, -reach},
    {-reach, reach, -reach},
    {reach, -reach, -reach},
    {-reach, -reach, -reach},
};

// 0 when no leaf of empty contents of the hull at root reaches into the cube
// around body that holds every point the search tries (a unit wider each way
// than maxSettleDistance, against rounding), so that the search would try
// them all in vain; 1 when one may, or when the walk of the cube passed twice
// the hull's boundnodes (looping links), and the search then decides. The
// boundnodes passed are added to *visits.
static int CubeMayHoldEmpty(int32_t root, Vec3 body, int64_t* visits) {
    const Episode* episode = currentEpisode;
    const long double half = maxSettleDistance + 1;
    const int64_t budget = 2 * static_cast<int64_t>(episode->numBoundNodes) + 1;
    int64_t walked = 0;
    std::vector<int32_t> pending = {root};
    int found = 0;
    while (!pending.empty() && !found) {
        const int32_t n = pending.back();
        pending.pop_back();
        if (n < 0) {
            found = n == contentsEmpty ? 1 : 0;
            continue;
        }
        if (++walked > budget) {
            found = 1;
            break;
        }
        const BoundNode& node = episode->boundNodes[n];
        const Plane& plane = episode->planes[node.plane];
        const long double d = PlaneDistance(plane, body);
        const long double r = half * (fabsl(plane.normal.x) + fabsl(plane.normal.y) +
                                      fabsl(plane.normal.z));
        // A point goes to the front only when its distance is above 0; a
        // distance that is not a number sends the walk down both sides.
        if (d - r > 0) {
            pending.push_back(node.children[0]);
        } else if (d + r <= 0) {
            pending.push_back(node.children[1]);
        } else {
            pending.push_back(node.children[1]);
            pending.push_back(node.children[0]);
        }
    }
    *visits += walked;
    return found;
}

// Tries the whole-unit lattice points at squared distance d2 from the body,
// the highest first. Returns 1 with *found set to the first empty one; 0 also
// when the point tests have passed budget boundnodes in all (*visits counts
// them), which only a hostile hull's depth reaches.
static int FindEmptyAtDistance(int32_t root, Vec3 body, int32_t d2, Vec3* found, int64_t* visits) {
    const int32_t reach = static_cast<int32_t>(sqrt(static_cast<double>(d2)));
    for (int32_t dz = reach; dz >= -reach; dz--) {
        for (int32_t dx = -reach; dx <= reach; dx++) {
            const int32_t rest = d2 - dz * dz - dx * dx;
            if (rest < 0)
                continue;
            const int32_t dy = static_cast<int32_t>(sqrt(static_cast<double>(rest)) + 0.5);
            if (dy * dy != rest)
                continue;
            for (int32_t sign : {1, -1}) {
                if (*visits >= maxSettleVisits)
                    return 0;
                const Vec3 point = {body.x + dx, body.y + sign * dy, body.z + dz};
                int32_t pathVisits = 0;
                const int32_t contents = PointContents(root, point, &pathVisits);
                // A walk that met a loop stopped after numBoundNodes nodes.
                *visits += pathVisits > 0 ? pathVisits : currentEpisode->numBoundNodes;
                if (contents == contentsEmpty && BodyPointEmpty(root, point)) {
                    *found = point;
                    return 1;
                }
                if (dy == 0)
                    break;
            }
        }
    }
    return 0;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int32_t BodyBuried(int32_t node, Vec3 point) {
    for (const Offset& o : buriedSamples) {
        if (BodyPointEmpty(node, {point.x + o.x, point.y + o.y, point.z + o.z}))
            return 0;
    }
    return 1;
}

int32_t PointInSolidLeaf(Vec3 point) {
    const Episode* episode = currentEpisode;
    if (episode == nullptr)
        return 0;
    // A tree the walk cannot follow holds no solid leaf; the viewer names the
    // bad index when it locates the eye.
    const TreeWalk walk = WalkDrawingTree(episode, 0, point);
    if (walk.end != treeLeafFound)
        return 0;
    return walk.leaf == 0 || episode->leaves[walk.leaf].contents == contentsSolid ? 1 : 0;
}

int SettlePlayer(Player& p) {
    settleNodeVisits = 0;
    const int32_t root = PlayerHullRoot();
    if (root < 0 || !BodyBuried(root, p.bodyPos))
        return 1;
    // Nearest first: every lattice point at one squared distance before the
    // next, up to maxSettleDistance units away.
    int64_t visits = 0;
    // Far outside the level, or deep in solid, no empty leaf comes near: the
    // search's every point would be tried for nothing.
    if (!CubeMayHoldEmpty(root, p.bodyPos, &visits)) {
        settleNodeVisits = visits;
        return 0;
    }
    for (int32_t d2 = 1; d2 <= maxSettleDistance * maxSettleDistance; d2++) {
        Vec3 found;
        if (FindEmptyAtDistance(root, p.bodyPos, d2, &found, &visits)) {
            settleNodeVisits = visits;
            p.bodyPos = found;
            p.eyePos = {found.x, found.y, found.z + p.eyeHeight};
            return 1;
        }
        if (visits >= maxSettleVisits)
            break;
    }
    settleNodeVisits = visits;
    if (visits >= maxSettleVisits && FirstReport(&settleBudgetSpent)) {
        PrintMessage("Settling stopped after %lld boundnode visits, the most a search may take\n",
                     static_cast<long long>(visits));
        fflush(stdout);
    }
    return 0;
}
