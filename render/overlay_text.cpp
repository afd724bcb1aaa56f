// Overlay text: a line of the 8-by-13 bitmap font replayed from a display
// list that is compiled when the line's text first appears, so a frame sends
// a few calls per line instead of one bitmap call per character (and the
// font's pixel-store calls around each).
//
// The lists hold only the bitmaps: the colour and raster position are set by
// the caller before each replay, exactly as the characters were drawn one by
// one. Bitmaps are unpacked into the list when it is compiled, with the pixel
// store the font itself sets, so a replay gives the same pixels. A list
// belongs to the context it was made in; the cache is dropped when another
// context is current (tests open windows one after another).
#include <GL/glut.h>
#include <GL/glx.h>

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

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct CachedLine {
    char text[cachedTextSize];
    GLuint list;  // 0: empty
    uint64_t lastUse;
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

CachedLine lines[cachedLines];
GLXContext cacheContext = nullptr;
uint64_t useCounter = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Draws the characters one by one, as the font expects.
void DrawCharacters(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
}

// Forgets every list when the current context is not the one they were made in.
void FollowContext() {
    GLXContext context = glXGetCurrentContext();
    if (context == cacheContext)
        return;
    for (CachedLine& line : lines)
        line = CachedLine();
    cacheContext = context;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Draws text at the current raster position through its cached list.
void DrawBitmapText(const char* text) {
    FollowContext();
    // Text too long for an entry, or no context to keep lists in: as it is.
    if (cacheContext == nullptr || strlen(text) >= cachedTextSize) {
        DrawCharacters(text);
        return;
    }
    ++useCounter;
    CachedLine* oldest = &lines[0];
    for (CachedLine& line : lines) {
        if (line.list != 0 && strcmp(line.text, text) == 0) {
            line.lastUse = useCounter;
            glCallList(line.list);
            return;
        }
        if (line.lastUse < oldest->lastUse)
            oldest = &line;
    }
    if (oldest->list != 0)
        glDeleteLists(oldest->list, 1);
    oldest->list = glGenLists(1);
    if (oldest->list == 0) {
        DrawCharacters(text);
        return;
    }
    strcpy(oldest->text, text);
    oldest->lastUse = useCounter;
    glNewList(oldest->list, GL_COMPILE_AND_EXECUTE);
    DrawCharacters(text);
    glEndList();
}
