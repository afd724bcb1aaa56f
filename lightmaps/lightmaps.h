// lightmaps: the light the level's compiler stored for its surfaces, as
// textures the lit drawing multiplies the surface textures with.
//
// Each surface with light has a grid of brightness samples, one per 16 texels
// of its texture space, covering its extent: for the vertices of its stored
// edge loop, s = pos . S + sOffset and t = pos . T + tOffset (texels, summed
// in double and rounded once to float32, as the level compilers did), and the
// grid runs from floor(min / 16) to ceil(max / 16) on each axis, row by row. The lighting lump
// holds one such block per light style, in order, at the surface's light offset (-1: no light);
// styles are read up to the first 255. A surface's brightness is the sum of its blocks, clamped to
// 255, and 128 leaves a texel as it is. In a level with a lighting lump, a surface without light
// (offset -1, or no style) is one its compiler found no light for: it is drawn black. A level
// without a lighting lump is drawn unlit.
//
// The light is untrusted: a surface whose blocks would run past the lump, or
// whose grid is wider or taller than 256 samples (or has no finite extent), or
// that would take the texels built past the level's budget, is drawn without
// light; the first such surface is reported once per build.
//
// BuildLightMaps packs the grids several to a texture page, each with a border
// of one sample copied from its edge so bilinear filtering never reaches a
// neighbour, uploads the pages as grey textures through the texture sink and
// computes a second pair of texture coordinates for every vertex slot of the primitive array,
// kept parallel to it. It runs once per Episode, after the texture
// coordinates; FreeLightMaps undoes it.
//
// The grid rule and its checks (light_grid.cpp) need no GL and build as a
// library of their own, which the level builder shares.
//
// BuildLitTextures adds what lit drawing shows of the textures: a fullbright
// layer for each paletted miptex with self-lit colours, and the frames of the
// animated '+' sequences (lit_textures.cpp).
//
// Dependencies: level/, geometry/ (the primitive array), textures/ (the
// texture sink, palette conversion), GL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "level/level.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Texels of texture space between two samples.
constexpr int32_t lightSampleSpacing = 16;

// maxLightGridSide, lightGridBorder, lightPageSide and LightTexelBudget are
// in level/, whose texture budget counts the light pages.

// 16-bit grey per unit of brightness sample at factor 1: lit drawing scales
// the grey by 4, so a sample of 128 (128 x 128 of 65535) gives 1.00002.
constexpr double lightGreyPerSample = 128.0;

// The brightness factor lit drawing multiplies the light with: keys step it
// by brightnessStep, within these bounds.
constexpr float minBrightness = 0.5f;
constexpr float maxBrightness = 4.0f;
constexpr float brightnessStep = 1.25f;

// Animated textures ('+0name' ..) show a frame per sequenceFrameMs of the
// simulated clock, which counts steps of sequenceStepMs.
constexpr uint64_t sequenceStepMs = 16;
constexpr uint64_t sequenceFrameMs = 200;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// What the light of one surface is.
enum LightStatus {
    LIGHT_NONE,         // light offset -1, no style, or no vertex: drawn unlit
    LIGHT_SAMPLED,      // a grid of samples inside the lump
    LIGHT_OUTSIDE,      // its blocks would run outside the lighting lump
    LIGHT_TOO_LARGE,    // more than 256 samples a side, or no finite extent
    LIGHT_OVER_BUDGET,  // would take the texels built past the budget
};

// The sample grid of a surface: its first sample lies at texture-space
// (sMin x 16, tMin x 16).
struct LightGrid {
    int32_t sMin, tMin;
    int32_t width, height;  // samples per row, rows
};

// Where a surface's grid lies: its first sample's texel in page `page`, or
// page -1 when the surface has no light.
struct LightPlacement {
    int32_t page;
    int32_t x, y;
};

// A grid to place: its size with the border included.
struct LightBlockSize {
    int32_t width, height;
};

struct LightPage {
    int32_t width, height;
    uint32_t texture;  // GL texture name, 0 until uploaded
};

// What lit drawing draws for one miptex: the frames of its sequence, entries
// first .. first + length - 1 of sequenceFrames (length 0: itself, still),
// and the texture of its fullbright texels (0: it has none).
struct LitMiptex {
    int32_t first;
    int32_t length;
    uint32_t fullbright;
};

// What FindTextureSequences found besides the table.
struct SequenceSummary {
    int32_t animatedSequences;  // well-formed sequences of two frames or more
    int32_t stillSequences;     // sequences with a gap or no frame 0
    int32_t firstStill;         // the first frame of the first such, -1 when none
    int32_t missingFrame;       // the first frame number it lacks
};

// Everything the light stage attaches to an Episode, in one allocation (its
// tables follow the record), so FreeEpisode can free it; the page and
// fullbright textures are deleted by FreeLightMaps.
struct LightMaps {
    int32_t numSurfaces;
    LightGrid* grids;            // per surface
    LightPlacement* placements;  // per surface
    int32_t numPages;
    LightPage* pages;
    uint32_t numSlots;        // entries of slotCoords: the primitive slots
    float (*slotCoords)[2];   // per slot, light page coordinates of a vertex
    int32_t sampledSurfaces;  // surfaces drawn with light
    int32_t darkSurfaces;     // surfaces without light in a lit level: drawn black
    int32_t badSurfaces;      // surfaces whose light was refused
    int64_t texelsBuilt;      // texels of all grids with their borders
    float brightness;         // the factor the pages were uploaded with
    int32_t numMiptex;
    LitMiptex* miptex;        // per miptex
    int32_t* sequenceFrames;  // miptex indices, numMiptex entries at most
    int32_t animatedSequences;
    int32_t stillSequences;
    int32_t fullbrightMiptex;   // miptex records with a fullbright texture
    uint32_t* fullbrightNames;  // their textures, fullbrightMiptex entries
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// Lit drawing in textured mode (key L, --lightmaps); off by default.
extern int32_t lightMapsOn;
// Turns it on (1) or off (0) from the next frame on, as --lightmaps does.
void SetLightMaps(int32_t on);

// The factor lit drawing multiplies the light with (keys - and =,
// --brightness): 1 by default, from minBrightness to maxBrightness. Changed
// through SetLightBrightness.
extern float lightBrightness;

//------------------------------------------------------------------------------
// Module functions: building (need a current GL context)
//------------------------------------------------------------------------------

// Builds the light of currentEpisode: grids, pages, slot coordinates. Prints
// one line for the first surface whose light is refused. Returns 1, or 0
// after "Out of memory!".
int BuildLightMaps();

// Deletes an Episode's light textures and frees its light record; accepts an
// Episode without one.
void FreeLightMaps(Episode* episode);

// Texture objects an Episode's light record holds: pages and fullbright
// textures (0 without a record).
int64_t LightTextureCount(const LightMaps* maps);

// Finds the sequences and builds the fullbright textures of the level's
// miptex into `maps` (numMiptex, miptex and sequenceFrames allocated);
// firstEntry tells the directory entries that share a record. Prints one line
// for the level when a sequence is drawn still. Returns 1, or 0 when memory
// runs out.
int BuildLitTextures(const Episode* episode, LightMaps* maps, const int32_t* firstEntry);

// The miptex lit drawing shows for miptex m at the animation clock `steps`
// (16 ms each): the frame of its sequence, or m itself.
int32_t SequenceFrameMiptex(const LightMaps* maps, int32_t m, uint32_t steps);

// The texture of miptex m's fullbright layer, 0 when it has none (or m is not
// one of the maps' miptex).
uint32_t FullbrightTexture(const LightMaps* maps, int32_t m);

// Sets lightBrightness (clamped) and uploads currentEpisode's light pages
// again at it when they were made at another. Returns 1, or 0 after
// "Out of memory!" (the pages then keep their old factor).
int SetLightBrightness(float factor);

//------------------------------------------------------------------------------
// Module functions: pure (no GL)
//------------------------------------------------------------------------------

// The factor within minBrightness..maxBrightness; NaN gives 1.
float ClampBrightness(float factor);

// The factor `steps` presses of the brightness keys make of `factor`: times
// brightnessStep for each step up (steps > 0), divided by it for each step
// down, clamped after every step.
float StepBrightness(float factor, int32_t steps);

// Light styles of a surface: those before the first 255, at most four.
int32_t LightStyleCount(const Surface& surface);

// The grid of a surface from its stored edge loop. Returns LIGHT_SAMPLED, or
// LIGHT_NONE for a surface without vertices, or LIGHT_TOO_LARGE (with the
// sizes that fit 32 bits in *grid, 0 for an extent that is not finite).
LightStatus ComputeLightGrid(const Episode* episode, int32_t surface, LightGrid* grid);

// The grid and status of a surface's light, checked against the lump.
LightStatus CheckSurfaceLight(const Episode* episode, int32_t surface, LightGrid* grid);

// The sequence table of `count` miptex: lit[m].first and .length for each,
// the frames into `frames` (room for `count`). Returns the frames used.
int32_t FindTextureSequences(const MiptexInfo* infos, int32_t count, LitMiptex* lit,
                             int32_t* frames, SequenceSummary* summary);

// The fullbright layer of `count` palette indices: their palette colours,
// alpha 255 for indices 224 to 255 and 0 for the others.
void ConvertFullbrightTexture(const uint8_t* src, size_t count, uint32_t* out);

// Sums `styles` blocks of `count` samples each, starting at `samples`, into
// out, clamped to 255.
void SumLightBlocks(const uint8_t* samples, int32_t styles, int32_t count, uint8_t* out);

// Places blocks on shelves of pages `pageSide` texels square, tallest first,
// and returns the pages used; pageSizes (room for `count` entries) receives
// each page's size, shrunk to the powers of two it needs. A block larger than
// a page gets page -1.
int32_t PackLightBlocks(const LightBlockSize* blocks, int32_t count, int32_t pageSide,
                        LightPlacement* placements, LightBlockSize* pageSizes);

// Writes a grid of width x height brightness values into a page of
// pageWidth texels a row, first sample at (x, y), with a border of one copy
// of its edge samples around it.
void WriteLightBlock(const uint8_t* brightness, int32_t width, int32_t height, uint8_t* page,
                     int32_t pageWidth, int32_t x, int32_t y);
