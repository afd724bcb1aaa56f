// Leaf location: the walk down the drawing tree to the leaf holding a point,
// and the test that a leaf's box lies wholly behind a View's eye.
//
// The drawing tree's planes and children are not checked at load time, so the
// walk checks every index it follows and names the bad one. Child links may
// form a cycle; a path from the root to a leaf passes each node at most once,
// so the walk gives up after numNodes nodes. A bad index is met again on every
// frame, so each message is printed once per level.
#include <cstdio>

#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static OnceMessage rootOutOfRange, planeOutOfRange, leafOutOfRange, nodeOutOfRange, treeCycle;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Returns the leaf of the current hull's drawing tree holding the point, or
// null after a message naming the bad index.
Leaf* PointInLeaf(float x, float y, float z) {
    const Episode* episode = currentEpisode;
    if (episode == nullptr)
        return nullptr;
    if (episode->hulls == nullptr || currentHull < 0 || currentHull >= episode->numHulls) {
        if (FirstReport(&rootOutOfRange))
            PrintMessage("hull[0] root node out of range!");
        return nullptr;
    }
    int32_t node = episode->hulls[currentHull].headNode[0];
    if (node < 0 || node >= episode->numNodes) {
        if (FirstReport(&rootOutOfRange))
            PrintMessage("hull[0] root node out of range!");
        return nullptr;
    }
    for (int32_t visited = 0; visited < episode->numNodes; ++visited) {
        const Node& current = episode->nodes[node];
        int32_t p = current.plane;
        if (p < 0 || p >= episode->numPlanes) {
            if (FirstReport(&planeOutOfRange))
                PrintMessage("plane %d out of range in node!", p);
            return nullptr;
        }
        const Plane& plane = episode->planes[p];
        float d = plane.normal.x * x + plane.normal.y * y + plane.normal.z * z;
        // A point on the plane belongs to the back side.
        int32_t child = d > plane.dist ? current.children[0] : current.children[1];
        if (child < 0) {
            int32_t leaf = ~child;
            if (leaf >= episode->numLeaves) {
                if (FirstReport(&leafOutOfRange))
                    PrintMessage("leaf %d out of range!", leaf);
                return nullptr;
            }
            return &episode->leaves[leaf];
        }
        if (child >= episode->numNodes) {
            if (FirstReport(&nodeOutOfRange))
                PrintMessage("node %d out of range!", child);
            return nullptr;
        }
        node = child;
    }
    if (FirstReport(&treeCycle))
        PrintMessage("drawing tree cycle: no leaf after %d nodes!", episode->numNodes);
    return nullptr;
}

// Returns 1 when even the box corner farthest along the view direction lies
// behind the plane through the eye across that direction.
int LeafBehindView(const Leaf* leaf, const View* view) {
    const Vec3& direction = view->direction;
    const Vec3& eye = view->player->eyePos;
    float cornerX = direction.x > 0 ? leaf->maxs[0] : leaf->mins[0];
    float cornerY = direction.y > 0 ? leaf->maxs[1] : leaf->mins[1];
    float cornerZ = direction.z > 0 ? leaf->maxs[2] : leaf->mins[2];
    float along = (cornerX - eye.x) * direction.x + (cornerY - eye.y) * direction.y +
                  (cornerZ - eye.z) * direction.z;
    return along < 0 ? 1 : 0;
}
