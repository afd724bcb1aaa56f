// Texture sink: where texture objects are created, filled and deleted.
//
// Everything that makes a texture object (the miptex textures, and any
// texture of the viewer's own) goes through the current sink, so tests and
// fuzzers can run the same building code without a window: the counting sink
// hands out names the way OpenGL does (never 0, never reused), keeps no
// texels, and counts what is alive, so a leak shows as a non-zero count after
// everything has been freed.
#include <GL/gl.h>
#include <GL/glu.h>

#include "textures/textures.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

TextureSinkCounts counts = {0, 0};
uint32_t nextCountedName = 1;

}  // namespace

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

void CreateGlTextures(int32_t count, uint32_t* names) {
    glGenTextures(count, names);
}

void UploadGlTexture(uint32_t name, uint32_t width, uint32_t height, const uint32_t* texels,
                     TextureFilter filter) {
    glBindTexture(GL_TEXTURE_2D, name);
    if (filter == TEXTURE_BILINEAR) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, textureComponents, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, textureFormat, GL_UNSIGNED_BYTE, texels);
        return;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gluBuild2DMipmaps(GL_TEXTURE_2D, textureComponents, static_cast<GLint>(width),
                      static_cast<GLint>(height), textureFormat, GL_UNSIGNED_BYTE, texels);
}

void UploadGlGreyTexture(uint32_t name, uint32_t width, uint32_t height, const uint16_t* samples) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Rows of an odd width end on a 2-byte boundary.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_LUMINANCE, GL_UNSIGNED_SHORT, samples);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void DeleteGlTextures(int32_t count, const uint32_t* names) {
    glDeleteTextures(count, names);
}

void CreateCountedTextures(int32_t count, uint32_t* names) {
    for (int32_t k = 0; k < count; k++)
        names[k] = nextCountedName++;
    counts.live += count;
}

void UploadCountedTexture(uint32_t, uint32_t, uint32_t, const uint32_t*, TextureFilter) {
    counts.uploads++;
}

void UploadCountedGreyTexture(uint32_t, uint32_t, uint32_t, const uint16_t*) {
    counts.uploads++;
}

// Name 0 stands for "no object", as glDeleteTextures treats it.
void DeleteCountedTextures(int32_t count, const uint32_t* names) {
    for (int32_t k = 0; k < count; k++) {
        if (names[k] != 0)
            counts.live--;
    }
}

const TextureSink* currentSink = &glTextureSink;

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

const TextureSink glTextureSink = {CreateGlTextures, UploadGlTexture, DeleteGlTextures,
                                   UploadGlGreyTexture};
const TextureSink countingTextureSink = {CreateCountedTextures, UploadCountedTexture,
                                         DeleteCountedTextures, UploadCountedGreyTexture};

void SetTextureSink(const TextureSink* sink) {
    currentSink = sink != nullptr ? sink : &glTextureSink;
}

void CreateTextureObjects(int32_t count, uint32_t* names) {
    if (count > 0)
        currentSink->create(count, names);
}

void UploadTextureImage(uint32_t name, uint32_t width, uint32_t height, const uint32_t* texels,
                        TextureFilter filter) {
    currentSink->upload(name, width, height, texels, filter);
}

void UploadGreyImage(uint32_t name, uint32_t width, uint32_t height, const uint16_t* samples) {
    currentSink->uploadGrey(name, width, height, samples);
}

void DeleteTextureObjects(int32_t count, const uint32_t* names) {
    if (count > 0 && names != nullptr)
        currentSink->destroy(count, names);
}

TextureSinkCounts CountedTextures() {
    return counts;
}

void ResetTextureCounts() {
    counts = {0, 0};
    nextCountedName = 1;
}
