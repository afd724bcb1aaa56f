// Level file loading: reads a level file (version 29, BSP2 or 2PSB) whole,
// widens its records into the in-memory ones, converts its lumps
// into a new Episode and checks every offset, length and cross-reference that
// a later stage follows, so that no bad file can make the viewer read outside
// its arrays.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "level/layout_records.h"
#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// A file whose version word names no layout is read as version 29, and
// whether that reading holds is known only at the end: its version line is
// printed once the level has loaded, after the dot of the first step and
// before the dots held back meanwhile, just where it would have stood; a
// refusal names the version in its one line instead.
static bool unknownVersion = false;
static int32_t unknownVersionWord = 0;
static int32_t heldDots = 0;

// A loading step's progress: a flushed dot, or its listing line when verbose.
static void Report(const char* format, ...) {
    if (verbose) {
        va_list args;
        va_start(args, format);
        vprintf(format, args);
        va_end(args);
    } else if (unknownVersion) {
        heldDots++;
    } else {
        PrintProgressDot();
    }
}

// Rejects the level with one line saying what is wrong.
static int RejectLevel(const char* path, const char* format, ...) {
    char reason[256];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    BeginMessageLine();
    if (unknownVersion) {
        printf("Bad level file %s: version %d of no known layout, read as %d: %s\n", path,
               unknownVersionWord, bspVersion, reason);
    } else {
        printf("Bad level file %s: %s\n", path, reason);
    }
    return 0;
}

// After a level of unknown version has loaded: its version line, then the
// dots held back.
static void ReportUnknownVersion() {
    if (!verbose) {
        printf("BSP file version mismatch (want %d got %d)\n", bspVersion, unknownVersionWord);
        fflush(stdout);
        progressLineOpen = false;
        for (int32_t k = 0; k < heldDots; k++)
            PrintProgressDot();
    }
}

// Allocates room for count records; never asks for zero bytes, so an empty
// lump still gets a valid (empty) array.
static void* AllocateArray(uint32_t count, size_t recordSize) {
    size_t bytes = static_cast<size_t>(count) * recordSize;
    return malloc(bytes > 0 ? bytes : 1);
}

// Converts lump `lump` into a new array of records of `recordSize` bytes. The
// in-memory records are laid out as the file's, so conversion is a copy.
template <typename Record>
static bool ConvertLump(Episode* episode, int lump, int32_t* count, Record** array) {
    uint32_t length = static_cast<uint32_t>(episode->lumps[lump][1]);
    uint32_t records = length / sizeof(Record);
    *array = static_cast<Record*>(AllocateArray(records, sizeof(Record)));
    if (*array == nullptr)
        return false;
    memcpy(*array, episode->fileImage + episode->lumps[lump][0],
           static_cast<size_t>(records) * sizeof(Record));
    *count = static_cast<int32_t>(records);
    return true;
}

// Reads lump `lump` as records of the file's type Disk and widens each into
// the in-memory record.
template <typename Disk, typename Record>
static bool WidenLump(Episode* episode, int lump, int32_t* count, Record** array) {
    uint32_t length = static_cast<uint32_t>(episode->lumps[lump][1]);
    uint32_t records = length / sizeof(Disk);
    *array = static_cast<Record*>(AllocateArray(records, sizeof(Record)));
    if (*array == nullptr)
        return false;
    const uint8_t* at = episode->fileImage + episode->lumps[lump][0];
    if constexpr (std::is_same<Disk, Record>::value) {
        memcpy(*array, at, static_cast<size_t>(records) * sizeof(Record));
        *count = static_cast<int32_t>(records);
        return true;
    }
    for (uint32_t i = 0; i < records; i++) {
        Disk disk;
        memcpy(&disk, at + static_cast<size_t>(i) * sizeof(Disk), sizeof disk);
        WidenRecord(disk, &(*array)[i]);
    }
    *count = static_cast<int32_t>(records);
    return true;
}

// WidenLump with the record type of the Episode's layout.
template <typename Disk29, typename Disk2psb, typename DiskBsp2, typename Record>
static bool WidenLayoutLump(Episode* episode, int lump, int32_t* count, Record** array) {
    switch (episode->format) {
        case FORMAT_BSP2:
            return WidenLump<DiskBsp2>(episode, lump, count, array);
        case FORMAT_2PSB:
            return WidenLump<Disk2psb>(episode, lump, count, array);
        default:
            return WidenLump<Disk29>(episode, lump, count, array);
    }
}

static const char* const lumpNames[numLumps] = {
    "entities", "planes",     "miptex", "verticies", "visilist", "nodes",    "texgens", "surfaces",
    "lighting", "boundnodes", "leaves", "lstsurf",   "edges",    "lstedges", "hulls"};

// Every lump must lie inside the file image.
static int CheckLumps(const char* path, const Episode* episode) {
    for (int i = 0; i < numLumps; i++) {
        int64_t offset = episode->lumps[i][0];
        int64_t length = episode->lumps[i][1];
        if (offset < 0 || length < 0 || offset + length > episode->fileSize) {
            return RejectLevel(path,
                               "lump %d (%s) at offset %" PRId64 " with length %" PRId64
                               " lies outside the file of %d bytes",
                               i, lumpNames[i], offset, length, episode->fileSize);
        }
    }
    return 1;
}

// Reads the miptex lump's entry count into *count, rejecting a lump with no
// room for its count or its directory.
static int ReadMiptexCount(const char* path, const Episode* episode, int32_t* count) {
    const int32_t lumpOffset = episode->lumps[LUMP_MIPTEX][0];
    const int32_t lumpLength = episode->lumps[LUMP_MIPTEX][1];
    *count = 0;
    if (lumpLength >= 4)
        memcpy(count, episode->fileImage + lumpOffset, 4);
    Report("miptex at 0x%08x (%d bytes, %d entries)\n", lumpOffset, lumpLength, *count);
    if (lumpLength > 0 && lumpLength < 4) {
        return RejectLevel(path, "miptex lump of %d bytes has no room for its count", lumpLength);
    }
    if (*count < 0 || 4 + 4 * static_cast<int64_t>(*count) > (lumpLength > 0 ? lumpLength : 4)) {
        return RejectLevel(path, "miptex directory of %d entries does not fit the lump of %d bytes",
                           *count, lumpLength);
    }
    return 1;
}

// Reads directory entry i and the record it points at into the Episode's
// miptex arrays, rejecting a record or texels that lie outside the file. A
// missing texture (offset -1) is kept as an empty miptex.
static int ConvertMiptexRecord(const char* path, Episode* episode, int32_t i) {
    const int32_t lumpOffset = episode->lumps[LUMP_MIPTEX][0];
    const int32_t lumpLength = episode->lumps[LUMP_MIPTEX][1];
    const uint8_t* lump = episode->fileImage + lumpOffset;
    int32_t dirOffset;
    memcpy(&dirOffset, lump + 4 + 4 * i, 4);
    episode->miptexDir[1 + i] = dirOffset;
    MiptexInfo& info = episode->miptexInfo[i];
    memset(&info, 0, sizeof info);
    episode->miptexPixels[i] = nullptr;
    if (dirOffset == -1)
        return 1;
    int64_t recordStart = static_cast<int64_t>(lumpOffset) + dirOffset;
    if (dirOffset < 0 || dirOffset >= lumpLength ||
        recordStart + static_cast<int64_t>(sizeof(MiptexInfo)) > episode->fileSize) {
        return RejectLevel(path, "miptex %d at offset %d lies outside the miptex lump of %d bytes",
                           i, dirOffset, lumpLength);
    }
    MiptexInfo record;
    memcpy(&record, episode->fileImage + recordStart, sizeof record);
    for (int c = 0; c < 16 && record.name[c] != '\0'; c++)
        info.name[c] = record.name[c];
    info.width = record.width;
    info.height = record.height;
    memcpy(info.offsets, record.offsets, sizeof info.offsets);

    const std::string name = PrintableMiptexName(info);
    uint64_t texels = static_cast<uint64_t>(info.width) * info.height;
    uint64_t bytesPerTexel = ClassifyMiptex(info) == MIPTEX_TRUECOLOUR ? 3 : 1;
    uint64_t pixelStart = static_cast<uint64_t>(recordStart) + info.offsets[0];
    if (texels > static_cast<uint64_t>(episode->fileSize)) {
        return RejectLevel(path, "miptex %d (%s) of %u x %u texels is larger than the file", i,
                           name.c_str(), info.width, info.height);
    }
    if (pixelStart + texels * bytesPerTexel > static_cast<uint64_t>(episode->fileSize)) {
        return RejectLevel(path,
                           "miptex %d (%s) of %u x %u texels at offset %" PRIu64
                           " runs past the end of the file of %d bytes",
                           i, name.c_str(), info.width, info.height, pixelStart, episode->fileSize);
    }
    episode->miptexPixels[i] = episode->fileImage + pixelStart;
    return 1;
}

// Reads the miptex directory and records (step 20 of loading): the count, the
// arrays it sizes, then each entry and its record.
static int ConvertMiptex(const char* path, Episode* episode, bool* outOfMemory) {
    int32_t count = 0;
    if (!ReadMiptexCount(path, episode, &count))
        return 0;
    uint32_t n = static_cast<uint32_t>(count);
    episode->miptexDir = static_cast<int32_t*>(AllocateArray(n + 1, sizeof(int32_t)));
    episode->miptexInfo = static_cast<MiptexInfo*>(AllocateArray(n, sizeof(MiptexInfo)));
    episode->miptexPixels = static_cast<const uint8_t**>(AllocateArray(n, sizeof(const uint8_t*)));
    if (episode->miptexDir == nullptr || episode->miptexInfo == nullptr ||
        episode->miptexPixels == nullptr) {
        *outOfMemory = true;
        return 0;
    }
    episode->miptexDir[0] = count;
    for (int32_t i = 0; i < count; i++) {
        if (!ConvertMiptexRecord(path, episode, i))
            return 0;
    }
    return 1;
}

// Every edge names two vertices.
static int CheckEdges(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numEdges; i++) {
        for (int k = 0; k < 2; k++) {
            if (e->edges[i].v[k] >= static_cast<uint32_t>(e->numVertices)) {
                return RejectLevel(path, "edge %d names vertex %u of %d", i, e->edges[i].v[k],
                                   e->numVertices);
            }
        }
    }
    return 1;
}

// Every lstedges entry names an edge, either way round.
static int CheckLstEdges(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numLstEdges; i++) {
        int32_t ref = e->lstEdges[i];
        if (ref == INT32_MIN || (ref < 0 ? -ref : ref) >= e->numEdges) {
            return RejectLevel(path, "lstedges entry %d is %d, outside the %d edges", i, ref,
                               e->numEdges);
        }
    }
    return 1;
}

// Every texgen names a miptex of the directory.
static int CheckTexgens(const char* path, const Episode* e) {
    int32_t miptexCount = MiptexCount(e);
    for (int32_t i = 0; i < e->numTexgens; i++) {
        if (e->texgens[i].miptex < 0 || e->texgens[i].miptex >= miptexCount) {
            return RejectLevel(path, "texgen %d names miptex %d of %d", i, e->texgens[i].miptex,
                               miptexCount);
        }
    }
    return 1;
}

// Every surface's outline lies in lstedges and its texgen exists.
static int CheckSurfaces(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        const Surface& s = e->surfaces[i];
        if (s.numEdges < 0)
            return RejectLevel(path, "surface %d has %d edges", i, s.numEdges);
        if (s.firstEdge < 0 || static_cast<int64_t>(s.firstEdge) + s.numEdges > e->numLstEdges) {
            return RejectLevel(path, "surface %d uses lstedges %d to %" PRId64 " of %d", i,
                               s.firstEdge, static_cast<int64_t>(s.firstEdge) + s.numEdges - 1,
                               e->numLstEdges);
        }
        if (s.texgen < 0 || s.texgen >= e->numTexgens) {
            return RejectLevel(path, "surface %d names texgen %d of %d", i, s.texgen,
                               e->numTexgens);
        }
    }
    return 1;
}

// Tessellation costs grow with the square of a polygon's edge count, so a file
// of a few long outlines could keep the viewer starting for minutes; and each
// surface has its own run of lstedges, since runs that overlap would let a
// small file make the tessellation walk the same long outline over and over.
static int CheckSurfaceOutlines(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        if (e->surfaces[i].numEdges > maxSurfaceEdgeCount) {
            return RejectLevel(path, "surface %d has %d edges, more than the %d a surface may have",
                               i, e->surfaces[i].numEdges, maxSurfaceEdgeCount);
        }
    }
    int64_t edgeReferences = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++)
        edgeReferences += e->surfaces[i].numEdges;
    if (edgeReferences > e->numLstEdges) {
        return RejectLevel(path,
                           "surfaces use %" PRId64 " edge references, more than the %d lstedges",
                           edgeReferences, e->numLstEdges);
    }
    // A view draws each surface at most once a frame, so these bound a frame.
    if (e->numSurfaces > maxLevelSurfaces) {
        return RejectLevel(path, "it has %d surfaces, more than the %d a frame may draw",
                           e->numSurfaces, maxLevelSurfaces);
    }
    if (edgeReferences > maxLevelOutlineVertices) {
        return RejectLevel(path,
                           "its surfaces' outlines have %" PRId64
                           " vertices, more than the %d a frame may draw",
                           edgeReferences, maxLevelOutlineVertices);
    }
    return 1;
}

// Every lstsurf entry names a surface.
static int CheckLstSurf(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numLstSurf; i++) {
        if (e->lstSurf[i] >= static_cast<uint32_t>(e->numSurfaces)) {
            return RejectLevel(path, "lstsurf entry %d names surface %u of %d", i, e->lstSurf[i],
                               e->numSurfaces);
        }
    }
    return 1;
}

// Every leaf's list lies in lstsurf. Each leaf lists its own surfaces; leaves
// sharing their lists would make every frame's gather grow with the square of
// the file.
static int CheckLeaves(const char* path, const Episode* e) {
    int64_t leafEntries = 0;
    for (int32_t i = 0; i < e->numLeaves; i++) {
        const Leaf& leaf = e->leaves[i];
        if (static_cast<int64_t>(leaf.firstLstSurf) + leaf.numLstSurf > e->numLstSurf) {
            return RejectLevel(path, "leaf %d uses %u lstsurf entries from %u, of %d", i,
                               leaf.numLstSurf, leaf.firstLstSurf, e->numLstSurf);
        }
        leafEntries += leaf.numLstSurf;
    }
    if (leafEntries > e->numLstSurf) {
        return RejectLevel(path,
                           "leaves list %" PRId64 " lstsurf entries, more than the %d in the lump",
                           leafEntries, e->numLstSurf);
    }
    return 1;
}

// Every hull's surfaces exist. Each hull owns its own surfaces; hulls sharing
// them would make a frame with sub-models draw the same surfaces once per hull.
static int CheckHulls(const char* path, const Episode* e) {
    int64_t hullSurfaces = 0;
    for (int32_t i = 0; i < e->numHulls; i++) {
        const Hull& hull = e->hulls[i];
        if (hull.numSurfaces <= 0)
            continue;  // owns no surfaces
        if (hull.firstSurface < 0 ||
            static_cast<int64_t>(hull.firstSurface) + hull.numSurfaces > e->numSurfaces) {
            return RejectLevel(path, "hull %d owns %d surfaces from %d, of %d", i, hull.numSurfaces,
                               hull.firstSurface, e->numSurfaces);
        }
        hullSurfaces += hull.numSurfaces;
    }
    if (hullSurfaces > e->numSurfaces) {
        return RejectLevel(path, "hulls own %" PRId64 " surfaces, more than the %d in the lump",
                           hullSurfaces, e->numSurfaces);
    }
    return 1;
}

// Every boundnode names a plane with a normal of about unit length, and its
// children boundnodes or contents. A plane without a normal, or with one so
// short that every distance is within the trace's tolerance, has every point
// on it, so the trace would send each piece into both children.
static int CheckBoundNodes(const char* path, const Episode* e) {
    for (int32_t i = 0; i < e->numBoundNodes; i++) {
        const BoundNode& node = e->boundNodes[i];
        if (node.plane < 0 || node.plane >= e->numPlanes) {
            return RejectLevel(path, "boundnode %d names plane %d of %d", i, node.plane,
                               e->numPlanes);
        }
        const Vec3& normal = e->planes[node.plane].normal;
        const double length = sqrt(static_cast<double>(normal.x) * normal.x +
                                   static_cast<double>(normal.y) * normal.y +
                                   static_cast<double>(normal.z) * normal.z);
        if (!(length >= minBoundNormalLength && length <= maxBoundNormalLength)) {
            return RejectLevel(path,
                               "boundnode %d names plane %d, whose normal is %g, %g, %g, of "
                               "length %g, not %g to %g",
                               i, node.plane, normal.x, normal.y, normal.z, length,
                               minBoundNormalLength, maxBoundNormalLength);
        }
        for (int k = 0; k < 2; k++) {
            if (node.children[k] >= e->numBoundNodes) {
                return RejectLevel(path, "boundnode %d child %d is %d, outside the %d boundnodes",
                                   i, k, node.children[k], e->numBoundNodes);
            }
        }
    }
    return 1;
}

// Entries that name one record share its textures, but distinct records may
// still overlap in the file, and a texture object costs memory whatever its
// size, so what texture building and the light pages make is held to a budget
// relative to the file's size.
static int CheckMiptexTexels(const char* path, Episode* e, bool* outOfMemory) {
    const int32_t count = MiptexCount(e);
    int32_t* firstEntry = static_cast<int32_t*>(AllocateArray(count, sizeof(int32_t)));
    if (firstEntry == nullptr || !FindSharedMiptex(e, firstEntry)) {
        free(firstEntry);
        return *outOfMemory = true, 0;
    }
    const TextureCost miptex = MiptexTextureCost(e, firstEntry);
    free(firstEntry);
    const TextureCost light = LightPagesCost(e->lumps[LUMP_LIGHTING][1]);
    const uint64_t texels = TextureCostTexels(miptex) + TextureCostTexels(light);
    e->textureCost = texels;
    const uint64_t allowance = MiptexTexelAllowance(e->fileSize);
    if (texels > allowance) {
        return RejectLevel(path,
                           "its textures make %" PRIu64 " objects and %" PRIu64
                           " texels and its light pages at most %" PRIu64 " and %" PRIu64
                           ", %" PRIu64 " with %" PRIu64 " per object, more than the %" PRIu64
                           " a file of %d bytes may have (%" PRIu64 " + %" PRIu64 " per byte)",
                           miptex.objects, miptex.texels, light.objects, light.texels, texels,
                           textureObjectTexels, allowance, e->fileSize, miptexTexelFloor,
                           miptexTexelsPerByte);
    }
    return 1;
}

// The tessellator takes seconds over one long outline that crosses itself;
// real surfaces are convex, and flat.
static int CheckOutlineCrossings(const char* path, const Episode* e, bool* outOfMemory) {
    uint64_t pairTests = 0;
    bool noNormal = false, notFlat = false;
    const int32_t crossing = FindCrossingOutline(e, &pairTests, &noNormal, &notFlat);
    if (crossing == outlineOutOfMemory)
        return *outOfMemory = true, 0;
    if (crossing == outlineBudgetSpent) {
        return RejectLevel(path,
                           "its outlines that are not convex need more than %" PRIu64
                           " edge pairs tested for crossings",
                           maxOutlinePairTests);
    }
    if (crossing >= 0 && noNormal) {
        return RejectLevel(path,
                           "the outline of surface %d has no plane of its own (its points lie on "
                           "a line, or its loops cancel out)",
                           crossing);
    }
    if (crossing >= 0 && notFlat)
        return RejectLevel(path, "the outline of surface %d does not lie in a plane", crossing);
    if (crossing >= 0)
        return RejectLevel(path, "the outline of surface %d crosses itself", crossing);
    return 1;
}

// Every index a later stage follows without a test of its own must be valid.
static int CheckReferences(const char* path, const Episode* e) {
    return CheckEdges(path, e) && CheckLstEdges(path, e) && CheckTexgens(path, e) &&
           CheckSurfaces(path, e) && CheckSurfaceOutlines(path, e) && CheckLstSurf(path, e) &&
           CheckLeaves(path, e) && CheckHulls(path, e) && CheckBoundNodes(path, e);
}

// Sorts each hull's range of surfaceOrder from the highest index to the lowest.
// The entries are distinct, so every sort gives the same order; a range still
// in ascending order (any range no earlier hull's range overlaps) is simply
// reversed, which keeps the load of a level of many surfaces linear in them.
static bool BuildSurfaceOrder(Episode* e) {
    e->surfaceOrder = static_cast<uint32_t*>(
        AllocateArray(static_cast<uint32_t>(e->numSurfaces), sizeof *e->surfaceOrder));
    if (e->surfaceOrder == nullptr)
        return false;
    for (int32_t j = 0; j < e->numSurfaces; j++)
        e->surfaceOrder[j] = static_cast<uint32_t>(j);
    for (int32_t h = 0; h < e->numHulls; h++) {
        const Hull& hull = e->hulls[h];
        if (hull.numSurfaces <= 1)
            continue;
        uint32_t* first = e->surfaceOrder + hull.firstSurface;
        uint32_t* last = first + hull.numSurfaces;
        if (std::is_sorted(first, last)) {
            std::reverse(first, last);
            continue;
        }
        qsort(first, static_cast<size_t>(hull.numSurfaces), sizeof *first, CompareSurfaceIndex);
    }
    return true;
}

// Whole records of recordSize bytes in a lump; a partial record at the end is
// ignored.
static uint32_t RecordCount(const Episode* e, int lump, size_t recordSize) {
    return static_cast<uint32_t>(e->lumps[lump][1]) / static_cast<uint32_t>(recordSize);
}

// Whole records of a lump in the Episode's layout.
static uint32_t LayoutRecords(const Episode* e, int lump) {
    return RecordCount(e, lump, LumpRecordSize(e->format, lump));
}

static void ReportEntities(const Episode* e) {
    Report("entities at 0x%08x (%d bytes)\n", e->lumps[LUMP_ENTITIES][0],
           e->lumps[LUMP_ENTITIES][1]);
}

static bool ConvertVertices(Episode* e) {
    Report("verticies at 0x%08x (%d entries)\n", e->lumps[LUMP_VERTICES][0],
           RecordCount(e, LUMP_VERTICES, sizeof(Vec3)));
    return ConvertLump(e, LUMP_VERTICES, &e->numVertices, &e->vertices);
}

static bool ConvertEdges(Episode* e) {
    Report("edges at 0x%08x (%d entries)\n", e->lumps[LUMP_EDGES][0], LayoutRecords(e, LUMP_EDGES));
    return WidenLayoutLump<DiskEdge29, DiskEdge2psb, DiskEdgeBsp2>(e, LUMP_EDGES, &e->numEdges,
                                                                   &e->edges);
}

static bool ConvertLstEdges(Episode* e) {
    Report("lstedges at 0x%08x (%d entries)\n", e->lumps[LUMP_LSTEDGES][0],
           RecordCount(e, LUMP_LSTEDGES, sizeof(int32_t)));
    return ConvertLump(e, LUMP_LSTEDGES, &e->numLstEdges, &e->lstEdges);
}

static bool ConvertPlanes(Episode* e) {
    Report("planes at 0x%08x (%d entries)\n", e->lumps[LUMP_PLANES][0],
           RecordCount(e, LUMP_PLANES, sizeof(Plane)));
    return ConvertLump(e, LUMP_PLANES, &e->numPlanes, &e->planes);
}

// Surfaces, and the longest outline among them.
static bool ConvertSurfaces(Episode* e) {
    Report("surfaces at 0x%08x (%d entries)\n", e->lumps[LUMP_SURFACES][0],
           LayoutRecords(e, LUMP_SURFACES));
    if (!WidenLayoutLump<DiskSurface29, DiskSurface2psb, DiskSurfaceBsp2>(
            e, LUMP_SURFACES, &e->numSurfaces, &e->surfaces))
        return false;
    e->maxSurfaceEdges = 0;
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        if (e->surfaces[i].numEdges > e->maxSurfaceEdges)
            e->maxSurfaceEdges = e->surfaces[i].numEdges;
    }
    return true;
}

// Lstsurf, and the gather's scratch list with room for every entry; both are
// allocated before either is checked.
static bool ConvertLstSurf(Episode* e) {
    const uint32_t entries = LayoutRecords(e, LUMP_LSTSURF);
    Report("lstsurf at 0x%08x (%d entries)\n", e->lumps[LUMP_LSTSURF][0], entries);
    bool lstSurfMade = WidenLayoutLump<DiskLstSurf29, DiskLstSurf2psb, DiskLstSurfBsp2>(
        e, LUMP_LSTSURF, &e->numLstSurf, &e->lstSurf);
    e->visScratch = static_cast<int32_t*>(AllocateArray(entries, sizeof(int32_t)));
    return lstSurfMade && e->visScratch != nullptr;
}

// The visibility rows are used in place.
static void PointAtVisilist(Episode* e) {
    Report("visilist at 0x%08x (%d entries)\n", e->lumps[LUMP_VISILIST][0],
           e->lumps[LUMP_VISILIST][1]);
    e->visData = e->fileImage + e->lumps[LUMP_VISILIST][0];
    e->visSize = e->lumps[LUMP_VISILIST][1];
}

static bool ConvertTexgens(Episode* e) {
    Report("texgens at 0x%08x (%d entries)\n", e->lumps[LUMP_TEXGENS][0],
           RecordCount(e, LUMP_TEXGENS, sizeof(Texgen)));
    return ConvertLump(e, LUMP_TEXGENS, &e->numTexgens, &e->texgens);
}

static bool ConvertHulls(Episode* e) {
    Report("hulls at 0x%08x (%d bytes, %d entries)\n", e->lumps[LUMP_HULLS][0],
           e->lumps[LUMP_HULLS][1], RecordCount(e, LUMP_HULLS, sizeof(Hull)));
    return ConvertLump(e, LUMP_HULLS, &e->numHulls, &e->hulls);
}

static bool ConvertBoundNodes(Episode* e) {
    Report("boundnodes at 0x%08x (%d bytes, %d entries)\n", e->lumps[LUMP_BOUNDNODES][0],
           e->lumps[LUMP_BOUNDNODES][1], LayoutRecords(e, LUMP_BOUNDNODES));
    return WidenLayoutLump<DiskBoundNode29, DiskBoundNode2psb, DiskBoundNodeBsp2>(
        e, LUMP_BOUNDNODES, &e->numBoundNodes, &e->boundNodes);
}

static bool ConvertNodes(Episode* e) {
    Report("nodes at 0x%08x (%d bytes, %d entries)\n", e->lumps[LUMP_NODES][0],
           e->lumps[LUMP_NODES][1], LayoutRecords(e, LUMP_NODES));
    return WidenLayoutLump<DiskNode29, DiskNode2psb, DiskNodeBsp2>(e, LUMP_NODES, &e->numNodes,
                                                                   &e->nodes);
}

static bool ConvertLeaves(Episode* e) {
    Report("leaves at 0x%08x (%d bytes, %d entries)\n", e->lumps[LUMP_LEAVES][0],
           e->lumps[LUMP_LEAVES][1], LayoutRecords(e, LUMP_LEAVES));
    return WidenLayoutLump<DiskLeaf29, DiskLeaf2psb, DiskLeafBsp2>(e, LUMP_LEAVES, &e->numLeaves,
                                                                   &e->leaves);
}

// The entities lump into the Episode's entity table; a damaged lump keeps
// what parsed before the fault and says so in one line. Returns 0 when memory
// ran out.
static bool ParseEntities(const char* path, Episode* e) {
    const char* lump = reinterpret_cast<const char*>(e->fileImage) + e->lumps[LUMP_ENTITIES][0];
    char fault[128];
    if (!ParseEntityLump(lump, static_cast<uint32_t>(e->lumps[LUMP_ENTITIES][1]), &e->entities,
                         fault, sizeof fault))
        return false;
    if (fault[0] != '\0')
        PrintMessage("Damaged entities lump in %s: %s; %d entities kept\n", path, fault,
                     e->entities.numEntities);
    return true;
}

// Converts every lump after the header in the listing's order, checks the
// references between them and builds surfaceOrder; returns 0 with
// *outOfMemory set when an allocation failed, or 0 after a "Bad level file"
// line.
static int ConvertLumps(const char* path, Episode* e, bool* outOfMemory) {
    ReportEntities(e);
    if (!ConvertVertices(e) || !ConvertEdges(e) || !ConvertLstEdges(e) || !ConvertPlanes(e) ||
        !ConvertSurfaces(e) || !ConvertLstSurf(e)) {
        return *outOfMemory = true, 0;
    }
    PointAtVisilist(e);
    if (!ConvertTexgens(e) || !ConvertHulls(e) || !ConvertBoundNodes(e) || !ConvertNodes(e) ||
        !ConvertLeaves(e)) {
        return *outOfMemory = true, 0;
    }
    if (!ConvertMiptex(path, e, outOfMemory))
        return 0;
    if (!CheckMiptexTexels(path, e, outOfMemory))
        return 0;
    if (!CheckReferences(path, e))
        return 0;
    if (!CheckOutlineCrossings(path, e, outOfMemory))
        return 0;
    if (!BuildSurfaceOrder(e))
        return *outOfMemory = true, 0;
    if (!ParseEntities(path, e))
        return *outOfMemory = true, 0;
    return 1;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int LoadEpisode(const char* path) {
    // Messages name the level escaped: a level found in a folder has a name
    // of any bytes but '/'.
    const std::string shown = PrintableText(path, strlen(path));
    Report("\nLoading %s\n", shown.c_str());
    uint8_t* image = nullptr;
    FileFailure failure;
    int32_t size = ReadWholeFile(path, &image, &failure);
    if (size < 0)
        return ReportFileFailure(path, failure);
    fileUnreadable = false;
    return LoadEpisodeImage(shown.c_str(), image, size);
}

int LoadEpisodeFromPack(const char* pack, const char* entry, const char* name) {
    Report("\nLoading %s\n", name);
    uint8_t* image = nullptr;
    FileFailure failure;
    std::string reason;
    int32_t size = ReadPackFile(pack, entry, 0x7FFFFFFFu, &image, &failure, &reason);
    if (size < 0)
        return ReportPackFailure(pack, entry, failure, reason);
    fileUnreadable = false;
    return LoadEpisodeImage(name, image, size);
}

int LoadEpisodeImage(const char* path, uint8_t* image, int32_t size) {
    ResetOnceMessages();
    FreeEpisode(currentEpisode);
    Episode* episode = CreateEpisode();
    currentEpisode = episode;
    if (episode == nullptr) {
        BeginMessageLine();
        printf("Failed to create episode!");
        free(image);
        return 0;
    }
    episode->fileImage = image;
    episode->fileSize = size;

    int result = 0;
    bool outOfMemory = false;
    if (size < headerSize) {
        RejectLevel(path, "%d bytes, too short for the %d-byte header", size, headerSize);
    } else {
        const LevelHeader header = ReadLevelHeader(image);
        episode->version = header.version;
        for (int i = 0; i < numLumps; i++) {
            episode->lumps[i][0] = header.lumps[i].offset;
            episode->lumps[i][1] = header.lumps[i].length;
        }
        // A version of no known layout is read as version 29.
        episode->format = FORMAT_29;
        unknownVersion = !LevelFormatOf(episode->version, &episode->format);
        unknownVersionWord = episode->version;
        heldDots = 0;
        if (CheckLumps(path, episode))
            result = ConvertLumps(path, episode, &outOfMemory);
        if (result && unknownVersion)
            ReportUnknownVersion();
        unknownVersion = false;
    }
    if (outOfMemory) {
        BeginMessageLine();
        printf("Out of memory!");
    }
    if (!result) {
        FreeEpisode(episode);
    }
    return result;
}
