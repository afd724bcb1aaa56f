// Miptex records as texture building will meet them: which directory entries
// name the same record (they share its texture objects), and how many texels
// building them converts, which the loader holds to a budget relative to the
// size of the file.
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

uint64_t MiptexTexels(const Episode* episode, const int32_t* firstEntry) {
    const int32_t count = MiptexCount(episode);
    uint64_t texels = 0;
    for (int32_t m = 0; m < count; m++) {
        if (firstEntry[m] != m)
            continue;
        const MiptexInfo& info = episode->miptexInfo[m];
        if (info.name[0] == '\0')
            continue;
        uint64_t images = info.name[0] == '*' ? liquidFrameCount : 1;
        texels += images * info.width * info.height;
    }
    return texels;
}

uint64_t MiptexTexelAllowance(int32_t fileSize) {
    return miptexTexelFloor +
           miptexTexelsPerByte * static_cast<uint64_t>(fileSize > 0 ? fileSize : 0);
}
