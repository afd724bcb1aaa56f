// level: the Episode record, level file loading and checking, and the palette.
//
// A level file is read whole into one buffer (the file image), converted into
// the arrays of one Episode, reached through `currentEpisode`, and checked so
// that every later stage can follow its indices without range tests of its own.
// The Episode and the file image live until the process ends.
//
// Settings: VELL_VERBOSE (build-time) prints the detailed listing instead of
// progress dots. Dependencies: the C library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

#ifndef VELL_VERBOSE
#define VELL_VERBOSE 0
#endif

// Detailed listing instead of progress dots (build-time setting).
constexpr bool verbose = VELL_VERBOSE != 0;

constexpr int32_t bspVersion = 29;

// The layouts of the level file, told apart by the header's first four bytes:
// the number 29, or the characters "BSP2" or "2PSB". Their lumps are the same
// fifteen in the same order; the records of nodes, leaves, surfaces,
// boundnodes, edges and lstsurf are wider in the later two.
enum LevelFormat {
    FORMAT_29,
    FORMAT_BSP2,
    FORMAT_2PSB,
};
constexpr int32_t bsp2Version = 'B' | 'S' << 8 | 'P' << 16 | '2' << 24;
constexpr int32_t psb2Version = '2' | 'P' << 8 | 'S' << 16 | 'B' << 24;
constexpr int numLumps = 15;

enum LumpIndex {
    LUMP_ENTITIES = 0,
    LUMP_PLANES = 1,
    LUMP_MIPTEX = 2,
    LUMP_VERTICES = 3,
    LUMP_VISILIST = 4,
    LUMP_NODES = 5,
    LUMP_TEXGENS = 6,
    LUMP_SURFACES = 7,
    LUMP_LIGHTING = 8,
    LUMP_BOUNDNODES = 9,
    LUMP_LEAVES = 10,
    LUMP_LSTSURF = 11,
    LUMP_EDGES = 12,
    LUMP_LSTEDGES = 13,
    LUMP_HULLS = 14,
};

// Contents codes of clip hull children (and of leaves): a child below 0 ends
// the walk in empty space or in solid.
constexpr int32_t contentsEmpty = -1;
constexpr int32_t contentsSolid = -2;
constexpr int32_t contentsWater = -3;
constexpr int32_t contentsSlime = -4;
constexpr int32_t contentsLava = -5;
constexpr int32_t contentsSky = -6;

// Longest outline a surface may have. Real levels stay far below it (a few
// dozen edges at most); the limit keeps the tessellation of a hostile file
// bounded by its size.
constexpr int32_t maxSurfaceEdgeCount = 1024;

// The frame work budget: a view draws each surface of the level at most once
// a frame (the world's through the visible leaves, the sub-models' whole),
// as primitives of about as many vertices as its outline, so a level may
// have at most this many surfaces, and outline vertices over all of them.
// The builder's 2000-room level has 72,840 surfaces of 328,800 vertices and
// draws a frame in about 25 ms here; 1,700 outlines of 1,024 edges took
// 200 to 340 ms, and 1,000 such outlines covering the view, at the limit,
// take about 115 ms.
constexpr int32_t maxLevelSurfaces = 262144;
constexpr int32_t maxLevelOutlineVertices = 1048576;

// Lengths a clip hull plane's normal may have: the trace's 0.01 tolerance is
// in units of the normal's length, so a far shorter or longer one makes it
// meaningless.
constexpr double minBoundNormalLength = 0.5;
constexpr double maxBoundNormalLength = 2.0;

// Frames a liquid ('*') miptex is warped into.
constexpr uint32_t liquidFrameCount = 32;

// Texture memory one level may make, in texels of 4 bytes: miptexTexelFloor
// plus miptexTexelsPerByte per byte of the file. Every texture object counts
// textureObjectTexels whatever its image (the driver keeps about 2 KB for
// each), and every mipmapped image the texels of its first level as GLU
// uploads it (sides scaled to a power of two; the smaller levels add a third,
// which the allowance leaves room for). Each distinct miptex record is
// counted once, a liquid 32 times, and what lit drawing adds with it: the
// fullbright layer of a paletted record with self-lit texels, and the most
// the light pages may take (a grey texel is half a texel). Real levels use
// 1 to 4 texels per byte and under 3.5 million in all; a 10 MB file may have
// 56 million, which builds in about a second and a few hundred MB.
constexpr uint64_t miptexTexelFloor = 16u << 20;
constexpr uint64_t miptexTexelsPerByte = 4;
constexpr uint64_t textureObjectTexels = 512;

// Side of the checkerboard texture that stands for a missing one.
constexpr int32_t checkerboardSide = 64;

// Palette indices from this one up are the palette's self-lit colours (lamps,
// screens, lava highlights): lit drawing keeps their colour, from a second
// texture of a paletted miptex that has any.
constexpr uint8_t firstFullbrightIndex = 224;

// Light pages (lightmaps/): a surface's light grid has at most
// maxLightGridSide samples a side and is packed with a border of
// lightGridBorder samples into pages of lightPageSide texels a side, whose
// height (and the width of a level's only page) shrinks to the power of two
// it needs.
constexpr int32_t maxLightGridSide = 256;
constexpr int32_t lightGridBorder = 1;
constexpr int32_t lightPageSide = 1024;

// Texels all grids together may take with their borders: four per byte of the
// lighting lump (the most that grids of 2 x 2 samples or more need when every
// surface has its own block) plus one largest grid.
constexpr int64_t LightTexelBudget(int64_t lumpBytes) {
    return 4 * lumpBytes + int64_t{maxLightGridSide + 2 * lightGridBorder} *
                               (maxLightGridSide + 2 * lightGridBorder);
}

// The most entities the entities lump may hold, and keys an entity may have;
// real levels have a few thousand entities of a dozen keys at most.
constexpr int32_t maxEntities = 65536;
constexpr int32_t maxEntityKeys = 256;

// A point file is read only up to this size and this many points.
constexpr uint32_t maxPointFileBytes = 1u << 20;
constexpr int32_t maxLeakPoints = 65536;

// Exit codes of the viewer and the tools built on it.
constexpr int exitCannotOpen = 2;
constexpr int exitStartupFailed = 1;

// A diagnostic line printed at most once per loaded level (FirstReport).
struct OnceMessage {
    uint32_t generation;
};

// Why a file could not be read (ReadWholeFile, ReadFileStart).
enum FileFailure {
    fileReadOk = 0,
    fileCannotOpen,
    fileNotRegular,  // a directory, FIFO, device or socket
    fileCannotRead,
    fileTooLarge,  // more than 2^31 - 1 bytes
    fileOutOfMemory,
};

// Pack archives: a 12-byte header (the characters "PACK", the directory's
// offset and size in bytes, int32), then, at that offset, entries of 64 bytes:
// a 56-byte zero-padded path, the file's offset and size (int32).
constexpr int32_t packHeaderSize = 12;
constexpr int32_t packEntrySize = 64;
constexpr int32_t packPathSize = 56;
constexpr int32_t maxPackEntries = 65536;

// What a path given to the viewer names, by the file system and the file's
// first bytes. A path that cannot be examined counts as a level, so that
// reading it says what is wrong.
enum FileKind {
    FILE_KIND_LEVEL,
    FILE_KIND_PACK,  // "PACK"
    FILE_KIND_ZIP,   // "PK\3\4": not read
    FILE_KIND_FOLDER,
};

// One file of a pack, as checked: a terminated path with no ".." part whose
// bytes lie inside the archive.
struct PackEntry {
    std::string path;
    int32_t offset;
    int32_t size;
};

struct PackDirectory {
    std::vector<PackEntry> entries;  // in directory order
    int64_t fileSize;                // of the archive
};

// A level to open: a loose file, or a file inside a pack.
struct LevelPlace {
    std::string archive;  // the pack; empty for a loose file
    std::string path;     // the loose file, or the entry's path inside the pack
    std::string inside;   // how the pack or folder it was listed from names it
};

//------------------------------------------------------------------------------
// Types: records keep the file's field order and widths
//------------------------------------------------------------------------------

// One entry of the header's lump directory, in bytes from the start of the file.
struct LumpEntry {
    int32_t offset;
    int32_t length;
};

// The file header: the version word, then the directory of the fifteen lumps
// in LumpIndex order.
struct LevelHeader {
    int32_t version;
    LumpEntry lumps[numLumps];
};

constexpr int32_t headerSize = sizeof(LevelHeader);

struct Vec3 {
    float x, y, z;
};

struct Plane {
    Vec3 normal;
    float dist;
    int32_t type;
};

// In-memory records are wide enough for every layout of the file: they are
// the BSP2 layout's records, and the loader widens the narrower records of
// version 29 and 2PSB field by field, so every value is kept.

struct Edge {
    uint32_t v[2];  // first vertex, second vertex
};

struct Surface {
    int32_t plane;
    int32_t side;
    int32_t firstEdge;
    int32_t numEdges;
    int32_t texgen;
    uint8_t styles[4];
    int32_t lightOffset;
};

struct Texgen {
    float vecs[2][4];  // s axis and offset, t axis and offset
    int32_t miptex;
    int32_t flags;
};

struct Hull {
    Vec3 mins, maxs;
    Vec3 origin;
    int32_t headNode[4];  // 0: root in nodes; 1..3: roots in boundNodes
    int32_t visLeafs;
    int32_t firstSurface;
    int32_t numSurfaces;
};

struct BoundNode {
    int32_t plane;
    int32_t children[2];  // front, back; negative: contents (-1 empty, -2 solid)
};

struct Node {
    int32_t plane;
    int32_t children[2];  // front, back; negative c: leaf ~c
    float mins[3], maxs[3];
    uint32_t firstSurface, numSurfaces;
};

struct Leaf {
    int32_t contents;
    int32_t visOffset;
    float mins[3], maxs[3];
    // The loader checks both against numLstSurf.
    uint32_t firstLstSurf;
    uint32_t numLstSurf;
    uint8_t ambient[4];
};

// The kind of a miptex, decided by the first characters of its name.
enum MiptexKind {
    MIPTEX_EMPTY,       // empty name: no texture object
    MIPTEX_ANIMATED,    // '*': 32 warped frames
    MIPTEX_SKY,         // "sky": background and foreground layers
    MIPTEX_TRUECOLOUR,  // '#': RGB triples instead of palette indices
    MIPTEX_PALETTED,    // anything else
};

struct MiptexInfo {
    char name[16];  // zero-padded; 16 characters have no terminator
    uint32_t width, height;
    uint32_t offsets[4];
};

// On-disk records of the lumps whose widths differ between the layouts. The
// other lumps (planes, verticies, texgens, hulls, lstedges, miptex) are read
// into the in-memory records above, which keep the file's widths.

// Version 29.
struct DiskEdge29 {
    uint16_t v[2];
};
struct DiskSurface29 {
    uint16_t plane;
    uint16_t side;
    int32_t firstEdge;
    uint16_t numEdges;
    uint16_t texgen;
    uint8_t styles[4];
    int32_t lightOffset;
};
struct DiskBoundNode29 {
    int32_t plane;
    int16_t children[2];
};
struct DiskNode29 {
    int32_t plane;
    int16_t children[2];
    int16_t mins[3], maxs[3];
    uint16_t firstSurface, numSurfaces;
};
struct DiskLeaf29 {
    int32_t contents;
    int32_t visOffset;
    int16_t mins[3], maxs[3];
    uint16_t firstLstSurf;
    uint16_t numLstSurf;
    uint8_t ambient[4];
};
typedef uint16_t DiskLstSurf29;

// 2PSB: 32-bit indices and counts, 16-bit node and leaf bounds. Its edges,
// surfaces and boundnodes are laid out as the in-memory records.
typedef Edge DiskEdge2psb;
typedef Surface DiskSurface2psb;
typedef BoundNode DiskBoundNode2psb;
struct DiskNode2psb {
    int32_t plane;
    int32_t children[2];
    int16_t mins[3], maxs[3];
    uint32_t firstSurface, numSurfaces;
};
struct DiskLeaf2psb {
    int32_t contents;
    int32_t visOffset;
    int16_t mins[3], maxs[3];
    uint32_t firstLstSurf;
    uint32_t numLstSurf;
    uint8_t ambient[4];
};
typedef uint32_t DiskLstSurf2psb;

// BSP2: as 2PSB, with float node and leaf bounds; every record is laid out
// as the in-memory one, so loading it is a copy.
typedef Edge DiskEdgeBsp2;
typedef Surface DiskSurfaceBsp2;
typedef BoundNode DiskBoundNodeBsp2;
typedef Node DiskNodeBsp2;
typedef Leaf DiskLeafBsp2;
typedef uint32_t DiskLstSurfBsp2;

static_assert(sizeof(LevelHeader) == 124, "file header");
static_assert(sizeof(Vec3) == 12, "vertex record");
static_assert(sizeof(Plane) == 20, "plane record");
static_assert(sizeof(Texgen) == 40, "texgen record");
static_assert(sizeof(Hull) == 64, "hull record");
static_assert(sizeof(MiptexInfo) == 40, "miptex record");
static_assert(sizeof(DiskEdge29) == 4, "version 29 edge record");
static_assert(sizeof(DiskSurface29) == 20, "version 29 surface record");
static_assert(sizeof(DiskBoundNode29) == 8, "version 29 boundnode record");
static_assert(sizeof(DiskNode29) == 24, "version 29 node record");
static_assert(sizeof(DiskLeaf29) == 28, "version 29 leaf record");
static_assert(sizeof(DiskLstSurf29) == 2, "version 29 lstsurf record");
static_assert(sizeof(DiskEdge2psb) == 8, "2PSB edge record");
static_assert(sizeof(DiskSurface2psb) == 28, "2PSB surface record");
static_assert(sizeof(DiskBoundNode2psb) == 12, "2PSB boundnode record");
static_assert(sizeof(DiskNode2psb) == 32, "2PSB node record");
static_assert(sizeof(DiskLeaf2psb) == 32, "2PSB leaf record");
static_assert(sizeof(DiskLstSurf2psb) == 4, "2PSB lstsurf record");
static_assert(sizeof(DiskEdgeBsp2) == 8, "BSP2 edge record");
static_assert(sizeof(DiskSurfaceBsp2) == 28, "BSP2 surface record");
static_assert(sizeof(DiskBoundNodeBsp2) == 12, "BSP2 boundnode record");
static_assert(sizeof(DiskNodeBsp2) == 44, "BSP2 node record");
static_assert(sizeof(DiskLeafBsp2) == 44, "BSP2 leaf record");
static_assert(sizeof(DiskLstSurfBsp2) == 4, "BSP2 lstsurf record");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "level files are little-endian");

// Where a surface's primitives start in the surface primitive array and how
// many follow (geometry/).
struct SurfacePrimitiveSpan {
    uint32_t firstSlot;
    uint32_t primitiveCount;
};
// The entities lump as parsed once at load time: every entity in lump order,
// each a run of key and value pairs, the strings terminated copies in one
// text block.
struct EntityPair {
    uint32_t key;  // offsets of terminated strings in text
    uint32_t value;
};

struct LevelEntity {
    int32_t firstPair;  // into pairs
    int32_t numPairs;
    int32_t hasOrigin;  // "origin" read as three finite numbers
    Vec3 origin;
    int32_t model;  // the hull a "model" "*N" names, or -1
};

struct EntityTable {
    int32_t numEntities;
    LevelEntity* entities;
    int32_t numPairs;
    EntityPair* pairs;
    char* text;
};

// The points of a leak's point file, in file order.
struct LeakPoints {
    int32_t numPoints;
    Vec3* points;
};

struct PrimitiveSlot;  // geometry/geometry.h
struct View;           // render/render.h
struct LightMaps;      // lightmaps/lightmaps.h

struct Episode {
    int32_t version;
    int32_t lumps[numLumps][2];  // offset, length
    int32_t numVertices;
    Vec3* vertices;
    int32_t numEdges;
    Edge* edges;
    int32_t numLstEdges;
    int32_t* lstEdges;
    int32_t numPlanes;
    Plane* planes;
    int32_t numTexgens;
    Texgen* texgens;
    int32_t numSurfaces;
    int32_t maxSurfaceEdges;
    Surface* surfaces;
    uint32_t* surfaceOrder;
    int32_t tessSurface;
    SurfacePrimitiveSpan* surfacePrims;
    uint32_t primCapacity;
    uint32_t primCount;
    uint32_t primHeader;
    PrimitiveSlot* prims;
    int32_t numLstSurf;
    uint32_t* lstSurf;
    int32_t* visScratch;
    int32_t visSize;
    const uint8_t* visData;
    int32_t numHulls;
    Hull* hulls;
    int32_t numBoundNodes;
    BoundNode* boundNodes;
    int32_t numNodes;
    Node* nodes;
    int32_t numLeaves;
    Leaf* leaves;
    int32_t* miptexDir;  // [0] count, [1 + i] offset of miptex i in the lump
    MiptexInfo* miptexInfo;
    const uint8_t** miptexPixels;
    uint32_t* texobj;
    int32_t* texid;
    View* views[4];
    // The file image that visData and miptexPixels point into.
    uint8_t* fileImage;
    int32_t fileSize;
    int32_t numTexobj;  // entries of texobj, set by BuildTextures
    // The most texture memory (TextureCostTexels) its textures and light
    // pages make, as the loader counted it against the file's allowance.
    uint64_t textureCost;
    LightMaps* lightMaps;  // set by BuildLightMaps
    // The GL buffer lit drawing draws from (render/, BuildLitBuffer): every
    // primitive slot, then every slot's light coordinates; 0 when none was
    // built, and the slots and the primitive array it was built from.
    uint32_t litBuffer;
    uint32_t litBufferSlots;
    const PrimitiveSlot* litBufferPrims;
    LevelFormat format;    // the layout the file was read in
    EntityTable entities;  // the entities lump, parsed by the loader
    LeakPoints leak;       // the level's point file, when it has one
};

// How a walk down a drawing tree ended: at a leaf, or at the index that
// stopped it (the root, a node's plane, a leaf or child node past its table),
// or after numNodes nodes when the children form a cycle.
enum TreeWalkEnd {
    treeLeafFound,
    treeRootOutOfRange,
    treePlaneOutOfRange,
    treeLeafOutOfRange,
    treeNodeOutOfRange,
    treeCycle,
};

struct TreeWalk {
    TreeWalkEnd end;
    int32_t leaf;   // the leaf holding the point, -1 unless treeLeafFound
    int32_t index;  // the index that stopped the walk; numNodes for a cycle
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

extern Episode* currentEpisode;

// 256 gamma-corrected texels, bytes R, G, B, A in memory.
extern uint32_t palette[256];

// Set while the console line ends in a progress dot; anything printed on a
// line of its own clears it.
extern bool progressLineOpen;

// Set by LoadPalette and LoadEpisode when their file could not be opened or
// read; startup then ends with exitCannotOpen.
extern bool fileUnreadable;
// Clears it, once the failure it reported has been dealt with.
void ClearFileUnreadable();

// Where LoadPalette reads from; the viewer uses "palette.lmp" in the working
// directory, the probe may point it elsewhere. With paletteArchive set,
// palettePath is the path of an entry inside that pack.
extern const char* palettePath;
extern const char* paletteArchive;
// Points LoadPalette at `path`, an entry of the pack `archive` when one is
// given (null: a file of its own); the caller keeps both texts. The reset
// returns to "palette.lmp" in the working directory.
void SetPalettePath(const char* path, const char* archive = nullptr);
void ResetPalettePath();

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// In the sanitizer build, keeps every library loaded so far (the GL driver,
// once a window is open) loaded until exit, so the leak report can name it.
// Does nothing in other builds.
void HoldLibrariesForLeakCheck();

// Returns a new, empty Episode, or null when memory is exhausted.
Episode* CreateEpisode();

// Releases an Episode, the arrays it owns and the memory later stages attached
// to it (texture objects are deleted by FreeTextures beforehand); accepts null.
// currentEpisode becomes null when it was that Episode. Returns 1.
int FreeEpisode(Episode* episode);

// Walks hull `hull`'s drawing tree of the episode from its root to the leaf
// holding the point; a point on a node's plane belongs to its back side.
// Every index is checked on the way; the result says where the walk ended.
TreeWalk WalkDrawingTree(const Episode* episode, int32_t hull, Vec3 point);

// True the first time it is asked for `message` since the last
// ResetOnceMessages, so the caller prints the line; false afterwards.
bool FirstReport(OnceMessage* message);

// Lets every OnceMessage print again; LoadEpisodeImage calls it for each new
// level.
void ResetOnceMessages();

// What the once messages have printed, for the level shown, and its return:
// a reload that fails puts it back, so the level that stays does not repeat
// its lines.
uint32_t SaveOnceMessages();
void RestoreOnceMessages(uint32_t saved);

// The number of entries in the miptex directory, 0 when the level has none.
int32_t MiptexCount(const Episode* episode);

// Sets firstEntry[m], for each of the MiptexCount entries, to the first entry
// whose directory offset equals m's (m itself when it is the first, or when it
// is a missing texture). Returns 1, or 0 when memory runs out.
int FindSharedMiptex(const Episode* episode, int32_t* firstEntry);

// The side GLU uploads an image side at: the nearest power of two, a side
// whose second highest bit is set rounding up (3 to 4, 5 to 4, 6 to 8).
uint32_t UploadedTextureSide(uint32_t side);

// Texture objects and the texels of their images, as uploaded.
struct TextureCost {
    uint64_t objects;
    uint64_t texels;
};

// The cost in texels: the images' texels plus textureObjectTexels per object.
uint64_t TextureCostTexels(TextureCost cost);

// What texture building makes of the miptex: every texobj entry it creates,
// the images it uploads into them (the checkerboard of a missing texture
// too), and one more object and image for each paletted record with texels
// of the self-lit colours (its fullbright layer).
TextureCost MiptexTextureCost(const Episode* episode, const int32_t* firstEntry);

// The most the light pages of a lighting lump of lumpBytes may take: grids of
// LightTexelBudget texels and the 3 x 3 dark block, packed tallest first on
// shelves, fill at most so many pages of lightPageSide squared, grey texels
// counted as half a texel.
TextureCost LightPagesCost(int64_t lumpBytes);

// Most texture memory (TextureCostTexels) a level file of fileSize bytes may
// have its textures make.
uint64_t MiptexTexelAllowance(int32_t fileSize);

// FindCrossingOutline's results besides a surface index.
constexpr int32_t outlineNoneCrossing = -1;
constexpr int32_t outlineBudgetSpent = -2;
constexpr int32_t outlineOutOfMemory = -3;

// Edge pairs the loader may test for crossings over all outlines of a level
// that are not convex: real levels have almost none, and this many take
// about a tenth of a second.
constexpr uint64_t maxOutlinePairTests = 1u << 25;

// An outline of four edges or more has a normal of its own (Newell's, from
// its vertices) when that is finite and longer than this many times the
// square of its bounding box's diagonal: real slivers are far above it, and a
// star whose loops cancel out, or points on a line, are below.
constexpr double outlineNormalFloor = 1e-9;

// An outline of four edges or more lies in its own plane (the one through its
// first point across its normal) when no point of it lies farther from that
// plane than outlineFlatUnits plus its bounding box's diagonal over
// outlineFlatShare. Real levels keep within a thousandth of a unit; an
// outline far out of its plane may look simple in its own plane and cross
// itself where the tessellator, which finds its own, measures it.
constexpr double outlineFlatUnits = 1.0;
constexpr double outlineFlatShare = 32.0;

// Returns the first surface whose outline crosses itself (in its own plane),
// has no normal of its own (*noNormal then set) or does not lie in its plane
// (*notFlat then set, when given), or outlineNoneCrossing, outlineBudgetSpent
// when the outlines that are not convex need more than maxOutlinePairTests
// edge pairs tested, or outlineOutOfMemory. *pairTests counts the pairs
// tested. Edge and vertex references must have been checked.
int32_t FindCrossingOutline(const Episode* e, uint64_t* pairTests, bool* noNormal,
                            bool* notFlat = nullptr);

// Reads a whole regular file into a new buffer and returns its size in bytes,
// or returns -1 with *failure saying why (nothing allocated, nothing printed).
int32_t ReadWholeFile(const char* path, uint8_t** buffer, FileFailure* failure);

// Whether `path` could be read as ReadWholeFile reads it (a regular file,
// opened without blocking), without reading it: fileReadOk, fileCannotOpen or
// fileNotRegular.
FileFailure CheckReadableFile(const char* path);

// As ReadWholeFile, but reads no more than the first maxBytes bytes.
int32_t ReadFileStart(const char* path, uint32_t maxBytes, uint8_t** buffer, FileFailure* failure);

// Prints one progress dot and flushes it.
void PrintProgressDot();

// Ends a row of progress dots with a line end, so that the message printed
// next starts on a line of its own; prints nothing otherwise.
void BeginMessageLine();

// printf for a failure message: after BeginMessageLine.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the one line for a failed read of `path` and sets fileUnreadable.
// Returns 0.
int ReportFileFailure(const char* path, FileFailure failure);

// What kind of thing a path names (a missing or unreadable path: a level).
FileKind FileKindOf(const char* path);

// Reads and checks the header and directory of a pack, nothing else. Returns
// 1, or 0 with *failure when the file could not be read, or with *reason
// saying which entry is damaged (nothing printed).
int ReadPackDirectory(const char* path, PackDirectory* directory, FileFailure* failure,
                      std::string* reason);

// The index of the entry with exactly this path, or -1.
int32_t FindPackEntry(const PackDirectory& directory, const char* path);

// Reads at most maxBytes of the file `entry` of a pack (its directory read and
// checked anew) into a new buffer and returns their count, or -1 with
// *failure and *reason as ReadPackDirectory gives them (fileCannotOpen with a
// reason: no such entry). Nothing printed.
int32_t ReadPackFile(const char* pack, const char* entry, uint32_t maxBytes, uint8_t** buffer,
                     FileFailure* failure, std::string* reason);

// Prints the one line for a failed ReadPackDirectory or ReadPackFile and sets
// fileUnreadable as ReportFileFailure does. Returns 0.
int ReportPackFailure(const char* pack, const char* entry, FileFailure failure,
                      const std::string& reason);

// The levels of a pack (its files under maps/ ending in .bsp) or of a folder
// (its .bsp files and the levels of the packs in it), in name order: a
// folder's files by name, each pack's levels where the pack stands. A damaged
// pack in a folder prints its line and is left out. Returns 1, or 0 after the
// line for a pack or folder that cannot be read.
int ListLevels(const char* path, FileKind kind, std::vector<LevelPlace>* levels);

// The packs of a folder ("" is the working folder) in name order, told by
// their first bytes.
std::vector<std::string> ListFolderPacks(const std::string& folder);

// The first level that `name` names: its whole path inside the pack or
// folder, its path inside its pack, or its file name with or without ".bsp".
// Returns the index, or -1.
int32_t FindLevelNamed(const std::vector<LevelPlace>& levels, const char* name);

// How messages name a level: the loose file's path, or "e1m2.bsp in pak1.pak"
// (the entry's and the archive's file names).
std::string LevelPlaceName(const LevelPlace& place);

// The folder part of a path: "" for none, "/" for the root.
std::string FolderOfPath(const std::string& path);

// Loads the level file `entry` of a pack into a new Episode, held to the
// budget of a loose file of its size; `name` names it in messages. Returns 1
// or 0 as LoadEpisode does.
int LoadEpisodeFromPack(const char* pack, const char* entry, const char* name);

// Loads a level file into a new Episode in currentEpisode. Returns 1 or 0; a
// file that cannot be read leaves currentEpisode as it was.
int LoadEpisode(const char* path);

// The layout a header's version word names. Returns 1, or 0 for a version that
// is none of the three.
int LevelFormatOf(int32_t version, LevelFormat* format);

// The header's version word of a layout.
int32_t LevelFormatVersion(LevelFormat format);

// The layout's name as the probe and the builder spell it: "29", "bsp2", "2psb".
const char* LevelFormatName(LevelFormat format);

// Bytes per record of a lump in a layout; 1 for the visibility bytes and 0 for
// the lumps that are no array of records (entities, miptex, lighting).
uint32_t LumpRecordSize(LevelFormat format, int lump);

// The header at the start of an image of at least headerSize bytes.
LevelHeader ReadLevelHeader(const uint8_t* image);

// Writes the header into the first headerSize bytes of an image.
void WriteLevelHeader(uint8_t* image, const LevelHeader& header);

// Converts and checks a level already read into memory; the Episode takes the
// image. `path` names the level in messages. Returns 1 or 0.
int LoadEpisodeImage(const char* path, uint8_t* image, int32_t size);

// qsort comparator: descending order of the 32-bit surface index of each
// element.
int CompareSurfaceIndex(const void* first, const void* second);

// Reads the first 768 bytes of palettePath into `palette` with the gamma curve
// applied. Returns 1, or 0 after its one line: the file could not be read, or
// "Bad palette file" when it is shorter than 768 bytes.
int LoadPalette();

// Packs and gamma-corrects 768 bytes of RGB triples into `out`.
void BuildPalette(const uint8_t* rgb, uint32_t out[256]);

// The gamma curve: corrected value of colour byte j.
int GammaValue(int j);

// The name of a leaf contents code: "empty", "solid", "water", "slime",
// "lava", "sky", or "other" for any other code.
const char* ContentsName(int32_t contents);

// The kind of a miptex by its 16-character name.
MiptexKind ClassifyMiptex(const MiptexInfo& info);

// Copies a miptex name into a terminated buffer of 17 characters.
void MiptexName(const MiptexInfo& info, char out[17]);

// A string from a level file as it may be printed on the console: printable
// ASCII kept, a backslash doubled, and every other byte escaped ("\n", "\t",
// "\r", or "\x1b" style), so it stays on its line and sends the terminal no
// control sequence.
std::string PrintableText(const char* text, size_t length);

// A string from a level file as the body of a JSON string: quote and backslash
// escaped, every byte outside printable ASCII as "\u00XX".
std::string JsonText(const char* text, size_t length);

// PrintableText of a miptex name (up to its first zero byte, at most 16).
std::string PrintableMiptexName(const MiptexInfo& info);

// Parses an entities lump of `length` bytes (a zero byte ends it early) into
// *table, which owns what it allocates (FreeEntityTable). A damaged lump
// (unbalanced braces, a key without a value, a string without its closing
// quote, text outside quotes, past maxEntities or maxEntityKeys) keeps what
// parsed before the fault and says what and where in *fault; a clean one
// leaves *fault empty. Returns 1, or 0 when memory ran out (table empty).
int ParseEntityLump(const char* lump, uint32_t length, EntityTable* table, char* fault,
                    size_t faultSize);

// Releases what ParseEntityLump allocated and empties the table.
void FreeEntityTable(EntityTable* table);

// The value of `key` in entity `entity` (the last pair of that key), or null.
const char* EntityValue(const EntityTable& table, int32_t entity, const char* key);

// Key and value of pair `pair` (from 0) of entity `entity`.
const char* EntityPairKey(const EntityTable& table, int32_t entity, int32_t pair);
const char* EntityPairValue(const EntityTable& table, int32_t entity, int32_t pair);

// The entity whose "model" names hull `hull`, or -1.
int32_t FindModelEntity(const EntityTable& table, int32_t hull);

// Parses a point file's text into *leak (allocated, freed with the Episode).
// Returns 1, or 0 with what is wrong in *fault (a line that is not three
// finite numbers, no points, past maxPointFileBytes or maxLeakPoints) and
// *leak empty.
int ParsePointFile(const char* text, size_t length, LeakPoints* leak, char* fault,
                   size_t faultSize);

// Finds the first info_player_start entity of the entities lump. Returns 1
// with its "origin" ((0, 0, 0) when absent or not three finite numbers) and
// "angle" (0 when absent or not finite), or 0 when there is none.
int FindPlayerStart(const Episode* episode, Vec3* origin, float* angle);

// The start entities of the level (info_player_start, info_player_start2,
// info_player_deathmatch, info_player_coop) in entity order: how many there
// are, and start `index` (from 0) with its origin and angle read as
// FindPlayerStart reads them. FindLevelStart returns 1, or 0 when there is no
// such start.
int32_t CountLevelStarts(const Episode* episode);
int FindLevelStart(const Episode* episode, int32_t index, Vec3* origin, float* angle);
