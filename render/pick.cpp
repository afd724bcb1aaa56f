// The pick: the first surface a ray from the eye meets, as drawn. The ray is
// traced through the world's drawing tree front to back, each leaf it passes
// testing the surfaces it lists; the shown sub-models, drawn where their
// surfaces lie, are tested surface by surface inside their boxes. A surface
// is met only from its front, since the back of a surface is never drawn.
//
// The leaf order gives the answer early: a hit no farther than where the ray
// leaves the current leaf cannot be beaten by a leaf further on. The walk
// keeps the far sides it still owes on a fixed stack, so it allocates nothing
// and its depth is bounded; the nodes it visits are bounded by the tree's
// size, so a cycle of child links ends it.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lightmaps/lightmaps.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Far sides of the walk not yet visited; real trees are a few dozen deep.
constexpr int pickStackDepth = 256;

// How far past a leaf's exit a hit still counts as inside it: surfaces lie on
// the planes the leaf's boundary is cut by, up to float rounding.
constexpr float leafExitSlack = 0.01f;

// How far beyond the surface the leaf behind it is looked up.
constexpr float behindDistance = 0.5f;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct PendingSide {
    int32_t node;
    float t0, t1;
};

struct PickRay {
    const Episode* episode;
    Vec3 start;
    Vec3 direction;  // unit length
    float bestT;
    int32_t bestSurface;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

Vec3 Along(const PickRay& ray, float t) {
    return {ray.start.x + ray.direction.x * t, ray.start.y + ray.direction.y * t,
            ray.start.z + ray.direction.z * t};
}

const Vec3& SurfaceVertex(const Episode* e, const Surface& surface, int32_t k) {
    int32_t reference = e->lstEdges[surface.firstEdge + k];
    const Edge& edge = e->edges[reference >= 0 ? reference : -reference];
    return e->vertices[reference >= 0 ? edge.v[0] : edge.v[1]];
}

// True when the point, on the surface's plane, lies inside its outline: the
// crossing count in the plane's projection that drops its largest axis.
bool InsideOutline(const Episode* e, const Surface& surface, const Vec3& normal, const Vec3& p) {
    float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    int u = 0, v = 1;  // drop z
    if (ax >= ay && ax >= az)
        u = 1, v = 2;
    else if (ay >= az)
        u = 0, v = 2;
    const float point[3] = {p.x, p.y, p.z};
    bool inside = false;
    for (int32_t k = 0; k < surface.numEdges; k++) {
        const Vec3& a = SurfaceVertex(e, surface, k);
        const Vec3& b = SurfaceVertex(e, surface, (k + 1) % surface.numEdges);
        const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
        if ((pa[v] > point[v]) == (pb[v] > point[v]))
            continue;
        float cross = pa[u] + (point[v] - pa[v]) / (pb[v] - pa[v]) * (pb[u] - pa[u]);
        if (point[u] < cross)
            inside = !inside;
    }
    return inside;
}

// Tests one surface; keeps it when the ray meets its front nearer than the
// best so far.
void TestSurface(PickRay* ray, int32_t index) {
    const Episode* e = ray->episode;
    const Surface& surface = e->surfaces[index];
    if (surface.plane < 0 || surface.plane >= e->numPlanes || surface.numEdges < 3)
        return;
    const Plane& plane = e->planes[surface.plane];
    float flip = surface.side != 0 ? -1.0f : 1.0f;
    Vec3 normal = {plane.normal.x * flip, plane.normal.y * flip, plane.normal.z * flip};
    float facing =
        normal.x * ray->direction.x + normal.y * ray->direction.y + normal.z * ray->direction.z;
    if (!(facing < 0))
        return;  // seen from behind or edge on
    float height = (plane.normal.x * ray->start.x + plane.normal.y * ray->start.y +
                    plane.normal.z * ray->start.z - plane.dist) *
                   flip;
    float t = -height / facing;
    if (!(t >= 0) || !(t < ray->bestT))
        return;
    if (InsideOutline(e, surface, normal, Along(*ray, t))) {
        ray->bestT = t;
        ray->bestSurface = index;
    }
}

void TestLeafSurfaces(PickRay* ray, const Leaf& leaf) {
    const Episode* e = ray->episode;
    for (uint32_t k = 0; k < leaf.numLstSurf; k++)
        TestSurface(ray, static_cast<int32_t>(e->lstSurf[leaf.firstLstSurf + k]));
}

// Front to back through the world's drawing tree from its root.
void TraceWorld(PickRay* ray, float reach) {
    const Episode* e = ray->episode;
    if (e->numHulls < 1 || e->numNodes < 1)
        return;
    int32_t root = e->hulls[0].headNode[0];
    if (root < 0 || root >= e->numNodes)
        return;
    PendingSide stack[pickStackDepth];
    int depth = 0;
    stack[depth++] = {root, 0.0f, reach};
    int64_t budget = static_cast<int64_t>(e->numNodes) + e->numLeaves + 1;
    while (depth > 0) {
        PendingSide side = stack[--depth];
        if (ray->bestT <= side.t0)
            return;  // every side still owed lies farther
        int32_t node = side.node;
        float t0 = side.t0, t1 = side.t1;
        while (budget-- > 0) {
            if (node < 0) {
                int32_t leaf = ~node;
                if (leaf < e->numLeaves)
                    TestLeafSurfaces(ray, e->leaves[leaf]);
                if (ray->bestT <= t1 + leafExitSlack)
                    return;
                break;
            }
            if (node >= e->numNodes)
                break;
            const Node& current = e->nodes[node];
            if (current.plane < 0 || current.plane >= e->numPlanes)
                break;
            const Plane& plane = e->planes[current.plane];
            Vec3 a = Along(*ray, t0), b = Along(*ray, t1);
            float d0 =
                plane.normal.x * a.x + plane.normal.y * a.y + plane.normal.z * a.z - plane.dist;
            float d1 =
                plane.normal.x * b.x + plane.normal.y * b.y + plane.normal.z * b.z - plane.dist;
            // A point on the plane belongs to the back side, as in PointInLeaf.
            int nearSide = d0 > 0 ? 0 : 1;
            int farSide = d1 > 0 ? 0 : 1;
            if (nearSide == farSide) {
                node = current.children[nearSide];
                continue;
            }
            float tm = t0 + (t1 - t0) * (d0 / (d0 - d1));
            if (!(tm >= t0))
                tm = t0;
            if (!(tm <= t1))
                tm = t1;
            if (depth < pickStackDepth)
                stack[depth++] = {current.children[farSide], tm, t1};
            node = current.children[nearSide];
            t1 = tm;
        }
        if (budget <= 0)
            return;
    }
}

// Slab test of the ray against a box grown by a unit.
bool RayMeetsBox(const PickRay& ray, const Vec3& mins, const Vec3& maxs, float reach) {
    const float start[3] = {ray.start.x, ray.start.y, ray.start.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float low[3] = {mins.x - 1, mins.y - 1, mins.z - 1};
    const float high[3] = {maxs.x + 1, maxs.y + 1, maxs.z + 1};
    float enter = 0, leave = reach;
    for (int axis = 0; axis < 3; axis++) {
        if (direction[axis] == 0) {
            if (start[axis] < low[axis] || start[axis] > high[axis])
                return false;
            continue;
        }
        float ta = (low[axis] - start[axis]) / direction[axis];
        float tb = (high[axis] - start[axis]) / direction[axis];
        if (ta > tb)
            std::swap(ta, tb);
        enter = ta > enter ? ta : enter;
        leave = tb < leave ? tb : leave;
        if (!(enter <= leave))
            return false;
    }
    return true;
}

// Appends printf-formatted text, cut to the room left.
void AppendText(char* out, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void AppendText(char* out, size_t size, size_t* used, const char* format, ...) {
    if (*used + 1 >= size)
        return;
    va_list arguments;
    va_start(arguments, format);
    int written = vsnprintf(out + *used, size - *used, format, arguments);
    va_end(arguments);
    if (written > 0)
        *used += static_cast<size_t>(written) < size - *used ? written : size - *used - 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int PickSurface(const Episode* e, Vec3 start, Vec3 direction, int32_t subModels,
                PickResult* result) {
    *result = PickResult();
    result->surface = -1;
    result->hull = -1;
    result->entity = -1;
    result->leaf = -1;
    if (e == nullptr)
        return 0;
    double length = std::sqrt(static_cast<double>(direction.x) * direction.x +
                              static_cast<double>(direction.y) * direction.y +
                              static_cast<double>(direction.z) * direction.z);
    if (!(length > 0) || !std::isfinite(length))
        return 0;
    PickRay ray = {
        e,
        start,
        {static_cast<float>(direction.x / length), static_cast<float>(direction.y / length),
         static_cast<float>(direction.z / length)},
        pickReach,
        -1};
    TraceWorld(&ray, pickReach);
    int32_t hull = ray.bestSurface >= 0 ? 0 : -1;
    if (subModels) {
        for (int32_t h = 1; h < e->numHulls; h++) {
            const Hull& model = e->hulls[h];
            if (model.numSurfaces <= 0 || !RayMeetsBox(ray, model.mins, model.maxs, ray.bestT))
                continue;
            int32_t before = ray.bestSurface;
            for (int32_t k = 0; k < model.numSurfaces; k++)
                TestSurface(&ray, model.firstSurface + k);
            if (ray.bestSurface != before)
                hull = h;
        }
    }
    if (ray.bestSurface < 0)
        return 0;
    result->hit = 1;
    result->surface = ray.bestSurface;
    result->hull = hull;
    result->entity = hull > 0 ? FindModelEntity(e->entities, hull) : -1;
    result->point = Along(ray, ray.bestT);
    result->distance = ray.bestT;
    if (currentHull == 0) {
        Leaf* behind = PointInLeaf(result->point.x + ray.direction.x * behindDistance,
                                   result->point.y + ray.direction.y * behindDistance,
                                   result->point.z + ray.direction.z * behindDistance);
        result->leaf = behind != nullptr ? static_cast<int32_t>(behind - e->leaves) : -1;
    }
    return 1;
}

int PickFromView(const View* view, PickResult* result) {
    const Player& p = *view->player;
    return PickSurface(currentEpisode, p.eyePos, view->direction, drawSubModels, result);
}

void FormatPickText(char* out, size_t size, const Episode* e, const PickResult& pick) {
    size_t used = 0;
    out[0] = '\0';
    if (!pick.hit) {
        AppendText(out, size, &used, "nothing within %.0f units", static_cast<double>(pickReach));
        return;
    }
    const Surface& surface = e->surfaces[pick.surface];
    const Texgen& texgen = e->texgens[surface.texgen];
    AppendText(out, size, &used, "surface %d", pick.surface);
    if (texgen.miptex >= 0 && texgen.miptex < e->miptexDir[0]) {
        const MiptexInfo& info = e->miptexInfo[texgen.miptex];
        char name[17];
        MiptexName(info, name);
        ShowableText(name);
        AppendText(out, size, &used, " miptex %d %s %ux%u", texgen.miptex, name, info.width,
                   info.height);
    } else {
        AppendText(out, size, &used, " miptex %d (none)", texgen.miptex);
    }
    AppendText(out, size, &used, " flags %d plane %d%s light %d styles %d %d %d %d", texgen.flags,
               surface.plane, surface.side ? " back" : "", surface.lightOffset, surface.styles[0],
               surface.styles[1], surface.styles[2], surface.styles[3]);
    LightGrid grid;
    if (ComputeLightGrid(e, pick.surface, &grid) == LIGHT_SAMPLED)
        AppendText(out, size, &used, " grid %dx%d", grid.width, grid.height);
    else
        AppendText(out, size, &used, " grid none");
    if (pick.leaf >= 0)
        AppendText(out, size, &used, " leaf %d %s", pick.leaf,
                   ContentsName(e->leaves[pick.leaf].contents));
    AppendText(out, size, &used, " dist %.1f", static_cast<double>(pick.distance));
    if (pick.hull > 0) {
        AppendText(out, size, &used, " model *%d", pick.hull);
        if (pick.entity >= 0) {
            char classname[64] = "", targetname[64] = "";
            const char* value = EntityValue(e->entities, pick.entity, "classname");
            snprintf(classname, sizeof classname, "%s", value != nullptr ? value : "");
            value = EntityValue(e->entities, pick.entity, "targetname");
            snprintf(targetname, sizeof targetname, "%s", value != nullptr ? value : "");
            ShowableText(classname);
            ShowableText(targetname);
            AppendText(out, size, &used, " entity %d %s", pick.entity, classname);
            if (targetname[0] != '\0')
                AppendText(out, size, &used, " targetname %s", targetname);
        }
    }
}

void ShowableText(char* text) {
    for (char* c = text; *c != '\0'; c++) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte >= 0x7f)
            *c = '?';
    }
}
