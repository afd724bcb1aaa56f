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
#include <GL/gl.h>

#include <cmath>

#include "geometry/geometry.h"
#include "lightmaps/lightmaps.h"
#include "render/render.h"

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

// Textured drawing: binds on each change of miptex, holds the sky back for
// the two layer passes.
int32_t DrawTexturedSurfaces(const Episode* episode, const int32_t* list, int32_t count,
                             const View* view) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glShadeModel(GL_FLAT);

    const LightMaps* light = LitDrawing(episode);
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
            int32_t frame = 0;
            skipping = false;
            liquid = false;
            // Only a texgen with flags set marks a liquid or the sky; the same
            // names under flags 0 are drawn as plain textures.
            if (texgen.flags != 0 && episode->miptexInfo != nullptr) {
                const MiptexKind kind = ClassifyMiptex(episode->miptexInfo[m]);
                if (kind == MIPTEX_ANIMATED) {
                    frame = LiquidFrame(totalSteps);
                    liquid = true;
                } else if (kind == MIPTEX_SKY) {
                    skipping = true;
                    skyMiptex = m;
                }
            }
            // Lit drawing shows the frame of an animated '+' sequence and
            // the fullbright layer of the miptex shown.
            int32_t shown = m;
            if (light != nullptr && !skipping && !liquid) {
                shown = SequenceFrameMiptex(light, m, totalSteps);
                fullbright = shown < light->numMiptex ? light->miptex[shown].fullbright : 0;
            }
            if (light != nullptr)
                SetBothSides(liquid, &units);
            if (!skipping)
                glBindTexture(GL_TEXTURE_2D, TextureObject(episode, shown, frame));
        }
        if (!skipping) {
            if (light != nullptr)
                DrawLitSurface(episode, light, surface, liquid, liquid ? 0 : fullbright, &units);
            else
                DrawSurfacePrimitives(surface);
            ++drawn;
        }
    });
    if (light != nullptr)
        EndLitDrawing(units);
    if (skyMiptex == -1) {
        glDisable(GL_TEXTURE_2D);
        return drawn;
    }

    const Vec3& eye = view->player->eyePos;
    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 0));
    drawn += DrawSkyPass(episode, list, count, skyMiptex, eye,
                         SkyScroll(clockTotalMs, skyBackgroundRate), true);

    glBindTexture(GL_TEXTURE_2D, TextureObject(episode, skyMiptex, 1));
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    // The foreground lies exactly on the background: same depth, no writes.
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glAlphaFunc(GL_GREATER, 0.1f);
    glEnable(GL_ALPHA_TEST);
    DrawSkyPass(episode, list, count, skyMiptex, eye, SkyScroll(clockTotalMs, skyForegroundRate),
                false);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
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
    surfacesDrawn = texturesOn == 0 ? DrawFlatSurfaces(episode, list, count)
                                    : DrawTexturedSurfaces(episode, list, count, view);
}
