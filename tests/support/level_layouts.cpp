// Test support: the version-29 to BSP2 and 2PSB rewriter.
#include "tests/support/level_layouts.h"

#include <cstring>

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

const LevelFormat allLevelFormats[3] = {FORMAT_29, FORMAT_BSP2, FORMAT_2PSB};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

template <typename Wide, typename Narrow>
void WidenEdge(const Narrow& n, Wide* w) {
    w->v[0] = n.v[0];
    w->v[1] = n.v[1];
}

template <typename Wide, typename Narrow>
void WidenSurface(const Narrow& n, Wide* w) {
    w->plane = n.plane;
    w->side = n.side;
    w->firstEdge = n.firstEdge;
    w->numEdges = n.numEdges;
    w->texgen = n.texgen;
    memcpy(w->styles, n.styles, sizeof w->styles);
    w->lightOffset = n.lightOffset;
}

template <typename Wide, typename Narrow>
void WidenBoundNode(const Narrow& n, Wide* w) {
    w->plane = n.plane;
    w->children[0] = n.children[0];
    w->children[1] = n.children[1];
}

template <typename Wide, typename Narrow>
void WidenNode(const Narrow& n, Wide* w) {
    w->plane = n.plane;
    w->children[0] = n.children[0];
    w->children[1] = n.children[1];
    for (int a = 0; a < 3; a++) {
        w->mins[a] = n.mins[a];
        w->maxs[a] = n.maxs[a];
    }
    w->firstSurface = n.firstSurface;
    w->numSurfaces = n.numSurfaces;
}

template <typename Wide, typename Narrow>
void WidenLeaf(const Narrow& n, Wide* w) {
    w->contents = n.contents;
    w->visOffset = n.visOffset;
    for (int a = 0; a < 3; a++) {
        w->mins[a] = n.mins[a];
        w->maxs[a] = n.maxs[a];
    }
    w->firstLstSurf = n.firstLstSurf;
    w->numLstSurf = n.numLstSurf;
    memcpy(w->ambient, n.ambient, sizeof w->ambient);
}

template <typename Wide, typename Narrow>
void WidenLstSurf(const Narrow& n, Wide* w) {
    *w = n;
}

// The records of a lump, read as Narrow and widened into Wide bytes.
template <typename Narrow, typename Wide, typename Widen>
std::vector<uint8_t> WidenRecords(const uint8_t* bytes, uint32_t length, Widen widen) {
    const uint32_t count = length / sizeof(Narrow);
    std::vector<uint8_t> out(static_cast<size_t>(count) * sizeof(Wide));
    for (uint32_t i = 0; i < count; i++) {
        Narrow narrow;
        memcpy(&narrow, bytes + static_cast<size_t>(i) * sizeof narrow, sizeof narrow);
        Wide wide;
        memset(&wide, 0, sizeof wide);
        widen(narrow, &wide);
        memcpy(out.data() + static_cast<size_t>(i) * sizeof wide, &wide, sizeof wide);
    }
    return out;
}

// Lump `lump` of a version-29 image in the layout whose node and leaf records
// are Node and Leaf (the other wide records are shared by BSP2 and 2PSB).
template <typename Node, typename Leaf>
std::vector<uint8_t> WidenLump(int lump, const uint8_t* bytes, uint32_t length) {
    switch (lump) {
        case LUMP_NODES:
            return WidenRecords<DiskNode29, Node>(bytes, length, WidenNode<Node, DiskNode29>);
        case LUMP_LEAVES:
            return WidenRecords<DiskLeaf29, Leaf>(bytes, length, WidenLeaf<Leaf, DiskLeaf29>);
        case LUMP_SURFACES:
            return WidenRecords<DiskSurface29, DiskSurface2psb>(
                bytes, length, WidenSurface<DiskSurface2psb, DiskSurface29>);
        case LUMP_BOUNDNODES:
            return WidenRecords<DiskBoundNode29, DiskBoundNode2psb>(
                bytes, length, WidenBoundNode<DiskBoundNode2psb, DiskBoundNode29>);
        case LUMP_EDGES:
            return WidenRecords<DiskEdge29, DiskEdge2psb>(bytes, length,
                                                          WidenEdge<DiskEdge2psb, DiskEdge29>);
        case LUMP_LSTSURF:
            return WidenRecords<DiskLstSurf29, DiskLstSurf2psb>(
                bytes, length, WidenLstSurf<DiskLstSurf2psb, DiskLstSurf29>);
        default:
            return std::vector<uint8_t>(bytes, bytes + length);
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::vector<uint8_t> RewriteLevelLayout(const std::vector<uint8_t>& image, LevelFormat format) {
    if (image.size() < static_cast<size_t>(headerSize))
        return {};
    LevelHeader header = ReadLevelHeader(image.data());
    std::vector<uint8_t> out(headerSize, 0);
    for (int lump = 0; lump < numLumps; lump++) {
        const LumpEntry entry = header.lumps[lump];
        if (entry.offset < 0 || entry.length < 0 ||
            static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(entry.length) >
                image.size()) {
            return {};
        }
        const uint8_t* bytes = image.data() + entry.offset;
        const uint32_t length = static_cast<uint32_t>(entry.length);
        std::vector<uint8_t> lumpBytes;
        if (format == FORMAT_BSP2)
            lumpBytes = WidenLump<DiskNodeBsp2, DiskLeafBsp2>(lump, bytes, length);
        else if (format == FORMAT_2PSB)
            lumpBytes = WidenLump<DiskNode2psb, DiskLeaf2psb>(lump, bytes, length);
        else
            lumpBytes.assign(bytes, bytes + length);
        while (out.size() % 4 != 0)
            out.push_back(0);
        header.lumps[lump].offset = static_cast<int32_t>(out.size());
        header.lumps[lump].length = static_cast<int32_t>(lumpBytes.size());
        out.insert(out.end(), lumpBytes.begin(), lumpBytes.end());
    }
    header.version = LevelFormatVersion(format);
    WriteLevelHeader(out.data(), header);
    return out;
}
