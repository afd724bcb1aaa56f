// Surface drawing: one sorted list of surface indices replayed from the stored
// primitives, in flat colours or textured with one bind per texture change,
// animated liquids and a two-layer sky drawn last.
//
// Textured mode holds sky surfaces back and draws them in two closing passes
// whose coordinates depend only on the direction from the eye, so the sky
// looks infinitely far away; the foreground layer is blended over the
// background with its transparent texels cut by the alpha test.
//
// OpenGL state after a call: GL_TEXTURE_2D disabled; textured mode also leaves
// GL_REPLACE, flat shading, blending and alpha test disabled, depth mask on and
// depth function GL_LESS.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "geometry/geometry.h"
#include "lightmaps/lightmaps.h"
#include "render/render_state.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// No surface has this index (0xFFFFFFFF as an entry of the list), so the first
// entry never counts as a repeat.
constexpr int32_t noSurface = -1;

// Texels per millisecond of the two sky layers.
constexpr double skyBackgroundRate = 0.008;
constexpr double skyForegroundRate = 0.016;

// Sky coordinates lie within this many texels of the origin.
constexpr float skyRadius = 378.0f;

// Sky textures are 128 texels wide per layer.
constexpr float skyTexelScale = 0.0078125f;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The texture object of miptex m at layer or frame `layer`, or 0 (no texture)
// when the texture tables do not reach that far.
GLuint TextureObject(const Episode* episode, int32_t m, int32_t layer) {
    if (episode->texobj == nullptr || episode->texid == nullptr)
        return 0;
    int64_t index = static_cast<int64_t>(episode->texid[m]) + layer;
    if (episode->texid[m] < 0 || index >= episode->numTexobj)
        return 0;
    return episode->texobj[index];
}

// The miptex of a surface.
int32_t SurfaceMiptex(const Episode* episode, int32_t surface) {
    return episode->texgens[episode->surfaces[surface].texgen].miptex;
}

// True when the surface list index is a drawable surface of the Episode.
bool IsDrawable(const Episode* episode, int32_t surface) {
    return surface >= 0 && surface < episode->numSurfaces;
}

// How the surfaces of a texgen are drawn: a liquid at the clock's frame, the
// sky (held back for its two layers) or plain. Only a texgen with flags set
// marks a liquid or the sky; the same names under flags 0 are drawn as plain
// textures.
struct MiptexLook {
    int32_t frame;
    bool liquid;
    bool sky;
};

MiptexLook LookOfTexgen(const Episode* episode, const Texgen& texgen) {
    MiptexLook look = {0, false, false};
    if (texgen.flags == 0 || episode->miptexInfo == nullptr)
        return look;
    const MiptexKind kind = ClassifyMiptex(episode->miptexInfo[texgen.miptex]);
    if (kind == MIPTEX_ANIMATED) {
        look.frame = LiquidFrame(totalSteps);
        look.liquid = true;
    } else if (kind == MIPTEX_SKY) {
        look.sky = true;
    }
    return look;
}

// What lit drawing shows of miptex m, whose look is `look`: the frame of its
// '+' sequence at the animation clock and that frame's fullbright layer (0:
// none). Skies, liquids and unlit drawing (no light) show m itself, without
// a fullbright layer.
struct LitShown {
    int32_t miptex;
    uint32_t fullbright;
};

LitShown ShownMiptex(const LightMaps* light, int32_t m, const MiptexLook& look) {
    if (light == nullptr || look.sky || look.liquid)
        return {m, 0};
    const int32_t shown = SequenceFrameMiptex(light, m, totalSteps);
    return {shown, FullbrightTexture(light, shown)};
}

// Replays the stored primitives of one surface: for each one, glBegin with
// its mode, visit(vertex slot) per vertex, glEnd.
template <typename VertexVisitor>
void ReplaySurface(const Episode* episode, int32_t surface, VertexVisitor visit) {
    ForEachSurfacePrimitive(episode, surface,
                            [&](uint32_t, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                                glBegin(static_cast<GLenum>(static_cast<int32_t>(header.mode)));
                                for (uint32_t k = 0; k < header.vertexCount; ++k)
                                    visit(vertices[k]);
                                glEnd();
                            });
}

// Issues the primitives of one sky surface; the background pass first writes
// each vertex's direction coordinates, the foreground pass reuses them.
void DrawSkySurface(const Episode* episode, int32_t surface, const Vec3& eye, float scroll,
                    bool writeCoordinates) {
    ReplaySurface(episode, surface, [&](PrimitiveSlot& vertex) {
        if (writeCoordinates)
            SkyCoordinates(vertex.pos, eye, &vertex.skyS, &vertex.skyT);
        glTexCoord2f((scroll + vertex.skyS) * skyTexelScale,
                     (scroll + vertex.skyT) * skyTexelScale);
        glVertex3fv(&vertex.pos.x);
    });
}

// Calls visit(surface) for each distinct drawable entry of a sorted list, where
// repeats stand next to each other.
template <typename SurfaceVisitor>
void ForEachDistinctSurface(const Episode* episode, const int32_t* list, int32_t count,
                            SurfaceVisitor visit) {
    int32_t previous = noSurface;
    for (int32_t k = 0; k < count; ++k) {
        int32_t surface = list[k];
        if (surface == previous)
            continue;
        previous = surface;
        if (IsDrawable(episode, surface))
            visit(surface);
    }
}

// One sky pass over the list: distinct entries of the sky miptex only.
int32_t DrawSkyPass(const Episode* episode, const int32_t* list, int32_t count, int32_t skyMiptex,
                    const Vec3& eye, float scroll, bool writeCoordinates) {
    int32_t drawn = 0;
    ForEachDistinctSurface(episode, list, count, [&](int32_t surface) {
        if (SurfaceMiptex(episode, surface) != skyMiptex)
            return;
        DrawSkySurface(episode, surface, eye, scroll, writeCoordinates);
        ++drawn;
    });
    return drawn;
}

// Flat-colour drawing: every distinct entry in its own colour, untextured.
int32_t DrawFlatSurfaces(const Episode* episode, const int32_t* list, int32_t count) {
    glDisable(GL_TEXTURE_2D);
    int32_t drawn = 0;
    ForEachDistinctSurface(episode, list, count, [&](int32_t surface) {
        uint8_t rgba[4];
        FlatColour(surface, rgba);
        glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
        DrawSurfacePrimitives(surface);
        ++drawn;
    });
    return drawn;
}

// Lit drawing multiplies each texel by its surface's light in one pass: unit
// 1 holds the surface's light page and combines it with unit 0's texel as
// previous x light x 4, so a brightness of 128 (a grey of 0.25, lightmaps/)
// leaves the texel as it is. Unit 2, on only for the miptex that have self-lit
// colours, mixes their fullbright layer over the result by its alpha, so those
// texels keep their unlit colour. One pass keeps the geometry sent once per
// frame; a second, blended pass would send every lit surface twice.
const LightMaps* LitDrawing(const Episode* episode) {
    if (lightMapsOn == 0 || episode == nullptr || episode->lightMaps == nullptr ||
        episode->lightMaps->numSurfaces != episode->numSurfaces)
        return nullptr;
    return episode->lightMaps;
}

// What the lit drawing's units hold: unit 1's light page (-1: off), unit 2's
// fullbright texture (0: off), and whether face culling is off for a liquid.
struct LitUnits {
    int32_t page = -1;
    uint32_t fullbright = 0;
    bool bothSides = false;
};

void BeginLitDrawing() {
    glActiveTexture(GL_TEXTURE1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 4.0f);
    glDisable(GL_TEXTURE_2D);
    // Fullbright texel x its alpha + lit colour x (1 - alpha).
    glActiveTexture(GL_TEXTURE2);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
}

// Leaves units 1 and 2 disabled, unit 0 active and both sides culled, as
// unlit drawing expects.
void EndLitDrawing(const LitUnits& units) {
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE2);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    if (units.bothSides)
        glEnable(GL_CULL_FACE);
}

// Switches a unit to texture `name` (0: off), given the one it has on.
void SetUnitTexture(GLenum unit, uint32_t name, uint32_t current) {
    if (name == current)
        return;
    glActiveTexture(unit);
    if (name == 0) {
        glDisable(GL_TEXTURE_2D);
    } else {
        if (current == 0)
            glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, name);
    }
    glActiveTexture(GL_TEXTURE0);
}

// One surface of the main pass in lit drawing, with `fullbright` the texture
// of its miptex's self-lit texels (0: none). Liquids and surfaces without a
// light page are drawn as unlit drawing draws them, with units 1 and 2 off.
void DrawLitSurface(const Episode* episode, const LightMaps* light, int32_t surface, bool liquid,
                    uint32_t fullbright, LitUnits* units) {
    const int32_t page = liquid ? -1 : light->placements[surface].page;
    if (page != units->page) {
        SetUnitTexture(GL_TEXTURE1, page < 0 ? 0 : light->pages[page].texture,
                       units->page < 0 ? 0 : light->pages[units->page].texture);
        units->page = page;
    }
    if (page < 0)
        fullbright = 0;
    SetUnitTexture(GL_TEXTURE2, fullbright, units->fullbright);
    units->fullbright = fullbright;
    if (page < 0) {
        DrawSurfacePrimitives(surface);
        return;
    }
    static const float outside[2] = {0.0f, 0.0f};
    ReplaySurface(episode, surface, [&](const PrimitiveSlot& vertex) {
        const size_t slot = static_cast<size_t>(&vertex - episode->prims);
        glMultiTexCoord2fv(GL_TEXTURE1, slot < light->numSlots ? light->slotCoords[slot] : outside);
        if (fullbright != 0)
            glMultiTexCoord2fv(GL_TEXTURE2, &vertex.s);
        glTexCoord2fv(&vertex.s);
        glVertex3fv(&vertex.pos.x);
    });
}

// Liquids are seen from below in lit drawing: their faces are drawn on both
// sides.
void SetBothSides(bool liquid, LitUnits* units) {
    if (liquid == units->bothSides)
        return;
    if (liquid)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    units->bothSides = liquid;
}

// Lit drawing in groups: the same picture as DrawLitSurface gives surface by
// surface, sent as one indexed draw of triangles per group of surfaces that
// share unit 0's texture (the miptex, its sequence frame or its liquid
// frame), the light page, the fullbright layer and whether both sides are
// drawn. Groups are drawn in the order the list first reaches them, so only
// pixels where coplanar surfaces of two groups tie in depth can show the
// other one. The vertices come from the Episode's lit buffer (or the same
// tables in memory); a vertex's index is its primitive slot.
struct LitGroup {
    uint32_t texture;
    int32_t page;  // -1: unit 1 off
    uint32_t fullbright;
    bool liquid;
    std::vector<GLuint> indices;
};

struct LitGroupKey {
    uint32_t texture;
    int32_t page;
    uint32_t fullbright;
    bool liquid;
    bool operator==(const LitGroupKey& other) const {
        return texture == other.texture && page == other.page && fullbright == other.fullbright &&
               liquid == other.liquid;
    }
};

struct LitGroupKeyHash {
    size_t operator()(const LitGroupKey& key) const {
        uint64_t h = (uint64_t{key.texture} << 32 | key.fullbright) * 0x9E3779B97F4A7C15ull;
        h ^= (static_cast<uint64_t>(static_cast<uint32_t>(key.page)) << 1 | key.liquid) +
             0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// What grouping keeps from call to call, so that a frame allocates nothing
// once the lists have grown: groups in use come first.
struct LitScratch {
    std::vector<LitGroup> groups;
    size_t used = 0;
    std::unordered_map<LitGroupKey, size_t, LitGroupKeyHash> lookup;
    std::vector<int32_t> sky;  // sky surfaces in list order
    std::vector<float> skyVertices;
    std::vector<GLuint> skyCorners;  // one sky primitive's triangles
};

LitScratch litScratch;

// The group of a key, opened after the groups in use when it is new.
LitGroup* FindLitGroup(const LitGroupKey& key) {
    auto found = litScratch.lookup.find(key);
    if (found != litScratch.lookup.end())
        return &litScratch.groups[found->second];
    if (litScratch.used == litScratch.groups.size())
        litScratch.groups.emplace_back();
    LitGroup& group = litScratch.groups[litScratch.used];
    group.texture = key.texture;
    group.page = key.page;
    group.fullbright = key.fullbright;
    group.liquid = key.liquid;
    group.indices.clear();
    litScratch.lookup.emplace(key, litScratch.used);
    litScratch.used++;
    return &group;
}

// Appends the triangles of a primitive's vertex slots to `indices`.
void AppendTriangles(uint32_t headerSlot, const PrimitiveSlot& header,
                     std::vector<GLuint>* indices) {
    const size_t at = indices->size();
    const uint32_t n = header.vertexCount;
    indices->resize(at + (n >= 3 ? 3 * (static_cast<size_t>(n) - 2) : 0));
    const uint32_t written =
        PrimitiveTriangles(header.mode, headerSlot + 1, n, indices->data() + at);
    indices->resize(at + written);
}

// Appends the triangles of a surface's primitives to a group.
void AppendSurfaceTriangles(const Episode* episode, int32_t surface, LitGroup* group) {
    ForEachSurfacePrimitive(episode, surface,
                            [&](uint32_t headerSlot, const PrimitiveSlot& header, PrimitiveSlot*) {
                                AppendTriangles(headerSlot, header, &group->indices);
                            });
}

// Points the arrays at the Episode's lit buffer, or at its tables in memory
// when it has none: position, unit 0's and unit 2's coordinates from the
// slots, unit 1's from the light coordinates.
void BeginLitArrays(const Episode* episode, const LightMaps* light) {
    const char* slots = reinterpret_cast<const char*>(episode->prims);
    const char* coords = reinterpret_cast<const char*>(light->slotCoords);
    if (episode->litBuffer != 0 && episode->litBufferSlots == light->numSlots &&
        episode->litBufferPrims == episode->prims) {
        glBindBuffer(GL_ARRAY_BUFFER, episode->litBuffer);
        slots = nullptr;
        coords = slots + static_cast<size_t>(light->numSlots) * sizeof(PrimitiveSlot);
    }
    const GLsizei stride = sizeof(PrimitiveSlot);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, slots + offsetof(PrimitiveSlot, pos));
    glClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, sizeof(float[2]), coords);
    glClientActiveTexture(GL_TEXTURE2);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, slots + offsetof(PrimitiveSlot, s));
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, slots + offsetof(PrimitiveSlot, s));
}

void EndLitArrays() {
    glClientActiveTexture(GL_TEXTURE2);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The foreground sky layer is blended over the background by its alpha, its
// transparent texels cut by the alpha test; it lies exactly on the
// background, so it is drawn at the same depth without writing depth.
void BeginSkyForeground() {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glAlphaFunc(GL_GREATER, 0.1f);
    glEnable(GL_ALPHA_TEST);
}

// Puts back blending, alpha test and depth as the other passes expect them.
void EndSkyForeground() {
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}

// The two closing sky passes of unlit and surface-by-surface lit drawing: the
// background layer, which writes each vertex's direction coordinates, then
// the foreground over it. Returns the sky surfaces drawn.
int32_t DrawSkyLayers(const Episode* episode, const int32_t* list, int32_t count, int32_t skyMiptex,
                      const Vec3& eye) {
    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 0));
    const int32_t drawn = DrawSkyPass(episode, list, count, skyMiptex, eye,
                                      SkyScroll(clockTotalMs, skyBackgroundRate), true);
    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 1));
    BeginSkyForeground();
    DrawSkyPass(episode, list, count, skyMiptex, eye, SkyScroll(clockTotalMs, skyForegroundRate),
                false);
    EndSkyForeground();
    return drawn;
}

// The sky of lit drawing: the two layer passes of textured drawing, each
// one draw of the sky's triangles with the coordinates written per vertex as
// that drawing writes them. A single pass mixing the foreground on a second
// unit would round differently from the blend wherever the foreground's
// alpha lies between 0 and 1, and the sky must look as it does unlit. The
// triangles go from memory, since their coordinates follow the eye and the
// clock.
int32_t DrawLitSky(const Episode* episode, int32_t skyMiptex, const Vec3& eye) {
    const float background = SkyScroll(clockTotalMs, skyBackgroundRate);
    const float foreground = SkyScroll(clockTotalMs, skyForegroundRate);
    std::vector<float>& out = litScratch.skyVertices;
    out.clear();
    for (int32_t surface : litScratch.sky) {
        ForEachSurfacePrimitive(
            episode, surface,
            [&](uint32_t headerSlot, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                for (uint32_t k = 0; k < header.vertexCount; ++k)
                    SkyCoordinates(vertices[k].pos, eye, &vertices[k].skyS, &vertices[k].skyT);
                std::vector<GLuint>& corners = litScratch.skyCorners;
                corners.clear();
                AppendTriangles(headerSlot, header, &corners);
                for (GLuint slot : corners) {
                    const PrimitiveSlot& v = episode->prims[slot];
                    out.insert(out.end(),
                               {v.pos.x, v.pos.y, v.pos.z, (background + v.skyS) * skyTexelScale,
                                (background + v.skyT) * skyTexelScale,
                                (foreground + v.skyS) * skyTexelScale,
                                (foreground + v.skyT) * skyTexelScale});
                }
            });
    }
    const GLsizei stride = 7 * sizeof(float);
    const GLsizei vertices = static_cast<GLsizei>(out.size() / 7);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, out.data());
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, out.data() + 3);
    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 0));
    glDrawArrays(GL_TRIANGLES, 0, vertices);

    glTexCoordPointer(2, GL_FLOAT, stride, out.data() + 5);
    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 1));
    BeginSkyForeground();
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    EndSkyForeground();
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    return static_cast<int32_t>(litScratch.sky.size());
}

// Lit drawing of a list in groups; returns the distinct surfaces drawn.
int32_t DrawLitBatched(const Episode* episode, const LightMaps* light, const int32_t* list,
                       int32_t count, const View* view) {
    BeginLitDrawing();
    litScratch.used = 0;
    litScratch.lookup.clear();
    litScratch.sky.clear();

    int32_t drawn = 0;
    int32_t currentMiptex = -1;
    int32_t skyMiptex = -1;
    bool sky = false;
    bool liquid = false;
    uint32_t texture = 0;
    uint32_t fullbright = 0;
    LitGroupKey lastKey = {0, -2, 0, false};
    LitGroup* group = nullptr;
    ForEachDistinctSurface(episode, list, count, [&](int32_t surface) {
        const Texgen& texgen = episode->texgens[episode->surfaces[surface].texgen];
        const int32_t m = texgen.miptex;
        if (m != currentMiptex) {
            currentMiptex = m;
            const MiptexLook look = LookOfTexgen(episode, texgen);
            const int32_t frame = look.frame;
            sky = look.sky;
            liquid = look.liquid;
            if (sky)
                skyMiptex = m;
            const LitShown shown = ShownMiptex(light, m, look);
            fullbright = shown.fullbright;
            texture = TextureObject(episode, shown.miptex, frame);
        }
        if (sky) {
            if (m == skyMiptex)
                litScratch.sky.push_back(surface);
            return;
        }
        const int32_t page = liquid ? -1 : light->placements[surface].page;
        const LitGroupKey key = {texture, page, page < 0 ? 0 : fullbright, liquid};
        if (group == nullptr || !(key == lastKey)) {
            group = FindLitGroup(key);
            lastKey = key;
        }
        AppendSurfaceTriangles(episode, surface, group);
        ++drawn;
    });

    LitUnits units;
    BeginLitArrays(episode, light);
    for (size_t g = 0; g < litScratch.used; ++g) {
        const LitGroup& batch = litScratch.groups[g];
        SetBothSides(batch.liquid, &units);
        if (batch.page != units.page) {
            SetUnitTexture(GL_TEXTURE1, batch.page < 0 ? 0 : light->pages[batch.page].texture,
                           units.page < 0 ? 0 : light->pages[units.page].texture);
            units.page = batch.page;
        }
        SetUnitTexture(GL_TEXTURE2, batch.fullbright, units.fullbright);
        units.fullbright = batch.fullbright;
        glBindTexture(GL_TEXTURE_2D, batch.texture);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.indices.size()), GL_UNSIGNED_INT,
                       batch.indices.data());
    }
    EndLitArrays();
    EndLitDrawing(units);
    // The sky keeps the miptex the last sky surface of the list had, as the
    // two-pass sky does; surfaces of another sky miptex are not drawn.
    if (skyMiptex != -1) {
        size_t kept = 0;
        for (int32_t surface : litScratch.sky) {
            if (SurfaceMiptex(episode, surface) == skyMiptex)
                litScratch.sky[kept++] = surface;
        }
        litScratch.sky.resize(kept);
        drawn += DrawLitSky(episode, skyMiptex, view->player->eyePos);
    }
    glDisable(GL_TEXTURE_2D);
    return drawn;
}

// Textured drawing: binds on each change of miptex, holds the sky back for
// the two layer passes.
int32_t DrawTexturedSurfaces(const Episode* episode, const int32_t* list, int32_t count,
                             const View* view) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glShadeModel(GL_FLAT);

    const LightMaps* light = LitDrawing(episode);
    // Groups index the light coordinates by slot: they must cover every slot.
    if (light != nullptr && litBatching != 0 && light->numSlots == UsedPrimitiveSlots(episode))
        return DrawLitBatched(episode, light, list, count, view);
    if (light != nullptr)
        BeginLitDrawing();
    LitUnits units;
    uint32_t fullbright = 0;

    int32_t drawn = 0;
    int32_t currentMiptex = -1;
    bool skipping = false;
    bool liquid = false;
    int32_t skyMiptex = -1;
    ForEachDistinctSurface(episode, list, count, [&](int32_t surface) {
        const Texgen& texgen = episode->texgens[episode->surfaces[surface].texgen];
        int32_t m = texgen.miptex;
        if (m != currentMiptex) {
            currentMiptex = m;
            const MiptexLook look = LookOfTexgen(episode, texgen);
            const int32_t frame = look.frame;
            skipping = look.sky;
            liquid = look.liquid;
            if (skipping)
                skyMiptex = m;
            const LitShown shown = ShownMiptex(light, m, look);
            fullbright = shown.fullbright;
            if (light != nullptr)
                SetBothSides(liquid, &units);
            if (!skipping)
                glBindTexture(GL_TEXTURE_2D, TextureObject(episode, shown.miptex, frame));
        }
        if (!skipping) {
            if (light != nullptr)
                DrawLitSurface(episode, light, surface, liquid, fullbright, &units);
            else
                DrawSurfacePrimitives(surface);
            ++drawn;
        }
    });
    if (light != nullptr)
        EndLitDrawing(units);
    if (skyMiptex != -1)
        drawn += DrawSkyLayers(episode, list, count, skyMiptex, view->player->eyePos);
    glDisable(GL_TEXTURE_2D);
    return drawn;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Red is the index, green its square and blue 127 minus it, all modulo 256.
void FlatColour(int32_t surface, uint8_t rgba[4]) {
    uint32_t index = static_cast<uint32_t>(surface);
    rgba[0] = static_cast<uint8_t>(index);
    rgba[1] = static_cast<uint8_t>(index * index);
    rgba[2] = static_cast<uint8_t>(127u - index);
    rgba[3] = 255;
}

// One of 32 frames, advancing every 8 steps of 16 ms.
int32_t LiquidFrame(uint32_t steps) {
    return static_cast<int32_t>((steps >> 3) & 31);
}

// The largest multiple of 128 not above the integer part is taken off, so the
// fraction survives; a clock beyond 64-bit range gives 0.
float SkyScroll(double clockMs, double rate) {
    double x = clockMs * rate;
    if (!(x > -9.0e18 && x < 9.0e18))
        return 0.0f;
    int64_t whole = static_cast<int64_t>(x) & ~static_cast<int64_t>(127);
    return static_cast<float>(x - static_cast<double>(whole));
}

// Projects the direction from the eye, with the height weighted three times,
// to a length of 378; a vertex at the eye itself gets the origin.
void SkyCoordinates(Vec3 pos, Vec3 eye, float* skyS, float* skyT) {
    float dx = pos.x - eye.x;
    float dy = pos.y - eye.y;
    float dz = 3.0f * (pos.z - eye.z);
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 0.0f)) {
        *skyS = 0.0f;
        *skyT = 0.0f;
        return;
    }
    float q = skyRadius / length;
    *skyS = dx * q;
    *skyT = dy * q;
}

// The GL's own order: a fan as (first, k, k + 1), a strip's odd triangles
// with their first two vertices swapped so every triangle keeps the strip's
// winding. Drawn in that order the triangles cover and interpolate exactly
// as the primitive does.
uint32_t PrimitiveTriangles(int32_t mode, uint32_t first, uint32_t count, uint32_t* out) {
    uint32_t written = 0;
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        out[written++] = a;
        out[written++] = b;
        out[written++] = c;
    };
    switch (static_cast<GLenum>(mode)) {
        case GL_TRIANGLES:
            for (uint32_t k = 0; k + 2 < count; k += 3)
                triangle(first + k, first + k + 1, first + k + 2);
            break;
        case GL_TRIANGLE_FAN:
            for (uint32_t k = 1; k + 1 < count; k++)
                triangle(first, first + k, first + k + 1);
            break;
        case GL_POLYGON:
            for (uint32_t k = 1; k + 1 < count; k++)
                triangle(first + k, first + k + 1, first);
            break;
        case GL_TRIANGLE_STRIP:
            for (uint32_t k = 0; k + 2 < count; k++) {
                if (k % 2 == 0)
                    triangle(first + k, first + k + 1, first + k + 2);
                else
                    triangle(first + k + 1, first + k, first + k + 2);
            }
            break;
        default:
            break;
    }
    return written;
}

// Replays the stored primitives of one surface: one glBegin/glEnd per
// primitive, texture coordinates and position per vertex.
void DrawSurfacePrimitives(int32_t surface) {
    const Episode* episode = currentEpisode;
    if (episode == nullptr || !IsDrawable(episode, surface))
        return;
    ReplaySurface(episode, surface, [](const PrimitiveSlot& vertex) {
        glTexCoord2fv(&vertex.s);
        glVertex3fv(&vertex.pos.x);
    });
}

// Draws a descending list of surface indices, flat or textured, and sets
// surfacesDrawn to the distinct surfaces drawn.
void DrawSurfaces(const int32_t* list, int32_t count, View* view) {
    const Episode* episode = currentEpisode;
    glColor4ub(255, 255, 255, 255);
    if (episode == nullptr || list == nullptr)
        count = 0;
    renderState.surfacesDrawn = texturesOn == 0 ? DrawFlatSurfaces(episode, list, count)
                                                : DrawTexturedSurfaces(episode, list, count, view);
}
