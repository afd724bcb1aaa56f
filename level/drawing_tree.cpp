// The walk down a drawing tree to the leaf holding a point.
//
// The drawing tree's planes and children are not checked at load time (the
// viewer names a bad index when it meets one), so the walk checks every index
// it follows and says which one stopped it. Child links may form a cycle; a
// path from the root to a leaf passes each node at most once, so the walk
// gives up after numNodes nodes.
#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

TreeWalk WalkDrawingTree(const Episode* episode, int32_t hull, Vec3 point) {
    TreeWalk walk = {treeRootOutOfRange, -1, 0};
    if (episode->hulls == nullptr || hull < 0 || hull >= episode->numHulls)
        return walk;
    int32_t node = episode->hulls[hull].headNode[0];
    walk.index = node;
    if (node < 0 || node >= episode->numNodes)
        return walk;
    for (int32_t visited = 0; visited < episode->numNodes; ++visited) {
        const Node& current = episode->nodes[node];
        const int32_t p = current.plane;
        if (p < 0 || p >= episode->numPlanes) {
            walk.end = treePlaneOutOfRange;
            walk.index = p;
            return walk;
        }
        const Plane& plane = episode->planes[p];
        float d = plane.normal.x * point.x + plane.normal.y * point.y + plane.normal.z * point.z;
        // A point on the plane belongs to the back side.
        const int32_t child = d > plane.dist ? current.children[0] : current.children[1];
        if (child < 0) {
            const int32_t leaf = ~child;
            walk.index = leaf;
            if (leaf >= episode->numLeaves) {
                walk.end = treeLeafOutOfRange;
                return walk;
            }
            walk.end = treeLeafFound;
            walk.leaf = leaf;
            return walk;
        }
        if (child >= episode->numNodes) {
            walk.end = treeNodeOutOfRange;
            walk.index = child;
            return walk;
        }
        node = child;
    }
    walk.end = treeCycle;
    walk.index = episode->numNodes;
    return walk;
}
