// Small in-memory Episodes with chosen miptex for the texture suites, and a
// palette whose entries are easy to tell apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "level/level.h"
#include "tests/support/episode_fixture.h"

// Packs colour bytes into a texel (R lowest in memory).
inline uint32_t Texel(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Every entry distinct: R = i, G = 255 - i, B = 7i mod 256; index 255 has
// alpha 0 as in a real palette, the rest 255.
inline void SetTestPalette() {
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = Texel(i, 255 - i, (7 * i) & 0xff, i == 255 ? 0 : 255);
}

// One miptex of a fixture: its name, size and level-0 data (palette indices,
// or RGB triples for a '#' name).
struct FixtureMiptex {
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool missing = false;  // directory offset -1: no record, no texels
};

// Palette indices of a width x height texture: index(x, y).
template <typename Fn>
std::vector<uint8_t> MakeIndices(uint32_t width, uint32_t height, Fn index) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(index(x, y));
    return pixels;
}

inline FixtureMiptex Miptex(const std::string& name, uint32_t width, uint32_t height,
                            std::vector<uint8_t> pixels) {
    FixtureMiptex miptex;
    miptex.name = name;
    miptex.width = width;
    miptex.height = height;
    miptex.pixels = std::move(pixels);
    return miptex;
}

// An Episode holding only a miptex table, as the loader leaves it; it becomes
// currentEpisode while the fixture lives. Its texture tables are the caller's
// to release (FreeTextures).
class MiptexEpisode : public FixtureEpisode {
   public:
    explicit MiptexEpisode(std::vector<FixtureMiptex> miptex) : miptex_(std::move(miptex)) {
        const size_t n = miptex_.size();
        miptexDir.assign(n + 1, 0);
        miptexInfo.assign(n + 1, MiptexInfo{});
        miptexPixels.assign(n + 1, nullptr);
        miptexDir[0] = static_cast<int32_t>(n);
        for (size_t m = 0; m < n; m++) {
            MiptexInfo& info = miptexInfo[m];
            miptexDir[1 + m] = miptex_[m].missing ? -1 : static_cast<int32_t>(m);
            if (miptex_[m].missing)
                continue;
            memcpy(info.name, miptex_[m].name.data(), std::min<size_t>(16, miptex_[m].name.size()));
            info.width = miptex_[m].width;
            info.height = miptex_[m].height;
            miptexPixels[m] = miptex_[m].pixels.data();
        }
        Attach();
    }

    Episode* episode() { return &this->FixtureEpisode::episode; }

   private:
    std::vector<FixtureMiptex> miptex_;
};

// Frame `frame` of the liquid warp of a width x height texture of palette
// indices, worked out step by step from the wave's definition: a horizontal
// pass shifting each row by cos((cos(y 2pi/h) + sin phi) pi/2) x 0.1 w, then
// a vertical pass shifting each column by cos((sin(x 2pi/w) + cos phi) pi/2)
// x 0.1 h, each blending the two texels the shift falls between.
inline std::vector<uint32_t> ReferenceWarp(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                                           int32_t frame) {
    const double pi = 3.141592653589793;
    const float kw = static_cast<float>(2 * pi / w);
    const float kh = static_cast<float>(2 * pi / h);
    const float phi = static_cast<float>(2 * frame * (pi / 32));
    auto at = [](const std::vector<uint32_t>& image, uint32_t w, uint32_t x, uint32_t y) {
        return image[static_cast<size_t>(y) * w + x];
    };
    // Blends p and q channel by channel with weights inv and frac.
    auto blend = [](uint32_t p, uint32_t q, float inv, float frac) {
        uint32_t out = 255u << 24;
        for (int shift : {0, 8, 16}) {
            double c = (p >> shift & 0xff) * static_cast<double>(inv) +
                       (q >> shift & 0xff) * static_cast<double>(frac);
            out |= static_cast<uint32_t>(c) << shift;
        }
        return out;
    };
    // Whole and fractional part of a displacement, the whole part wrapped
    // into [0, n).
    auto split = [](double d, uint32_t n, uint32_t* b, float* inv, float* frac) {
        double base = std::floor(d);
        *frac = static_cast<float>(static_cast<float>(d) - base);
        *inv = 1.0f - *frac;
        int64_t wrapped = static_cast<int64_t>(base) % static_cast<int64_t>(n);
        *b = static_cast<uint32_t>(wrapped < 0 ? wrapped + n : wrapped);
    };
    std::vector<uint32_t> a(static_cast<size_t>(w) * h), horizontal(a.size());
    for (size_t k = 0; k < a.size(); k++)
        a[k] = palette[src[k]];
    for (uint32_t y = 0; y < h; y++) {
        double d = std::cos((std::cos(y * static_cast<double>(kh)) + std::sin(phi)) * (pi / 2)) *
                   (0.1 * w);
        uint32_t b;
        float inv, frac;
        split(d, w, &b, &inv, &frac);
        for (uint32_t x = 0; x < w; x++)
            horizontal[static_cast<size_t>(y) * w + x] =
                blend(at(a, w, (b + x) % w, y), at(a, w, (b + x + 1) % w, y), inv, frac);
    }
    for (uint32_t x = 0; x < w; x++) {
        double d = std::cos((std::sin(x * static_cast<double>(kw)) + std::cos(phi)) * (pi / 2)) *
                   (0.1 * h);
        uint32_t b;
        float inv, frac;
        split(d, h, &b, &inv, &frac);
        for (uint32_t y = 0; y < h; y++)
            a[static_cast<size_t>(y) * w + x] =
                blend(at(horizontal, w, x, (b + y) % h), at(horizontal, w, x, (b + y + 1) % h), inv,
                      frac);
    }
    return a;
}
