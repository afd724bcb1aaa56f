// Texture sink: where texture objects are created, filled and deleted.
//
// Everything that makes a texture object (the miptex textures, and any
// texture of the viewer's own) goes through the current sink, so tests and
// fuzzers can run the same building code without a window: the counting sink
// hands out names the way OpenGL does (never 0, never reused), keeps no
// texels, and counts what is alive, so a leak shows as a non-zero count after
// everything has been freed, and what it costs as the loader's texture budget
// counts it, so a fuzzer sees a file that builds more than the budget let in.
#include <GL/gl.h>
#include <GL/glu.h>

#include <vector>

#include "textures/textures.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

TextureSinkCounts counts = {0, 0, 0, 0};
uint32_t nextCountedName = 1;
// The texels of each counted object's image, by name.
std::vector<uint64_t> countedImageTexels(1, 0);
// The counting sink's binding: the last object bound or uploaded.
uint32_t countedBound = 0;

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

uint32_t BoundGlTexture() {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return static_cast<uint32_t>(bound);
}

void BindGlTexture(uint32_t name) {
    glBindTexture(GL_TEXTURE_2D, name);
}

// The texture memory alive, in texels with textureObjectTexels per object.
int64_t CountedCost() {
    return counts.texels + counts.live * static_cast<int64_t>(textureObjectTexels);
}

void NoteCountedCost() {
    if (CountedCost() > counts.peakCost)
        counts.peakCost = CountedCost();
}

void CreateCountedTextures(int32_t count, uint32_t* names) {
    for (int32_t k = 0; k < count; k++)
        names[k] = nextCountedName++;
    counts.live += count;
    countedImageTexels.resize(nextCountedName, 0);
    NoteCountedCost();
}

// An image replaces the object's last one: a mipmapped image is counted at
// the size GLU scales it to, a grey one at half a texel a sample.
void CountImage(uint32_t name, uint64_t texels) {
    counts.uploads++;
    countedBound = name;
    if (name == 0 || name >= countedImageTexels.size())
        return;
    counts.texels += static_cast<int64_t>(texels) - static_cast<int64_t>(countedImageTexels[name]);
    countedImageTexels[name] = texels;
    NoteCountedCost();
}

void UploadCountedTexture(uint32_t name, uint32_t width, uint32_t height, const uint32_t*,
                          TextureFilter filter) {
    CountImage(name, filter == TEXTURE_MIPMAPPED
                         ? uint64_t{UploadedTextureSide(width)} * UploadedTextureSide(height)
                         : uint64_t{width} * height);
}

void UploadCountedGreyTexture(uint32_t name, uint32_t width, uint32_t height, const uint16_t*) {
    CountImage(name, (uint64_t{width} * height + 1) / 2);
}

// Name 0 stands for "no object", as glDeleteTextures treats it; deleting the
// bound object leaves none bound.
void DeleteCountedTextures(int32_t count, const uint32_t* names) {
    for (int32_t k = 0; k < count; k++) {
        if (names[k] == 0)
            continue;
        if (names[k] == countedBound)
            countedBound = 0;
        counts.live--;
        if (names[k] < countedImageTexels.size()) {
            counts.texels -= static_cast<int64_t>(countedImageTexels[names[k]]);
            countedImageTexels[names[k]] = 0;
        }
    }
}

uint32_t BoundCountedTexture() {
    return countedBound;
}

void BindCountedTexture(uint32_t name) {
    countedBound = name;
}

const TextureSink* currentSink = &glTextureSink;

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

const TextureSink glTextureSink = {CreateGlTextures,    UploadGlTexture, DeleteGlTextures,
                                   UploadGlGreyTexture, BoundGlTexture,  BindGlTexture};
const TextureSink countingTextureSink = {CreateCountedTextures, UploadCountedTexture,
                                         DeleteCountedTextures, UploadCountedGreyTexture,
                                         BoundCountedTexture,   BindCountedTexture};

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

uint32_t BoundTexture() {
    return currentSink->bound();
}

void BindTexture(uint32_t name) {
    currentSink->bind(name);
}

void DeleteTextureObjects(int32_t count, const uint32_t* names) {
    if (count > 0 && names != nullptr)
        currentSink->destroy(count, names);
}

TextureSinkCounts CountedTextures() {
    return counts;
}

void ResetTextureCounts() {
    counts = {0, 0, 0, 0};
    nextCountedName = 1;
    countedImageTexels.assign(1, 0);
    countedBound = 0;
}

void RestartTexturePeak() {
    counts.peakCost = CountedCost();
}
