// A clip hull written out by hand: planes and boundnodes in a fixture Episode
// whose world hull has the given root as headNode[collisionHull]. The Episode
// is currentEpisode while the HandHull lives; it counts `hullCount` hulls but
// holds only the world's.
#pragma once

#include <cstdint>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"
#include "tests/support/episode_fixture.h"

constexpr int32_t EMPTY = contentsEmpty;
constexpr int32_t SOLID = contentsSolid;

// The plane normal . p = dist with a unit normal.
inline Plane MakePlane(float nx, float ny, float nz, float dist) {
    return Plane{{nx, ny, nz}, dist, 0};
}

struct HandHull : FixtureEpisode {
    HandHull(const std::vector<Plane>& hullPlanes, const std::vector<BoundNode>& hullNodes,
             int32_t root = 0, int32_t hullCount = 1) {
        planes = hullPlanes;
        boundNodes = hullNodes;
        hulls.resize(1);
        hulls[0].headNode[collisionHull] = root;
        numHulls = hullCount;
        Attach();
    }

    const Plane* plane(int i) const { return &planes[i]; }
};

// A floor at height 0: normal (0, 0, 1), empty above, solid below.
inline std::vector<Plane> FloorPlanes() {
    return {MakePlane(0, 0, 1, 0)};
}
inline std::vector<BoundNode> FloorNodes() {
    return {BoundNode{0, {EMPTY, SOLID}}};
}
