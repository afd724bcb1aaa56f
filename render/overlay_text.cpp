// Overlay text: the 8-by-13 bitmap font drawn from a texture of its glyphs,
// one textured quad per visible glyph and one draw per line, or per batch of
// lines, instead of one bitmap call per character (and the font's pixel-store
// calls around each). Every draw here sets the quads' state and restores the
// caller's; the frame's lines go in one batch, so that is done once a frame.
// (What the text costs here is mostly its alpha-tested fragments: the same
// quads drawn opaque cost a fraction.)
// Text that changes every frame (the frame rate, the information line while
// moving) costs no more than text that stays.
//
// The glyph texture is made once per context by drawing every printable
// character with the font itself into a framebuffer object, so its texels are the font's
// pixels, and reading them back into an ordinary texture (a texture a
// framebuffer drew into samples slowly here). Each glyph's quad covers only
// its opaque texels and lies where its bitmap would fall (the font's bitmaps
// land at whole pixels from the floor of the raster position), at the raster
// position's depth and in its colour, with alpha test keeping only the
// glyph's texels: the same fragments the bitmaps make. Afterwards the raster
// position moves on by the glyphs' advances, as the bitmaps move it. Where
// framebuffer objects are missing the text is drawn character by character.
// A texture belongs to the context it was made in; the glyphs are made again
// when another context is current (tests open windows one after another).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glut.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// The printable characters (firstGlyph .. lastGlyph: every byte the overlay
// shows of a level's text is one) each have a cell of cellSide texels,
// glyphsPerRow cells a row; a glyph's raster position lies margin texels in
// from its cell's lower left corner, room for pixels that fall below or
// beside it (the font's descent). Text with another byte goes character by
// character. Power-of-two sides keep texel edges exact in texture
// coordinates.
constexpr int firstGlyph = 32;
constexpr int lastGlyph = 126;
constexpr int glyphsPerRow = 16;
constexpr int cellSide = 32;
constexpr int margin = 8;
constexpr int atlasWidth = glyphsPerRow * cellSide;
constexpr int atlasHeight = 256;
static_assert((lastGlyph - firstGlyph) / glyphsPerRow * cellSide + cellSide <= atlasHeight);

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// A glyph's opaque texels, as a box from its raster position (empty when
// x0 == x1), and how far its bitmap moves the raster position.
struct Glyph {
    int x0, y0, x1, y1;
    float advance;
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

GLXContext glyphContext = nullptr;
GLuint glyphTexture = 0;  // 0: none could be made, text goes character by character
Glyph glyphs[lastGlyph - firstGlyph + 1];
// A power of two within the context's viewport limit: window pixels map to
// normalized coordinates and back without rounding.
int quadViewport = 0;
// Display lists setting the state every line's quads are drawn in, in window
// pixels, and restoring the caller's.
GLuint beginQuads = 0;
GLuint endQuads = 0;
// Quads gathered and not yet drawn: per corner x, y (window pixels), z (eye
// depth of the line's raster position) and s, t; and the runs of them that
// share a colour, in drawing order.
struct ColourRun {
    GLfloat colour[4];
    GLint first;  // corner
    GLsizei count;
};
std::vector<GLfloat> corners;
std::vector<ColourRun> runs;
bool batchOpen = false;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Draws the characters one by one, as the font expects.
void DrawCharacters(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
}

// Compiles the two state lists; false where the context has no list names.
bool MakeQuadState() {
    beginQuads = glGenLists(2);
    if (beginQuads == 0)
        return false;
    endQuads = beginQuads + 1;
    glNewList(beginQuads, GL_COMPILE);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT |
                 GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_POLYGON_BIT);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, glyphTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glDisable(GL_CULL_FACE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Bitmaps are not clipped to the viewport, only to the window. Window
    // depth d is eye depth 1 - 2d here, as normalized depth 2d - 1.
    glViewport(0, 0, quadViewport, quadViewport);
    glDepthRange(0.0, 1.0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, quadViewport, 0.0, quadViewport, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEndList();
    glNewList(endQuads, GL_COMPILE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    glEndList();
    return true;
}

// Finds each glyph's box of opaque texels in the read-back atlas.
void FindGlyphBoxes(const std::vector<uint8_t>& rgba) {
    for (int g = 0; g <= lastGlyph - firstGlyph; ++g) {
        Glyph& glyph = glyphs[g];
        const int cellX = (g % glyphsPerRow) * cellSide;
        const int cellY = (g / glyphsPerRow) * cellSide;
        int x0 = cellSide, y0 = cellSide, x1 = 0, y1 = 0;
        for (int y = 0; y < cellSide; ++y) {
            for (int x = 0; x < cellSide; ++x) {
                const size_t at = (static_cast<size_t>(cellY + y) * atlasWidth + cellX + x) * 4;
                if (rgba[at + 3] == 0)
                    continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
        }
        if (x1 == 0) {
            glyph.x0 = glyph.y0 = glyph.x1 = glyph.y1 = 0;
        } else {
            glyph.x0 = x0 - margin;
            glyph.y0 = y0 - margin;
            glyph.x1 = x1 - margin;
            glyph.y1 = y1 - margin;
        }
    }
}

// Draws every printable character with the font into its cell of a framebuffer
// object, reads the texels back and makes the glyph texture of them. Leaves
// every state as it found it; false (and nothing made) where the context
// cannot, or a glyph would not fit its cell.
bool MakeGlyphTexture() {
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    if (maxTextureSize < atlasWidth || quadViewport < atlasWidth)
        return false;
    for (int c = firstGlyph; c <= lastGlyph; ++c) {
        if (glutBitmapWidth(GLUT_BITMAP_8_BY_13, c) > cellSide - 2 * margin)
            return false;
    }
    GLint oldFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::vector<uint8_t> rgba;
    const bool made = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (made) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_COLOR_LOGIC_OP);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glViewport(0, 0, atlasWidth, atlasHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        for (int g = 0; g <= lastGlyph - firstGlyph; ++g) {
            const int x = (g % glyphsPerRow) * cellSide + margin;
            glWindowPos2i(x, (g / glyphsPerRow) * cellSide + margin);
            glutBitmapCharacter(GLUT_BITMAP_8_BY_13, firstGlyph + g);
            GLfloat end[4];
            glGetFloatv(GL_CURRENT_RASTER_POSITION, end);
            glyphs[g].advance = end[0] - static_cast<float>(x);
        }
        rgba.resize(static_cast<size_t>(atlasWidth) * atlasHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, atlasWidth, atlasHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    GLuint texture = 0;
    if (made) {
        FindGlyphBoxes(rgba);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlasWidth, atlasHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
    }
    glPopClientAttrib();
    glPopAttrib();
    glyphTexture = texture;
    return texture != 0;
}

// Makes the glyphs again when the current context is not the one they were
// made in. The old context's names went with it.
void FollowContext() {
    GLXContext context = glXGetCurrentContext();
    if (context == glyphContext)
        return;
    glyphContext = context;
    glyphTexture = 0;
    quadViewport = 0;
    corners.clear();
    runs.clear();
    beginQuads = endQuads = 0;
    if (context == nullptr)
        return;
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    int limit = dims[0] < dims[1] ? dims[0] : dims[1];
    for (quadViewport = 1; quadViewport * 2 <= limit;)
        quadViewport *= 2;
    if (!MakeGlyphTexture())
        return;
    if (!MakeQuadState()) {
        glDeleteTextures(1, &glyphTexture);
        glyphTexture = 0;
    }
}

// Appends the quad of glyph g whose raster position lies at window pixel
// (x, y), at eye depth z.
void AppendGlyphQuad(int g, float x, float y, float z) {
    const Glyph& glyph = glyphs[g];
    if (glyph.x0 == glyph.x1)
        return;
    const int cellX = (g % glyphsPerRow) * cellSide + margin;
    const int cellY = (g / glyphsPerRow) * cellSide + margin;
    const int xs[4] = {glyph.x0, glyph.x1, glyph.x1, glyph.x0};
    const int ys[4] = {glyph.y0, glyph.y0, glyph.y1, glyph.y1};
    for (int k = 0; k < 4; ++k) {
        corners.push_back(x + static_cast<GLfloat>(xs[k]));
        corners.push_back(y + static_cast<GLfloat>(ys[k]));
        corners.push_back(z);
        corners.push_back(static_cast<GLfloat>(cellX + xs[k]) / atlasWidth);
        corners.push_back(static_cast<GLfloat>(cellY + ys[k]) / atlasHeight);
    }
}

// Draws the gathered quads, one draw per colour run, in the state the
// two lists set.
void DrawGathered() {
    if (runs.empty())
        return;
    glCallList(beginQuads);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 5 * sizeof(GLfloat), corners.data());
    glTexCoordPointer(2, GL_FLOAT, 5 * sizeof(GLfloat), corners.data() + 3);
    for (const ColourRun& run : runs) {
        glColor4fv(run.colour);
        glDrawArrays(GL_QUADS, run.first, run.count);
    }
    glPopClientAttrib();
    glCallList(endQuads);
    corners.clear();
    runs.clear();
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Draws text at the current raster position from the glyph texture.
void DrawBitmapText(const char* text) {
    FollowContext();
    bool printable = true;
    for (const char* c = text; *c != '\0' && printable; ++c)
        printable = *c >= firstGlyph && *c <= lastGlyph;
    if (glyphTexture == 0 || !printable) {
        // The bitmaps land now: what was gathered goes first.
        DrawGathered();
        DrawCharacters(text);
        return;
    }
    GLboolean valid = GL_FALSE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    // An invalid position draws nothing and does not move.
    if (!valid || text[0] == '\0')
        return;
    GLfloat position[4], colour[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    glGetFloatv(GL_CURRENT_RASTER_COLOR, colour);
    if (runs.empty() || !std::equal(colour, colour + 4, runs.back().colour)) {
        runs.push_back({{colour[0], colour[1], colour[2], colour[3]},
                        static_cast<GLint>(corners.size() / 5),
                        0});
    }
    // The raster position moves by each bitmap's advance in turn, and each
    // bitmap lands from the floor of where it then is. Window depth d is eye
    // depth 1 - 2d in the quads' state, as normalized depth 2d - 1.
    const float y = std::floor(position[1]);
    const float z = 1.0f - 2.0f * position[2];
    float x = position[0];
    for (const char* c = text; *c != '\0'; ++c) {
        const int g = *c - firstGlyph;
        AppendGlyphQuad(g, std::floor(x), y, z);
        x += glyphs[g].advance;
    }
    runs.back().count = static_cast<GLsizei>(corners.size() / 5) - runs.back().first;
    if (runs.back().count == 0)
        runs.pop_back();
    if (!batchOpen)
        DrawGathered();
    glBitmap(0, 0, 0.0f, 0.0f, x - position[0], 0.0f, nullptr);
}

void BeginTextBatch() {
    batchOpen = true;
}

void EndTextBatch() {
    batchOpen = false;
    FollowContext();
    DrawGathered();
}
