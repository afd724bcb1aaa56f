// Generated textures and palette of every built level: bricks, tiles, panels
// and a crate (paletted), a two-layer sky, a liquid and a truecolour mosaic,
// each with four mip levels; and the 256-colour palette they index.
//
// Everything is computed from integer hashes, so the same build always gives
// the same bytes on every machine.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/mklevel/mklevel_internal.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// The palette is 16 ramps of 16 shades, darkest first. Index 0 is black and,
// in a sky's foreground layer, marks a clear texel.
enum Ramp {
    // The order must match the rows of rampColours, since Shade turns a ramp number into its first
    // index by multiplying by 16. RAMP_SKY is 8, so it covers indices 128 to 143. Grey has to stay
    // at 0, because its darkest shade is then index 0.
    RAMP_GREY = 0,
    RAMP_BROWN,
    RAMP_TAN,
    RAMP_SLATE,
    RAMP_GREEN,
    RAMP_RED,
    RAMP_ORANGE,
    RAMP_YELLOW,
    RAMP_SKY,
    RAMP_WATER,
    RAMP_PURPLE,
    RAMP_TEAL,
    RAMP_OLIVE,
    RAMP_RUST,
    RAMP_PINK,
    RAMP_ICE,
};

// Brightest shade of each ramp.
static const uint8_t rampColours[16][3] = {
    {255, 255, 255}, {176, 120, 72}, {224, 192, 144}, {144, 152, 184},
    {96, 176, 72},   {208, 64, 48},  {240, 144, 40},  {248, 232, 96},
    {128, 176, 255}, {48, 104, 216}, {160, 88, 200},  {64, 184, 176},
    {160, 160, 72},  {176, 88, 40},  {240, 152, 176}, {208, 240, 255},
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static uint8_t Shade(int ramp, int shade) {
    // Clamping keeps the index inside its own ramp. Without it, shade 16 of ramp 2 would give 48,
    // the darkest entry of ramp 3.
    if (shade < 0)
        shade = 0;
    if (shade > 15)
        shade = 15;
    return static_cast<uint8_t>(ramp * 16 + shade);
}

// A well-mixed 32-bit hash of three integers.
static uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
    // Each input has its own multiplier, so swapping x and y gives a different value. The salt
    // separates the uses: every call in the builders passes its own number, so the patterns don't
    // repeat each other.
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Smooth value noise in 0..255 on a lattice of `cell` texels that wraps every
// `period` texels, so the texture tiles.
static int SmoothNoise(int x, int y, int cell, int period, uint32_t salt) {
    // The period must be a multiple of the cell, or the wrap would fall inside a cell and show a
    // seam. With cell 16 and period 128 there are 8 cells.
    int cells = period / cell;
    int cx = x / cell, cy = y / cell;
    double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
    // Lattice values wrap by the cell count. At x = 120 with cell 16, cx is 7 and the right-hand
    // corner is 8 % 8 = 0, the same one that x = 0 starts from.
    auto corner = [&](int i, int j) {
        return static_cast<double>(Hash((cx + i) % cells, (cy + j) % cells, salt) & 255);
    };
    // The curve 3f² - 2f³ is flat at both ends, so neighbouring cells meet without a crease. A
    // fraction of 0.25 becomes 0.15625.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * sx;
    double bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * sx;
    return static_cast<int>(top + (bottom - top) * sy);
}

// Only level 0 is allocated here, filled with zeros. A builder then paints it, and BuildMipLevels
// sizes and fills the other three.
static MiptexImage NewImage(const char* name, uint32_t width, uint32_t height,
                            uint32_t bytesPerTexel) {
    MiptexImage image;
    image.name = name;
    image.width = width;
    image.height = height;
    image.bytesPerTexel = bytesPerTexel;
    image.levels[0].assign(static_cast<size_t>(width) * height * bytesPerTexel, 0);
    return image;
}

static void BuildBricks(MiptexImage* image) {
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            uint32_t row = y / 16;
            // Odd rows move by half a brick. The wrap by the image width lets a brick cross the
            // texture's edge in one piece: in row 1, x = 48..63 and x = 0..15 both map to brick 0
            // and so share its hash.
            uint32_t shifted = (x + (row % 2) * 16) % image->width;
            bool mortar = y % 16 == 15 || shifted % 32 == 31;
            uint32_t brick = Hash(shifted / 32, row, 1);
            // Mortar gets shades 5 to 6 and bricks 7 to 12: a base for the whole brick plus up to
            // 2 of grain per texel. The ramp below is taken from higher bits of the brick's hash,
            // so colour doesn't simply follow brightness.
            int shade = mortar
                            ? 5 + static_cast<int>(Hash(x, y, 2) % 2)
                            : 7 + static_cast<int>(brick % 4) + static_cast<int>(Hash(x, y, 3) % 3);
            int ramp = mortar ? RAMP_GREY : (brick >> 8) % 5 == 0 ? RAMP_RUST : RAMP_BROWN;
            image->levels[0][y * image->width + x] = Shade(ramp, shade);
        }
    }
}

static void BuildTiles(MiptexImage* image) {
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            // Grout lies only on the first row and column of a tile, so repeated textures show a
            // single line between tiles, not a double one.
            bool grout = x % 32 == 0 || y % 32 == 0;
            uint32_t tile = Hash(x / 32, y / 32, 4);
            int shade =
                grout ? 3 : 8 + static_cast<int>(tile % 3) + static_cast<int>(Hash(x, y, 5) % 3);
            image->levels[0][y * image->width + x] = Shade(grout ? RAMP_GREY : RAMP_SLATE, shade);
        }
    }
}

static void BuildPanels(MiptexImage* image) {
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            uint32_t px = x % 32, py = y % 32;
            bool seam = px == 0 || py == 0;
            bool bevel = px == 1 || py == 1;
            // The seam is tested before the bevel, so where the two cross, as at px = 0 and py =
            // 1, the dark line stays unbroken.
            int shade = seam ? 4 : bevel ? 13 : 9 + static_cast<int>(Hash(x, y, 6) % 2);
            image->levels[0][y * image->width + x] = Shade(RAMP_TAN, shade);
        }
    }
}

static void BuildCrate(MiptexImage* image) {
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            bool frame = x < 6 || y < 6 || x >= image->width - 6 || y >= image->height - 6;
            // A diagonal three texels wide. The coordinates are unsigned, so the neighbours are
            // compared by adding 1; x - 1 would wrap round at 0.
            bool brace = x == y || x + 1 == y || x == y + 1;
            bool plankGap = y % 13 == 0;
            // Frame and brace cover the plank gaps. The grain hashes y / 13 rather than y, so a
            // column keeps one shade over a plank's height, which gives upright streaks that
            // change at each gap.
            int shade = frame || brace ? 12
                        : plankGap     ? 4
                                       : 8 + static_cast<int>(Hash(x, y / 13, 7) % 3);
            image->levels[0][y * image->width + x] =
                Shade(frame || brace ? RAMP_ORANGE : RAMP_BROWN, shade);
        }
    }
}

// Left half: the foreground, clouds over clear texels (index 0); right half:
// the background, a deep sky that reaches the ramp's brightest shade, so the
// viewer's foreground alpha (brightness x 180 over the background's maxima)
// stays within a byte.
static void BuildSky(MiptexImage* image) {
    // Each half is a layer that tiles by itself, so the noise period of 128 has to equal both this
    // width and the height.
    const uint32_t half = image->width / 2;
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < half; x++) {
            int cloud = (SmoothNoise(x, y, 16, 128, 8) * 3 + SmoothNoise(x, y, 8, 128, 9)) / 4;
            // Cloud shades stop at 13 of 15: see the alpha note above.
            uint8_t index = cloud < 140 ? 0 : Shade(RAMP_GREY, 8 + (cloud - 140) / 23);
            // Noise below 140 leaves the texel clear. From there each 23 steps add a shade: 140
            // gives 8, and the maximum of 255 gives 8 + 115 / 23 = 13.
            image->levels[0][y * image->width + x] = index;

            int sky = (SmoothNoise(x, y, 32, 128, 10) * 2 + SmoothNoise(x, y, 8, 128, 11)) / 3;
            // Noise of 0..255 maps to shades 5 to 15. Shade 15 needs a value of at least 233,
            // which the noise may not reach anywhere, hence the fixed texel set after the loops.
            image->levels[0][y * image->width + half + x] = Shade(RAMP_SKY, 5 + sky * 11 / 256);
        }
    }
    // One texel of the brightest shade pins the background's maxima.
    image->levels[0][half] = Shade(RAMP_SKY, 15);
}

static void BuildWater(MiptexImage* image) {
    const double pi = 3.14159265358979323846;
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            // The waves repeat every 32, 64 and 16 texels, all divisors of the 64-texel size, so
            // the liquid tiles. Their sum stays within 2.5 either way, which keeps the shade
            // between 2 and 12.
            double wave = std::sin(2 * pi * x / 32.0) + std::sin(2 * pi * (x + 2 * y) / 64.0) +
                          std::sin(2 * pi * y / 16.0) * 0.5;
            int shade = 7 + static_cast<int>(std::lround(wave * 2.0));
            image->levels[0][y * image->width + x] = Shade(RAMP_WATER, shade);
        }
    }
}

// Colours no palette ramp holds: hue circles around the centre of each tile.
static void BuildMosaic(MiptexImage* image) {
    const double pi = 3.14159265358979323846;
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            // The centre lies between texels, so dx and dy are never zero and the angle is defined
            // everywhere.
            double dx = static_cast<double>(x % 32) - 15.5, dy = static_cast<double>(y % 32) - 15.5;
            // The radius adds 0.2 radians per texel, bending the hue wheel into a spiral. The jump
            // of a full turn in atan2 vanishes in the sine below.
            double hue = std::atan2(dy, dx) + std::sqrt(dx * dx + dy * dy) * 0.2;
            uint8_t* texel = &image->levels[0][(y * image->width + x) * 3];
            for (int c = 0; c < 3; c++) {
                // The channels are a third of a turn apart, and 127.5 ± 127.5 spans exactly 0 to
                // 255, so the cast cannot overflow.
                texel[c] = static_cast<uint8_t>(
                    std::lround(127.5 + 127.5 * std::sin(hue + c * 2 * pi / 3)));
            }
        }
    }
}

// Levels 1 to 3: every other texel of the level above, averaged for
// truecolour (palette indices cannot be averaged).
static void BuildMipLevels(MiptexImage* image) {
    const uint32_t bpt = image->bytesPerTexel;
    for (int level = 1; level < 4; level++) {
        // Width and height should be multiples of 8, so that each level is exactly half the one
        // above and the reads at 2x + 1 and 2y + 1 stay inside it.
        uint32_t w = image->width >> level, h = image->height >> level;
        uint32_t above = image->width >> (level - 1);
        const std::vector<uint8_t>& source = image->levels[level - 1];
        std::vector<uint8_t>& out = image->levels[level];
        out.assign(static_cast<size_t>(w) * h * bpt, 0);
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                for (uint32_t c = 0; c < bpt; c++) {
                    auto at = [&](uint32_t sx, uint32_t sy) {
                        return static_cast<uint32_t>(source[(sy * above + sx) * bpt + c]);
                    };
                    // Paletted images keep the upper left texel of each 2 x 2 group. The sky's
                    // fixed bright texel at (128, 0) therefore survives to (64, 0), (32, 0) and
                    // (16, 0). For truecolour the added 2 rounds to nearest: 10, 11, 11, 11 gives
                    // 45 / 4 = 11.
                    uint32_t value = bpt == 1
                                         ? at(2 * x, 2 * y)
                                         : (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) +
                                            at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) /
                                               4;
                    out[(y * w + x) * bpt + c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
}

static void AppendBytes(std::vector<uint8_t>* out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

const char* TextureName(PlanTexture texture) {
    // Indexed by the enum's value without a range check, so the order must follow PlanTexture. If
    // TEX_COUNT grows without a new name, the last entries are null pointers.
    static const char* const names[TEX_COUNT] = {
        "vell_wall", "vell_floor", "vell_ceiling", "sky1", "*water1", "#vell_mosaic", "vell_crate"};
    return names[texture];
}

// Each pass adds exactly one image, so an image's position in the result equals its PlanTexture
// value.
std::vector<MiptexImage> BuildMiptexImages() {
    std::vector<MiptexImage> images;
    for (int t = 0; t < TEX_COUNT; t++) {
        PlanTexture texture = static_cast<PlanTexture>(t);
        const char* name = TextureName(texture);
        switch (texture) {
            case TEX_WALL:
                images.push_back(NewImage(name, 64, 64, 1));
                BuildBricks(&images.back());
                break;
            case TEX_FLOOR:
                images.push_back(NewImage(name, 64, 64, 1));
                BuildTiles(&images.back());
                break;
            case TEX_CEILING:
                images.push_back(NewImage(name, 64, 64, 1));
                BuildPanels(&images.back());
                break;
            case TEX_SKY:
                images.push_back(NewImage(name, 256, 128, 1));
                BuildSky(&images.back());
                break;
            case TEX_WATER:
                images.push_back(NewImage(name, 64, 64, 1));
                BuildWater(&images.back());
                break;
            case TEX_TRUECOLOUR:
                images.push_back(NewImage(name, 64, 64, 3));
                BuildMosaic(&images.back());
                break;
            // The default shares the crate, so a texture without a case of its own still gets an
            // image and later positions don't shift.
            case TEX_BLOCK:
            default:
                images.push_back(NewImage(name, 64, 64, 1));
                BuildCrate(&images.back());
                break;
        }
        // Runs after painting, since the smaller levels are sampled from level 0.
        BuildMipLevels(&images.back());
    }
    return images;
}

std::vector<uint8_t> BuildMiptexLump(const std::vector<MiptexImage>& images) {
    std::vector<uint8_t> lump;
    int32_t count = static_cast<int32_t>(images.size());
    AppendBytes(&lump, &count, 4);
    // Leaves room for one offset per image after the count; the loop fills them in as each
    // record's place becomes known. With seven images the first record starts at byte 32.
    lump.resize(4 + 4 * images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const MiptexImage& image = images[i];
        int32_t recordOffset = static_cast<int32_t>(lump.size());
        memcpy(&lump[4 + 4 * i], &recordOffset, 4);
        MiptexInfo info;
        // Clears the tail of the name and any bytes not set below, so the output doesn't depend on
        // stack contents.
        memset(&info, 0, sizeof info);
        // A longer name is cut to the field, and one that fills it has no terminating zero.
        memcpy(info.name, image.name.data(), std::min<size_t>(image.name.size(), sizeof info.name));
        info.width = image.width;
        info.height = image.height;
        // Level offsets count from the start of this record, not of the lump. A 64 x 64 paletted
        // image has its levels at 0, 4096, 5120 and 5376 bytes past the header.
        uint32_t offset = sizeof info;
        for (int level = 0; level < 4; level++) {
            info.offsets[level] = offset;
            offset += static_cast<uint32_t>(image.levels[level].size());
        }
        AppendBytes(&lump, &info, sizeof info);
        for (int level = 0; level < 4; level++) {
            AppendBytes(&lump, image.levels[level].data(), image.levels[level].size());
        }
        // Padding keeps the next record's offset a multiple of 4, whatever the size of the texels
        // before it.
        while (lump.size() % 4 != 0)
            lump.push_back(0);
    }
    return lump;
}

}  // namespace mklevel

//------------------------------------------------------------------------------
// Public functions
//------------------------------------------------------------------------------

std::vector<uint8_t> BuildPaletteFile() {
    std::vector<uint8_t> rgb(768);
    for (int ramp = 0; ramp < 16; ramp++) {
        for (int shade = 0; shade < 16; shade++) {
            for (int c = 0; c < 3; c++) {
                // Shade n is (n + 1) / 16 of the ramp's colour, with 8 added for rounding. Shade
                // 15 gives the table's colour exactly, while shade 0 of a 176 channel gives 184 /
                // 16 = 11.
                rgb[(ramp * 16 + shade) * 3 + c] =
                    static_cast<uint8_t>((mklevel::rampColours[ramp][c] * (shade + 1) + 8) / 16);
            }
        }
    }
    // Shade 0 of every ramp is a sixteenth of its colour; the first is pure black.
    rgb[0] = rgb[1] = rgb[2] = 0;
    return rgb;
}

bool WritePaletteFile(const std::string& path, std::string* error) {
    return WriteBytesFile(path, BuildPaletteFile(), error);
}
