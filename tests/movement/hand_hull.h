// A clip hull written out by hand: planes and boundnodes in a fresh Episode
// whose world hull has the given root as headNode[collisionHull]. The Episode
// is currentEpisode while the HandHull lives.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"

constexpr int16_t EMPTY = -1;
constexpr int16_t SOLID = -2;

// The plane normal . p = dist with a unit normal.
inline Plane MakePlane(float nx, float ny, float nz, float dist) {
    return Plane{{nx, ny, nz}, dist, 0};
}

class HandHull {
   public:
    HandHull(const std::vector<Plane>& planes, const std::vector<BoundNode>& nodes,
             int32_t root = 0, int32_t numHulls = 1) {
        episode_ = CreateEpisode();
        episode_->numPlanes = static_cast<int32_t>(planes.size());
        episode_->planes = Copy(planes);
        episode_->numBoundNodes = static_cast<int32_t>(nodes.size());
        episode_->boundNodes = Copy(nodes);
        episode_->numHulls = numHulls;
        episode_->hulls = static_cast<Hull*>(calloc(1, sizeof(Hull)));
        episode_->hulls[0].headNode[collisionHull] = root;
        currentEpisode = episode_;
    }
    ~HandHull() {
        currentEpisode = nullptr;
        FreeEpisode(episode_);
    }
    HandHull(const HandHull&) = delete;
    HandHull& operator=(const HandHull&) = delete;

    const Plane* plane(int i) const { return &episode_->planes[i]; }

   private:
    template <typename T>
    static T* Copy(const std::vector<T>& items) {
        T* out = static_cast<T*>(calloc(items.size() + 1, sizeof(T)));
        if (!items.empty())
            memcpy(out, items.data(), items.size() * sizeof(T));
        return out;
    }
    Episode* episode_;
};

// A floor at height 0: normal (0, 0, 1), empty above, solid below.
inline std::vector<Plane> FloorPlanes() {
    return {MakePlane(0, 0, 1, 0)};
}
inline std::vector<BoundNode> FloorNodes() {
    return {BoundNode{0, {EMPTY, SOLID}}};
}
