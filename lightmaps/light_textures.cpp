// Light textures: every surface's light checked, summed and packed into
// pages of brightness, and the second texture coordinates of every vertex
// slot.
//
// Phases: (1) check each surface's light and keep the texels built within the
// budget, noting the first refusal; (2) pack the grids; (3) per page, sum each
// grid's style blocks into its place with its border and upload the page;
// (4) the page coordinates of every vertex slot, walked as drawing walks it.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "lightmaps/lightmaps.h"
#include "textures/textures.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Marks a dark surface's placement until packing gives it the dark block's.
constexpr int32_t darkPlacement = -2;

// The first surface whose light was refused, for the one line it gets.
struct LightRefusal {
    int32_t surface = -1;
    LightStatus status = LIGHT_NONE;
    LightGrid grid = {0, 0, 0, 0};
};

void PrintRefusal(const Episode* episode, const LightRefusal& refusal, int32_t refused) {
    const Surface& record = episode->surfaces[refusal.surface];
    char reason[192];
    switch (refusal.status) {
        case LIGHT_OUTSIDE:
            snprintf(reason, sizeof reason,
                     "%d style(s) of %d x %d samples at offset %d lie outside the lighting lump "
                     "of %d bytes",
                     LightStyleCount(record), refusal.grid.width, refusal.grid.height,
                     record.lightOffset, episode->lumps[LUMP_LIGHTING][1]);
            break;
        case LIGHT_TOO_LARGE:
            if (refusal.grid.width > 0 && refusal.grid.height > 0) {
                snprintf(reason, sizeof reason,
                         "its light grid of %d x %d samples is larger than %d x %d",
                         refusal.grid.width, refusal.grid.height, maxLightGridSide,
                         maxLightGridSide);
            } else {
                snprintf(reason, sizeof reason, "its light extent is not a finite range");
            }
            break;
        default:
            snprintf(reason, sizeof reason,
                     "its %d x %d samples pass the level's budget of %" PRId64 " light texels",
                     refusal.grid.width, refusal.grid.height,
                     LightTexelBudget(episode->lumps[LUMP_LIGHTING][1]));
            break;
    }
    PrintMessage("Bad light for surface %d: %s; %d surface(s) drawn without light\n",
                 refusal.surface, reason, refused);
    fflush(stdout);
}

// The record and its tables in one zeroed block, so that freeing the Episode
// frees it whole. A page holds at least one grid, so there is room for one
// page per surface and the dark block.
LightMaps* AllocateLightMaps(int32_t surfaces, uint32_t slots, int32_t miptex) {
    const size_t n = static_cast<size_t>(surfaces) + 1;
    const size_t textures = static_cast<size_t>(miptex) + 1;
    const size_t bytes = sizeof(LightMaps) + n * sizeof(LightGrid) + n * sizeof(LightPlacement) +
                         n * sizeof(LightPage) + textures * sizeof(LitMiptex) +
                         textures * sizeof(int32_t) + textures * sizeof(uint32_t) +
                         (static_cast<size_t>(slots) + 1) * sizeof(float[2]);
    uint8_t* block = static_cast<uint8_t*>(calloc(1, bytes));
    if (block == nullptr)
        return nullptr;
    LightMaps* maps = reinterpret_cast<LightMaps*>(block);
    block += sizeof(LightMaps);
    maps->numSurfaces = surfaces;
    maps->grids = reinterpret_cast<LightGrid*>(block);
    block += n * sizeof(LightGrid);
    maps->placements = reinterpret_cast<LightPlacement*>(block);
    block += n * sizeof(LightPlacement);
    maps->pages = reinterpret_cast<LightPage*>(block);
    block += n * sizeof(LightPage);
    maps->numMiptex = miptex;
    maps->miptex = reinterpret_cast<LitMiptex*>(block);
    block += textures * sizeof(LitMiptex);
    maps->sequenceFrames = reinterpret_cast<int32_t*>(block);
    block += textures * sizeof(int32_t);
    maps->fullbrightNames = reinterpret_cast<uint32_t*>(block);
    block += textures * sizeof(uint32_t);
    maps->numSlots = slots;
    maps->slotCoords = reinterpret_cast<float(*)[2]>(block);
    return maps;
}

// Phase 1: the status of every surface's light; grids of refused surfaces
// are left at width 0 so packing passes them by. In a level with a lighting
// lump, a surface without light is one the compiler found no light for: it
// is marked dark, to share the page's one black block.
void CheckAllLight(const Episode* episode, LightMaps* maps, LightRefusal* refusal) {
    const int64_t budget = LightTexelBudget(episode->lumps[LUMP_LIGHTING][1]);
    const bool levelLit = episode->lumps[LUMP_LIGHTING][1] > 0;
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        LightGrid grid = {0, 0, 0, 0};
        LightStatus status = CheckSurfaceLight(episode, i, &grid);
        if (status == LIGHT_NONE && levelLit && episode->surfaces[i].numEdges > 0) {
            maps->darkSurfaces++;
            maps->placements[i].page = darkPlacement;
        }
        if (status == LIGHT_SAMPLED) {
            int64_t texels =
                int64_t{grid.width + 2 * lightGridBorder} * (grid.height + 2 * lightGridBorder);
            if (maps->texelsBuilt + texels > budget)
                status = LIGHT_OVER_BUDGET;
            else
                maps->texelsBuilt += texels;
        }
        if (status != LIGHT_SAMPLED && status != LIGHT_NONE) {
            if (refusal->surface < 0)
                *refusal = {i, status, grid};
            maps->badSurfaces++;
        }
        if (status == LIGHT_SAMPLED)
            maps->sampledSurfaces++;
        else
            grid.width = grid.height = 0;
        maps->grids[i] = grid;
    }
}

// Phase 3 for one page: every grid placed on it summed into its place. The
// dark block and the surfaces sharing it keep the page's zeros.
void FillLightPage(const Episode* episode, const LightMaps* maps, int32_t page, uint8_t* brightness,
                   uint8_t* grid) {
    const uint8_t* lump = episode->fileImage + episode->lumps[LUMP_LIGHTING][0];
    for (int32_t i = 0; i < maps->numSurfaces; i++) {
        const LightPlacement& place = maps->placements[i];
        if (place.page != page || maps->grids[i].width == 0)
            continue;
        const LightGrid& size = maps->grids[i];
        const Surface& record = episode->surfaces[i];
        SumLightBlocks(lump + record.lightOffset, LightStyleCount(record), size.width * size.height,
                       grid);
        WriteLightBlock(grid, size.width, size.height, brightness, maps->pages[page].width, place.x,
                        place.y);
    }
}

// Bilinear between samples; no mipmaps, since light varies slowly and the
// grids of a page must not mix. A sample b at brightness factor f becomes the
// grey b x f / 512 in 16 bits (b x f x 128 of 65535), which lit drawing scales
// by 4: b / 128 within 1 / 65535, so 128 leaves a texel exactly as it is,
// where an 8-bit grey (128 / 255 x 2) made one channel value in eight one
// brighter. Light times factor counts up to 4 times a texel.
void UploadLightPage(const LightPage& page, const uint8_t* brightness, float factor,
                     uint16_t* samples) {
    const size_t count = static_cast<size_t>(page.width) * page.height;
    const double scale = lightGreyPerSample * static_cast<double>(factor);
    for (size_t k = 0; k < count; k++) {
        double grey = std::floor(brightness[k] * scale + 0.5);
        samples[k] = static_cast<uint16_t>(grey < 65535.0 ? grey : 65535.0);
    }
    UploadGreyImage(page.texture, static_cast<uint32_t>(page.width),
                    static_cast<uint32_t>(page.height), samples);
}

// Phase 4: sample i of a grid sits at the centre of texel x + i, where the
// vertex's s / 16 - sMin is i; every vertex of a dark surface sits at the
// centre of the black block.
void ComputeLightCoords(const Episode* episode, LightMaps* maps) {
    for (int32_t i = 0; i < episode->numSurfaces; i++) {
        const LightPlacement& place = maps->placements[i];
        if (place.page < 0)
            continue;
        const LightGrid& grid = maps->grids[i];
        const LightPage& page = maps->pages[place.page];
        if (grid.width == 0) {
            const float dark[2] = {static_cast<float>((place.x + 0.5) / page.width),
                                   static_cast<float>((place.y + 0.5) / page.height)};
            ForEachSurfacePrimitive(
                episode, i,
                [&](uint32_t headerSlot, const PrimitiveSlot& header, const PrimitiveSlot*) {
                    for (uint32_t k = 0; k < header.vertexCount; k++)
                        memcpy(maps->slotCoords[headerSlot + 1 + k], dark, sizeof dark);
                });
            continue;
        }
        const Texgen& texgen = episode->texgens[episode->surfaces[i].texgen];
        const float* S = texgen.vecs[0];
        const float* T = texgen.vecs[1];
        // numSlots is the used slots, the walk's own bound.
        ForEachSurfacePrimitive(
            episode, i,
            [&](uint32_t headerSlot, const PrimitiveSlot& header, const PrimitiveSlot* vertices) {
                for (uint32_t k = 0; k < header.vertexCount; k++) {
                    const Vec3& p = vertices[k].pos;
                    double x = p.x, y = p.y, z = p.z;
                    double s = (x * S[0] + y * S[1] + z * S[2] + S[3]) / lightSampleSpacing;
                    double t = (x * T[0] + y * T[1] + z * T[2] + T[3]) / lightSampleSpacing;
                    float* coords = maps->slotCoords[headerSlot + 1 + k];
                    coords[0] = static_cast<float>((place.x + (s - grid.sMin) + 0.5) / page.width);
                    coords[1] = static_cast<float>((place.y + (t - grid.tMin) + 0.5) / page.height);
                }
            });
    }
}

// Phase 3: sums every page's grids and uploads it at the brightness factor.
// Returns false when memory runs out.
bool UploadLightPages(const Episode* episode, LightMaps* maps, float factor) {
    if (maps->numPages == 0)
        return true;
    // Pages shrink to what they hold, and so do the buffers they are made in.
    size_t pageTexels = 0;
    for (int32_t page = 0; page < maps->numPages; page++)
        pageTexels = std::max(pageTexels, static_cast<size_t>(maps->pages[page].width) *
                                              static_cast<size_t>(maps->pages[page].height));
    uint8_t* grid = static_cast<uint8_t*>(malloc(maxLightGridSide * maxLightGridSide));
    uint8_t* brightness = static_cast<uint8_t*>(malloc(pageTexels));
    uint16_t* samples = static_cast<uint16_t*>(malloc(pageTexels * sizeof(uint16_t)));
    const bool ready = grid != nullptr && brightness != nullptr && samples != nullptr;
    for (int32_t page = 0; ready && page < maps->numPages; page++) {
        const LightPage& record = maps->pages[page];
        memset(brightness, 0, static_cast<size_t>(record.width) * record.height);
        FillLightPage(episode, maps, page, brightness, grid);
        UploadLightPage(record, brightness, factor, samples);
    }
    free(grid);
    free(brightness);
    free(samples);
    if (ready)
        maps->brightness = factor;
    return ready;
}

// Phase 2: packs the grids, and the dark block when a surface needs it, and
// names the pages.
void PackLightPages(LightMaps* maps) {
    const int32_t count = maps->numSurfaces;
    // One block more than surfaces: the dark block, 1 x 1 with its border.
    std::vector<LightBlockSize> blocks(static_cast<size_t>(count) + 1);
    for (int32_t i = 0; i < count; i++) {
        const LightGrid& grid = maps->grids[i];
        blocks[i] = grid.width > 0 ? LightBlockSize{grid.width + 2 * lightGridBorder,
                                                    grid.height + 2 * lightGridBorder}
                                   : LightBlockSize{0, 0};
    }
    const int32_t darkSide = 1 + 2 * lightGridBorder;
    blocks[count] =
        maps->darkSurfaces > 0 ? LightBlockSize{darkSide, darkSide} : LightBlockSize{0, 0};
    std::vector<LightBlockSize> sizes(static_cast<size_t>(count) + 1);
    std::vector<bool> dark(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++)
        dark[i] = maps->placements[i].page == darkPlacement;
    maps->numPages =
        PackLightBlocks(blocks.data(), count + 1, lightPageSide, maps->placements, sizes.data());
    for (int32_t i = 0; i <= count; i++) {
        if (maps->placements[i].page >= 0) {
            maps->placements[i].x += lightGridBorder;
            maps->placements[i].y += lightGridBorder;
        }
    }
    for (int32_t i = 0; i < count; i++) {
        if (dark[i])
            maps->placements[i] = maps->placements[count];
    }
    if (maps->numPages == 0)
        return;
    std::vector<uint32_t> names(static_cast<size_t>(maps->numPages));
    CreateTextureObjects(maps->numPages, names.data());
    for (int32_t page = 0; page < maps->numPages; page++)
        maps->pages[page] = {sizes[page].width, sizes[page].height, names[page]};
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int BuildLightMaps() {
    Episode* episode = currentEpisode;
    if (episode == nullptr)
        return 0;
    FreeLightMaps(episode);
    const int32_t miptex = MiptexCount(episode);
    LightMaps* maps = AllocateLightMaps(episode->numSurfaces, UsedPrimitiveSlots(episode), miptex);
    std::vector<int32_t> firstEntry(static_cast<size_t>(miptex) + 1);
    if (maps == nullptr || (miptex > 0 && !FindSharedMiptex(episode, firstEntry.data()))) {
        free(maps);
        PrintMessage("Out of memory!");
        return 0;
    }
    episode->lightMaps = maps;

    LightRefusal refusal;
    CheckAllLight(episode, maps, &refusal);
    if (refusal.surface >= 0)
        PrintRefusal(episode, refusal, maps->badSurfaces);

    // Startup leaves the last texture it built bound; so does this stage.
    const uint32_t bound = BoundTexture();
    PackLightPages(maps);
    bool built = UploadLightPages(episode, maps, lightBrightness) &&
                 BuildLitTextures(episode, maps, firstEntry.data());
    BindTexture(bound);
    if (!built) {
        PrintMessage("Out of memory!");
        return 0;
    }
    if (episode->surfacePrims != nullptr)
        ComputeLightCoords(episode, maps);
    return 1;
}

int64_t LightTextureCount(const LightMaps* maps) {
    return maps == nullptr ? 0 : int64_t{maps->numPages} + maps->fullbrightMiptex;
}

int SetLightBrightness(float factor) {
    lightBrightness = ClampBrightness(factor);
    Episode* episode = currentEpisode;
    if (episode == nullptr || episode->lightMaps == nullptr ||
        episode->lightMaps->brightness == lightBrightness)
        return 1;
    const uint32_t bound = BoundTexture();
    bool uploaded = UploadLightPages(episode, episode->lightMaps, lightBrightness);
    BindTexture(bound);
    if (!uploaded)
        PrintMessage("Out of memory!");
    return uploaded ? 1 : 0;
}

void FreeLightMaps(Episode* episode) {
    if (episode == nullptr || episode->lightMaps == nullptr)
        return;
    LightMaps* maps = episode->lightMaps;
    for (int32_t page = 0; maps->pages != nullptr && page < maps->numPages; page++)
        DeleteTextureObjects(1, &maps->pages[page].texture);
    DeleteTextureObjects(maps->fullbrightMiptex, maps->fullbrightNames);
    free(maps);
    episode->lightMaps = nullptr;
}
