// Leaf location: the eye's leaf in the current hull's drawing tree, and the
// test that a leaf's box lies wholly behind a View's eye.
//
// WalkDrawingTree checks every index it follows; a bad one is met again on
// every frame, so each message is printed once per level.
#include <cstdio>

#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static OnceMessage rootReported, planeReported, leafReported, nodeReported, cycleReported;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Returns the leaf of the current hull's drawing tree holding the point, or
// null after a message naming the bad index.
Leaf* PointInLeaf(float x, float y, float z) {
    Episode* episode = currentEpisode;
    if (episode == nullptr)
        return nullptr;
    const TreeWalk walk = WalkDrawingTree(episode, currentHull, {x, y, z});
    switch (walk.end) {
        case treeLeafFound:
            return &episode->leaves[walk.leaf];
        case treeRootOutOfRange:
            if (FirstReport(&rootReported))
                PrintMessage("hull[0] root node out of range!");
            break;
        case treePlaneOutOfRange:
            if (FirstReport(&planeReported))
                PrintMessage("plane %d out of range in node!", walk.index);
            break;
        case treeLeafOutOfRange:
            if (FirstReport(&leafReported))
                PrintMessage("leaf %d out of range!", walk.index);
            break;
        case treeNodeOutOfRange:
            if (FirstReport(&nodeReported))
                PrintMessage("node %d out of range!", walk.index);
            break;
        case treeCycle:
            if (FirstReport(&cycleReported))
                PrintMessage("drawing tree cycle: no leaf after %d nodes!", walk.index);
            break;
    }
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
