// Test support: the version-29 to BSP2 and 2PSB rewriter.
#include "tests/support/level_layouts.h"

#include <cstring>

#include "level/layout_records.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

const LevelFormat allLevelFormats[3] = {FORMAT_29, FORMAT_BSP2, FORMAT_2PSB};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// The version-29 records of a lump, widened into the in-memory record and
// written as the layout's record Disk.
template <typename Narrow, typename Record, typename Disk>
std::vector<uint8_t> RewriteRecords(const uint8_t* bytes, uint32_t length) {
    // Integer division drops a tail shorter than one record: a length of two records plus three
    // bytes gives a count of 2.
    const uint32_t count = length / sizeof(Narrow);
    std::vector<uint8_t> out(static_cast<size_t>(count) * sizeof(Disk));
    for (uint32_t i = 0; i < count; i++) {
        Narrow narrow;
        // The record is copied out rather than read through a cast pointer, because a lump may
        // start at an offset that does not suit the record's alignment.
        memcpy(&narrow, bytes + static_cast<size_t>(i) * sizeof narrow, sizeof narrow);
        Record record;
        WidenRecord(narrow, &record);
        Disk disk;
        // Zeroed first so that padding, or a field NarrowRecord leaves alone, comes out as zero
        // instead of stack garbage, and the same input gives the same bytes.
        memset(&disk, 0, sizeof disk);
        NarrowRecord(record, &disk);
        memcpy(out.data() + static_cast<size_t>(i) * sizeof disk, &disk, sizeof disk);
    }
    return out;
}

// Lump `lump` of a version-29 image in the layout whose node and leaf records
// are DiskNode and DiskLeaf (its other records are shared by BSP2 and 2PSB).
template <typename DiskNode, typename DiskLeaf>
std::vector<uint8_t> RewriteLump(int lump, const uint8_t* bytes, uint32_t length) {
    // Only the node and leaf cases use the template arguments; the next four name the 2psb records
    // for either target layout.
    switch (lump) {
        case LUMP_NODES:
            return RewriteRecords<DiskNode29, Node, DiskNode>(bytes, length);
        case LUMP_LEAVES:
            return RewriteRecords<DiskLeaf29, Leaf, DiskLeaf>(bytes, length);
        case LUMP_SURFACES:
            return RewriteRecords<DiskSurface29, Surface, DiskSurface2psb>(bytes, length);
        case LUMP_BOUNDNODES:
            return RewriteRecords<DiskBoundNode29, BoundNode, DiskBoundNode2psb>(bytes, length);
        case LUMP_EDGES:
            return RewriteRecords<DiskEdge29, Edge, DiskEdge2psb>(bytes, length);
        case LUMP_LSTSURF:
            return RewriteRecords<DiskLstSurf29, uint32_t, DiskLstSurf2psb>(bytes, length);
        default:
            // Lumps with no case above are passed through byte for byte, so their length stays the
            // same.
            return std::vector<uint8_t>(bytes, bytes + length);
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::vector<uint8_t> RewriteLevelLayout(const std::vector<uint8_t>& image, LevelFormat format) {
    // ReadLevelHeader gets a bare pointer with no size, so the image must be known to hold a whole
    // header before the call.
    if (image.size() < static_cast<size_t>(headerSize))
        return {};
    // This copy serves as both source and result: each pass of the loop reads a lump's old entry,
    // then overwrites it with the new place.
    LevelHeader header = ReadLevelHeader(image.data());
    // Room for the header is kept at the front, so offsets taken from out.size() already count
    // from the start of the file.
    std::vector<uint8_t> out(headerSize, 0);
    for (int lump = 0; lump < numLumps; lump++) {
        const LumpEntry entry = header.lumps[lump];
        // Negative values are refused before the casts, which would turn them into huge numbers.
        // The sum is made in 64 bits because offset 2147483647 plus length 1 would overflow
        // int32_t. An empty lump right at the end of the image passes.
        if (entry.offset < 0 || entry.length < 0 ||
            static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(entry.length) >
                image.size()) {
            return {};
        }
        const uint8_t* bytes = image.data() + entry.offset;
        const uint32_t length = static_cast<uint32_t>(entry.length);
        std::vector<uint8_t> lumpBytes;
        if (format == FORMAT_BSP2)
            lumpBytes = RewriteLump<DiskNodeBsp2, DiskLeafBsp2>(lump, bytes, length);
        else if (format == FORMAT_2PSB)
            lumpBytes = RewriteLump<DiskNode2psb, DiskLeaf2psb>(lump, bytes, length);
        else
            lumpBytes.assign(bytes, bytes + length);
        // Padding comes before the offset is taken, so it belongs to no lump: at size 125, three
        // zeros are added and the lump starts at 128.
        while (out.size() % 4 != 0)
            out.push_back(0);
        header.lumps[lump].offset = static_cast<int32_t>(out.size());
        header.lumps[lump].length = static_cast<int32_t>(lumpBytes.size());
        out.insert(out.end(), lumpBytes.begin(), lumpBytes.end());
    }
    // The header is written last, since its entries are complete only once the loop has placed the
    // final lump.
    header.version = LevelFormatVersion(format);
    WriteLevelHeader(out.data(), header);
    return out;
}
