// mklevel internals: the cell grid a plan is compressed into, the kd-tree built
// over it, the surface mesh of the empty space, and the generated textures.
//
// Every coordinate of the builder is a grid index: the grid's lines are the
// plan's box faces, so every node plane, leaf box and surface corner lies on
// them and comparisons are exact. World units appear only when records are
// written.
//
// Dependencies: level/ (records), lightmaps/ (light grids), the C++ standard
// library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "level/level.h"
#include "tools/mklevel/mklevel.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// A grid may hold this many cells; a plan whose faces would make more is
// refused rather than exhausting memory (about 20 bytes per cell).
constexpr int64_t maxGridCells = int64_t{1} << 23;

// Solid space beyond the outermost box faces, in world units. It keeps every
// region that touches the tree's outer bounds solid, so points outside the
// plan fall into solid space.
constexpr double rootMargin = 32.0;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// Cells between the sorted lines of each axis, each empty or solid, with the
// sums that answer "how many empty cells in this block" and "how many faces on
// this plane have the same kind of cell on both sides" in constant time.
struct CellGrid {
    std::vector<double> lines[3];
    int dims[3] = {0, 0, 0};          // cells per axis: lines - 1
    std::vector<uint8_t> empty;       // per cell, x fastest
    std::vector<int32_t> emptySum;    // (dims + 1) per axis, inclusive-exclusive prefix
    std::vector<int32_t> sameSum[3];  // per axis: a 2D prefix over each plane

    size_t Cell(int i, int j, int k) const {
        return (static_cast<size_t>(k) * dims[1] + j) * dims[0] + i;
    }
    int64_t CellCount() const { return int64_t{dims[0]} * dims[1] * dims[2]; }
    // Empty cells in the block lo..hi (cell indices, hi exclusive).
    int64_t EmptyIn(const int lo[3], const int hi[3]) const;
    // Faces on plane `plane` of `axis` within the block's other two ranges whose
    // two cells are both empty or both solid.
    int64_t SameOn(int axis, int plane, const int lo[3], const int hi[3]) const;
};

// A node of a kd-tree over a grid: the plane is grid line `plane` of `axis`.
// children[0] is the front (higher coordinates), children[1] the back; a child
// c >= 0 is a node, c < 0 names region ~c.
struct KdNode {
    int axis;
    int plane;
    int32_t children[2];
    int lo[3], hi[3];
};

// A uniform block of cells at the bottom of a kd-tree.
struct KdRegion {
    int lo[3], hi[3];
    bool empty;
};

// Nodes in preorder (front subtree before back subtree), root first when
// there is a node at all; regions in the order the walk meets them.
struct KdTree {
    std::vector<KdNode> nodes;
    std::vector<KdRegion> regions;
};

// A rectangle of boundary on one grid plane. `facing` is +1 when its front
// (the empty side, where the viewer stands) is towards higher coordinates of
// `axis`, -1 otherwise. lo/hi span the plane's axes (axis + 1) % 3 and
// (axis + 2) % 3.
struct FaceRect {
    int axis;
    int plane;
    int lo[2], hi[2];
    int facing;
    PlanTexture texture;
    int32_t owner;  // empty leaf number (world) or block index (sub-models)
};

// A finished polygon: vertex indices in chain order, that is clockwise as
// seen from its front, with the side midpoints that pad it (or -1).
struct MeshSurface {
    FaceRect rect;
    int32_t corners[4];
    int32_t midpoints[4];  // on the side from corner k to corner k + 1
};

// The shared vertices and the surfaces of a level in output order.
struct SurfaceMesh {
    std::vector<Vec3> vertices;
    std::vector<MeshSurface> surfaces;
};

// One generated miptex with its four mip levels, ready for the lump.
struct MiptexImage {
    std::string name;
    uint32_t width, height;
    uint32_t bytesPerTexel;  // 1 paletted, 3 truecolour
    std::vector<uint8_t> levels[4];
};

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Sets up a grid over the given lines (sorted, distinct, at least two per axis)
// with every cell solid. Returns false with a reason when it would be too big.
bool InitCellGrid(CellGrid* grid, std::vector<double> lines[3], const char* what,
                  std::string* error);

// Computes the prefix sums after the cells are classified; sameSum only when
// the grid will have a tree built over it.
void FinishCellGrid(CellGrid* grid, bool withPlaneSums);

// Index of the grid line equal to value (which must be one of the lines).
int LineIndex(const std::vector<double>& lines, double value);

// The grid of places a point body with box bodyMins..bodyMaxs can occupy:
// a point is empty when the body around it lies wholly in empty cells of
// `space`. Lines are clipped to `space`'s outer bounds.
bool ErodeCellGrid(const CellGrid& space, const double bodyMins[3], const double bodyMaxs[3],
                   const char* what, CellGrid* out, std::string* error);

// Splits the grid into uniform regions, choosing at each step the plane that
// cuts the fewest faces between cells of the same kind, then the one that
// balances the empty cells. Returns false, with the tree unfinished, as soon
// as it would need more than maxNodes nodes.
bool BuildKdTree(const CellGrid& grid, int64_t maxNodes, KdTree* tree);

// The boundary of the empty leaves of `tree` against solid cells, as
// rectangles textured from the boxes (`cellBox`: first plan box of each cell).
std::vector<FaceRect> FindLeafFaces(const CellGrid& grid, const KdTree& tree,
                                    const std::vector<int32_t>& cellBox, const LevelPlan& plan);

// Cuts the rectangles until no corner of one lies inside a side of another, so
// that the drawn polygons meet edge to edge with no cracks.
void RemoveTJunctions(std::vector<FaceRect>* rects);

// Turns conforming rectangles into mesh surfaces with shared vertices, adding
// side midpoints (dropped again by the tessellator's straight-line filter)
// until the viewer's primitive array, sized at 9/8 of the edge references,
// has room for one triangle fan of four vertices per surface.
void BuildSurfaceMesh(const CellGrid& grid, const std::vector<FaceRect>& rects, SurfaceMesh* mesh);

// The seven textures of every built level, indexed by PlanTexture.
std::vector<MiptexImage> BuildMiptexImages();

// The miptex lump: directory and records, each with its four levels.
std::vector<uint8_t> BuildMiptexLump(const std::vector<MiptexImage>& images);

// Gives every surface that has a light grid one style of light, its samples
// appended to `lighting`: brighter the higher they lie in the level.
void LightSurfaces(const std::vector<Vec3>& vertices, const std::vector<Edge>& edges,
                   const std::vector<int32_t>& lstEdges, const std::vector<Texgen>& texgens,
                   std::vector<Surface>* surfaces, std::vector<uint8_t>* lighting);

// Name of each PlanTexture's miptex.
const char* TextureName(PlanTexture texture);

}  // namespace mklevel
