// Warped liquid frames: 32 precomputed images of a '*' miptex, each resampled
// through a horizontal and a vertical wave with its own phase.
//
// Each pass shifts every row (or column) by a displacement that depends on the
// row (or column) only, blending the two neighbouring texels and wrapping at
// the edges so the frames still tile. The 32 phases divide one period, so
// frame 31 runs smoothly into frame 0. The trigonometry runs once per row and
// column, never per texel; the row and column angles' cos and sin do not
// depend on the frame, so a texture's 32 frames share one table of them
// (the same doubles, so every texel is as if each frame computed its own).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "textures/textures.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;
constexpr double phaseStep = 0.09817477042468103;  // pi / 32, times 2f per frame
constexpr double amplitude = 0.1;                  // of the extent along the shift

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// The colour channels of a texel as doubles, the precision of the blend.
struct Channels {
    double r, g, b;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

Channels UnpackChannels(uint32_t texel) {
    return {static_cast<double>(texel & 0xff), static_cast<double>(texel >> 8 & 0xff),
            static_cast<double>(texel >> 16 & 0xff)};
}

// p x inv + q x frac, truncated; the weights sum to 1, so it never passes 255.
uint32_t BlendChannel(double p, double q, double inv, double frac) {
    return static_cast<uint32_t>(p * inv + q * frac);
}

// The angle terms of row y and column x; kh and kw are 2 pi over the height
// and width, rounded to single precision.
double RowCos(uint32_t y, float kh) {
    return cos(y * static_cast<double>(kh));
}
double ColumnSin(uint32_t x, float kw) {
    return sin(x * static_cast<double>(kw));
}

// Both passes of frame `frame`. Rows: cos of the row angle plus sin of the
// phase; columns: sin of the column angle plus cos of the phase; the outer
// function is cos in both. rowCos(y) and columnSin(x) give the angle terms.
template <typename RowTerm, typename ColumnTerm>
void WarpPasses(const uint8_t* src, uint32_t width, uint32_t height, int32_t frame, RowTerm rowCos,
                ColumnTerm columnSin, uint32_t* image, uint32_t* warp) {
    if (width == 0 || height == 0)
        return;
    // Double-precision sin and cos of the single-precision phase.
    const double phase = static_cast<float>(2 * frame * phaseStep);
    const double phaseSin = sin(phase), phaseCos = cos(phase);

    // Converted afresh for every frame, so the frames do not accumulate.
    ConvertPalettedTexture(src, static_cast<size_t>(width) * height, image);

    const double rowAmplitude = amplitude * width;
    for (uint32_t y = 0; y < height; y++) {
        double d = cos((rowCos(y) + phaseSin) * halfPi) * rowAmplitude;
        size_t row = static_cast<size_t>(y) * width;
        WarpLine(image + row, 1, width, d, warp + row);
    }
    const double columnAmplitude = amplitude * height;
    for (uint32_t x = 0; x < width; x++) {
        double d = cos((columnSin(x) + phaseCos) * halfPi) * columnAmplitude;
        WarpLine(warp + x, width, height, d, image + x);
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void WarpLine(const uint32_t* in, size_t stride, uint32_t count, double displacement,
              uint32_t* out) {
    if (count == 0)
        return;
    const double base = floor(displacement);
    // The fraction is taken in single precision, so it may reach exactly 1.
    const float frac = static_cast<float>(displacement) - static_cast<float>(base);
    const float inv = 1.0f - frac;
    int64_t wrapped = static_cast<int64_t>(base) % static_cast<int64_t>(count);
    if (wrapped < 0)
        wrapped += count;
    // Texel b + i + 1 of one step is texel b + i of the next, so each texel
    // is unpacked once.
    uint32_t q =
        static_cast<uint32_t>(wrapped) + 1 == count ? 0 : static_cast<uint32_t>(wrapped) + 1;
    Channels p = UnpackChannels(in[static_cast<size_t>(wrapped) * stride]);
    const double inv64 = inv, frac64 = frac;
    for (uint32_t i = 0; i < count; i++) {
        Channels next = UnpackChannels(in[q * stride]);
        out[i * stride] = BlendChannel(p.r, next.r, inv64, frac64) |
                          BlendChannel(p.g, next.g, inv64, frac64) << 8 |
                          BlendChannel(p.b, next.b, inv64, frac64) << 16 | 0xff000000u;
        p = next;
        q = q + 1 == count ? 0 : q + 1;
    }
}

void WarpAngles(uint32_t width, uint32_t height, double* rowCos, double* columnSin) {
    const float kw = static_cast<float>(twoPi / width);
    const float kh = static_cast<float>(twoPi / height);
    for (uint32_t y = 0; y < height; y++)
        rowCos[y] = RowCos(y, kh);
    for (uint32_t x = 0; x < width; x++)
        columnSin[x] = ColumnSin(x, kw);
}

void WarpFrameWithAngles(const uint8_t* src, uint32_t width, uint32_t height, int32_t frame,
                         const double* rowCos, const double* columnSin, uint32_t* image,
                         uint32_t* warp) {
    WarpPasses(
        src, width, height, frame, [&](uint32_t y) { return rowCos[y]; },
        [&](uint32_t x) { return columnSin[x]; }, image, warp);
}

void WarpFrame(const uint8_t* src, uint32_t width, uint32_t height, int32_t frame, uint32_t* image,
               uint32_t* warp) {
    if (width == 0 || height == 0)
        return;
    const float kw = static_cast<float>(twoPi / width);
    const float kh = static_cast<float>(twoPi / height);
    WarpPasses(
        src, width, height, frame, [&](uint32_t y) { return RowCos(y, kh); },
        [&](uint32_t x) { return ColumnSin(x, kw); }, image, warp);
}

void BuildAnimFrames(int32_t m, int32_t j, uint32_t* raster, uint32_t* warp) {
    const MiptexInfo& info = currentEpisode->miptexInfo[m];
    const uint8_t* src = currentEpisode->miptexPixels[m];
    // A texture without texels cannot be warped (the wrap divides by its size).
    if (info.width == 0 || info.height == 0 || src == nullptr)
        return;
    double* angles =
        static_cast<double*>(malloc(sizeof(double) * (size_t{info.width} + info.height)));
    if (angles == nullptr)
        return;  // the frames stay without images, like a texture without texels
    WarpAngles(info.width, info.height, angles, angles + info.height);
    const std::string name = PrintableMiptexName(info);
    for (int32_t f = 0; f < animFrames; f++) {
        WarpFrameWithAngles(src, info.width, info.height, f, angles, angles + info.height, raster,
                            warp);
        UploadTextureImage(currentEpisode->texobj[j + f], info.width, info.height, raster);
        if (verbose) {
            printf("built anim texture %s frame %d as texid[%d] -> texobj[%d] -> %d\n",
                   name.c_str(), f, m, j + f, static_cast<int>(currentEpisode->texobj[j + f]));
        }
    }
    free(angles);
}
