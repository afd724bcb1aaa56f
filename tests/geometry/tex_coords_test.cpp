// The primitive walk and ComputeTexCoords over hand-laid primitive arrays, and
// ComputeTexCoords over a tessellated one.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "tests/geometry/geometry_fixture.h"

namespace {

// Lays out primitives for the level's surfaces by hand: per surface a list of
// primitives, each a mode and its vertex positions.
typedef std::vector<std::pair<GLenum, std::vector<Vec3>>> Primitives;

// Writes one header slot per primitive and then its vertex slots, surface after surface, so a fan
// of three points takes 4 slots and the next surface starts at slot 4. The slots are gathered in a
// vector first because their number isn't known until the end. The two arrays come from calloc and
// malloc and are handed to the episode.
void LayPrimitives(Episode* e, const std::vector<Primitives>& surfaces) {
    std::vector<PrimitiveSlot> slots;
    e->surfacePrims =
        static_cast<SurfacePrimitiveSpan*>(calloc(surfaces.size(), sizeof(SurfacePrimitiveSpan)));
    for (size_t i = 0; i < surfaces.size(); i++) {
        e->surfacePrims[i] = SurfacePrimitiveSpan{static_cast<uint32_t>(slots.size()),
                                                  static_cast<uint32_t>(surfaces[i].size())};
        for (const auto& primitive : surfaces[i]) {
            PrimitiveSlot header;
            // Headers and vertices share one slot type, so the slot is cleared first and whatever
            // mode and vertexCount don't cover has a defined value when it is copied.
            memset(&header, 0, sizeof header);
            header.mode = static_cast<int16_t>(primitive.first);
            header.vertexCount = static_cast<uint16_t>(primitive.second.size());
            slots.push_back(header);
            for (const Vec3& p : primitive.second) {
                PrimitiveSlot vertex;
                // NaN marks a coordinate as not yet written. It compares unequal to everything, so
                // a vertex that ComputeTexCoords misses fails the equality checks below.
                vertex.s = vertex.t = NAN;
                // Sky values that a correct run must keep. Both are exact binary fractions, so the
                // tests can compare them with EXPECT_EQ.
                vertex.skyS = 0.125f;
                vertex.skyT = -7.5f;
                vertex.pos = p;
                slots.push_back(vertex);
            }
        }
    }
    e->prims = static_cast<PrimitiveSlot*>(malloc(slots.size() * sizeof(PrimitiveSlot)));
    memcpy(e->prims, slots.data(), slots.size() * sizeof(PrimitiveSlot));
    // Count equals capacity, which describes an array that is full but has not overflowed. Tests
    // that need an overflow change one or both afterwards.
    e->primCount = e->primCapacity = static_cast<uint32_t>(slots.size());
}

// A level whose surfaces each use their own texgen; the level's miptex table
// is set by the test.
MemLevel* SurfacesWithTexgens(const std::vector<Texgen>& texgens) {
    // The caller owns the level; the tests here put it straight into a unique_ptr.
    MemLevel* level = new MemLevel;
    level->texgens = texgens;
    // Surface k gets texgen k and an empty edge list, since its primitives come from LayPrimitives
    // and not from tessellation.
    for (size_t k = 0; k < texgens.size(); k++)
        level->AddSurface({}, static_cast<uint16_t>(k));
    return level;
}

TEST(ComputeTexCoords, ProjectsOntoTheTexgenAxesInRepeatsOfTheMiptex) {
    // s along x over a 64-wide miptex, t along y over a 32-high one.
    std::unique_ptr<MemLevel> level(SurfacesWithTexgens({
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0},
        Texgen{{{1, 0, 0, 16}, {0, 1, 0, -8}}, 0, 0},
        Texgen{{{0, 0.5f, 0.5f, 0}, {0, 0, -1, 0}}, 0, 0},
    }));
    // Width and height differ on purpose: dividing s by the height or t by the width would give
    // wrong numbers.
    level->miptexInfo[0].width = 64;
    level->miptexInfo[0].height = 32;
    Episode* e = level->Install();
    std::vector<Vec3> points = {{32, 16, 0}, {-64, 0, 0}, {0, 64, 32}};
    LayPrimitives(
        e, {{{GL_TRIANGLE_FAN, points}}, {{GL_TRIANGLE_FAN, points}}, {{GL_TRIANGLE_FAN, points}}});
    EXPECT_EQ(ComputeTexCoords(), 1);
    struct Expected {
        int surface, vertex;
        float s, t;
    };
    // For surface 1, vertex 0 at (32, 16, 0): s = (32 + 16) / 64 = 0.75 and t = (16 - 8) / 32 =
    // 0.25. For surface 2, vertex 2 at (0, 64, 32): s = (32 + 16) / 64 = 0.75 and t = -32 / 32 =
    // -1.
    const Expected cases[] = {
        {0, 0, 0.5f, 0.5f},   {0, 1, -1.0f, 0.0f},    {0, 2, 0.0f, 2.0f},
        {1, 0, 0.75f, 0.25f}, {1, 1, -0.75f, -0.25f}, {1, 2, 0.25f, 1.75f},
        {2, 0, 0.125f, 0.0f}, {2, 1, 0.0f, 0.0f},     {2, 2, 0.75f, -1.0f},
    };
    for (const Expected& c : cases) {
        // The 1 steps over the header slot. This works as an index because each surface here has a
        // single primitive.
        const PrimitiveSlot& v = e->prims[SpanFirstSlot(e->surfacePrims[c.surface]) + 1 + c.vertex];
        // Exact comparison is fine, as the divisors are powers of two and the results are small
        // binary fractions.
        EXPECT_EQ(v.s, c.s) << "surface " << c.surface << " vertex " << c.vertex;
        EXPECT_EQ(v.t, c.t) << "surface " << c.surface << " vertex " << c.vertex;
    }
}

TEST(ComputeTexCoords, CoversEveryPrimitiveAndLeavesHeadersAndSkyAlone) {
    std::unique_ptr<MemLevel> level(SurfacesWithTexgens({
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0},
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 1, 0},
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0},
    }));
    level->miptexInfo.push_back(MiptexInfo{});  // a missing miptex: no size
    Episode* e = level->Install();
    // Slots: surface 0 has its fan at 0..3, the empty primitive's header at 4 and the strip at
    // 5..9; surface 1 has its fan at 10..13; surface 2 has no primitives and takes no slot.
    LayPrimitives(e, {{{GL_TRIANGLE_FAN, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}},
                       {GL_TRIANGLES, {}},
                       {GL_TRIANGLE_STRIP, {{128, 0, 0}, {128, 64, 0}, {192, 0, 0}, {192, 64, 0}}}},
                      {{GL_TRIANGLE_FAN, {{8, 8, 0}, {16, 8, 0}, {16, 16, 0}}}},
                      {}});
    // ComputeTexCoords works in place, so the headers can be checked only against a copy taken
    // before the call.
    std::vector<PrimitiveSlot> before(e->prims, e->prims + e->primCount);
    EXPECT_EQ(ComputeTexCoords(), 1);

    // Surface 0: a fan, an empty header and a strip, walked in slot order.
    const uint32_t headers[] = {0, 4, 5};
    for (uint32_t h : headers) {
        EXPECT_EQ(e->prims[h].mode, before[h].mode) << h;
        EXPECT_EQ(e->prims[h].vertexCount, before[h].vertexCount) << h;
    }
    // The empty primitive matters here: a walk that took at least one vertex per header would lose
    // step at slot 4 and misread the strip.
    for (uint32_t slot = 0; slot < 10; slot++) {
        if (slot == 0 || slot == 4 || slot == 5)
            continue;
        const PrimitiveSlot& v = e->prims[slot];
        EXPECT_EQ(v.s, v.pos.x / 64) << slot;
        EXPECT_EQ(v.t, v.pos.y / 64) << slot;
        EXPECT_EQ(v.skyS, 0.125f) << slot;
        EXPECT_EQ(v.skyT, -7.5f) << slot;
    }
    // Surface 1: the missing miptex is mapped as a 64 x 64 texture would be.
    for (uint32_t slot = 11; slot < 14; slot++) {
        EXPECT_EQ(e->prims[slot].s, e->prims[slot].pos.x / 64) << slot;
        EXPECT_EQ(e->prims[slot].t, e->prims[slot].pos.y / 64) << slot;
        // The x positions are 8, 16 and 16, so a zero would mean the missing size had wiped out
        // the coordinate.
        EXPECT_NE(e->prims[slot].s, 0.0f) << slot;
    }
    EXPECT_EQ(e->primCount, 14u);
}

TEST(ComputeTexCoords, WritesNothingOutsideTheSpans) {
    // A span of count 0 and the slots after an overflow are left alone.
    std::unique_ptr<MemLevel> level(SurfacesWithTexgens({
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0},
        Texgen{{{1, 0, 0, 0}, {0, 1, 0, 0}}, 0, 0},
    }));
    Episode* e = level->Install();
    LayPrimitives(e, {{{GL_TRIANGLE_FAN, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}}},
                      {{GL_TRIANGLE_FAN, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}}}});
    // The slots 4..7 of surface 1 still hold a sound fan; with the count at 0 the span no longer
    // covers them.
    e->surfacePrims[1].primitiveCount = 0;
    // Surface 0's header claims more vertex slots than the array holds: the
    // walk skips it rather than run past the recorded slots.
    e->prims[0].vertexCount = 9;
    // With 8 slots laid out this makes the count 9. The header at slot 0 would need slots up to 0
    // + 1 + 9 = 10, past both numbers. The call still reports 1.
    e->primCount = e->primCapacity + 1;
    EXPECT_EQ(ComputeTexCoords(), 1);
    // Slot 4 is the header of surface 1 and holds no coordinates, so it is left out.
    for (uint32_t slot = 1; slot < e->primCapacity; slot++) {
        if (slot == 4)
            continue;
        EXPECT_TRUE(std::isnan(e->prims[slot].s)) << slot;
    }
}

TEST(ForEachSurfacePrimitive, StopsAtTheFirstPrimitivePastTheUsedSlots) {
    // One surface: a triangle at slots 0..3, a quad fan at slots 4..8.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // episode as an argument.
        void (*damage)(Episode* e);
        std::vector<uint32_t> headers;  // header slots visited, in order
    };
    const Case cases[] = {
        {"sound", [](Episode*) {}, {0, 4}},
        {"count past the array", [](Episode* e) { e->prims[4].vertexCount = 5; }, {0}},
        {"overflowed run",
         [](Episode* e) {
             // Only 8 slots were stored although 9 were asked for. The quad fan needs 4 + 1 + 4 =
             // 9, so the walk must stop after the triangle.
             e->primCapacity = 8;
             e->primCount = 9;
         },
         {0}},
        {"first slot past the used ones", [](Episode* e) { e->surfacePrims[0].firstSlot = 9; }, {}},
        {"more primitives than recorded",
         [](Episode* e) { e->surfacePrims[0].primitiveCount = 3; },
         {0, 4}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MemLevel> level(SurfacesWithTexgens({Texgen{}}));
        Episode* e = level->Install();
        LayPrimitives(e, {{{GL_TRIANGLES, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                           {GL_TRIANGLE_FAN, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}}});
        // The damage goes in after the layout and before the walk, and each case has a fresh
        // level, so no damage carries over.
        c.damage(e);
        std::vector<uint32_t> headers;
        uint32_t visited = ForEachSurfacePrimitive(
            e, 0, [&](uint32_t slot, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
                EXPECT_EQ(vertices, &e->prims[slot + 1]) << c.name;
                // Checks that the header and its vertices end within the used slots, which is what
                // lets a callback read vertexCount vertices without a check of its own.
                EXPECT_LE(slot + 1 + header.vertexCount, UsedPrimitiveSlots(e)) << c.name;
                headers.push_back(slot);
            });
        EXPECT_EQ(headers, c.headers) << c.name;
        EXPECT_EQ(visited, c.headers.size()) << c.name;
    }
}

TEST(ComputeTexCoords, TessellatedSurfacesGetCoordinatesAtEveryVertex) {
    MemLevel level;
    level.texgens.push_back(Texgen{{{0, 1, 0, 4}, {0, 0, 1, 0}}, 0, 0});
    std::vector<int32_t> refs = level.AddLoop(Rect(0, 0, 64, 64));
    std::vector<int32_t> second = level.AddLoop(Rect(100, 0, 64, 32));
    refs.insert(refs.end(), second.begin(), second.end());
    level.AddSurface(refs);
    // Surface 1 uses texgen 1, the one pushed above. The checks below rely on surface and texgen
    // numbers being equal.
    level.AddSurface(level.AddLoop({{0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}}), 1);
    Episode* e = level.Install();
    int result = 0;
    Tessellate(&result);
    // Stops the test here on failure, since the rest reads the primitives that Tessellate made.
    ASSERT_EQ(result, 1);
    for (uint32_t slot = 0; slot < e->primCount; slot++)
        e->prims[slot].skyS = -1;  // a mark that must survive
    // Taken after the marking, because the mark is written to header slots too and the headers are
    // compared with this copy.
    std::vector<PrimitiveSlot> before(e->prims, e->prims + e->primCount);
    EXPECT_EQ(ComputeTexCoords(), 1);
    for (int32_t surface = 0; surface < 2; surface++) {
        const Texgen& g = level.texgens[surface];
        uint32_t visited = ForEachSurfacePrimitive(
            e, surface,
            [&](uint32_t slot, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
                EXPECT_EQ(header.mode, before[slot].mode);
                EXPECT_EQ(header.vertexCount, before[slot].vertexCount);
                for (uint32_t k = 0; k < header.vertexCount; k++) {
                    const Vec3& p = vertices[k].pos;
                    // For texgen 1 a vertex at y = 64 gets s = (64 + 4) / 64 = 1.0625. The terms
                    // left out of both formulas have a zero factor in that texgen.
                    EXPECT_FLOAT_EQ(vertices[k].s,
                                    (p.x * g.vecs[0][0] + p.y * g.vecs[0][1] + g.vecs[0][3]) / 64);
                    EXPECT_FLOAT_EQ(vertices[k].t, (p.y * g.vecs[1][1] + p.z * g.vecs[1][2]) / 64);
                    EXPECT_EQ(vertices[k].skyS, -1.0f);
                }
            });
        // Without this a walk that stopped early would pass, as the checks inside the callback
        // would simply not run.
        EXPECT_EQ(visited, SpanPrimitiveCount(e->surfacePrims[surface]));
    }
}

}  // namespace
