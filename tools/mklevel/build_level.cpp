// BuildLevelFile: turns a plan into a complete version-29 level file image.
//
// The plan's box faces become the lines of a cell grid. The drawing tree is a
// kd-tree over that grid; the surfaces are the empty leaves' faces against
// solid cells. The clip hulls are kd-trees over the grids of places where a
// body box fits (the empty space shrunk by the body), with the sub-model
// blocks solid. Each block is a sub-model with its own surfaces, a one-node
// drawing tree and clip hulls of the block grown by the bodies. Visibility is
// conservative: every empty leaf shares one row that marks all empty leaves.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "level/layout_records.h"
#include "tools/mklevel/mklevel_internal.h"

using namespace mklevel;

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr int maxPlanItems = 65536;
// Overlapping boxes paint their cells once each; this bounds the work.
constexpr int64_t maxPaintedCells = int64_t{1} << 29;

// Body boxes of clip hulls 1 and 2 (hull 3 repeats hull 2).
static const double hullBodyMins[2][3] = {{-16, -16, -24}, {-32, -32, -24}};
static const double hullBodyMaxs[2][3] = {{16, 16, 32}, {32, 32, 64}};

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// What a layout of the file can hold, and why.
struct FormatLimits {
    int64_t surfaces, vertices, planes, nodes, leaves, boundNodes, lstSurf;
    double coordinates;  // largest coordinate magnitude of a box or block
    const char* surfaceWhy;
    const char* vertexWhy;
    const char* planeWhy;
    const char* nodeWhy;
    const char* boundNodeWhy;
    const char* lstSurfWhy;
    const char* coordinateWhy;
};

// Version 29: surfaces stop one short of the 16-bit range because the
// drawing passes of older viewers start from 65535 as "no surface yet"; node
// and leaf bounds are 16-bit, and the tree reaches rootMargin beyond the plan.
static const FormatLimits limits29 = {65535,
                                      65536,
                                      65536,
                                      32768,
                                      32768,
                                      32768,
                                      65535,
                                      32767.0 - rootMargin,
                                      "16-bit surface indices",
                                      "16-bit edge vertex indices",
                                      "16-bit surface plane indices",
                                      "16-bit node children",
                                      "16-bit boundnode children",
                                      "16-bit leaf lstsurf ranges",
                                      "16-bit node bounds"};

// The later layouts: 32-bit indices (kept well inside the loader's int32
// counts and the primitive array), and 16-bit bounds in 2PSB only. BSP2's
// float bounds hold whole-unit coordinates exactly up to 2^24.
static const FormatLimits limitsWide = {int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        int64_t{1} << 24,
                                        0,
                                        "32-bit surface indices",
                                        "32-bit edge vertex indices",
                                        "32-bit surface plane indices",
                                        "32-bit node children",
                                        "32-bit boundnode children",
                                        "32-bit leaf lstsurf ranges",
                                        ""};

static FormatLimits LimitsOf(LevelFormat format) {
    if (format == FORMAT_29)
        return limits29;
    FormatLimits limits = limitsWide;
    if (format == FORMAT_2PSB) {
        limits.coordinates = limits29.coordinates;
        limits.coordinateWhy = "16-bit node bounds";
    } else {
        limits.coordinates = 8388608.0 - rootMargin;
        limits.coordinateWhy = "float node bounds in whole units";
    }
    return limits;
}

// Every lump of the level under construction, as records.
struct LevelLumps {
    std::string entities;
    std::vector<Plane> planes;
    std::vector<uint8_t> miptex;
    std::vector<Vec3> vertices;
    std::vector<uint8_t> vis;
    std::vector<Node> nodes;
    std::vector<Texgen> texgens;
    std::vector<Surface> surfaces;
    std::vector<uint8_t> lighting;
    std::vector<BoundNode> boundNodes;
    std::vector<Leaf> leaves;
    std::vector<uint32_t> lstSurf;
    std::vector<Edge> edges;
    std::vector<int32_t> lstEdges;
    std::vector<Hull> hulls;
    std::map<std::pair<int, double>, int32_t> planeIndex;
    std::map<std::tuple<int, int, int>, int32_t> texgenIndex;
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeIndex;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static bool Fail(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
static bool Fail(std::string* error, const char* format, ...) {
    char reason[256];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    *error = reason;
    return false;
}

// A box of the plan must be finite, have room inside and fit the 16-bit bounds.
static bool CheckExtent(const char* kind, size_t index, const float mins[3], const float maxs[3],
                        const FormatLimits& limits, std::string* error) {
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(mins[a]) || !std::isfinite(maxs[a])) {
            return Fail(error, "%s %zu has a coordinate that is not a finite number", kind, index);
        }
        if (!(mins[a] < maxs[a])) {
            return Fail(error, "%s %zu is empty: mins (%g %g %g) are not all below maxs (%g %g %g)",
                        kind, index, mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
        }
        if (mins[a] < -limits.coordinates || maxs[a] > limits.coordinates) {
            return Fail(error, "%s %zu reaches outside -%g to %g, the coordinates %s can hold",
                        kind, index, limits.coordinates, limits.coordinates, limits.coordinateWhy);
        }
    }
    return true;
}

static bool CheckPlan(const LevelPlan& plan, const FormatLimits& limits, std::string* error) {
    if (plan.boxes.empty())
        return Fail(error, "plan has no empty boxes");
    if (plan.boxes.size() + plan.blocks.size() > maxPlanItems) {
        return Fail(error, "plan has %zu boxes and blocks, more than %d",
                    plan.boxes.size() + plan.blocks.size(), maxPlanItems);
    }
    for (size_t i = 0; i < plan.boxes.size(); i++) {
        const PlanBox& box = plan.boxes[i];
        if (!CheckExtent("box", i, box.mins, box.maxs, limits, error))
            return false;
        for (PlanTexture texture : {box.floor, box.ceiling, box.walls}) {
            if (texture >= TEX_COUNT) {
                return Fail(error, "box %zu names texture %d of %d", i, texture, TEX_COUNT);
            }
        }
    }
    for (size_t i = 0; i < plan.blocks.size(); i++) {
        if (!CheckExtent("block", i, plan.blocks[i].mins, plan.blocks[i].maxs, limits, error))
            return false;
    }
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(plan.start[a]))
            return Fail(error, "plan start is not a finite point");
    }
    if (!std::isfinite(plan.startAngle))
        return Fail(error, "plan start angle is not a finite number");
    return true;
}

// Cell index range [lo, hi) of a box on the grid (its faces are grid lines).
static void CellRange(const CellGrid& grid, const float mins[3], const float maxs[3], int lo[3],
                      int hi[3]) {
    for (int a = 0; a < 3; a++) {
        lo[a] = LineIndex(grid.lines[a], mins[a]);
        hi[a] = LineIndex(grid.lines[a], maxs[a]);
    }
}

// Cells in the block lo..hi (cell indices, hi exclusive).
static int64_t CellVolume(const int lo[3], const int hi[3]) {
    return int64_t{hi[0] - lo[0]} * (hi[1] - lo[1]) * (hi[2] - lo[2]);
}

// Calls visit(cell) for every cell of the block lo..hi, x fastest.
template <typename Visit>
static void ForEachCell(const CellGrid& grid, const int lo[3], const int hi[3], Visit visit) {
    for (int k = lo[2]; k < hi[2]; k++) {
        for (int j = lo[1]; j < hi[1]; j++) {
            for (int i = lo[0]; i < hi[0]; i++)
                visit(grid.Cell(i, j, k));
        }
    }
}

// Node and leaf bounds in whole units around a grid line; records of the
// 16-bit layouts clamp them when written.
static float FloorBound(double value) {
    return static_cast<float>(std::floor(value));
}

static float CeilBound(double value) {
    return static_cast<float>(std::ceil(value));
}

static int32_t PlaneIndex(LevelLumps* lumps, int axis, double dist) {
    auto found = lumps->planeIndex.emplace(std::make_pair(axis, dist),
                                           static_cast<int32_t>(lumps->planes.size()));
    if (found.second) {
        Plane plane;
        plane.normal = {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
        plane.dist = static_cast<float>(dist);
        plane.type = axis;  // an axial plane: 0 x, 1 y, 2 z
        lumps->planes.push_back(plane);
    }
    return found.first->second;
}

// An axis-aligned projection that shows the texture upright and unmirrored to
// a viewer in front of the face: s to the viewer's right, t downwards (rows
// are stored top first).
static int32_t TexgenIndex(LevelLumps* lumps, PlanTexture texture, int axis, int facing) {
    auto found =
        lumps->texgenIndex.emplace(std::make_tuple(static_cast<int>(texture), axis, facing),
                                   static_cast<int32_t>(lumps->texgens.size()));
    if (found.second) {
        double forward[3] = {0, 0, 0}, up[3] = {0, 0, 0};
        forward[axis] = -facing;
        up[axis == 2 ? 1 : 2] = 1;
        double right[3] = {forward[1] * up[2] - forward[2] * up[1],
                           forward[2] * up[0] - forward[0] * up[2],
                           forward[0] * up[1] - forward[1] * up[0]};
        Texgen texgen;
        for (int c = 0; c < 3; c++) {
            texgen.vecs[0][c] = static_cast<float>(right[c]);
            texgen.vecs[1][c] = static_cast<float>(-up[c]);
        }
        texgen.vecs[0][3] = texgen.vecs[1][3] = 0;
        texgen.miptex = texture;
        // The viewer animates liquids and draws skies in layers only when set.
        texgen.flags = texture == TEX_SKY || texture == TEX_WATER ? 1 : 0;
        lumps->texgens.push_back(texgen);
    }
    return found.first->second;
}

// The signed lstedges reference for walking from vertex a to vertex b.
static int32_t EdgeReference(LevelLumps* lumps, int32_t a, int32_t b) {
    auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto found = lumps->edgeIndex.find(key);
    if (found == lumps->edgeIndex.end()) {
        int32_t index = static_cast<int32_t>(lumps->edges.size());
        lumps->edgeIndex.emplace(key, index);
        lumps->edges.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        return index;
    }
    return lumps->edges[found->second].v[0] == static_cast<uint32_t>(a) ? found->second
                                                                        : -found->second;
}

static void AddSurface(LevelLumps* lumps, const CellGrid& grid, const MeshSurface& mesh) {
    const FaceRect& r = mesh.rect;
    Surface surface;
    surface.plane = PlaneIndex(lumps, r.axis, grid.lines[r.axis][r.plane]);
    surface.side = r.facing > 0 ? 0 : 1;  // 1: the front is against the plane's normal
    surface.firstEdge = static_cast<int32_t>(lumps->lstEdges.size());
    std::vector<int32_t> chain;
    for (int k = 0; k < 4; k++) {
        chain.push_back(mesh.corners[k]);
        if (mesh.midpoints[k] >= 0)
            chain.push_back(mesh.midpoints[k]);
    }
    for (size_t k = 0; k < chain.size(); k++) {
        lumps->lstEdges.push_back(EdgeReference(lumps, chain[k], chain[(k + 1) % chain.size()]));
    }
    surface.numEdges = static_cast<int32_t>(chain.size());
    surface.texgen = TexgenIndex(lumps, r.texture, r.axis, r.facing);
    memset(surface.styles, 255, sizeof surface.styles);  // unlit: no light styles
    surface.lightOffset = -1;
    lumps->surfaces.push_back(surface);
}

// Appends a kd-tree as boundnodes; returns its root. A uniform grid still
// gets one node, so every hull root is a boundnode index.
static int32_t AddBoundNodes(LevelLumps* lumps, const CellGrid& grid, const KdTree& tree) {
    int32_t base = static_cast<int32_t>(lumps->boundNodes.size());
    auto childCode = [&](int32_t c) -> int32_t {
        if (c >= 0)
            return base + c;
        return tree.regions[~c].empty ? contentsEmpty : contentsSolid;
    };
    if (tree.nodes.empty()) {
        BoundNode node;
        node.plane = PlaneIndex(lumps, 2, grid.lines[2].front());
        node.children[0] = node.children[1] = childCode(~0);
        lumps->boundNodes.push_back(node);
        return base;
    }
    for (const KdNode& kd : tree.nodes) {
        BoundNode node;
        node.plane = PlaneIndex(lumps, kd.axis, grid.lines[kd.axis][kd.plane]);
        node.children[0] = childCode(kd.children[0]);
        node.children[1] = childCode(kd.children[1]);
        lumps->boundNodes.push_back(node);
    }
    return base;
}

// The clip hull of one body size for a block: solid where the body would
// overlap the block, empty around it.
static int32_t AddBlockHull(LevelLumps* lumps, const CellGrid& world, const PlanBlock& block,
                            int hull, std::string* error) {
    std::vector<double> lines[3];
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        double outerLo = world.lines[a].front(), outerHi = world.lines[a].back();
        double grownLo = std::max(outerLo, block.mins[a] - hullBodyMaxs[hull][a]);
        double grownHi = std::min(outerHi, block.maxs[a] - hullBodyMins[hull][a]);
        lines[a] = {outerLo, grownLo, grownHi, outerHi};
        std::sort(lines[a].begin(), lines[a].end());
        lines[a].erase(std::unique(lines[a].begin(), lines[a].end()), lines[a].end());
        lo[a] = LineIndex(lines[a], grownLo);
        hi[a] = LineIndex(lines[a], grownHi);
    }
    CellGrid grid;
    if (!InitCellGrid(&grid, lines, "block hull", error))
        return -1;
    std::fill(grid.empty.begin(), grid.empty.end(), 1);
    ForEachCell(grid, lo, hi, [&](size_t cell) { grid.empty[cell] = 0; });
    FinishCellGrid(&grid, true);
    KdTree tree;
    BuildKdTree(grid, 64, &tree);  // a box needs six nodes at most
    return AddBoundNodes(lumps, grid, tree);
}

static bool CheckLimit(const char* what, int64_t count, int64_t limit, const char* why,
                       std::string* error) {
    if (count <= limit)
        return true;
    return Fail(error,
                "plan needs %" PRId64 " %s, more than the %" PRId64 " %s a level can hold (%s)",
                count, what, limit, what, why);
}

static bool CheckLimits(const LevelLumps& lumps, const FormatLimits& limits, std::string* error) {
    if (!CheckLimit("surfaces", static_cast<int64_t>(lumps.surfaces.size()), limits.surfaces,
                    limits.surfaceWhy, error) ||
        !CheckLimit("vertices", static_cast<int64_t>(lumps.vertices.size()), limits.vertices,
                    limits.vertexWhy, error) ||
        !CheckLimit("nodes", static_cast<int64_t>(lumps.nodes.size()), limits.nodes, limits.nodeWhy,
                    error) ||
        !CheckLimit("leaves", static_cast<int64_t>(lumps.leaves.size()), limits.leaves,
                    limits.nodeWhy, error) ||
        !CheckLimit("boundnodes", static_cast<int64_t>(lumps.boundNodes.size()), limits.boundNodes,
                    limits.boundNodeWhy, error) ||
        !CheckLimit("planes", static_cast<int64_t>(lumps.planes.size()), limits.planes,
                    limits.planeWhy, error) ||
        !CheckLimit("lstsurf entries", static_cast<int64_t>(lumps.lstSurf.size()), limits.lstSurf,
                    limits.lstSurfWhy, error)) {
        return false;
    }
    return true;
}

static std::string BuildEntities(const LevelPlan& plan) {
    char text[256];
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    snprintf(
        text, sizeof text,
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"%g %g %g\"\n\"angle\" \"%g\"\n}\n",
        plan.start[0], plan.start[1], plan.start[2], plan.startAngle);
    entities += text;
    for (size_t i = 0; i < plan.blocks.size(); i++) {
        snprintf(text, sizeof text, "{\n\"classname\" \"func_wall\"\n\"model\" \"*%zu\"\n}\n",
                 i + 1);
        entities += text;
    }
    for (const std::string& extra : plan.entities)
        entities += "{\n" + extra + "\n}\n";
    return entities;
}

template <typename Record>
static void AppendLump(std::vector<uint8_t>* image, LevelHeader* header, int lump,
                       const std::vector<Record>& records) {
    while (image->size() % 4 != 0)
        image->push_back(0);
    header->lumps[lump].offset = static_cast<int32_t>(image->size());
    header->lumps[lump].length = static_cast<int32_t>(records.size() * sizeof(Record));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(records.data());
    image->insert(image->end(), bytes, bytes + header->lumps[lump].length);
}

// The records of a lump in the file's record type Disk.
template <typename Disk, typename Record>
static std::vector<Disk> DiskRecords(const std::vector<Record>& records) {
    std::vector<Disk> out(records.size());
    for (size_t i = 0; i < records.size(); i++)
        NarrowRecord(records[i], &out[i]);
    return out;
}

// The image in one layout, whose records of the lumps that differ are
// Edge, Surface, BoundNode, Node, Leaf and LstSurf.
template <typename DiskEdge, typename DiskSurface, typename DiskBoundNode, typename DiskNode,
          typename DiskLeaf, typename DiskLstSurfEntry>
static void WriteLayout(const LevelLumps& lumps, LevelFormat format, std::vector<uint8_t>* image) {
    LevelHeader header;
    memset(&header, 0, sizeof header);
    header.version = LevelFormatVersion(format);
    image->assign(headerSize, 0);
    // The entities text ends with a zero byte, as readers of it expect.
    std::vector<char> entities(lumps.entities.begin(), lumps.entities.end());
    entities.push_back('\0');
    AppendLump(image, &header, LUMP_ENTITIES, entities);
    AppendLump(image, &header, LUMP_PLANES, lumps.planes);
    AppendLump(image, &header, LUMP_MIPTEX, lumps.miptex);
    AppendLump(image, &header, LUMP_VERTICES, lumps.vertices);
    AppendLump(image, &header, LUMP_VISILIST, lumps.vis);
    AppendLump(image, &header, LUMP_NODES, DiskRecords<DiskNode>(lumps.nodes));
    AppendLump(image, &header, LUMP_TEXGENS, lumps.texgens);
    AppendLump(image, &header, LUMP_SURFACES, DiskRecords<DiskSurface>(lumps.surfaces));
    AppendLump(image, &header, LUMP_LIGHTING, lumps.lighting);
    AppendLump(image, &header, LUMP_BOUNDNODES, DiskRecords<DiskBoundNode>(lumps.boundNodes));
    AppendLump(image, &header, LUMP_LEAVES, DiskRecords<DiskLeaf>(lumps.leaves));
    AppendLump(image, &header, LUMP_LSTSURF, DiskRecords<DiskLstSurfEntry>(lumps.lstSurf));
    AppendLump(image, &header, LUMP_EDGES, DiskRecords<DiskEdge>(lumps.edges));
    AppendLump(image, &header, LUMP_LSTEDGES, lumps.lstEdges);
    AppendLump(image, &header, LUMP_HULLS, lumps.hulls);
    WriteLevelHeader(image->data(), header);
}

static void WriteImage(const LevelLumps& lumps, LevelFormat format, std::vector<uint8_t>* image) {
    switch (format) {
        case FORMAT_BSP2:
            WriteLayout<DiskEdgeBsp2, DiskSurfaceBsp2, DiskBoundNodeBsp2, DiskNodeBsp2,
                        DiskLeafBsp2, DiskLstSurfBsp2>(lumps, format, image);
            break;
        case FORMAT_2PSB:
            WriteLayout<DiskEdge2psb, DiskSurface2psb, DiskBoundNode2psb, DiskNode2psb,
                        DiskLeaf2psb, DiskLstSurf2psb>(lumps, format, image);
            break;
        default:
            WriteLayout<DiskEdge29, DiskSurface29, DiskBoundNode29, DiskNode29, DiskLeaf29,
                        DiskLstSurf29>(lumps, format, image);
            break;
    }
}

// The six outward faces of a block, on the drawing grid's lines.
static void AddBlockFaces(const CellGrid& grid, const PlanBlock& block, int32_t index,
                          std::vector<FaceRect>* rects) {
    int lo[3], hi[3];
    CellRange(grid, block.mins, block.maxs, lo, hi);
    for (int axis = 0; axis < 3; axis++) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int facing : {-1, +1}) {
            FaceRect rect;
            rect.axis = axis;
            rect.plane = facing < 0 ? lo[axis] : hi[axis];
            rect.lo[0] = lo[u];
            rect.hi[0] = hi[u];
            rect.lo[1] = lo[v];
            rect.hi[1] = hi[v];
            rect.facing = facing;
            rect.texture = TEX_BLOCK;
            rect.owner = index;
            rects->push_back(rect);
        }
    }
}

// World surfaces are ordered by texture first, so a frame that draws them all
// binds each texture once; then by leaf and place.
static bool RectBefore(const FaceRect& a, const FaceRect& b) {
    return std::make_tuple(a.texture, a.owner, a.axis, a.facing, a.plane, a.lo[0], a.lo[1]) <
           std::make_tuple(b.texture, b.owner, b.axis, b.facing, b.plane, b.lo[0], b.lo[1]);
}

// The drawing grid's lines: every box and block face, and the solid margin
// around the boxes' outer bounds rootLo..rootHi.
static void CollectDrawingLines(const LevelPlan& plan, std::vector<double> lines[3],
                                double rootLo[3], double rootHi[3]) {
    for (int a = 0; a < 3; a++) {
        rootLo[a] = plan.boxes[0].mins[a];
        rootHi[a] = plan.boxes[0].maxs[a];
        for (const PlanBox& box : plan.boxes) {
            rootLo[a] = std::min(rootLo[a], static_cast<double>(box.mins[a]));
            rootHi[a] = std::max(rootHi[a], static_cast<double>(box.maxs[a]));
            lines[a].push_back(box.mins[a]);
            lines[a].push_back(box.maxs[a]);
        }
        for (const PlanBlock& block : plan.blocks) {
            lines[a].push_back(block.mins[a]);
            lines[a].push_back(block.maxs[a]);
        }
        lines[a].push_back(rootLo[a] - rootMargin);
        lines[a].push_back(rootHi[a] + rootMargin);
        std::sort(lines[a].begin(), lines[a].end());
        lines[a].erase(std::unique(lines[a].begin(), lines[a].end()), lines[a].end());
    }
}

// Paints the boxes empty, each cell taking the first box that holds it. The
// boxes' cells are counted first: overlapping boxes paint theirs once each.
static bool PaintBoxes(const LevelPlan& plan, CellGrid* drawing, std::vector<int32_t>* cellBox,
                       std::string* error) {
    int64_t painted = 0;
    for (const PlanBox& box : plan.boxes) {
        int lo[3], hi[3];
        CellRange(*drawing, box.mins, box.maxs, lo, hi);
        painted += CellVolume(lo, hi);
    }
    if (painted > maxPaintedCells) {
        return Fail(error,
                    "plan is too detailed: its boxes cover %" PRId64
                    " grid cells in all, more than %" PRId64,
                    painted, maxPaintedCells);
    }
    cellBox->assign(drawing->empty.size(), -1);
    // Painted last to first, so a cell takes the first box that holds it.
    for (size_t b = plan.boxes.size(); b-- > 0;) {
        int lo[3], hi[3];
        CellRange(*drawing, plan.boxes[b].mins, plan.boxes[b].maxs, lo, hi);
        ForEachCell(*drawing, lo, hi, [&](size_t cell) {
            drawing->empty[cell] = 1;
            (*cellBox)[cell] = static_cast<int32_t>(b);
        });
    }
    return true;
}

// A block must stand wholly inside the empty space.
static bool CheckBlocksInside(const LevelPlan& plan, const CellGrid& drawing, std::string* error) {
    for (size_t b = 0; b < plan.blocks.size(); b++) {
        int lo[3], hi[3];
        CellRange(drawing, plan.blocks[b].mins, plan.blocks[b].maxs, lo, hi);
        if (drawing.EmptyIn(lo, hi) != CellVolume(lo, hi)) {
            return Fail(error, "block %zu does not stand wholly inside the empty boxes", b);
        }
    }
    return true;
}

// The drawing grid: every box and block face is a line, the boxes are empty.
static bool BuildDrawingGrid(const LevelPlan& plan, CellGrid* drawing,
                             std::vector<int32_t>* cellBox, double rootLo[3], double rootHi[3],
                             std::string* error) {
    std::vector<double> lines[3];
    CollectDrawingLines(plan, lines, rootLo, rootHi);
    if (!InitCellGrid(drawing, lines, "drawing", error))
        return false;
    if (!PaintBoxes(plan, drawing, cellBox, error))
        return false;
    FinishCellGrid(drawing, true);
    return CheckBlocksInside(plan, *drawing, error);
}

// The surfaces: the world's faces, ordered for drawing, then six per block.
// Returns the world's faces, which the leaves list.
static std::vector<FaceRect> AddSurfaces(const LevelPlan& plan, const CellGrid& drawing,
                                         const KdTree& tree, const std::vector<int32_t>& cellBox,
                                         LevelLumps* lumps) {
    std::vector<FaceRect> worldRects = FindLeafFaces(drawing, tree, cellBox, plan);
    RemoveTJunctions(&worldRects);
    std::sort(worldRects.begin(), worldRects.end(), RectBefore);
    std::vector<FaceRect> rects = worldRects;
    for (size_t b = 0; b < plan.blocks.size(); b++) {
        AddBlockFaces(drawing, plan.blocks[b], static_cast<int32_t>(b), &rects);
    }
    SurfaceMesh mesh;
    BuildSurfaceMesh(drawing, rects, &mesh);
    lumps->vertices = mesh.vertices;
    lumps->edges.push_back({0, 0});  // edge 0 is never referenced: -0 would not reverse it
    for (const MeshSurface& surface : mesh.surfaces)
        AddSurface(lumps, drawing, surface);
    return worldRects;
}

// Leaves: leaf 0 is all solid space, then the empty leaves in tree order, each
// listing its own surfaces. Returns the leaf of each region (0 for solid ones).
static std::vector<int32_t> AddLeaves(const CellGrid& drawing, const KdTree& tree,
                                      const std::vector<FaceRect>& worldRects, LevelLumps* lumps) {
    Leaf solid;
    memset(&solid, 0, sizeof solid);
    solid.contents = contentsSolid;
    solid.visOffset = -1;  // never visible, and sees nothing
    lumps->leaves.push_back(solid);
    std::vector<int32_t> leafOfRegion(tree.regions.size(), 0);
    std::vector<std::vector<uint32_t>> leafSurfaces(1);
    for (size_t r = 0; r < tree.regions.size(); r++) {
        if (!tree.regions[r].empty)
            continue;
        leafOfRegion[r] = static_cast<int32_t>(leafSurfaces.size());
        leafSurfaces.emplace_back();
    }
    for (size_t s = 0; s < worldRects.size(); s++) {
        if (worldRects[s].owner < static_cast<int32_t>(leafSurfaces.size())) {
            leafSurfaces[worldRects[s].owner].push_back(static_cast<uint32_t>(s));
        }
    }
    for (size_t r = 0; r < tree.regions.size(); r++) {
        const KdRegion& region = tree.regions[r];
        if (!region.empty)
            continue;
        Leaf leaf;
        memset(&leaf, 0, sizeof leaf);
        leaf.contents = contentsEmpty;
        leaf.visOffset = 0;
        for (int a = 0; a < 3; a++) {
            leaf.mins[a] = FloorBound(drawing.lines[a][region.lo[a]]);
            leaf.maxs[a] = CeilBound(drawing.lines[a][region.hi[a]]);
        }
        const std::vector<uint32_t>& own = leafSurfaces[leafOfRegion[r]];
        leaf.firstLstSurf = static_cast<uint32_t>(lumps->lstSurf.size());
        leaf.numLstSurf = static_cast<uint32_t>(own.size());
        lumps->lstSurf.insert(lumps->lstSurf.end(), own.begin(), own.end());
        lumps->leaves.push_back(leaf);
    }
    return leafOfRegion;
}

// One row for every empty leaf: all empty leaves visible. The bits of the
// last byte past visLeafs stay clear.
static void AddVisibilityRow(int32_t visLeafs, LevelLumps* lumps) {
    lumps->vis.assign(static_cast<size_t>(visLeafs + 7) / 8, 0xff);
    if (visLeafs % 8 != 0)
        lumps->vis.back() = static_cast<uint8_t>((1u << (visLeafs % 8)) - 1);
}

// The world's drawing nodes, root first. A grid that needed no split still
// gets one node, whose children both name the solid leaf.
static void AddDrawingNodes(const CellGrid& drawing, const KdTree& tree,
                            const std::vector<int32_t>& leafOfRegion, LevelLumps* lumps) {
    auto nodeChild = [&](int32_t c) -> int32_t {
        if (c >= 0)
            return c;
        return ~leafOfRegion[~c];  // leaf 0 for solid regions
    };
    std::vector<KdNode> only;
    if (tree.nodes.empty()) {
        only.push_back(
            {2, 0, {~0, ~0}, {0, 0, 0}, {drawing.dims[0], drawing.dims[1], drawing.dims[2]}});
    }
    for (const KdNode& kd : tree.nodes.empty() ? only : tree.nodes) {
        Node node;
        node.plane = PlaneIndex(lumps, kd.axis, drawing.lines[kd.axis][kd.plane]);
        node.children[0] = nodeChild(kd.children[0]);
        node.children[1] = nodeChild(kd.children[1]);
        for (int a = 0; a < 3; a++) {
            node.mins[a] = FloorBound(drawing.lines[a][kd.lo[a]]);
            node.maxs[a] = CeilBound(drawing.lines[a][kd.hi[a]]);
        }
        // The viewer draws from the leaves' lists; nodes carry no surfaces.
        node.firstSurface = node.numSurfaces = 0;
        lumps->nodes.push_back(node);
    }
}

// Clip hulls 1 and 2 of the world: the empty boxes without the blocks, shrunk
// by each body. Stores the two roots in roots.
static bool AddWorldClipHulls(const LevelPlan& plan, const CellGrid& drawing,
                              const FormatLimits& limits, LevelLumps* lumps, int32_t roots[2],
                              std::string* error) {
    CellGrid collision;
    std::vector<double> collisionLines[3] = {drawing.lines[0], drawing.lines[1], drawing.lines[2]};
    if (!InitCellGrid(&collision, collisionLines, "collision", error))
        return false;
    collision.empty = drawing.empty;
    for (const PlanBlock& block : plan.blocks) {
        int lo[3], hi[3];
        CellRange(collision, block.mins, block.maxs, lo, hi);
        ForEachCell(collision, lo, hi, [&](size_t cell) { collision.empty[cell] = 0; });
    }
    FinishCellGrid(&collision, false);
    for (int hull = 0; hull < 2; hull++) {
        CellGrid shrunk;
        char what[32];
        snprintf(what, sizeof what, "clip hull %d", hull + 1);
        if (!ErodeCellGrid(collision, hullBodyMins[hull], hullBodyMaxs[hull], what, &shrunk,
                           error)) {
            return false;
        }
        KdTree hullTree;
        if (!BuildKdTree(shrunk, limits.boundNodes, &hullTree)) {
            return Fail(error,
                        "plan needs more than the %" PRId64 " boundnodes a level can hold (%s)",
                        limits.boundNodes, limits.boundNodeWhy);
        }
        roots[hull] = AddBoundNodes(lumps, shrunk, hullTree);
    }
    return true;
}

// Hull 0, the world: drawing root 0, the clip hull roots (hull 3 repeats hull
// 2) and the world's surfaces, which come first.
static void AddWorldHull(const double rootLo[3], const double rootHi[3], const int32_t clipRoots[2],
                         int32_t visLeafs, int32_t numSurfaces, LevelLumps* lumps) {
    Hull world;
    memset(&world, 0, sizeof world);
    world.mins = {static_cast<float>(rootLo[0]), static_cast<float>(rootLo[1]),
                  static_cast<float>(rootLo[2])};
    world.maxs = {static_cast<float>(rootHi[0]), static_cast<float>(rootHi[1]),
                  static_cast<float>(rootHi[2])};
    world.headNode[0] = 0;
    world.headNode[1] = clipRoots[0];
    world.headNode[2] = clipRoots[1];
    world.headNode[3] = clipRoots[1];
    world.visLeafs = visLeafs;
    world.firstSurface = 0;
    world.numSurfaces = numSurfaces;
    lumps->hulls.push_back(world);
}

// Sub-models: six surfaces each (after the world's), a one-node drawing tree
// that owns them, and clip hulls of the block grown by the bodies.
static bool AddSubModels(const LevelPlan& plan, const CellGrid& drawing, int32_t worldSurfaces,
                         LevelLumps* lumps, std::string* error) {
    for (size_t b = 0; b < plan.blocks.size(); b++) {
        const PlanBlock& block = plan.blocks[b];
        int32_t first = static_cast<int32_t>(worldSurfaces + 6 * b);
        Node node;
        node.plane = PlaneIndex(lumps, 2, block.maxs[2]);
        node.children[0] = node.children[1] = -1;  // leaf 0: a sub-model has no leaves of its own
        for (int a = 0; a < 3; a++) {
            node.mins[a] = FloorBound(block.mins[a]);
            node.maxs[a] = CeilBound(block.maxs[a]);
        }
        node.firstSurface = static_cast<uint32_t>(first);
        node.numSurfaces = 6;
        Hull model;
        memset(&model, 0, sizeof model);
        model.mins = {block.mins[0], block.mins[1], block.mins[2]};
        model.maxs = {block.maxs[0], block.maxs[1], block.maxs[2]};
        model.headNode[0] = static_cast<int32_t>(lumps->nodes.size());
        lumps->nodes.push_back(node);
        for (int hull = 0; hull < 2; hull++) {
            model.headNode[1 + hull] = AddBlockHull(lumps, drawing, block, hull, error);
            if (model.headNode[1 + hull] < 0)
                return false;
        }
        model.headNode[3] = model.headNode[2];
        model.visLeafs = 0;
        model.firstSurface = first;
        model.numSurfaces = 6;
        lumps->hulls.push_back(model);
    }
    return true;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool BuildLevelFile(const LevelPlan& plan, std::vector<uint8_t>* image, std::string* error) {
    return BuildLevelFile(plan, FORMAT_29, image, error);
}

bool BuildLevelFile(const LevelPlan& plan, LevelFormat format, std::vector<uint8_t>* image,
                    std::string* error) {
    const FormatLimits limits = LimitsOf(format);
    if (!CheckPlan(plan, limits, error))
        return false;
    CellGrid drawing;
    std::vector<int32_t> cellBox;
    double rootLo[3], rootHi[3];
    if (!BuildDrawingGrid(plan, &drawing, &cellBox, rootLo, rootHi, error))
        return false;
    KdTree tree;
    if (!BuildKdTree(drawing, limits.nodes, &tree)) {
        return Fail(error, "plan needs more than the %" PRId64 " nodes a level can hold (%s)",
                    limits.nodes, limits.nodeWhy);
    }

    LevelLumps lumps;
    std::vector<FaceRect> worldRects = AddSurfaces(plan, drawing, tree, cellBox, &lumps);
    std::vector<int32_t> leafOfRegion = AddLeaves(drawing, tree, worldRects, &lumps);
    const int32_t visLeafs = static_cast<int32_t>(lumps.leaves.size()) - 1;
    AddVisibilityRow(visLeafs, &lumps);
    AddDrawingNodes(drawing, tree, leafOfRegion, &lumps);
    int32_t clipRoots[2];
    if (!AddWorldClipHulls(plan, drawing, limits, &lumps, clipRoots, error))
        return false;
    const int32_t worldSurfaces = static_cast<int32_t>(worldRects.size());
    AddWorldHull(rootLo, rootHi, clipRoots, visLeafs, worldSurfaces, &lumps);
    if (!AddSubModels(plan, drawing, worldSurfaces, &lumps, error))
        return false;

    if (!CheckLimits(lumps, limits, error))
        return false;
    lumps.entities = BuildEntities(plan);
    lumps.miptex = BuildMiptexLump(BuildMiptexImages());
    LightSurfaces(lumps.vertices, lumps.edges, lumps.lstEdges, lumps.texgens, &lumps.surfaces,
                  &lumps.lighting);
    WriteImage(lumps, format, image);
    return true;
}

bool WriteLevelFile(const std::string& path, const LevelPlan& plan, std::string* error) {
    return WriteLevelFile(path, plan, FORMAT_29, error);
}

bool WriteLevelFile(const std::string& path, const LevelPlan& plan, LevelFormat format,
                    std::string* error) {
    std::vector<uint8_t> image;
    if (!BuildLevelFile(plan, format, &image, error))
        return false;
    return WriteBytesFile(path, image, error);
}
