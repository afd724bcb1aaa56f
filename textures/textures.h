// textures: every miptex of the level becomes OpenGL texture objects.
//
// BuildTextures classifies each miptex by name (empty, '*' liquid, "sky",
// '#' truecolour, paletted), reserves all names with one call to the texture
// sink, converts level-0 texels into RGBA in one shared buffer and uploads each image
// with a full mipmap chain; skies become two layers and liquids 32 warped
// frames (BuildAnimFrames). The conversions are plain CPU functions so they can
// be checked without a window. Texture objects are created, filled and deleted
// only through the texture sink: OpenGL by default, or the counting sink, which
// needs no window and counts the objects alive.
//
// Texels are 32-bit words whose bytes in memory are R, G, B, A, the layout of a
// palette entry, so a row of texels is directly a GL_RGBA / GL_UNSIGNED_BYTE
// image. Images are row-major in the miptex's own row order.
//
// Settings: textureComponents, textureFormat, verbose (level/), the texture sink.
// Dependencies: level/, GL, GLU.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

#include "level/level.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Internal format and pixel format of every upload.
constexpr GLint textureComponents = 4;
constexpr GLenum textureFormat = GL_RGBA;

// Frames of a warped liquid texture.
constexpr int32_t animFrames = 32;

// The checkerboard that stands for a missing texture: its side in texels,
// which is also the nominal size its surfaces' texture coordinates assume.
constexpr int32_t checkerboardSize = checkerboardSide;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// How an uploaded image is sampled.
enum TextureFilter {
    TEXTURE_MIPMAPPED,  // a full mipmap chain, trilinear when minified, nearest when magnified
    TEXTURE_BILINEAR,   // one level, bilinear both ways
};

// Where texture objects are made. `create` fills `names` with `count` new
// object names (never 0), `upload` binds one and gives it an image of
// width x height texels sampled by `filter`, `uploadGrey` one of 16-bit grey
// samples (one level, bilinear), `destroy` deletes objects (name 0 is
// skipped, as glDeleteTextures skips it).
struct TextureSink {
    void (*create)(int32_t count, uint32_t* names);
    void (*upload)(uint32_t name, uint32_t width, uint32_t height, const uint32_t* texels,
                   TextureFilter filter);
    void (*destroy)(int32_t count, const uint32_t* names);
    void (*uploadGrey)(uint32_t name, uint32_t width, uint32_t height, const uint16_t* samples);
    uint32_t (*bound)();          // the texture bound now (uploads bind theirs)
    void (*bind)(uint32_t name);  // binds `name`, 0 for none
};

// What the counting sink has seen since the last ResetTextureCounts.
struct TextureSinkCounts {
    int64_t live;     // objects created and not yet deleted
    int64_t uploads;  // images uploaded
    // Texels of the live objects' images, mipmapped ones at GLU's sizes, grey
    // samples at half a texel.
    int64_t texels;
    // Most the live objects have cost at once: texels plus
    // textureObjectTexels per object, as the loader's texture budget counts.
    int64_t peakCost;
};

// What the foreground layer of a sky needs from its background layer.
struct SkyBackgroundSummary {
    uint32_t fill;     // average colour of the background, alpha 0
    uint32_t divisor;  // maxR + maxG + maxB + 1 over the background
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The real sink (needs a current GL context) and the counting sink (needs
// none: names are handed out in turn, texels discarded).
extern const TextureSink glTextureSink;
extern const TextureSink countingTextureSink;

//------------------------------------------------------------------------------
// Module functions: the texture sink
//------------------------------------------------------------------------------

// Makes `sink` the current sink; nullptr restores OpenGL.
void SetTextureSink(const TextureSink* sink);

// Creates `count` texture objects into `names` (nothing when count <= 0).
void CreateTextureObjects(int32_t count, uint32_t* names);

// Binds texture `name`, sets its filters and uploads the image (with a full
// mipmap chain unless `filter` says one level).
void UploadTextureImage(uint32_t name, uint32_t width, uint32_t height, const uint32_t* texels,
                        TextureFilter filter = TEXTURE_MIPMAPPED);

// Binds texture `name` and uploads width x height 16-bit grey samples, one
// level sampled bilinear: a grey of 65535 is 1.0, and 16 bits keep a
// brightness of b / 256 within 1 / 65535 of itself.
void UploadGreyImage(uint32_t name, uint32_t width, uint32_t height, const uint16_t* samples);

// The texture bound now, and binding one: a stage that uploads puts back the
// binding it found.
uint32_t BoundTexture();
void BindTexture(uint32_t name);

// Deletes `count` texture objects (nothing when count <= 0 or names is null).
void DeleteTextureObjects(int32_t count, const uint32_t* names);

// The counting sink's figures, and their reset (names start again at 1).
TextureSinkCounts CountedTextures();
void ResetTextureCounts();

// Starts the counting sink's peakCost again from what is alive now.
void RestartTexturePeak();

//------------------------------------------------------------------------------
// Module functions: building (through the current sink)
//------------------------------------------------------------------------------

// Builds texobj and texid of currentEpisode, first deleting those a previous
// build made. Returns 1, or 0 on failure.
int BuildTextures();

// Builds and uploads the 32 warped frames of animated miptex m into
// texobj[j] .. texobj[j + 31]; `raster` and `warp` hold width x height texels.
void BuildAnimFrames(int32_t m, int32_t j, uint32_t* raster, uint32_t* warp);

// Deletes the texture objects of an Episode and frees texobj and texid, so a
// later BuildTextures starts afresh (tests and benchmarks build many times).
void FreeTextures(Episode* episode);

//------------------------------------------------------------------------------
// Module functions: conversion (pure, no GL)
//------------------------------------------------------------------------------

// The checkerboard of a missing texture: checkerboardSize squared texels.
void MakeCheckerboard(uint32_t* out);

// Counts the animated and sky miptex of an Episode (the counting pass, with
// its verbose lines) and returns the texobj entries they need: M + 31A + 2S.
// With firstEntry (FindSharedMiptex), an entry that shares an earlier entry's
// record is left out: it needs no entries of its own.
int64_t CountTexobj(const Episode* episode, int32_t* animated, int32_t* sky,
                    const int32_t* firstEntry = nullptr);

// Makes `raster` hold two halves of at least width x height texels each: when
// the texture is larger than *rasterSize the old buffer is freed and one of
// 4 x width x height texels takes its place. Returns 1, or 0 when memory runs
// out (the buffer is then null and *rasterSize 0).
int GrowRaster(uint32_t** raster, uint32_t* rasterSize, uint32_t width, uint32_t height);

// out[k] = palette[src[k]] for `count` texels, the whole palette entry.
void ConvertPalettedTexture(const uint8_t* src, size_t count, uint32_t* out);

// out[k] = (src[3k], src[3k + 1], src[3k + 2], 255): stored colours, no gamma.
void ConvertTruecolourTexture(const uint8_t* src, size_t count, uint32_t* out);

// The background layer of a sky of width x height indices: its right half,
// width / 2 texels per row. Returns the average colour and the alpha divisor.
SkyBackgroundSummary ConvertSkyBackground(const uint8_t* src, uint32_t width, uint32_t height,
                                          uint32_t* out);

// The foreground layer of a sky: its left half, index 0 transparent with the
// background's average colour, other texels with alpha from their brightness.
void ConvertSkyForeground(const uint8_t* src, uint32_t width, uint32_t height,
                          const SkyBackgroundSummary& background, uint32_t* out);

// One line of a warp pass: out[i] blends in[(b + i) mod count] and
// in[(b + i + 1) mod count] (elements `stride` texels apart) by the fraction
// of `displacement`, b its floor wrapped into [0, count). Alpha becomes 255.
void WarpLine(const uint32_t* in, size_t stride, uint32_t count, double displacement,
              uint32_t* out);

// The frame-independent terms of the warp: rowCos[y] = cos(y kh) for each
// row, columnSin[x] = sin(x kw) for each column.
void WarpAngles(uint32_t width, uint32_t height, double* rowCos, double* columnSin);

// WarpFrame with the terms of WarpAngles, computed once for all 32 frames.
void WarpFrameWithAngles(const uint8_t* src, uint32_t width, uint32_t height, int32_t frame,
                         const double* rowCos, const double* columnSin, uint32_t* image,
                         uint32_t* warp);

// Frame f of a warped texture of width x height palette indices: `image`
// receives the finished frame and `warp` keeps the horizontal pass. Works the
// angle terms out for this frame alone; BuildAnimFrames shares them.
void WarpFrame(const uint8_t* src, uint32_t width, uint32_t height, int32_t frame, uint32_t* image,
               uint32_t* warp);
