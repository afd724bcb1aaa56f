// The kd-tree builder: splits a cell grid on its lines until every region is
// wholly empty or wholly solid. Both the drawing tree and the clip hulls are
// built with it.
#include <cstdlib>

#include "tools/mklevel/mklevel_internal.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// A block still to be placed in the tree, and where its code goes.
struct PendingRegion {
    int lo[3], hi[3];
    int32_t parent;  // node index, or -1 for the root
    int side;        // child slot of the parent
};

// How good a split is; smaller is better in field order.
struct SplitScore {
    int64_t sameFaces;  // faces cut between two cells of one kind: fragments a region
    int64_t imbalance;  // difference of the empty cells on the two sides: tree depth
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static bool Better(const SplitScore& a, const SplitScore& b) {
    if (a.sameFaces != b.sameFaces)
        return a.sameFaces < b.sameFaces;
    return a.imbalance < b.imbalance;
}

// Picks the split plane of a non-uniform block.
static void ChooseSplit(const CellGrid& grid, const int lo[3], const int hi[3], int64_t emptyCells,
                        int* bestAxis, int* bestPlane) {
    SplitScore best = {INT64_MAX, INT64_MAX};
    *bestAxis = -1;
    *bestPlane = -1;
    for (int a = 0; a < 3; a++) {
        int lowHi[3] = {hi[0], hi[1], hi[2]};
        for (int p = lo[a] + 1; p < hi[a]; p++) {
            lowHi[a] = p;
            int64_t emptyLow = grid.EmptyIn(lo, lowHi);
            SplitScore score = {grid.SameOn(a, p, lo, hi), std::llabs(2 * emptyLow - emptyCells)};
            if (Better(score, best)) {
                best = score;
                *bestAxis = a;
                *bestPlane = p;
            }
        }
    }
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool BuildKdTree(const CellGrid& grid, int64_t maxNodes, KdTree* tree) {
    tree->nodes.clear();
    tree->regions.clear();
    std::vector<PendingRegion> stack;
    stack.push_back({{0, 0, 0}, {grid.dims[0], grid.dims[1], grid.dims[2]}, -1, 0});
    while (!stack.empty()) {
        PendingRegion block = stack.back();
        stack.pop_back();
        int64_t volume = int64_t{block.hi[0] - block.lo[0]} * (block.hi[1] - block.lo[1]) *
                         (block.hi[2] - block.lo[2]);
        int64_t emptyCells = grid.EmptyIn(block.lo, block.hi);
        int32_t code;
        if (emptyCells == 0 || emptyCells == volume) {
            KdRegion region;
            for (int a = 0; a < 3; a++) {
                region.lo[a] = block.lo[a];
                region.hi[a] = block.hi[a];
            }
            region.empty = emptyCells != 0;
            code = ~static_cast<int32_t>(tree->regions.size());
            tree->regions.push_back(region);
        } else {
            if (static_cast<int64_t>(tree->nodes.size()) >= maxNodes)
                return false;
            KdNode node;
            ChooseSplit(grid, block.lo, block.hi, emptyCells, &node.axis, &node.plane);
            for (int a = 0; a < 3; a++) {
                node.lo[a] = block.lo[a];
                node.hi[a] = block.hi[a];
            }
            node.children[0] = node.children[1] = 0;
            code = static_cast<int32_t>(tree->nodes.size());
            tree->nodes.push_back(node);
            // Back pushed first so the front subtree is numbered first.
            PendingRegion back = block, front = block;
            back.hi[node.axis] = node.plane;
            front.lo[node.axis] = node.plane;
            back.parent = front.parent = code;
            back.side = 1;
            front.side = 0;
            stack.push_back(back);
            stack.push_back(front);
        }
        if (block.parent >= 0)
            tree->nodes[block.parent].children[block.side] = code;
    }
    return true;
}

}  // namespace mklevel
