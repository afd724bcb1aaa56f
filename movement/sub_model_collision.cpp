// movement: the sub-models the body collides with besides the world.
//
// With sub-models shown, each one's own clip hull (headNode[collisionHull] of
// its Hull, at the coordinates the level stores, as it is drawn) stops the
// body as the world's does: doors and platforms are not walked through. The
// sub-models of entities that never block (classnames starting "trigger_",
// and func_illusionary) are left out. TraceBody takes the nearest impact of
// the world and those hulls; BodyPointEmpty asks that a point be empty in
// all of them. With no sub-model chosen both are the world's own trace and
// point test.
//
// Dependencies: level/ (currentEpisode, its hulls and entity table),
// TraceClipHull, HullPointEmpty.

#include <cstring>
#include <vector>

#include "movement/movement.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The clip hull roots of the sub-models that block, and what they were chosen
// for: the level, its hull and entity counts, whether shown, and the body.
static std::vector<int32_t> blockingRoots;
static const Episode* chosenFor = nullptr;
static const Hull* chosenHullTable = nullptr;
static const BoundNode* chosenNodeTable = nullptr;
static int32_t chosenHulls = -1, chosenEntities = -1, chosenShown = -1, chosenBody = -1;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// True for the classnames of entities whose sub-model never blocks.
static bool NeverBlocks(const char* classname) {
    return classname != nullptr &&
           (strncmp(classname, "trigger_", 8) == 0 || strcmp(classname, "func_illusionary") == 0);
}

// True when the sub-models apply to a walk through world root `node`.
static bool SubModelsApply(int32_t node) {
    return !blockingRoots.empty() && chosenFor == currentEpisode && node == PlayerHullRoot();
}

static double Distance2(Vec3 a, Vec3 b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ChooseBlockingSubModels(int32_t shown) {
    const Episode* episode = currentEpisode;
    const int32_t hulls = episode != nullptr ? episode->numHulls : -1;
    const int32_t entities = episode != nullptr ? episode->entities.numEntities : -1;
    const Hull* hullTable = episode != nullptr ? episode->hulls : nullptr;
    const BoundNode* nodeTable = episode != nullptr ? episode->boundNodes : nullptr;
    if (episode == chosenFor && hullTable == chosenHullTable && nodeTable == chosenNodeTable &&
        hulls == chosenHulls && entities == chosenEntities && shown == chosenShown &&
        collisionHull == chosenBody)
        return;
    chosenFor = episode;
    chosenHullTable = hullTable;
    chosenNodeTable = nodeTable;
    chosenHulls = hulls;
    chosenEntities = entities;
    chosenShown = shown;
    chosenBody = collisionHull;
    blockingRoots.clear();
    if (episode == nullptr || !shown || collisionHull < 1 || collisionHull > 3)
        return;
    for (int32_t hull = 1; hull < episode->numHulls; hull++) {
        const int32_t root = episode->hulls[hull].headNode[collisionHull];
        if (root < 0 || root >= episode->numBoundNodes)
            continue;
        const int32_t entity = FindModelEntity(episode->entities, hull);
        if (entity >= 0 && NeverBlocks(EntityValue(episode->entities, entity, "classname")))
            continue;
        blockingRoots.push_back(root);
    }
}

int32_t BlockingSubModelCount() {
    return chosenFor == currentEpisode ? static_cast<int32_t>(blockingRoots.size()) : 0;
}

int32_t TraceBody(int32_t node, Vec3 start, Vec3 end, Vec3* impact, const Plane** plane) {
    int32_t hit = TraceClipHull(node, start, end, impact, plane);
    if (!SubModelsApply(node))
        return hit;
    double nearest = hit ? Distance2(start, *impact) : 0;
    for (int32_t root : blockingRoots) {
        Vec3 at;
        const Plane* on;
        if (!TraceClipHull(root, start, end, &at, &on))
            continue;
        const double d = Distance2(start, at);
        if (!hit || d < nearest) {
            hit = 1;
            nearest = d;
            *impact = at;
            *plane = on;
        }
    }
    return hit;
}

int32_t BodyPointEmpty(int32_t node, Vec3 point) {
    if (!HullPointEmpty(node, point))
        return 0;
    if (!SubModelsApply(node))
        return 1;
    for (int32_t root : blockingRoots) {
        if (!HullPointEmpty(root, point))
            return 0;
    }
    return 1;
}
