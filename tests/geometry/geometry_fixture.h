// Small levels built in memory for the geometry suites, and checks of the
// surface primitive array that every suite shares.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "level/level.h"
#include "tests/support/episode_fixture.h"
#include "tests/support/test_support.h"

// A level of vertices, edges and surfaces only, with one texgen and one
// 64 x 64 miptex, installed as currentEpisode.
struct MemLevel : FixtureEpisode {
    MemLevel() {
        // Edge 0 stays unused: a reference of 0 cannot be negated.
        edges.push_back(Edge{{0, 0}});
        texgens.push_back(Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0});
        miptexInfo.push_back(MiptexInfo{{'w', 'a', 'l', 'l'}, 64, 64, {0, 0, 0, 0}});
    }

    uint16_t AddVertex(float x, float y, float z = 0) {
        vertices.push_back(Vec3{x, y, z});
        return static_cast<uint16_t>(vertices.size() - 1);
    }

    // A new edge from vertex a to vertex b; returns its (positive) reference.
    int32_t AddEdge(uint16_t a, uint16_t b) {
        edges.push_back(Edge{{a, b}});
        return static_cast<int32_t>(edges.size() - 1);
    }

    // Edge references of a closed loop through `points` in order, on new
    // vertices; `reversed` stores each edge backwards and refers to it negated.
    std::vector<int32_t> AddLoop(const std::vector<Vec3>& points, bool reversed = false) {
        std::vector<uint16_t> ids;
        for (const Vec3& p : points)
            ids.push_back(AddVertex(p.x, p.y, p.z));
        std::vector<int32_t> refs;
        for (size_t k = 0; k < ids.size(); k++) {
            uint16_t a = ids[k], b = ids[(k + 1) % ids.size()];
            refs.push_back(reversed ? -AddEdge(b, a) : AddEdge(a, b));
        }
        return refs;
    }

    int32_t AddSurface(const std::vector<int32_t>& refs, uint16_t texgen = 0) {
        Surface surface = {0,
                           0,
                           static_cast<int32_t>(lstEdges.size()),
                           static_cast<uint16_t>(refs.size()),
                           texgen,
                           {0, 0, 0, 0},
                           -1};
        lstEdges.insert(lstEdges.end(), refs.begin(), refs.end());
        surfaces.push_back(surface);
        return static_cast<int32_t>(surfaces.size() - 1);
    }

    // Makes the Episode over these arrays the current one.
    Episode* Install() { return Attach(); }
};

// A w x h rectangle in the z = 0 plane with its corner at (x, y).
inline std::vector<Vec3> Rect(float x, float y, float w, float h) {
    return {{x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}};
}

// The 64 x 64 square at the origin with a midpoint on each side, eight
// positions that tessellate as its four corners.
inline std::vector<Vec3> SquareWithMidpoints() {
    return {{0, 0, 0},   {32, 0, 0},  {64, 0, 0}, {64, 32, 0},
            {64, 64, 0}, {32, 64, 0}, {0, 64, 0}, {0, 32, 0}};
}

// What the progress report prints before any surface for this capacity.
inline std::string CapacityReport(uint64_t edges, uint32_t capacity, int32_t numVertices) {
    if (!verbose)
        return ".";
    char line[128];
    snprintf(line, sizeof line, "%llu total verticies in lists (padded to %u), %d in bsp\n",
             static_cast<unsigned long long>(edges), capacity, numVertices);
    return line;
}

// Runs TesselateEpisode on the current Episode; returns what it printed.
inline std::string Tessellate(int* result) {
    return CaptureOutput([&] { *result = TesselateEpisode(); });
}

struct Triangle {
    Vec3 a, b, c;
};

// The triangles GL draws from one header and its vertices, in drawing order
// and winding.
inline void AppendTriangles(int16_t mode, const std::vector<Vec3>& v, std::vector<Triangle>* out) {
    size_t n = v.size();
    if (mode == GL_TRIANGLES) {
        for (size_t k = 0; k + 2 < n; k += 3)
            out->push_back({v[k], v[k + 1], v[k + 2]});
    } else if (mode == GL_TRIANGLE_FAN) {
        for (size_t k = 1; k + 1 < n; k++)
            out->push_back({v[0], v[k], v[k + 1]});
    } else if (mode == GL_TRIANGLE_STRIP) {
        for (size_t k = 0; k + 2 < n; k++) {
            if (k % 2 == 0)
                out->push_back({v[k], v[k + 1], v[k + 2]});
            else
                out->push_back({v[k + 1], v[k], v[k + 2]});
        }
    }
}

// The triangles stored for one surface, walking its span.
inline std::vector<Triangle> SurfaceTriangles(const Episode* e, int32_t surface) {
    std::vector<Triangle> triangles;
    ForEachSurfacePrimitive(
        e, surface, [&](uint32_t, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
            std::vector<Vec3> v;
            for (uint32_t k = 0; k < header.vertexCount; k++)
                v.push_back(vertices[k].pos);
            AppendTriangles(header.mode, v, &triangles);
        });
    return triangles;
}

// Twice the signed area of a triangle seen from +z.
inline double SignedArea2(const Triangle& t) {
    return (double(t.b.x) - t.a.x) * (double(t.c.y) - t.a.y) -
           (double(t.b.y) - t.a.y) * (double(t.c.x) - t.a.x);
}

// Area covered by the stored triangles of a surface in the z = 0 plane;
// fails unless every non-degenerate triangle has the same winding.
inline ::testing::AssertionResult CoveredArea(const Episode* e, int32_t surface, double expected) {
    double total = 0;
    int positive = 0, negative = 0;
    for (const Triangle& t : SurfaceTriangles(e, surface)) {
        double a2 = SignedArea2(t);
        total += std::fabs(a2) / 2;
        positive += a2 > 0;
        negative += a2 < 0;
    }
    if (positive > 0 && negative > 0)
        return ::testing::AssertionFailure()
               << "surface " << surface << " mixes windings: " << positive << " and " << negative;
    if (std::fabs(total - expected) > 1e-3 * (1 + expected))
        return ::testing::AssertionFailure()
               << "surface " << surface << " covers " << total << ", not " << expected;
    return ::testing::AssertionSuccess();
}

inline bool SamePosition(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The positions of a surface's vertices, from its edges.
inline std::vector<Vec3> SurfacePositions(const Episode* e, int32_t surface) {
    std::vector<Vec3> positions;
    const Surface& s = e->surfaces[surface];
    for (int32_t k = 0; k < s.numEdges; k++)
        positions.push_back(e->vertices[EdgeStartVertex(e->edges, e->lstEdges[s.firstEdge + k])]);
    return positions;
}

// Checks the layout of a run that did not overflow: each surface's slots
// follow the previous surface's, every header counts the vertex slots after it,
// the slots end at primCount, and every stored position is one of the
// surface's own vertices.
inline ::testing::AssertionResult CheckSlotLayout(const Episode* e) {
    if (e->primCount > e->primCapacity)
        return ::testing::AssertionFailure()
               << "primCount " << e->primCount << " past capacity " << e->primCapacity;
    uint32_t next = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        SurfacePrimitiveSpan span = e->surfacePrims[i];
        if (SpanFirstSlot(span) != next)
            return ::testing::AssertionFailure() << "surface " << i << " starts at slot "
                                                 << SpanFirstSlot(span) << ", not " << next;
        std::vector<Vec3> own = SurfacePositions(e, i);
        ::testing::AssertionResult fault = ::testing::AssertionSuccess();
        uint32_t visited = ForEachSurfacePrimitive(
            e, i, [&](uint32_t slot, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
                next = slot + 1 + header.vertexCount;
                if (!fault)
                    return;
                if (header.mode != GL_TRIANGLES && header.mode != GL_TRIANGLE_FAN &&
                    header.mode != GL_TRIANGLE_STRIP)
                    fault = ::testing::AssertionFailure()
                            << "surface " << i << " header mode " << header.mode;
                for (uint32_t k = 0; k < header.vertexCount && fault; k++) {
                    const Vec3& pos = vertices[k].pos;
                    bool found = false;
                    for (const Vec3& p : own)
                        found = found || SamePosition(p, pos);
                    if (!found)
                        fault = ::testing::AssertionFailure()
                                << "surface " << i << " stores (" << pos.x << ", " << pos.y << ", "
                                << pos.z << "), not one of its vertices";
                }
            });
        if (!fault)
            return fault;
        if (visited != SpanPrimitiveCount(span))
            return ::testing::AssertionFailure()
                   << "surface " << i << " primitive " << visited << " lies past the end";
    }
    if (next != e->primCount)
        return ::testing::AssertionFailure()
               << "spans end at " << next << ", primCount is " << e->primCount;
    return ::testing::AssertionSuccess();
}
