// Texture conversion: miptex kinds by name, and the level-0 texels of paletted,
// truecolour and sky miptex turned into RGBA images. No GL here.

#include "textures/textures.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Colour bytes of a texel (R is the lowest byte in memory on this platform).
uint32_t RedOf(uint32_t texel) {
    return texel & 0xff;
}
uint32_t GreenOf(uint32_t texel) {
    return texel >> 8 & 0xff;
}
uint32_t BlueOf(uint32_t texel) {
    return texel >> 16 & 0xff;
}

uint32_t PackTexel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ConvertPalettedTexture(const uint8_t* src, size_t count, uint32_t* out) {
    for (size_t k = 0; k < count; k++)
        out[k] = palette[src[k]];
}

void ConvertTruecolourTexture(const uint8_t* src, size_t count, uint32_t* out) {
    for (size_t k = 0; k < count; k++)
        out[k] = PackTexel(src[3 * k], src[3 * k + 1], src[3 * k + 2], 255);
}

// Columns width / 2 .. 2 x (width / 2) - 1; with an odd width the last column
// belongs to neither layer.
SkyBackgroundSummary ConvertSkyBackground(const uint8_t* src, uint32_t width, uint32_t height,
                                          uint32_t* out) {
    const uint32_t half = width / 2;
    // 64-bit sums: a 32-bit sum would overflow beyond 8 million texels.
    int64_t sumR = 0, sumG = 0, sumB = 0;
    uint32_t maxR = 0, maxG = 0, maxB = 0;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* row = src + static_cast<size_t>(y) * width + half;
        uint32_t* outRow = out + static_cast<size_t>(y) * half;
        for (uint32_t x = 0; x < half; x++) {
            uint32_t texel = palette[row[x]];
            outRow[x] = texel;
            uint32_t r = RedOf(texel), g = GreenOf(texel), b = BlueOf(texel);
            sumR += r;
            sumG += g;
            sumB += b;
            maxR = r > maxR ? r : maxR;
            maxG = g > maxG ? g : maxG;
            maxB = b > maxB ? b : maxB;
        }
    }
    SkyBackgroundSummary summary;
    const int64_t n = static_cast<int64_t>(half) * height;
    if (n == 0) {
        summary.fill = 0;  // nothing to average
    } else {
        summary.fill = PackTexel(static_cast<uint32_t>(sumR / n), static_cast<uint32_t>(sumG / n),
                                 static_cast<uint32_t>(sumB / n), 0);
    }
    summary.divisor = maxR + maxG + maxB + 1;
    return summary;
}

// The palette's own alpha byte is not used: brightness against the brightest
// background channels decides how opaque a cloud texel is.
void ConvertSkyForeground(const uint8_t* src, uint32_t width, uint32_t height,
                          const SkyBackgroundSummary& background, uint32_t* out) {
    const uint32_t half = width / 2;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* row = src + static_cast<size_t>(y) * width;
        uint32_t* outRow = out + static_cast<size_t>(y) * half;
        for (uint32_t x = 0; x < half; x++) {
            uint8_t index = row[x];
            if (index == 0) {
                outRow[x] = background.fill;
                continue;
            }
            uint32_t texel = palette[index];
            uint32_t r = RedOf(texel), g = GreenOf(texel), b = BlueOf(texel);
            uint32_t alpha = (r + g + b) * 180 / background.divisor;
            // A texel much brighter than the background would overflow the byte.
            if (alpha > 255)
                alpha = 255;
            outRow[x] = PackTexel(r, g, b, alpha);
        }
    }
}

// Squares of 8 texels in two colours that no level texture is likely to
// have, so a missing texture stands out.
void MakeCheckerboard(uint32_t* out) {
    const uint32_t light = 0xFFE040E0u;  // bytes R, G, B, A: (224, 64, 224, 255)
    const uint32_t dark = 0xFF303030u;   // (48, 48, 48, 255)
    for (int32_t y = 0; y < checkerboardSize; y++) {
        for (int32_t x = 0; x < checkerboardSize; x++)
            out[y * checkerboardSize + x] = ((x / 8 + y / 8) & 1) ? dark : light;
    }
}
