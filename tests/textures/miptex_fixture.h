// Small in-memory Episodes with chosen miptex for the texture suites, and a
// palette whose entries are easy to tell apart.
#pragma once

#include <algorithm>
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
