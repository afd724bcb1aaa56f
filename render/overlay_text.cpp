// Overlay text: a line of the 8-by-13 bitmap font drawn as one textured
// quad from a texture of the line's own pixels, made when the line's text
// first appears, so a frame sends a few calls per line instead of one bitmap
// call per character (and the font's pixel-store calls around each).
//
// The texture is made by drawing the line with the font itself into a
// framebuffer object, so its texels are the font's pixels. The quad is drawn
// where the bitmaps would fall (the font's bitmaps land at whole pixels from
// the floor of the raster position), at the raster position's depth and in
// its colour, with alpha test keeping only the glyphs' texels: the same
// fragments the bitmaps make. Afterwards the raster position moves on by the
// line's width, as the bitmaps move it. Where framebuffer objects are missing
// the line is drawn character by character. A texture belongs to the context
// it was made in; the cache is dropped when another context is current (tests
// open windows one after another).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glut.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// The overlay shows a handful of lines, and the entity markers' names near
// the eye a few more; lines whose text changes every frame (the information
// line while moving) take the least recently used entry.
constexpr int cachedLines = 32;
constexpr size_t cachedTextSize = 1024;

// Room around the line's advance in its texture for glyph pixels that fall
// below or beside the raster position (the font's descent).
constexpr int margin = 16;
constexpr int fontHeight = 13;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct CachedLine {
    char text[cachedTextSize];
    GLuint texture;  // 0: empty
    GLuint quad;     // display list binding the texture and drawing its quad
    int width;       // texels, margins included
    float advance;   // how far the bitmaps move the raster position
    uint64_t lastUse;
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

CachedLine lines[cachedLines];
GLXContext cacheContext = nullptr;
uint64_t useCounter = 0;
// A power of two within the context's viewport limit: window pixels map to
// normalized coordinates and back without rounding.
int quadViewport = 0;
int maxTextureSize = 0;
// Display lists setting the state every line's quad is drawn in, in window
// pixels, and restoring the caller's; 0 where none could be made.
GLuint beginQuads = 0;
GLuint endQuads = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Draws the characters one by one, as the font expects.
void DrawCharacters(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
}

// Forgets every texture when the current context is not the one they were
// made in, and reads the new context's limits.
void FollowContext() {
    GLXContext context = glXGetCurrentContext();
    if (context == cacheContext)
        return;
    for (CachedLine& line : lines)
        line = CachedLine();
    cacheContext = context;
    quadViewport = 0;
    maxTextureSize = 0;
    beginQuads = endQuads = 0;
    if (context == nullptr)
        return;
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    int limit = dims[0] < dims[1] ? dims[0] : dims[1];
    for (quadViewport = 1; quadViewport * 2 <= limit;)
        quadViewport *= 2;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    beginQuads = glGenLists(2);
    if (beginQuads == 0) {
        endQuads = 0;
        return;
    }
    endQuads = beginQuads + 1;
    glNewList(beginQuads, GL_COMPILE);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT |
                 GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_POLYGON_BIT);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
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
}

// Draws the text with the font into a new texture of its pixels, the raster
// position at (margin, margin). Leaves every state as it found it; false
// (and nothing made) where the context cannot.
bool MakeLineTexture(const char* text, CachedLine* line) {
    int width = glutBitmapLength(GLUT_BITMAP_8_BY_13, reinterpret_cast<const unsigned char*>(text)) +
                2 * margin;
    int height = fontHeight + 2 * margin;
    if (beginQuads == 0 || width > maxTextureSize || width > quadViewport ||
        height > quadViewport)
        return false;
    GLint oldFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    bool made = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (made) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_COLOR_LOGIC_OP);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glWindowPos2i(margin, margin);
        DrawCharacters(text);
        GLfloat end[4];
        glGetFloatv(GL_CURRENT_RASTER_POSITION, end);
        line->advance = end[0] - static_cast<float>(margin);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    glPopAttrib();
    GLuint quad = made ? glGenLists(1) : 0;
    if (quad == 0) {
        glDeleteTextures(1, &texture);
        return false;
    }
    glNewList(quad, GL_COMPILE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2i(0, 0);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2i(width, 0);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2i(width, height);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2i(0, height);
    glEnd();
    glEndList();
    line->texture = texture;
    line->quad = quad;
    line->width = width;
    return true;
}

// Draws the line's texture where its bitmaps would fall, then moves the
// raster position on as they would.
void DrawLineTexture(const CachedLine& line) {
    GLboolean valid = GL_FALSE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    // An invalid position draws nothing and does not move.
    if (!valid)
        return;
    GLfloat position[4], colour[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    glGetFloatv(GL_CURRENT_RASTER_COLOR, colour);
    glCallList(beginQuads);
    glColor4fv(colour);
    glTranslatef(std::floor(position[0]) - margin, std::floor(position[1]) - margin,
                 1.0f - 2.0f * position[2]);
    glCallList(line.quad);
    glCallList(endQuads);
    glBitmap(0, 0, 0.0f, 0.0f, line.advance, 0.0f, nullptr);
}

// Deletes what the line's entry holds and empties it.
void FreeLine(CachedLine* line) {
    if (line->texture != 0)
        glDeleteTextures(1, &line->texture);
    if (line->quad != 0)
        glDeleteLists(line->quad, 1);
    *line = CachedLine();
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Draws text at the current raster position through its cached texture.
void DrawBitmapText(const char* text) {
    FollowContext();
    // Text too long for an entry, or no context to keep textures in: as it is.
    if (cacheContext == nullptr || strlen(text) >= cachedTextSize || text[0] == '\0') {
        DrawCharacters(text);
        return;
    }
    ++useCounter;
    CachedLine* oldest = &lines[0];
    for (CachedLine& line : lines) {
        if (line.texture != 0 && strcmp(line.text, text) == 0) {
            line.lastUse = useCounter;
            DrawLineTexture(line);
            return;
        }
        if (line.lastUse < oldest->lastUse)
            oldest = &line;
    }
    FreeLine(oldest);
    if (!MakeLineTexture(text, oldest)) {
        DrawCharacters(text);
        return;
    }
    strcpy(oldest->text, text);
    oldest->lastUse = useCounter;
    DrawLineTexture(*oldest);
}
