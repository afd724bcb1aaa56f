// The surface mesh: the parts of the empty leaves' boundaries that face solid
// space, as rectangles that meet edge to edge, with shared vertices.
//
// Why edge to edge: the viewer drops vertices that lie on a straight line
// through their neighbours before tessellating, so a corner of one polygon in
// the middle of another's side (a T-junction) cannot be stitched with an extra
// vertex; the rasterizer would leave pixel cracks along such a side. The
// rectangles are therefore cut until every side ends at the corners of all
// its neighbours.
#include <algorithm>
#include <unordered_map>

#include "tools/mklevel/mklevel_internal.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// Grid points on one axis-aligned line, sorted, keyed by LineKey.
typedef std::unordered_map<uint64_t, std::vector<int>> LineIndex3;

// One face of an empty leaf: the face of `region` on plane `plane` across
// `axis`, whose front looks up the axis when facing is +1 (the leaf's low
// face) and down it when -1.
struct LeafFace {
    const KdRegion* region;
    int axis, u, v;  // v after u after axis, cyclically
    int du, dv;      // cells of the face along u and v
    int facing;
    int plane;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static uint64_t PointKey(const int p[3]) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 21 |
           static_cast<uint64_t>(p[2]) << 42;
}

// The line along `axis` through p (p[axis] is ignored).
static uint64_t LineKey(int axis, const int p[3]) {
    return static_cast<uint64_t>(axis) << 62 | static_cast<uint64_t>(p[(axis + 1) % 3]) << 21 |
           static_cast<uint64_t>(p[(axis + 2) % 3]);
}

// Grid point of the rectangle at in-plane coordinates (s, t).
static void RectPoint(const FaceRect& r, int s, int t, int p[3]) {
    p[r.axis] = r.plane;
    p[(r.axis + 1) % 3] = s;
    p[(r.axis + 2) % 3] = t;
}

static void AddPoint(LineIndex3* index, const int p[3]) {
    for (int axis = 0; axis < 3; axis++) {
        std::vector<int>& line = (*index)[LineKey(axis, p)];
        auto at = std::lower_bound(line.begin(), line.end(), p[axis]);
        if (at == line.end() || *at != p[axis])
            line.insert(at, p[axis]);
    }
}

static void AddCorners(LineIndex3* index, const FaceRect& r) {
    int p[3];
    for (int s : {r.lo[0], r.hi[0]}) {
        for (int t : {r.lo[1], r.hi[1]}) {
            RectPoint(r, s, t, p);
            AddPoint(index, p);
        }
    }
}

// Appends to cuts the points of the index strictly inside the side of r that
// runs along in-plane axis `along` (0 or 1) at the other coordinate `at`.
static void FindCuts(const LineIndex3& index, const FaceRect& r, int along, int at,
                     std::vector<int>* cuts) {
    int p[3];
    if (along == 0) {
        RectPoint(r, r.lo[0], at, p);
    } else {
        RectPoint(r, at, r.lo[1], p);
    }
    int axis = (r.axis + 1 + along) % 3;
    auto found = index.find(LineKey(axis, p));
    if (found == index.end())
        return;
    const std::vector<int>& line = found->second;
    for (auto it = std::upper_bound(line.begin(), line.end(), r.lo[along]);
         it != line.end() && *it < r.hi[along]; ++it) {
        cuts->push_back(*it);
    }
}

static void SortUnique(std::vector<int>* values) {
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
}

static uint64_t PairKey(int32_t a, int32_t b) {
    uint32_t low = static_cast<uint32_t>(std::min(a, b)),
             high = static_cast<uint32_t>(std::max(a, b));
    return static_cast<uint64_t>(low) << 32 | high;
}

// Phase 1 of a leaf face: per face cell, the texture + 1 of the box the cell
// inside belongs to where the cell outside is solid, else 0. Returns false
// when no cell of the face borders solid space.
static bool MaskLeafFace(const CellGrid& grid, const std::vector<int32_t>& cellBox,
                         const LevelPlan& plan, const LeafFace& face, std::vector<int>* mask) {
    const KdRegion& region = *face.region;
    const int inside = face.facing > 0 ? face.plane : face.plane - 1;
    const int outside = face.facing > 0 ? face.plane - 1 : face.plane;
    mask->assign(static_cast<size_t>(face.du) * face.dv, 0);
    bool any = false;
    for (int t = 0; t < face.dv; t++) {
        for (int s = 0; s < face.du; s++) {
            int cell[3];
            cell[face.axis] = outside;
            cell[face.u] = region.lo[face.u] + s;
            cell[face.v] = region.lo[face.v] + t;
            bool solid = outside < 0 || outside >= grid.dims[face.axis] ||
                         !grid.empty[grid.Cell(cell[0], cell[1], cell[2])];
            if (!solid)
                continue;
            cell[face.axis] = inside;
            const PlanBox& box = plan.boxes[cellBox[grid.Cell(cell[0], cell[1], cell[2])]];
            PlanTexture texture = face.axis != 2    ? box.walls
                                  : face.facing > 0 ? box.floor
                                                    : box.ceiling;
            (*mask)[static_cast<size_t>(t) * face.du + s] = texture + 1;
            any = true;
        }
    }
    return any;
}

// Phase 2 of a leaf face: greedy merge of the mask into rectangles, widest
// run first, then as many rows as match it; the mask is cleared as it goes.
static void MergeFaceRects(const LeafFace& face, int32_t leafNumber, std::vector<int>* mask,
                           std::vector<FaceRect>* rects) {
    const KdRegion& region = *face.region;
    const int du = face.du, dv = face.dv;
    std::vector<int>& cells = *mask;
    for (int t = 0; t < dv; t++) {
        for (int s = 0; s < du; s++) {
            int kind = cells[static_cast<size_t>(t) * du + s];
            if (kind == 0)
                continue;
            int s2 = s + 1;
            while (s2 < du && cells[static_cast<size_t>(t) * du + s2] == kind)
                s2++;
            int t2 = t + 1;
            for (; t2 < dv; t2++) {
                bool rowMatches = true;
                for (int x = s; x < s2 && rowMatches; x++) {
                    rowMatches = cells[static_cast<size_t>(t2) * du + x] == kind;
                }
                if (!rowMatches)
                    break;
            }
            for (int y = t; y < t2; y++) {
                for (int x = s; x < s2; x++)
                    cells[static_cast<size_t>(y) * du + x] = 0;
            }
            FaceRect rect;
            rect.axis = face.axis;
            rect.plane = face.plane;
            rect.lo[0] = region.lo[face.u] + s;
            rect.hi[0] = region.lo[face.u] + s2;
            rect.lo[1] = region.lo[face.v] + t;
            rect.hi[1] = region.lo[face.v] + t2;
            rect.facing = face.facing;
            rect.texture = static_cast<PlanTexture>(kind - 1);
            rect.owner = leafNumber;
            rects->push_back(rect);
        }
    }
}

// Phase 1 of the mesh: one surface per rectangle, its corners shared with
// every other surface at the same grid point; *sideUsers counts the surfaces
// on each side (a pair of corners).
static void AddRectSurfaces(const CellGrid& grid, const std::vector<FaceRect>& rects,
                            SurfaceMesh* mesh, std::unordered_map<uint64_t, int32_t>* sideUsers) {
    std::unordered_map<uint64_t, int32_t> vertexOf;
    auto vertexAt = [&](const int p[3]) {
        auto found = vertexOf.emplace(PointKey(p), static_cast<int32_t>(mesh->vertices.size()));
        if (found.second) {
            mesh->vertices.push_back({static_cast<float>(grid.lines[0][p[0]]),
                                      static_cast<float>(grid.lines[1][p[1]]),
                                      static_cast<float>(grid.lines[2][p[2]])});
        }
        return found.first->second;
    };
    for (const FaceRect& r : rects) {
        // Clockwise seen from the front: the viewer gathers the chain backwards
        // and OpenGL's default front faces are counter-clockwise.
        const int chain[2][4][2] = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}},   // facing +1
                                    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};  // facing -1
        MeshSurface surface;
        surface.rect = r;
        for (int k = 0; k < 4; k++) {
            const int* corner = chain[r.facing > 0 ? 0 : 1][k];
            int p[3];
            RectPoint(r, corner[0] ? r.hi[0] : r.lo[0], corner[1] ? r.hi[1] : r.lo[1], p);
            surface.corners[k] = vertexAt(p);
            surface.midpoints[k] = -1;
        }
        for (int k = 0; k < 4; k++) {
            (*sideUsers)[PairKey(surface.corners[k], surface.corners[(k + 1) % 4])]++;
        }
        mesh->surfaces.push_back(surface);
    }
}

// Phase 2 of the mesh: each surface tessellates into one fan, a header and
// four vertex slots. The viewer allocates E + E / 8 slots for E edge
// references, so sides get a midpoint (two more references for each surface
// on it) until the fans fit, with a little room to spare in case a
// tessellator splits a quad differently. Returns the midpoint of each side
// that got one.
static std::unordered_map<uint64_t, int32_t> AddSideMidpoints(
    SurfaceMesh* mesh, const std::unordered_map<uint64_t, int32_t>& sideUsers) {
    int64_t fans = 5 * static_cast<int64_t>(mesh->surfaces.size());
    int64_t slots = fans + fans / 64 + 8;
    int64_t references = 4 * static_cast<int64_t>(mesh->surfaces.size());
    std::unordered_map<uint64_t, int32_t> midpointOf;
    for (size_t i = 0; i < mesh->surfaces.size() && references + references / 8 < slots; i++) {
        const MeshSurface& surface = mesh->surfaces[i];
        for (int k = 0; k < 4 && references + references / 8 < slots; k++) {
            int32_t a = surface.corners[k], b = surface.corners[(k + 1) % 4];
            uint64_t key = PairKey(a, b);
            if (midpointOf.count(key) != 0)
                continue;
            const Vec3& pa = mesh->vertices[a];
            const Vec3& pb = mesh->vertices[b];
            midpointOf[key] = static_cast<int32_t>(mesh->vertices.size());
            mesh->vertices.push_back({static_cast<float>(0.5 * (double{pa.x} + pb.x)),
                                      static_cast<float>(0.5 * (double{pa.y} + pb.y)),
                                      static_cast<float>(0.5 * (double{pa.z} + pb.z))});
            references += sideUsers.at(key);
        }
    }
    return midpointOf;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::vector<FaceRect> FindLeafFaces(const CellGrid& grid, const KdTree& tree,
                                    const std::vector<int32_t>& cellBox, const LevelPlan& plan) {
    std::vector<FaceRect> rects;
    std::vector<int> mask;  // per face cell: texture + 1, or 0 where the far side is empty
    int32_t leafNumber = 0;
    for (const KdRegion& region : tree.regions) {
        if (!region.empty)
            continue;
        leafNumber++;
        for (int axis = 0; axis < 3; axis++) {
            LeafFace face;
            face.region = &region;
            face.axis = axis;
            face.u = (axis + 1) % 3;
            face.v = (axis + 2) % 3;
            face.du = region.hi[face.u] - region.lo[face.u];
            face.dv = region.hi[face.v] - region.lo[face.v];
            for (int facing : {+1, -1}) {
                face.facing = facing;
                face.plane = facing > 0 ? region.lo[axis] : region.hi[axis];
                if (MaskLeafFace(grid, cellBox, plan, face, &mask))
                    MergeFaceRects(face, leafNumber, &mask, &rects);
            }
        }
    }
    return rects;
}

void RemoveTJunctions(std::vector<FaceRect>* rects) {
    LineIndex3 index;
    for (const FaceRect& r : *rects)
        AddCorners(&index, r);
    std::vector<FaceRect> next;
    std::vector<int> cuts[2];
    bool changed = true;
    // Each pass cuts every rectangle at the corners now lying inside its sides;
    // new corners may cut neighbours in the next pass. Cuts only ever fall on
    // grid lines, so the passes end.
    while (changed) {
        changed = false;
        next.clear();
        for (const FaceRect& r : *rects) {
            for (int along = 0; along < 2; along++) {
                cuts[along].clear();
                FindCuts(index, r, along, r.lo[1 - along], &cuts[along]);
                FindCuts(index, r, along, r.hi[1 - along], &cuts[along]);
                SortUnique(&cuts[along]);
            }
            if (cuts[0].empty() && cuts[1].empty()) {
                next.push_back(r);
                continue;
            }
            changed = true;
            std::vector<int> s = cuts[0], t = cuts[1];
            s.insert(s.begin(), r.lo[0]);
            s.push_back(r.hi[0]);
            t.insert(t.begin(), r.lo[1]);
            t.push_back(r.hi[1]);
            for (size_t b = 0; b + 1 < t.size(); b++) {
                for (size_t a = 0; a + 1 < s.size(); a++) {
                    FaceRect piece = r;
                    piece.lo[0] = s[a];
                    piece.hi[0] = s[a + 1];
                    piece.lo[1] = t[b];
                    piece.hi[1] = t[b + 1];
                    AddCorners(&index, piece);
                    next.push_back(piece);
                }
            }
        }
        rects->swap(next);
    }
}

void BuildSurfaceMesh(const CellGrid& grid, const std::vector<FaceRect>& rects, SurfaceMesh* mesh) {
    mesh->vertices.clear();
    mesh->surfaces.clear();
    std::unordered_map<uint64_t, int32_t> sideUsers;
    AddRectSurfaces(grid, rects, mesh, &sideUsers);
    const std::unordered_map<uint64_t, int32_t> midpointOf = AddSideMidpoints(mesh, sideUsers);
    for (MeshSurface& surface : mesh->surfaces) {
        for (int k = 0; k < 4; k++) {
            auto found = midpointOf.find(PairKey(surface.corners[k], surface.corners[(k + 1) % 4]));
            if (found != midpointOf.end())
                surface.midpoints[k] = found->second;
        }
    }
}

}  // namespace mklevel
