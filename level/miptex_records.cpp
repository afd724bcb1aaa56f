// Miptex records as texture building will meet them: which directory entries
// name the same record (they share its texture objects), and what building
// them costs in texture objects and uploaded texels, which the loader holds to
// a budget relative to the size of the file.
#include <algorithm>
#include <cstdlib>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int32_t MiptexCount(const Episode* episode) {
    return episode->miptexDir != nullptr ? episode->miptexDir[0] : 0;
}

int FindSharedMiptex(const Episode* episode, int32_t* firstEntry) {
    const int32_t count = MiptexCount(episode);
    if (count <= 0)
        return 1;
    // (directory offset, entry) pairs sorted: each run of one offset starts
    // with its first entry.
    int64_t* order = static_cast<int64_t*>(malloc(sizeof(int64_t) * static_cast<size_t>(count)));
    if (order == nullptr)
        return 0;
    for (int32_t m = 0; m < count; m++) {
        order[m] = static_cast<int64_t>(episode->miptexDir[1 + m]) * (int64_t{1} << 32) + m;
        firstEntry[m] = m;
    }
    std::sort(order, order + count);
    int32_t runFirst = 0;
    for (int32_t k = 0; k < count; k++) {
        int32_t offset = static_cast<int32_t>(order[k] >> 32);
        int32_t m = static_cast<int32_t>(order[k] & 0xFFFFFFFF);
        if (k == 0 || offset != static_cast<int32_t>(order[k - 1] >> 32))
            runFirst = m;
        // A missing texture (-1) has no record to share.
        if (offset != -1)
            firstEntry[m] = runFirst;
    }
    free(order);
    return 1;
}

uint32_t UploadedTextureSide(uint32_t side) {
    if (side == 0)
        return 0;
    uint32_t power = 1;
    while (side > 3) {
        side >>= 1;
        power <<= 1;
    }
    return side == 3 ? power * 4 : side == 2 ? power * 2 : power;
}

uint64_t TextureCostTexels(TextureCost cost) {
    return cost.texels + cost.objects * textureObjectTexels;
}

// True when the texels hold an index of the fullbright colours.
static bool HasFullbright(const uint8_t* texels, size_t count) {
    return std::find_if(texels, texels + count, [](uint8_t index) {
               return index >= firstFullbrightIndex;
           }) != texels + count;
}

// The images miptex m uploads, at GLU's sizes; the checkerboard's when it has
// no texels.
static uint64_t MiptexImageTexels(const Episode* episode, int32_t m, MiptexKind kind,
                                  bool* ownTexels) {
    const MiptexInfo& info = episode->miptexInfo[m];
    const uint64_t images = kind == MIPTEX_ANIMATED ? liquidFrameCount : kind == MIPTEX_SKY ? 2 : 1;
    const uint32_t width = kind == MIPTEX_SKY ? info.width / 2 : info.width;
    *ownTexels = episode->miptexPixels[m] != nullptr && width > 0 && info.height > 0;
    if (!*ownTexels)
        return images * checkerboardSide * checkerboardSide;
    return images * UploadedTextureSide(width) *
           static_cast<uint64_t>(UploadedTextureSide(info.height));
}

// Entries follow the texobj sizing of texture building: one per directory
// entry (a shared one none), 31 more per liquid and 2 more per sky, and one
// for the checkerboard of the missing ones. The fullbright texels are looked
// for only once the rest fits the file's allowance, so the search reads no
// more texels than the budget lets be built.
TextureCost MiptexTextureCost(const Episode* episode, const int32_t* firstEntry) {
    const int32_t count = MiptexCount(episode);
    TextureCost cost = {0, 0};
    bool anyMissing = false;
    for (int32_t m = 0; m < count; m++) {
        const MiptexKind kind = ClassifyMiptex(episode->miptexInfo[m]);
        if (kind == MIPTEX_EMPTY) {
            cost.objects++;
            anyMissing = anyMissing || episode->miptexDir[1 + m] == -1;
            continue;
        }
        if (firstEntry[m] != m)
            continue;
        cost.objects += kind == MIPTEX_ANIMATED ? liquidFrameCount : kind == MIPTEX_SKY ? 3 : 1;
        bool ownTexels;
        cost.texels += MiptexImageTexels(episode, m, kind, &ownTexels);
    }
    if (anyMissing) {
        cost.objects++;
        cost.texels += uint64_t{checkerboardSide} * checkerboardSide;
    }
    if (TextureCostTexels(cost) > MiptexTexelAllowance(episode->fileSize))
        return cost;
    for (int32_t m = 0; m < count; m++) {
        const MiptexInfo& info = episode->miptexInfo[m];
        if (ClassifyMiptex(info) != MIPTEX_PALETTED || firstEntry[m] != m)
            continue;
        bool ownTexels;
        const uint64_t texels = MiptexImageTexels(episode, m, MIPTEX_PALETTED, &ownTexels);
        if (ownTexels && HasFullbright(episode->miptexPixels[m],
                                       static_cast<size_t>(info.width) * info.height)) {
            cost.objects++;
            cost.texels += texels;
        }
    }
    return cost;
}

// Every shelf but the last is closed by a block that no longer fits its
// width, so its blocks fill at least fill = side - block + 1 of it, and are
// no lower than the next shelf (blocks go tallest first): the shelves'
// heights sum to at most block + area / fill. A page is closed by a shelf
// that no longer fits its height, so it holds at least fill of height.
TextureCost LightPagesCost(int64_t lumpBytes) {
    const uint64_t block = maxLightGridSide + 2 * lightGridBorder;
    const uint64_t fill = lightPageSide - block + 1;
    const uint64_t darkBlock = (1 + 2 * lightGridBorder) * (1 + 2 * lightGridBorder);
    const uint64_t area =
        static_cast<uint64_t>(LightTexelBudget(lumpBytes > 0 ? lumpBytes : 0)) + darkBlock;
    const uint64_t pages = 1 + (block * fill + area) / (fill * fill);
    const uint64_t pageTexels = uint64_t{lightPageSide} * lightPageSide;
    return {pages, pages * pageTexels / 2};
}

uint64_t MiptexTexelAllowance(int32_t fileSize) {
    return miptexTexelFloor +
           miptexTexelsPerByte * static_cast<uint64_t>(fileSize > 0 ? fileSize : 0);
}
