// The level builder: built levels pass the loader's checks, their drawing
// tree, clip hulls, visibility rows and surfaces match the plan they came from,
// plans past the format's limits are refused, and the demo level holds what
// the viewer's start looks at.
#include "tools/mklevel/mklevel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"

namespace {

//------------------------------------------------------------------------------
// Plans
//------------------------------------------------------------------------------

// Room A (water floor, sky ceiling, truecolour walls) opens through a doorway
// 128 wide and 160 high to room B, which holds a block, and through a slot
// 48 wide to room D: wide enough for the small body (32) only.
LevelPlan RoomsAndDoorsPlan() {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 512, 512, 256, TEX_WATER, TEX_SKY, TEX_TRUECOLOUR),
                  MakePlanBox(512, 192, 0, 640, 320, 160), MakePlanBox(640, 0, 0, 1152, 512, 256),
                  MakePlanBox(232, 512, 0, 280, 576, 128), MakePlanBox(0, 576, 0, 512, 1024, 256)};
    plan.blocks = {MakePlanBlock(800, 200, 0, 864, 264, 64)};
    plan.start[0] = 256, plan.start[1] = 256, plan.start[2] = 24;
    return plan;
}

// Boxes that overlap (a cross of two heights), and boxes that touch the cross
// only along an edge or at a corner.
LevelPlan OverlapsPlan() {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 200, 0, 600, 400, 200), MakePlanBox(200, 0, 0, 400, 600, 300),
                  MakePlanBox(600, 400, 0, 700, 500, 200),
                  MakePlanBox(700, 500, 200, 760, 560, 260)};
    return plan;
}

struct NamedPlan {
    const char* name;
    LevelPlan plan;
};

const std::vector<NamedPlan>& FixturePlans() {
    static const std::vector<NamedPlan> plans = {
        {"rooms and doors", RoomsAndDoorsPlan()},
        {"overlaps", OverlapsPlan()},
        {"demo", DemoLevelPlan()},
        {"12 rooms", RoomsLevelPlan(12, 3)},
    };
    return plans;
}

//------------------------------------------------------------------------------
// Building and loading
//------------------------------------------------------------------------------

std::vector<uint8_t> BuildOrFail(const LevelPlan& plan) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildLevelFile(plan, &image, &error)) << error;
    return image;
}

// Loads a built image into currentEpisode; *printed gets the loader's output.
bool LoadImage(const std::vector<uint8_t>& image, std::string* printed = nullptr) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(image.size()));
    memcpy(copy, image.data(), image.size());
    int loaded = 0;
    std::string output = CaptureOutput(
        [&] { loaded = LoadEpisodeImage("built.bsp", copy, static_cast<int32_t>(image.size())); });
    if (printed != nullptr)
        *printed = output;
    ResetRenderState();
    return loaded == 1;
}

bool LoadPlan(const LevelPlan& plan) {
    std::vector<uint8_t> image = BuildOrFail(plan);
    return !image.empty() && LoadImage(image);
}

//------------------------------------------------------------------------------
// Oracles: answers computed from the plan alone, by brute force
//------------------------------------------------------------------------------

bool Inside(const float mins[3], const float maxs[3], const double p[3]) {
    for (int a = 0; a < 3; a++) {
        if (!(p[a] > mins[a] && p[a] < maxs[a]))
            return false;
    }
    return true;
}

bool InAnyBox(const LevelPlan& plan, const double p[3]) {
    for (const PlanBox& box : plan.boxes) {
        if (Inside(box.mins, box.maxs, p))
            return true;
    }
    return false;
}

bool InAnyBlock(const LevelPlan& plan, const double p[3]) {
    for (const PlanBlock& block : plan.blocks) {
        if (Inside(block.mins, block.maxs, p))
            return true;
    }
    return false;
}

// Calls visit(centre, volume) for each cell of the region lo..hi cut by every
// box and block face that crosses it.
template <typename Visit>
void ForEachCell(const LevelPlan& plan, const double lo[3], const double hi[3], Visit visit) {
    std::vector<double> cuts[3];
    for (int a = 0; a < 3; a++) {
        cuts[a] = {lo[a], hi[a]};
        auto add = [&](double value) {
            if (value > lo[a] && value < hi[a])
                cuts[a].push_back(value);
        };
        for (const PlanBox& box : plan.boxes)
            add(box.mins[a]), add(box.maxs[a]);
        for (const PlanBlock& block : plan.blocks)
            add(block.mins[a]), add(block.maxs[a]);
        std::sort(cuts[a].begin(), cuts[a].end());
        cuts[a].erase(std::unique(cuts[a].begin(), cuts[a].end()), cuts[a].end());
    }
    for (size_t i = 0; i + 1 < cuts[0].size(); i++) {
        for (size_t j = 0; j + 1 < cuts[1].size(); j++) {
            for (size_t k = 0; k + 1 < cuts[2].size(); k++) {
                double centre[3] = {(cuts[0][i] + cuts[0][i + 1]) / 2,
                                    (cuts[1][j] + cuts[1][j + 1]) / 2,
                                    (cuts[2][k] + cuts[2][k + 1]) / 2};
                visit(centre, (cuts[0][i + 1] - cuts[0][i]) * (cuts[1][j + 1] - cuts[1][j]) *
                                  (cuts[2][k + 1] - cuts[2][k]));
            }
        }
    }
}

// Whether a body box around p lies wholly in the boxes and clear of the blocks.
bool BodyFits(const LevelPlan& plan, const double p[3], const double bodyMins[3],
              const double bodyMaxs[3]) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; a++)
        lo[a] = p[a] + bodyMins[a], hi[a] = p[a] + bodyMaxs[a];
    bool fits = true;
    ForEachCell(plan, lo, hi, [&](const double* centre, double) {
        if (!InAnyBox(plan, centre) || InAnyBlock(plan, centre))
            fits = false;
    });
    return fits;
}

void PlanBounds(const LevelPlan& plan, double lo[3], double hi[3]) {
    for (int a = 0; a < 3; a++) {
        lo[a] = plan.boxes[0].mins[a], hi[a] = plan.boxes[0].maxs[a];
        for (const PlanBox& box : plan.boxes) {
            lo[a] = std::min(lo[a], double{box.mins[a]});
            hi[a] = std::max(hi[a], double{box.maxs[a]});
        }
    }
}

double UnionVolume(const LevelPlan& plan) {
    double lo[3], hi[3], volume = 0;
    PlanBounds(plan, lo, hi);
    ForEachCell(plan, lo, hi, [&](const double* centre, double cell) {
        if (InAnyBox(plan, centre))
            volume += cell;
    });
    return volume;
}

// Random points off every plane of the fixtures (all planes lie on whole
// units), within the plan's bounds grown by `margin`.
std::vector<Vec3> RandomPoints(const LevelPlan& plan, double margin, int count, uint32_t seed) {
    double lo[3], hi[3];
    PlanBounds(plan, lo, hi);
    std::mt19937 random(seed);
    std::vector<Vec3> points;
    for (int n = 0; n < count; n++) {
        float p[3];
        for (int a = 0; a < 3; a++) {
            std::uniform_int_distribution<int> pick(static_cast<int>(lo[a] - margin),
                                                    static_cast<int>(hi[a] + margin));
            p[a] = static_cast<float>(pick(random)) + 0.5f;
        }
        points.push_back({p[0], p[1], p[2]});
    }
    return points;
}

//------------------------------------------------------------------------------
// Reading surfaces back
//------------------------------------------------------------------------------

int32_t StartOf(const Episode* e, int32_t ref) {
    return ref >= 0 ? e->edges[ref].v[0] : e->edges[-ref].v[1];
}

int32_t EndOf(const Episode* e, int32_t ref) {
    return ref >= 0 ? e->edges[ref].v[1] : e->edges[-ref].v[0];
}

// The surface's vertex positions in chain order.
std::vector<Vec3> ChainPositions(const Episode* e, int32_t surface) {
    const Surface& s = e->surfaces[surface];
    std::vector<Vec3> positions;
    for (int32_t k = 0; k < s.numEdges; k++) {
        positions.push_back(e->vertices[StartOf(e, e->lstEdges[s.firstEdge + k])]);
    }
    return positions;
}

// Corners left after dropping vertices on a straight line through their
// neighbours, as the tessellation does.
std::vector<Vec3> Corners(const std::vector<Vec3>& chain) {
    std::vector<Vec3> corners;
    const size_t n = chain.size();
    for (size_t k = 0; k < n; k++) {
        const Vec3& prev = chain[(k + n - 1) % n];
        const Vec3& cur = chain[k];
        const Vec3& next = chain[(k + 1) % n];
        double ux = cur.x - prev.x, uy = cur.y - prev.y, uz = cur.z - prev.z;
        double wx = next.x - cur.x, wy = next.y - cur.y, wz = next.z - cur.z;
        double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
        if (cx != 0 || cy != 0 || cz != 0)
            corners.push_back(cur);
    }
    return corners;
}

// The polygon's vector area from its chain order: its length is the area, its
// direction the normal by the right-hand rule.
std::array<double, 3> VectorArea(const std::vector<Vec3>& chain) {
    std::array<double, 3> a = {0, 0, 0};
    for (size_t k = 0; k < chain.size(); k++) {
        const Vec3& p = chain[k];
        const Vec3& q = chain[(k + 1) % chain.size()];
        a[0] += 0.5 * (double{p.y} * q.z - double{p.z} * q.y);
        a[1] += 0.5 * (double{p.z} * q.x - double{p.x} * q.z);
        a[2] += 0.5 * (double{p.x} * q.y - double{p.y} * q.x);
    }
    return a;
}

const char* SurfaceTexture(const Episode* e, int32_t surface) {
    static char name[17];
    MiptexName(e->miptexInfo[e->texgens[e->surfaces[surface].texgen].miptex], name);
    return name;
}

const double smallBody[2][3] = {{-16, -16, -24}, {16, 16, 32}};
const double largeBody[2][3] = {{-32, -32, -24}, {32, 32, 64}};

//------------------------------------------------------------------------------
// Every built level
//------------------------------------------------------------------------------

TEST(MklevelBuild, EveryFixtureLoadsSilentlyWithTheRecordsOfALevel) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        std::vector<uint8_t> image = BuildOrFail(fixture.plan);
        std::string printed;
        ASSERT_TRUE(LoadImage(image, &printed)) << printed;
        // Only the progress dots: no mismatch, no bad-level line.
        EXPECT_EQ(printed.find_first_not_of('.'), std::string::npos) << printed;
        const Episode* e = currentEpisode;
        EXPECT_EQ(e->version, 29);
        ASSERT_EQ(e->numHulls, 1 + static_cast<int32_t>(fixture.plan.blocks.size()));
        const Hull& world = e->hulls[0];
        EXPECT_EQ(world.visLeafs, e->numLeaves - 1);
        EXPECT_EQ(world.headNode[3], world.headNode[2]);
        for (int h = 1; h <= 3; h++) {
            EXPECT_GE(world.headNode[h], 0);
            EXPECT_LT(world.headNode[h], e->numBoundNodes);
        }
        EXPECT_EQ(world.firstSurface, 0);
        int32_t covered = world.numSurfaces;
        for (int32_t h = 1; h < e->numHulls; h++) {
            EXPECT_EQ(e->hulls[h].firstSurface, covered);
            EXPECT_EQ(e->hulls[h].numSurfaces, 6);
            covered += e->hulls[h].numSurfaces;
        }
        EXPECT_EQ(covered, e->numSurfaces);
        EXPECT_EQ(e->leaves[0].contents, -2);
        for (int32_t i = 1; i < e->numLeaves; i++)
            EXPECT_EQ(e->leaves[i].contents, -1);
        // The seven textures, each with its kind's size and four levels.
        ASSERT_EQ(MiptexCount(e), 7);
        std::map<std::string, std::pair<uint32_t, uint32_t>> sizes;
        for (int32_t m = 0; m < 7; m++) {
            char name[17];
            MiptexName(e->miptexInfo[m], name);
            sizes[name] = {e->miptexInfo[m].width, e->miptexInfo[m].height};
            const uint32_t* offsets = e->miptexInfo[m].offsets;
            uint32_t texel = name[0] == '#' ? 3 : 1;
            for (int level = 1; level < 4; level++) {
                EXPECT_EQ(offsets[level] - offsets[level - 1],
                          texel * (e->miptexInfo[m].width >> (level - 1)) *
                              (e->miptexInfo[m].height >> (level - 1)));
            }
        }
        EXPECT_EQ(sizes["sky1"], std::make_pair(256u, 128u));
        EXPECT_EQ(sizes["*water1"], std::make_pair(64u, 64u));
        int truecolour = 0;
        for (const auto& entry : sizes)
            truecolour += entry.first[0] == '#';
        EXPECT_EQ(truecolour, 1);
        // Flags are set exactly on the sky's and the liquid's projections.
        for (int32_t t = 0; t < e->numTexgens; t++) {
            char name[17];
            MiptexName(e->miptexInfo[e->texgens[t].miptex], name);
            bool special = name[0] == '*' || strncmp(name, "sky", 3) == 0;
            EXPECT_EQ(e->texgens[t].flags, special ? 1 : 0) << name;
        }
        Vec3 origin;
        float angle;
        ASSERT_EQ(FindPlayerStart(e, &origin, &angle), 1);
        EXPECT_EQ(origin.x, fixture.plan.start[0]);
        EXPECT_EQ(origin.y, fixture.plan.start[1]);
        EXPECT_EQ(origin.z, fixture.plan.start[2]);
        EXPECT_EQ(angle, fixture.plan.startAngle);
    }
}

TEST(MklevelBuild, PointInLeafFindsEmptyLeavesExactlyInsideTheBoxes) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        std::vector<Vec3> points = RandomPoints(fixture.plan, 200, 4000, 7);
        // Every box's centre is among the points too.
        for (const PlanBox& box : fixture.plan.boxes) {
            points.push_back({std::floor((box.mins[0] + box.maxs[0]) / 2) + 0.5f,
                              std::floor((box.mins[1] + box.maxs[1]) / 2) + 0.5f,
                              std::floor((box.mins[2] + box.maxs[2]) / 2) + 0.5f});
        }
        int empty = 0;
        for (const Vec3& p : points) {
            const double at[3] = {p.x, p.y, p.z};
            Leaf* leaf = PointInLeaf(p.x, p.y, p.z);
            ASSERT_NE(leaf, nullptr);
            int32_t index = static_cast<int32_t>(leaf - currentEpisode->leaves);
            bool inside = InAnyBox(fixture.plan, at);
            EXPECT_EQ(index != 0, inside) << p.x << " " << p.y << " " << p.z;
            if (inside) {
                // The leaf's own box holds the point, so culling by box is safe.
                EXPECT_TRUE(leaf->mins[0] <= p.x && p.x <= leaf->maxs[0] && leaf->mins[1] <= p.y &&
                            p.y <= leaf->maxs[1] && leaf->mins[2] <= p.z && p.z <= leaf->maxs[2]);
                empty++;
            }
        }
        EXPECT_GT(empty, 0);
    }
}

TEST(MklevelBuild, ClipHullsHoldExactlyThePointsWhereTheBodyFits) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        const Hull& world = currentEpisode->hulls[0];
        const double(*bodies[2])[3] = {smallBody, largeBody};
        for (int hull = 1; hull <= 2; hull++) {
            std::vector<Vec3> points = RandomPoints(fixture.plan, 100, 3000, 11 + hull);
            int fitting = 0;
            for (const Vec3& p : points) {
                const double at[3] = {p.x, p.y, p.z};
                bool fits = BodyFits(fixture.plan, at, bodies[hull - 1][0], bodies[hull - 1][1]);
                EXPECT_EQ(HullPointEmpty(world.headNode[hull], p), fits ? 1 : 0)
                    << "hull " << hull << " at " << p.x << " " << p.y << " " << p.z;
                fitting += fits;
            }
            EXPECT_GT(fitting, 0) << "hull " << hull;
        }
    }
}

TEST(MklevelBuild, EveryEmptyLeafSeesEveryEmptyLeaf) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        const Episode* e = currentEpisode;
        EXPECT_EQ(e->leaves[0].visOffset, -1);
        std::set<int32_t> all;
        for (int32_t i = 1; i < e->numLeaves; i++)
            all.insert(i);
        for (int32_t i = 1; i < e->numLeaves; i++) {
            int32_t offset = e->leaves[i].visOffset;
            ASSERT_GE(offset, 0);
            ASSERT_LT(offset, e->visSize);
            std::set<int32_t> seen;
            DecodeVisRow(
                e->visData + offset, e->visSize - offset, e->hulls[0].visLeafs, e->numLeaves,
                [](int32_t leaf, void* context) {
                    static_cast<std::set<int32_t>*>(context)->insert(leaf);
                },
                &seen);
            EXPECT_EQ(seen, all) << "leaf " << i;
        }
    }
}

// The surfaces are the plan's boundary: every chain closes, every edge is
// walked as often forwards as backwards (a closed surface with no gaps and no
// T-junctions), each polygon is a rectangle after the straight-line filter,
// and the volume they enclose, wound as stored, is the union of the boxes for
// the world and minus each block for the sub-models.
TEST(MklevelBuild, SurfacesCloseAroundThePlanWithTheViewerOnTheirFront) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        const Episode* e = currentEpisode;
        int64_t slots = 0, references = 0;
        for (int32_t h = 0; h < e->numHulls; h++) {
            const Hull& hull = e->hulls[h];
            std::map<int32_t, int> balance;
            double volume = 0;
            for (int32_t s = hull.firstSurface; s < hull.firstSurface + hull.numSurfaces; s++) {
                const Surface& surface = e->surfaces[s];
                for (int32_t k = 0; k < surface.numEdges; k++) {
                    int32_t ref = e->lstEdges[surface.firstEdge + k];
                    int32_t next = e->lstEdges[surface.firstEdge + (k + 1) % surface.numEdges];
                    ASSERT_NE(ref, 0) << "edge 0 is unused";
                    ASSERT_EQ(EndOf(e, ref), StartOf(e, next)) << "surface " << s;
                    balance[std::abs(ref)] += ref > 0 ? 1 : -1;
                }
                std::vector<Vec3> chain = ChainPositions(e, s);
                std::vector<Vec3> corners = Corners(chain);
                ASSERT_EQ(corners.size(), 4u) << "surface " << s;
                slots += 5;  // one fan: a header and four vertices
                references += surface.numEdges;
                std::array<double, 3> area = VectorArea(chain);
                volume += chain[0].x * area[0] + chain[0].y * area[1] + chain[0].z * area[2];
                // The normal agrees with the stored plane and side.
                const Plane& plane = e->planes[surface.plane];
                double along =
                    plane.normal.x * area[0] + plane.normal.y * area[1] + plane.normal.z * area[2];
                EXPECT_EQ(along < 0, surface.side == 0) << "surface " << s;
            }
            for (const auto& edge : balance)
                EXPECT_EQ(edge.second, 0) << "edge " << edge.first;
            volume /= 3;  // the divergence theorem over the polygons
            if (h == 0) {
                EXPECT_DOUBLE_EQ(volume, UnionVolume(fixture.plan));
            } else {
                const PlanBlock& block = fixture.plan.blocks[h - 1];
                EXPECT_DOUBLE_EQ(volume, -double{block.maxs[0] - block.mins[0]} *
                                             (block.maxs[1] - block.mins[1]) *
                                             (block.maxs[2] - block.mins[2]));
                EXPECT_EQ(hull.mins.x, block.mins[0]);
                EXPECT_EQ(hull.maxs.z, block.maxs[2]);
            }
        }
        // The viewer's primitive array holds every fan without overflowing.
        EXPECT_LE(slots, references + references / 8);
    }
}

// Each world surface is listed by exactly one leaf, which it bounds.
TEST(MklevelBuild, LeavesListTheSurfacesOnTheirBoundary) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        const Episode* e = currentEpisode;
        std::vector<int> listed(e->numSurfaces, 0);
        for (int32_t i = 1; i < e->numLeaves; i++) {
            const Leaf& leaf = e->leaves[i];
            for (uint32_t k = 0; k < leaf.numLstSurf; k++) {
                uint32_t s = e->lstSurf[leaf.firstLstSurf + k];
                listed[s]++;
                for (const Vec3& p : ChainPositions(e, s)) {
                    EXPECT_TRUE(leaf.mins[0] <= p.x && p.x <= leaf.maxs[0] && leaf.mins[1] <= p.y &&
                                p.y <= leaf.maxs[1] && leaf.mins[2] <= p.z && p.z <= leaf.maxs[2]);
                }
            }
        }
        for (int32_t s = 0; s < e->numSurfaces; s++) {
            EXPECT_EQ(listed[s], s < e->hulls[0].numSurfaces ? 1 : 0) << "surface " << s;
        }
    }
}

// Faces take the texture of the box they lie on: room A's floor is water, its
// ceiling sky and its walls truecolour, less the two doorways in them.
TEST(MklevelBuild, FacesTakeTheirBoxsTextures) {
    ASSERT_TRUE(LoadPlan(RoomsAndDoorsPlan()));
    const Episode* e = currentEpisode;
    std::map<std::string, double> area;
    for (int32_t s = 0; s < e->numSurfaces; s++) {
        std::array<double, 3> a = VectorArea(ChainPositions(e, s));
        area[SurfaceTexture(e, s)] += std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    }
    EXPECT_DOUBLE_EQ(area["*water1"], 512.0 * 512);
    EXPECT_DOUBLE_EQ(area["sky1"], 512.0 * 512);
    EXPECT_DOUBLE_EQ(area["#vell_mosaic"], 4 * 512.0 * 256 - 128 * 160 - 48 * 128);
    EXPECT_DOUBLE_EQ(area["vell_crate"], 2 * (64.0 * 64 + 64 * 64 + 64 * 64));
}

// The builder's light, sample by sample: a surface's grid is the viewer's
// own, its samples stored row by row (t) of columns (s), each at texture
// position 16 (sMin + column, tMin + row) on the surface's plane, and the
// value goes linearly from 72 at the level's lowest vertex to 208 at its
// highest with the sample's height, clamped to that span.
TEST(MklevelBuild, LightSamplesFollowTheirHeightRowByRow) {
    for (const NamedPlan& fixture : FixturePlans()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(LoadPlan(fixture.plan));
        const Episode* e = currentEpisode;
        const uint8_t* lump = e->fileImage + e->lumps[LUMP_LIGHTING][0];
        const int64_t lumpLength = e->lumps[LUMP_LIGHTING][1];
        double low = e->vertices[0].z, high = e->vertices[0].z;
        for (int32_t v = 0; v < e->numVertices; v++) {
            low = std::min<double>(low, e->vertices[v].z);
            high = std::max<double>(high, e->vertices[v].z);
        }
        int32_t wrong = 0, checked = 0, lit = 0;
        std::set<int> wallValues;
        for (int32_t i = 0; i < e->numSurfaces; i++) {
            const Surface& surface = e->surfaces[i];
            LightGrid grid;
            ASSERT_EQ(ComputeLightGrid(e, i, &grid), LIGHT_SAMPLED) << "surface " << i;
            ASSERT_EQ(surface.styles[0], 0);
            ASSERT_LE(surface.lightOffset + int64_t{grid.width} * grid.height, lumpLength);
            lit++;
            // The point P of the plane with S.P = s - sOffset, T.P = t - tOffset,
            // by Cramer's rule.
            const float* S = e->texgens[surface.texgen].vecs[0];
            const float* T = e->texgens[surface.texgen].vecs[1];
            const Plane& plane = e->planes[surface.plane];
            const double m[3][3] = {{S[0], S[1], S[2]},
                                    {T[0], T[1], T[2]},
                                    {plane.normal.x, plane.normal.y, plane.normal.z}};
            auto det = [](const double a[3][3]) {
                return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
            };
            const double d = det(m);
            ASSERT_GT(std::fabs(d), 1e-6);
            const bool wall = std::fabs(plane.normal.z) < 0.5f;
            for (int32_t row = 0; row < grid.height; row++) {
                for (int32_t column = 0; column < grid.width; column++) {
                    const double rhs[3] = {(grid.sMin + column) * 16.0 - S[3],
                                           (grid.tMin + row) * 16.0 - T[3], plane.dist};
                    double mz[3][3];
                    memcpy(mz, m, sizeof mz);
                    for (int k = 0; k < 3; k++)
                        mz[k][2] = rhs[k];
                    const double z = std::clamp(det(mz) / d, low, high);
                    const double expected = 72 + (208 - 72) * (z - low) / (high - low);
                    const int written = lump[surface.lightOffset + row * grid.width + column];
                    checked++;
                    if (std::fabs(written - expected) > 0.51) {
                        if (wrong++ < 5) {
                            ADD_FAILURE() << "surface " << i << " row " << row << " column "
                                          << column << ": " << written << ", not " << expected;
                        }
                    }
                    if (wall)
                        wallValues.insert(written);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << checked << " samples";
        EXPECT_EQ(lit, e->numSurfaces);
        // The walls run from dark to bright, so the rule was tried on heights.
        EXPECT_GT(wallValues.size(), 8u);
    }
}

TEST(MklevelBuild, SameArgumentsGiveTheSameBytes) {
    EXPECT_EQ(BuildOrFail(DemoLevelPlan()), BuildOrFail(DemoLevelPlan()));
    std::vector<uint8_t> rooms = BuildOrFail(RoomsLevelPlan(30, 5));
    EXPECT_EQ(BuildOrFail(RoomsLevelPlan(30, 5)), rooms);
    EXPECT_NE(BuildOrFail(RoomsLevelPlan(30, 6)), rooms);
    EXPECT_EQ(BuildPaletteFile().size(), 768u);
}

// A thousand rooms build and load; the viewer's start stands in the first.
TEST(MklevelBuild, AThousandRoomsLoad) {
    LevelPlan plan = RoomsLevelPlan(1000, 1);
    ASSERT_TRUE(LoadPlan(plan));
    EXPECT_GE(currentEpisode->numLeaves, 1001);
    Leaf* leaf = PointInLeaf(540, 260, 144);
    ASSERT_NE(leaf, nullptr);
    EXPECT_NE(leaf, currentEpisode->leaves);
    EXPECT_EQ(HullPointEmpty(currentEpisode->hulls[0].headNode[2], {540, 260, 121}), 1);
}

//------------------------------------------------------------------------------
// Refused plans
//------------------------------------------------------------------------------

// Tiny boxes in a row, each one separate: they need a node apiece and more.
LevelPlan SeparateBoxesPlan(int count) {
    LevelPlan plan;
    for (int i = 0; i < count; i++)
        plan.boxes.push_back(MakePlanBox(4.0f * i, 0, 0, 4.0f * i + 2, 2, 2));
    return plan;
}

// One hall with `count` blocks on its floor: six surfaces and eight vertices
// each.
LevelPlan ManyBlocksPlan(int count) {
    int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    LevelPlan plan;
    plan.boxes.push_back(MakePlanBox(0, 0, 0, 32.0f * side + 32, 32.0f * side + 32, 64));
    for (int i = 0; i < count; i++) {
        float x = 32.0f + 32 * (i % side), y = 32.0f + 32 * (i / side);
        plan.blocks.push_back(MakePlanBlock(x, y, 0, x + 16, y + 16, 16));
    }
    return plan;
}

TEST(MklevelBuild, PlansPastAFormatLimitOrMalformedAreRefused) {
    LevelPlan inverted = RoomsAndDoorsPlan();
    std::swap(inverted.boxes[1].mins[2], inverted.boxes[1].maxs[2]);
    LevelPlan notANumber = RoomsAndDoorsPlan();
    notANumber.boxes[0].maxs[1] = NAN;
    LevelPlan far = RoomsAndDoorsPlan();
    far.boxes[2].maxs[0] = 40000;
    LevelPlan floating = RoomsAndDoorsPlan();
    floating.blocks[0].maxs[2] = 300;  // through room B's ceiling
    LevelPlan badTexture = RoomsAndDoorsPlan();
    badTexture.boxes[0].walls = TEX_COUNT;
    const struct {
        const char* name;
        LevelPlan plan;
        const char* reason;
    } cases[] = {
        {"no boxes", LevelPlan(), "plan has no empty boxes"},
        {"inverted", inverted, "box 1 is empty"},
        {"not a number", notANumber, "box 0 has a coordinate that is not a finite number"},
        {"far away", far, "box 2 reaches outside"},
        {"block through a ceiling", floating, "block 0 does not stand wholly inside"},
        {"bad texture", badTexture, "box 0 names texture 7"},
        {"too many nodes", SeparateBoxesPlan(6000), "the 32768 nodes a level can hold"},
        {"too many surfaces", ManyBlocksPlan(11000),
         "more than the 65535 surfaces a level can hold"},
        {"too many vertices", ManyBlocksPlan(8200),
         "more than the 65536 vertices a level can hold"},
        {"too many rooms", RoomsLevelPlan(5000, 1), "reaches outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(BuildLevelFile(c.plan, &image, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The surface limit holds for version 29 only, the coordinate limit for
// version 29 and 2PSB; BSP2 takes both plans, which then load.
TEST(MklevelBuild, LimitsOfEachLayout) {
    LevelPlan far = RoomsAndDoorsPlan();
    far.boxes[2].maxs[0] = 40000;
    const LevelPlan big = RoomsLevelPlan(2000, 1);
    const struct {
        const char* name;
        const LevelPlan& plan;
        LevelFormat format;
        const char* reason;  // null: built and loaded
    } cases[] = {
        {"2000 rooms", big, FORMAT_29, "more than the 65535 surfaces a level can hold"},
        {"2000 rooms", big, FORMAT_2PSB, nullptr},
        {"2000 rooms", big, FORMAT_BSP2, nullptr},
        {"far away", far, FORMAT_29, "box 2 reaches outside"},
        {"far away", far, FORMAT_2PSB, "box 2 reaches outside"},
        {"far away", far, FORMAT_BSP2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + LevelFormatName(c.format));
        std::vector<uint8_t> image;
        std::string error;
        const bool built = BuildLevelFile(c.plan, c.format, &image, &error);
        if (c.reason != nullptr) {
            EXPECT_FALSE(built);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(built) << error;
        std::string printed;
        ASSERT_TRUE(LoadImage(image, &printed)) << printed;
        EXPECT_EQ(currentEpisode->format, c.format);
        if (&c.plan == &big) {
            EXPECT_GT(currentEpisode->numSurfaces, 65535);
            // Surfaces past the 16-bit range are listed by the leaves.
            uint32_t highest = 0;
            for (int32_t k = 0; k < currentEpisode->numLstSurf; k++)
                highest = std::max(highest, currentEpisode->lstSurf[k]);
            EXPECT_GT(highest, 65535u);
        }
        Leaf* leaf = PointInLeaf(540, 260, 144);
        ASSERT_NE(leaf, nullptr);
        EXPECT_NE(leaf, currentEpisode->leaves);
    }
}

//------------------------------------------------------------------------------
// The demo level
//------------------------------------------------------------------------------

// Highest floor under (x, y): the lowest z above `from` where hull 2 turns
// empty, scanning up in half units.
float LargeHullFloor(float x, float y, float from, float to) {
    int32_t root = currentEpisode->hulls[0].headNode[2];
    for (float z = from; z < to; z += 0.5f) {
        if (HullPointEmpty(root, {x, y, z}) == 1)
            return z;
    }
    return NAN;
}

bool LargeHullClear(Vec3 from, Vec3 to) {
    Vec3 impact;
    const Plane* plane = nullptr;
    return TraceClipHull(currentEpisode->hulls[0].headNode[2], from, to, &impact, &plane) == 0;
}

TEST(MklevelDemo, TheFixedStartRestsOnTheFloorOfTheLargeHull) {
    ASSERT_TRUE(LoadPlan(DemoLevelPlan()));
    int32_t root = currentEpisode->hulls[0].headNode[2];
    EXPECT_EQ(HullPointEmpty(root, {540, 260, 120.5f}), 1);
    EXPECT_EQ(HullPointEmpty(root, {540, 260, 119.5f}), 0);
    Leaf* eye = PointInLeaf(540, 260, 144);
    ASSERT_NE(eye, nullptr);
    EXPECT_NE(eye, currentEpisode->leaves);
}

// The large body walks from the start to the room behind, into the hall, along
// it and through the low passage into room C; the openings are at least 128
// units wide and high.
TEST(MklevelDemo, TheLargeBodyWalksThroughEveryOpening) {
    ASSERT_TRUE(LoadPlan(DemoLevelPlan()));
    const float z = 121;  // just above the large hull's floor
    const Vec3 walk[] = {
        {540, -200, z}, {540, 260, z}, {540, 1000, z}, {500, 1440, z}, {500, 1800, z}};
    for (size_t k = 0; k + 1 < sizeof walk / sizeof walk[0]; k++) {
        EXPECT_TRUE(LargeHullClear(walk[k], walk[k + 1])) << "leg " << k;
    }
    // Through the wall beside a doorway the body is stopped.
    EXPECT_FALSE(LargeHullClear({300, 260, z}, {300, -200, z}));
}

TEST(MklevelDemo, StairsOfSixteenUnitsClimbToALedgeWithADrop) {
    ASSERT_TRUE(LoadPlan(DemoLevelPlan()));
    // The large body stands on the highest step under it: its floor rises 16
    // each time its front edge (32 ahead of the point) passes a riser, 8 past
    // it here; the body point is 24 above the floor.
    const float steps[][2] = {{696, 96},  {712, 112}, {744, 128},
                              {776, 144}, {808, 160}, {840, 176}};
    for (const auto& step : steps) {
        EXPECT_FLOAT_EQ(LargeHullFloor(step[0] - 32, 1056, 100, 300), step[1] + 24.5f) << step[0];
    }
    // Off the ledge's side the floor is 80 lower.
    EXPECT_FLOAT_EQ(LargeHullFloor(928, 880, 100, 300), 120.5f);
}

TEST(MklevelDemo, FeaturesStandWhereTheStartLooks) {
    ASSERT_TRUE(LoadPlan(DemoLevelPlan()));
    const Episode* e = currentEpisode;
    int32_t root = e->hulls[0].headNode[2];
    // The low passage: the large body's head room ends 64 below its ceiling at
    // 224, so a jump from the floor bumps it.
    EXPECT_EQ(HullPointEmpty(root, {512, 1440, 159.5f}), 1);
    EXPECT_EQ(HullPointEmpty(root, {512, 1440, 160.5f}), 0);
    // The block is solid to the body though drawn only as a sub-model.
    EXPECT_EQ(HullPointEmpty(root, {672, 480, 121}), 0);
    ASSERT_EQ(e->numHulls, 2);
    // Where each special texture lies: sky over the hall, the liquid in the
    // pool ahead, the truecolour niche in the far wall.
    std::map<std::string, std::set<float>> heights;
    for (int32_t s = 0; s < e->hulls[0].numSurfaces; s++) {
        std::vector<Vec3> chain = ChainPositions(e, s);
        heights[SurfaceTexture(e, s)].insert(chain[0].z);
        if (SurfaceTexture(e, s)[0] == '#') {
            for (const Vec3& p : chain)
                EXPECT_TRUE(p.x >= 720 && p.x <= 816 && p.y >= 768 && p.y <= 784);
        }
    }
    EXPECT_EQ(heights["sky1"], std::set<float>{480});
    EXPECT_EQ(heights["*water1"], std::set<float>{80});
    EXPECT_FALSE(heights["#vell_mosaic"].empty());
    // The mirror looks back through the doorway into room B.
    for (float y = 260; y > -380; y -= 8) {
        Leaf* leaf = PointInLeaf(540, y, 144);
        ASSERT_NE(leaf, nullptr);
        EXPECT_NE(leaf, e->leaves) << y;
    }
}

//------------------------------------------------------------------------------
// vell-mklevel
//------------------------------------------------------------------------------

int RunMklevel(const std::vector<std::string>& arguments, std::string* printed) {
    std::vector<std::string> args = {VELL_MKLEVEL_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ProgramRun run = RunProgram(args, "", "", 60);
    *printed = run.output;
    return run.exitCode;
}

TEST(MklevelCommand, BadArgumentsExitTwoWithUsage) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--rooms", "4"},
                                                         {"DIR", "--rooms"},
                                                         {"DIR", "--rooms", "0"},
                                                         {"DIR", "--rooms", "70000"},
                                                         {"DIR", "--rooms", "3x"},
                                                         {"DIR", "--seed", "-1"},
                                                         {"DIR", "--seed", "4294967296"},
                                                         {"DIR", "--size", "3"},
                                                         {"DIR", "--format"},
                                                         {"DIR", "--format", "30"},
                                                         {"DIR", "OTHER"}};
    for (const std::vector<std::string>& arguments : cases) {
        std::string printed;
        std::string joined;
        for (const std::string& argument : arguments)
            joined += " " + argument;
        EXPECT_EQ(RunMklevel(arguments, &printed), 2) << joined;
        EXPECT_NE(printed.find("usage: vell-mklevel DIR"), std::string::npos) << printed;
    }
}

TEST(MklevelCommand, WritesTheDemoLevelAndPaletteIntoTheFolder) {
    std::string dir = TempPath("demo-out");
    std::string printed;
    ASSERT_EQ(RunMklevel({dir}, &printed), 0) << printed;
    EXPECT_EQ(ReadFileBytes(dir + "/start.bsp"), BuildOrFail(DemoLevelPlan()));
    EXPECT_EQ(ReadFileBytes(dir + "/palette.lmp"), BuildPaletteFile());
    ASSERT_EQ(RunMklevel({dir, "--rooms", "20", "--seed", "9"}, &printed), 0) << printed;
    EXPECT_EQ(ReadFileBytes(dir + "/start.bsp"), BuildOrFail(RoomsLevelPlan(20, 9)));
    for (LevelFormat format : {FORMAT_29, FORMAT_BSP2, FORMAT_2PSB}) {
        SCOPED_TRACE(LevelFormatName(format));
        ASSERT_EQ(RunMklevel({dir, "--format", LevelFormatName(format)}, &printed), 0) << printed;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(BuildLevelFile(DemoLevelPlan(), format, &image, &error)) << error;
        EXPECT_EQ(ReadFileBytes(dir + "/start.bsp"), image);
        EXPECT_NE(printed.find(", 782 surfaces, "), std::string::npos) << printed;
    }
}

TEST(MklevelCommand, RefusedPlansAndUnwritableFilesExitOne) {
    std::string printed;
    EXPECT_EQ(RunMklevel({TempPath("refused"), "--rooms", "5000"}, &printed), 1);
    EXPECT_NE(printed.find("plan refused"), std::string::npos) << printed;
    std::string file = TempPath("not-a-folder");
    WriteFileBytes(file, {1, 2, 3});
    EXPECT_EQ(RunMklevel({file}, &printed), 1);
    EXPECT_NE(printed.find("cannot write"), std::string::npos) << printed;
}

}  // namespace
