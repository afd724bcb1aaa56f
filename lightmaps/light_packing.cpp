// Light packing: grids with their borders placed on shelves of square pages.
//
// Blocks go tallest first, left to right along a shelf as high as its first
// block; a block that does not fit the shelf's width opens the next shelf, and
// one that does not fit the page's height opens the next page. Sorting by
// height keeps each shelf's waste small; equal heights keep surface order, so
// the same level always packs the same way.
#include <algorithm>
#include <vector>

#include "lightmaps/lightmaps.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// The least power of two not below `value`, and at least 4, so a page is never
// narrower than a grid with its border.
int32_t PageExtent(int32_t value) {
    int32_t extent = 4;
    while (extent < value)
        extent *= 2;
    return extent;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int32_t PackLightBlocks(const LightBlockSize* blocks, int32_t count, int32_t pageSide,
                        LightPlacement* placements, LightBlockSize* pageSizes) {
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; k++)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return blocks[a].height > blocks[b].height; });

    int32_t pages = 0;
    int32_t shelfY = 0, shelfHeight = 0, cursorX = 0;
    int32_t usedWidth = 0, usedHeight = 0;
    for (int32_t k : order) {
        const LightBlockSize& block = blocks[k];
        if (block.width > pageSide || block.height > pageSide || block.width <= 0 ||
            block.height <= 0) {
            placements[k] = {-1, 0, 0};
            continue;
        }
        if (pages > 0 && cursorX + block.width > pageSide) {
            shelfY += shelfHeight;
            cursorX = 0;
            shelfHeight = 0;
        }
        if (pages == 0 || shelfY + block.height > pageSide) {
            if (pages > 0)
                pageSizes[pages - 1] = {PageExtent(usedWidth), PageExtent(usedHeight)};
            pages++;
            shelfY = cursorX = shelfHeight = usedWidth = usedHeight = 0;
        }
        placements[k] = {pages - 1, cursorX, shelfY};
        cursorX += block.width;
        shelfHeight = std::max(shelfHeight, block.height);
        usedWidth = std::max(usedWidth, cursorX);
        usedHeight = std::max(usedHeight, shelfY + block.height);
    }
    if (pages > 0)
        pageSizes[pages - 1] = {PageExtent(usedWidth), PageExtent(usedHeight)};
    return pages;
}
