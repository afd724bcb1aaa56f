// Texture building: the counting pass, texobj and texid, the shared conversion
// buffer and the upload of every image of every miptex.
//
// Entries of texobj are filled contiguously in miptex order. The sizing
// M + 31A + 2S reserves one entry more than is filled per sky texture and per
// empty-named miptex; those form a tail of names generated but never bound.
// A miptex that has a name but no texels to convert (zero width or height, a
// sky narrower than 2 texels) uploads nothing but still takes the entries its
// kind reserves, so every later texid stays where the sizing put it.
//
// Missing textures are drawn with a checkerboard of the viewer's own: a
// miptex with no texels gets it uploaded into the entries it reserves, and a
// miptex the directory marks missing (offset -1), which reserves none, points
// its texid at one extra entry after all the others that holds it.
//
// Directory entries that name the same record (the same directory offset) are
// converted and uploaded once: a later entry takes the texid of the first and
// reserves no entries of its own, so a file cannot multiply one record's
// texels by its directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textures/textures.h"
#include "textures/textures_testing.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

void* (*textureAllocate)(size_t bytes) = malloc;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Uploads one paletted or truecolour image into entry j.
void BuildPlainTexture(int32_t m, int32_t j, MiptexKind kind, uint32_t* raster) {
    const MiptexInfo& info = currentEpisode->miptexInfo[m];
    const size_t count = static_cast<size_t>(info.width) * info.height;
    if (kind == MIPTEX_TRUECOLOUR)
        ConvertTruecolourTexture(currentEpisode->miptexPixels[m], count, raster);
    else
        ConvertPalettedTexture(currentEpisode->miptexPixels[m], count, raster);
    UploadTextureImage(currentEpisode->texobj[j], info.width, info.height, raster);
    if (verbose) {
        const std::string name = PrintableMiptexName(info);
        printf("built texture %s as texid[%d] -> texobj[%d] -> %d\n", name.c_str(), m, j,
               static_cast<int>(currentEpisode->texobj[j]));
    }
}

// Uploads the background layer into entry j and the foreground into j + 1.
void BuildSkyTexture(int32_t m, int32_t j, uint32_t* raster) {
    const MiptexInfo& info = currentEpisode->miptexInfo[m];
    const uint8_t* src = currentEpisode->miptexPixels[m];
    const uint32_t half = info.width / 2;
    const std::string name = PrintableMiptexName(info);

    SkyBackgroundSummary background = ConvertSkyBackground(src, info.width, info.height, raster);
    UploadTextureImage(currentEpisode->texobj[j], half, info.height, raster);
    if (verbose) {
        printf("built bg sky texture %s as texid[%d] -> texobj[%d] -> %d\n", name.c_str(), m, j,
               static_cast<int>(currentEpisode->texobj[j]));
    }
    ConvertSkyForeground(src, info.width, info.height, background, raster);
    UploadTextureImage(currentEpisode->texobj[j + 1], half, info.height, raster);
    if (verbose) {
        printf("built fg sky texture %s as texid[%d] -> texobj[%d] -> %d\n", name.c_str(), m, j + 1,
               static_cast<int>(currentEpisode->texobj[j + 1]));
    }
}

// Whether the directory marks miptex m missing (offset -1).
bool MissingFromDirectory(const Episode* episode, int32_t m) {
    return episode->miptexDir[1 + m] == -1;
}

// Uploads the checkerboard into `entries` entries from j.
void BuildCheckerboard(int32_t j, int32_t entries) {
    static uint32_t texels[checkerboardSize * checkerboardSize];
    static bool made = false;
    if (!made) {
        MakeCheckerboard(texels);
        made = true;
    }
    for (int32_t k = 0; k < entries; k++) {
        UploadTextureImage(currentEpisode->texobj[j + k], checkerboardSize, checkerboardSize,
                           texels);
        if (verbose) {
            printf("built checkerboard as texobj[%d] -> %d\n", j + k,
                   static_cast<int>(currentEpisode->texobj[j + k]));
        }
    }
}

// Entries a miptex of this kind takes in texobj.
int32_t EntriesOf(MiptexKind kind) {
    switch (kind) {
        case MIPTEX_EMPTY:
            return 0;
        case MIPTEX_ANIMATED:
            return animFrames;
        case MIPTEX_SKY:
            return 2;
        default:
            return 1;
    }
}

// True when the miptex has texels for every image of its kind.
bool HasImages(const MiptexInfo& info, const uint8_t* src, MiptexKind kind) {
    uint32_t width = kind == MIPTEX_SKY ? info.width / 2 : info.width;
    return src != nullptr && width > 0 && info.height > 0;
}

// The state of one texture build: the tables being filled, the shared
// conversion buffer and the next free texobj entry.
struct TextureBuild {
    Episode* episode;
    const int32_t* firstEntry;  // the entries that share a record
    int32_t checkerboardEntry;  // the extra entry of the missing miptex, or -1
    uint32_t* pulRaster;
    uint32_t ulRasterSize;
    int32_t next;
};

// Phase 1: sizes texobj (with one more entry for the checkerboard of a miptex
// missing from the directory), allocates it and texid, and creates the
// objects.
int AllocateTextureTables(TextureBuild* build) {
    Episode* episode = build->episode;
    const int32_t count = MiptexCount(episode);
    int32_t animated, sky;
    const int64_t entries = CountTexobj(episode, &animated, &sky, build->firstEntry);
    if (entries > INT32_MAX) {
        PrintMessage("Out of memory!");
        return 0;
    }
    bool anyMissing = false;
    for (int32_t m = 0; m < count; m++)
        anyMissing = anyMissing || MissingFromDirectory(episode, m);
    const int32_t n = static_cast<int32_t>(entries) + (anyMissing ? 1 : 0);
    build->checkerboardEntry = anyMissing ? static_cast<int32_t>(entries) : -1;

    // One spare element, so an empty table is still a real allocation.
    const size_t texobjBytes = sizeof(uint32_t) * (static_cast<size_t>(n) + 1);
    episode->texobj = static_cast<uint32_t*>(textureAllocate(texobjBytes));
    if (episode->texobj == nullptr) {
        PrintMessage("Out of memory!");
        return 0;
    }
    // Name 0 until the objects are created, so FreeTextures may delete the table at any point.
    memset(episode->texobj, 0, texobjBytes);
    episode->numTexobj = n;
    episode->texid =
        static_cast<int32_t*>(textureAllocate(sizeof(int32_t) * (static_cast<size_t>(count) + 1)));
    if (episode->texid == nullptr) {
        PrintMessage("Out of memory!");
        return 0;
    }
    CreateTextureObjects(n, episode->texobj);
    return 1;
}

// Phase 2, for miptex m: its texid, and for the first entry of a record its
// images (or the checkerboard when it has no texels) uploaded into the
// entries its kind reserves from the next free one.
int BuildMiptexEntry(TextureBuild* build, int32_t m) {
    Episode* episode = build->episode;
    const int32_t j = build->next;
    episode->texid[m] = j;
    const MiptexInfo& info = episode->miptexInfo[m];
    const MiptexKind kind = ClassifyMiptex(info);
    if (MissingFromDirectory(episode, m)) {
        episode->texid[m] = build->checkerboardEntry;
        return 1;
    }
    if (kind == MIPTEX_EMPTY)
        return 1;
    if (build->firstEntry[m] != m) {
        episode->texid[m] = episode->texid[build->firstEntry[m]];
        return 1;
    }
    if (!GrowRaster(&build->pulRaster, &build->ulRasterSize, info.width, info.height)) {
        PrintMessage("Out of memory!");
        return 0;
    }
    uint32_t* raster = build->pulRaster;
    if (HasImages(info, episode->miptexPixels[m], kind)) {
        switch (kind) {
            case MIPTEX_ANIMATED:
                BuildAnimFrames(m, j, raster, raster + build->ulRasterSize);
                break;
            case MIPTEX_SKY:
                BuildSkyTexture(m, j, raster);
                break;
            default:
                BuildPlainTexture(m, j, kind, raster);
                break;
        }
    } else {
        BuildCheckerboard(j, EntriesOf(kind));
    }
    build->next = j + EntriesOf(kind);
    return 1;
}

// Allocates texobj and texid, creates the objects and builds every distinct
// record into them, then the checkerboard of the missing miptex.
int BuildTextureObjects(Episode* episode, const int32_t* firstEntry) {
    TextureBuild build = {episode, firstEntry, -1, nullptr, 0, 0};
    if (!AllocateTextureTables(&build))
        return 0;
    const int32_t count = MiptexCount(episode);
    int built = 1;
    for (int32_t m = 0; m < count && built; m++)
        built = BuildMiptexEntry(&build, m);
    if (built && build.checkerboardEntry >= 0)
        BuildCheckerboard(build.checkerboardEntry, 1);
    free(build.pulRaster);
    return built;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int64_t CountTexobj(const Episode* episode, int32_t* animated, int32_t* sky,
                    const int32_t* firstEntry) {
    const int32_t count = MiptexCount(episode);
    int32_t a = 0, s = 0, shared = 0;
    for (int32_t m = 0; m < count; m++) {
        MiptexKind kind = ClassifyMiptex(episode->miptexInfo[m]);
        if (kind != MIPTEX_EMPTY && firstEntry != nullptr && firstEntry[m] != m) {
            shared++;
            continue;
        }
        if (kind != MIPTEX_ANIMATED && kind != MIPTEX_SKY)
            continue;
        if (kind == MIPTEX_ANIMATED)
            a++;
        else
            s++;
        if (verbose) {
            const std::string name = PrintableMiptexName(episode->miptexInfo[m]);
            printf(kind == MIPTEX_ANIMATED ? "found animated texture %s" : "found sky texture %s",
                   name.c_str());
        }
    }
    if (verbose)
        printf("%d animated textures, %d sky textures", a, s);
    *animated = a;
    *sky = s;
    return static_cast<int64_t>(count - shared) + 31 * static_cast<int64_t>(a) +
           2 * static_cast<int64_t>(s);
}

// Each growth reserves twice the texture's texels per half, so any later
// texture of up to twice the size reuses the buffer. Its contents never need
// to survive, so it is freed and allocated anew rather than resized.
int GrowRaster(uint32_t** raster, uint32_t* rasterSize, uint32_t width, uint32_t height) {
    const uint64_t texels = static_cast<uint64_t>(width) * height;
    if (texels <= *rasterSize)
        return 1;
    free(*raster);
    *raster = nullptr;
    *rasterSize = 0;
    // A half must be countable in 32 bits; the loader keeps real textures far below.
    if (2 * texels > UINT32_MAX)
        return 0;
    *raster = static_cast<uint32_t*>(textureAllocate(16 * texels));
    if (*raster == nullptr)
        return 0;
    *rasterSize = static_cast<uint32_t>(2 * texels);
    if (verbose)
        printf("realloced pulRaster to %d\n", static_cast<int>(*rasterSize));
    return 1;
}

int BuildTextures() {
    Episode* episode = currentEpisode;
    if (episode == nullptr)
        return 0;
    FreeTextures(episode);
    const int32_t count = MiptexCount(episode);
    int32_t* firstEntry =
        static_cast<int32_t*>(malloc(sizeof(int32_t) * (static_cast<size_t>(count) + 1)));
    if (firstEntry == nullptr || !FindSharedMiptex(episode, firstEntry)) {
        free(firstEntry);
        printf("Out of memory!");
        return 0;
    }
    const int result = BuildTextureObjects(episode, firstEntry);
    free(firstEntry);
    return result;
}

void FreeTextures(Episode* episode) {
    if (episode == nullptr)
        return;
    DeleteTextureObjects(episode->numTexobj, episode->texobj);
    free(episode->texobj);
    free(episode->texid);
    episode->texobj = nullptr;
    episode->texid = nullptr;
    episode->numTexobj = 0;
}
