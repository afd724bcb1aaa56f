// The buffer lit drawing draws from: built once per Episode after the
// primitives and the light, so that a frame of lit drawing sends only index
// lists. It holds the primitive slots as they are (texture coordinates at the
// slot's start, the position after the sky coordinates; header slots are
// never indexed) followed by the light coordinates of every slot, so a
// vertex's index is its slot.
//
// A context older than OpenGL 1.5, or one that cannot hold the buffer, gets
// none: lit drawing then points its arrays at the same tables in memory.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

#include "geometry/geometry.h"
#include "lightmaps/lightmaps.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// True when the current context offers buffer objects (OpenGL 1.5 or later).
bool HasBufferObjects() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int BuildLitBuffer(Episode* episode) {
    if (episode == nullptr)
        return 1;
    FreeLitBuffer(episode);
    const LightMaps* light = episode->lightMaps;
    const uint32_t slots = UsedPrimitiveSlots(episode);
    if (light == nullptr || episode->prims == nullptr || slots == 0 || light->numSlots != slots ||
        !HasBufferObjects())
        return 1;
    const GLsizeiptr primBytes = static_cast<GLsizeiptr>(slots) * sizeof(PrimitiveSlot);
    const GLsizeiptr coordBytes = static_cast<GLsizeiptr>(slots) * sizeof(float[2]);
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, primBytes + coordBytes, nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, primBytes, episode->prims);
    glBufferSubData(GL_ARRAY_BUFFER, primBytes, coordBytes, light->slotCoords);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        // Out of memory for the buffer: the tables in memory serve instead.
        glDeleteBuffers(1, &buffer);
        return 1;
    }
    episode->litBuffer = buffer;
    episode->litBufferSlots = slots;
    episode->litBufferPrims = episode->prims;
    return 1;
}

void FreeLitBuffer(Episode* episode) {
    if (episode == nullptr || episode->litBuffer == 0)
        return;
    GLuint buffer = episode->litBuffer;
    glDeleteBuffers(1, &buffer);
    episode->litBuffer = 0;
    episode->litBufferSlots = 0;
    episode->litBufferPrims = nullptr;
}
