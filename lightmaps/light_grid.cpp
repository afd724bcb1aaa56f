// Light grids: the sample grid of a surface from its stored edge loop, the
// checks its light must pass, and the sum of its style blocks.
#include <cmath>
#include <cstring>

#include "lightmaps/lightmaps.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Vertex where a signed edge reference starts: a negative reference walks
// edge -ref backwards.
uint32_t StartVertex(const Episode* episode, int32_t ref) {
    const Edge& edge = episode->edges[ref >= 0 ? ref : -static_cast<int64_t>(ref)];
    return ref >= 0 ? edge.v[0] : edge.v[1];
}

// floor(low / 16) .. ceil(high / 16) of a finite range as a count of samples
// and its first sample. False when the range is wider than a grid may be; the
// count is then kept where it fits in 32 bits (0 otherwise), for the report.
bool SampleRange(float low, float high, int32_t* first, int32_t* count) {
    double start = std::floor(low / static_cast<float>(lightSampleSpacing));
    double end = std::ceil(high / static_cast<float>(lightSampleSpacing));
    double samples = end - start + 1;
    *first = 0;
    *count = samples <= INT32_MAX ? static_cast<int32_t>(samples) : 0;
    // 2^30 keeps the first sample and every coordinate derived from it in
    // 32 bits.
    if (!(samples <= maxLightGridSide && std::fabs(start) < 1073741824.0))
        return false;
    *first = static_cast<int32_t>(start);
    return true;
}

// A factor within a hundred-thousandth of a whole power of brightnessStep
// becomes that power, rounded once: float products drift, and a factor that
// is a few steps down and up again must be 1 exactly.
float SnapBrightness(float factor) {
    const double steps = std::log(static_cast<double>(factor)) / std::log(double{brightnessStep});
    const double power = std::pow(double{brightnessStep}, std::round(steps));
    return std::fabs(factor / power - 1.0) < 1e-5 ? static_cast<float>(power) : factor;
}

}  // namespace

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int32_t lightMapsOn = 0;
float lightBrightness = 1.0f;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetLightMaps(int32_t on) {
    lightMapsOn = on;
}

float ClampBrightness(float factor) {
    if (!(factor == factor))
        return 1.0f;
    return factor < minBrightness ? minBrightness
                                  : (factor > maxBrightness ? maxBrightness : factor);
}

float StepBrightness(float factor, int32_t steps) {
    factor = ClampBrightness(factor);
    // Ten steps cross the whole range, so more change nothing.
    steps = steps > 16 ? 16 : (steps < -16 ? -16 : steps);
    for (; steps > 0; steps--)
        factor = ClampBrightness(SnapBrightness(factor * brightnessStep));
    for (; steps < 0; steps++)
        factor = ClampBrightness(SnapBrightness(factor / brightnessStep));
    return factor;
}

int32_t LightStyleCount(const Surface& surface) {
    int32_t count = 0;
    while (count < 4 && surface.styles[count] != 255)
        count++;
    return count;
}

// The level compilers sized the lighting lump's blocks with the products summed
// in double precision and the sum rounded once to float32; float32 products
// differ in the last bit often enough to give some surfaces one sample more or
// less than their block holds.
LightStatus ComputeLightGrid(const Episode* episode, int32_t surface, LightGrid* grid) {
    const Surface& record = episode->surfaces[surface];
    if (record.numEdges == 0)
        return LIGHT_NONE;
    const Texgen& texgen = episode->texgens[record.texgen];
    const float* S = texgen.vecs[0];
    const float* T = texgen.vecs[1];
    float sLow = INFINITY, sHigh = -INFINITY, tLow = INFINITY, tHigh = -INFINITY;
    bool finite = true;
    for (int32_t k = 0; k < record.numEdges; k++) {
        const Vec3& p =
            episode->vertices[StartVertex(episode, episode->lstEdges[record.firstEdge + k])];
        const double x = p.x, y = p.y, z = p.z;
        float s = static_cast<float>(x * S[0] + y * S[1] + z * S[2] + S[3]);
        float t = static_cast<float>(x * T[0] + y * T[1] + z * T[2] + T[3]);
        finite = finite && std::isfinite(s) && std::isfinite(t);
        sLow = std::fmin(sLow, s);
        sHigh = std::fmax(sHigh, s);
        tLow = std::fmin(tLow, t);
        tHigh = std::fmax(tHigh, t);
    }
    *grid = {0, 0, 0, 0};
    if (!finite)
        return LIGHT_TOO_LARGE;
    bool fitsS = SampleRange(sLow, sHigh, &grid->sMin, &grid->width);
    bool fitsT = SampleRange(tLow, tHigh, &grid->tMin, &grid->height);
    return fitsS && fitsT ? LIGHT_SAMPLED : LIGHT_TOO_LARGE;
}

LightStatus CheckSurfaceLight(const Episode* episode, int32_t surface, LightGrid* grid) {
    const Surface& record = episode->surfaces[surface];
    const int32_t styles = LightStyleCount(record);
    if (record.lightOffset == -1 || styles == 0)
        return LIGHT_NONE;
    LightStatus status = ComputeLightGrid(episode, surface, grid);
    if (status != LIGHT_SAMPLED)
        return status;
    const int64_t lumpLength = episode->lumps[LUMP_LIGHTING][1];
    const int64_t end = static_cast<int64_t>(record.lightOffset) +
                        static_cast<int64_t>(styles) * grid->width * grid->height;
    if (record.lightOffset < 0 || end > lumpLength)
        return LIGHT_OUTSIDE;
    return LIGHT_SAMPLED;
}

void SumLightBlocks(const uint8_t* samples, int32_t styles, int32_t count, uint8_t* out) {
    for (int32_t k = 0; k < count; k++) {
        int32_t sum = 0;
        for (int32_t style = 0; style < styles; style++)
            sum += samples[static_cast<int64_t>(style) * count + k];
        out[k] = static_cast<uint8_t>(sum < 255 ? sum : 255);
    }
}

void WriteLightBlock(const uint8_t* brightness, int32_t width, int32_t height, uint8_t* page,
                     int32_t pageWidth, int32_t x, int32_t y) {
    // Rows -1 .. height and columns -1 .. width, each taken from the nearest
    // sample of the grid.
    for (int32_t row = -lightGridBorder; row < height + lightGridBorder; row++) {
        int32_t sourceRow = row < 0 ? 0 : (row >= height ? height - 1 : row);
        const uint8_t* source = brightness + static_cast<int64_t>(sourceRow) * width;
        uint8_t* target = page + static_cast<int64_t>(y + row) * pageWidth + x;
        memcpy(target, source, static_cast<size_t>(width));
        for (int32_t b = 1; b <= lightGridBorder; b++) {
            target[-b] = source[0];
            target[width - 1 + b] = source[width - 1];
        }
    }
}
