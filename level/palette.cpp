// The palette: 256 RGB triples from "palette.lmp", packed into RGBA texels and
// brightened through a fixed gamma curve.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

uint32_t palette[256];
// Both pointers are borrowed; a null archive makes LoadPalette read the path as a plain file.
const char* palettePath = "palette.lmp";
const char* paletteArchive = nullptr;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// x = (j + 0.5) / 255.5, v = 0.5 + 255 x^0.6, truncated and clamped to a byte.
int GammaValue(int j) {
    const double c = 0.003913894324853229;  // the double nearest to 1 / 255.5
    double x = (j + 0.5) * c;
    double v = 0.5 + 255.0 * pow(x, 0.6);
    // Entry 0 gives v of about 6.55 and so 6, entry 128 gives 169, and entry 255 has x = 1 and
    // gives 255.
    int value = static_cast<int>(v);
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// Reads exactly 768 bytes of rgb, so the caller must check the length first.
void BuildPalette(const uint8_t* rgb, uint32_t out[256]) {
    // Tabulated once, so pow runs 256 times rather than once for each of the 768 channel bytes.
    int gammaTable[256];
    for (int j = 0; j < 256; j++)
        gammaTable[j] = GammaValue(j);
    for (int i = 0; i < 256; i++) {
        uint32_t r = static_cast<uint32_t>(gammaTable[rgb[3 * i]]);
        uint32_t g = static_cast<uint32_t>(gammaTable[rgb[3 * i + 1]]);
        uint32_t b = static_cast<uint32_t>(gammaTable[rgb[3 * i + 2]]);
        uint32_t alpha = i == 255 ? 0 : 255;  // index 255 is the transparent colour
        // Red lands in the lowest byte and alpha in the highest: black at index 0 becomes
        // 0xFF060606.
        out[i] = r | g << 8 | b << 16 | alpha << 24;
    }
}

// Keeps the pointers without copying, so both strings must outlive every later LoadPalette.
void SetPalettePath(const char* path, const char* archive) {
    palettePath = path;
    paletteArchive = archive;
}

void ResetPalettePath() {
    SetPalettePath("palette.lmp", nullptr);
}

// Returns 1 once the palette is replaced; a short file returns 0 and leaves the old palette in
// place.
int LoadPalette() {
    uint8_t* file = nullptr;
    FileFailure failure;
    std::string reason;
    int32_t size = paletteArchive != nullptr
                       ? ReadPackFile(paletteArchive, palettePath, 768, &file, &failure, &reason)
                       : ReadFileStart(palettePath, 768, &file, &failure);
    if (size < 0 && paletteArchive != nullptr)
        return ReportPackFailure(paletteArchive, palettePath, failure, reason);
    if (size < 0)
        return ReportFileFailure(palettePath, failure);
    // The read succeeded, so a flag left by an earlier failure is cleared, even if the file proves
    // too short.
    fileUnreadable = false;
    if (size < 768) {
        if (paletteArchive != nullptr)
            printf("Bad palette file %s in %s: %d bytes, need 768\n", palettePath, paletteArchive,
                   size);
        else
            printf("Bad palette file %s: %d bytes, need 768\n", palettePath, size);
        free(file);
        return 0;
    }
    BuildPalette(file, palette);
    free(file);
    return 1;
}
