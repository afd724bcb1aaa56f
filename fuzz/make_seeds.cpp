// vell-fuzz-seeds: writes the fuzzers' seed levels, made by the level builder.
//
//   vell-fuzz-seeds DIR
//
// Small levels that between them hold every lump and feature the later stages
// read: one room, rooms with sky, water and truecolour faces, steps, a
// sub-model block, rooms joined in a row and a grid, the demo level, one
// level whose tree links loop, and levels at the budgets' limits: miptex
// entries that share one record, visibility rows of zero runs that skip
// nothing, a clip hull chain whose nodes share both children, liquid records
// whose texture objects pass the texture budget and a flat star outline whose
// surface names a plane across it; and a pack of two levels for the pack
// reader. Small
// seeds keep each fuzzing run short, so mutations go further in the time.
//
// Exit codes: 0 written, 1 a level refused or not written, 2 bad arguments.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"
#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

PlanBox Box(float x0, float y0, float z0, float x1, float y1, float z1,
            PlanTexture floor = TEX_FLOOR, PlanTexture ceiling = TEX_CEILING,
            PlanTexture walls = TEX_WALL) {
    PlanBox box;
    const float mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
    for (int a = 0; a < 3; a++) {
        box.mins[a] = mins[a];
        box.maxs[a] = maxs[a];
    }
    box.floor = floor;
    box.ceiling = ceiling;
    box.walls = walls;
    return box;
}

PlanBlock Block(float x0, float y0, float z0, float x1, float y1, float z1) {
    PlanBlock block;
    const float mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
    for (int a = 0; a < 3; a++) {
        block.mins[a] = mins[a];
        block.maxs[a] = maxs[a];
    }
    return block;
}

// A plan around the viewer's fixed start.
LevelPlan StartPlan() {
    LevelPlan plan;
    plan.start[0] = fixedStartBody.x;
    plan.start[1] = fixedStartBody.y;
    plan.start[2] = fixedStartBody.z;
    plan.startAngle = fixedStartYaw;
    return plan;
}

bool WriteSeed(const std::string& dir, const char* name, const LevelPlan& plan,
               LevelFormat format = FORMAT_29) {
    std::string error;
    if (!WriteLevelFile(dir + "/" + name, plan, format, &error)) {
        printf("vell-fuzz-seeds: %s: %s\n", name, error.c_str());
        return false;
    }
    return true;
}

// The lump's offset from the level's header.
int32_t LumpOffset(const std::vector<uint8_t>& image, int lump) {
    return ReadLevelHeader(image.data()).lumps[lump].offset;
}

// Writes an image; says so when it cannot.
bool WriteImage(const std::string& path, const std::vector<uint8_t>& image) {
    FILE* file = fopen(path.c_str(), "wb");
    bool written = file != nullptr && fwrite(image.data(), 1, image.size(), file) == image.size();
    if (file != nullptr)
        written = fclose(file) == 0 && written;
    if (!written)
        printf("vell-fuzz-seeds: cannot write %s\n", path.c_str());
    return written;
}

// A built level whose tree links loop: the back child of the world's drawing
// root and of its clip hull 2 root name the node itself. The loader accepts
// both (children are only checked against the node count), so every walk that
// turns back at a root reaches the walks' cycle guards.
bool WriteLoopingSeed(const std::string& dir, const char* name, const LevelPlan& plan) {
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(plan, &image, &error)) {
        printf("vell-fuzz-seeds: %s: %s\n", name, error.c_str());
        return false;
    }
    Hull world;
    memcpy(&world, image.data() + LumpOffset(image, LUMP_HULLS), sizeof world);
    const int32_t roots[][3] = {
        {LUMP_NODES, static_cast<int32_t>(sizeof(DiskNode29)), world.headNode[0]},
        {LUMP_BOUNDNODES, static_cast<int32_t>(sizeof(DiskBoundNode29)), world.headNode[2]}};
    for (const auto& root : roots) {
        const int16_t self = static_cast<int16_t>(root[2]);
        // The back child sits 6 bytes into both records.
        memcpy(image.data() + LumpOffset(image, root[0]) + root[2] * root[1] + 6, &self, 2);
    }
    return WriteImage(dir + "/" + name, image);
}

// Levels at the limits of the budgets, each a built level changed in place:
// every miptex directory entry names the first record; every leaf's row is
// the start of a visibility lump of zeros, (0, 0) pairs; the world's clip
// hull 2 root is a chain of the boundnodes, each with both children on the
// next one.
bool WriteBudgetSeeds(const std::string& dir, const LevelPlan& plan) {
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(plan, &image, &error)) {
        printf("vell-fuzz-seeds: budget seeds: %s\n", error.c_str());
        return false;
    }
    const LevelHeader header = ReadLevelHeader(image.data());
    bool written = true;

    std::vector<uint8_t> shared = image;
    const int32_t miptex = header.lumps[LUMP_MIPTEX].offset;
    int32_t count = 0, first = 0;
    memcpy(&count, shared.data() + miptex, 4);
    memcpy(&first, shared.data() + miptex + 4, 4);
    for (int32_t k = 1; k < count; k++)
        memcpy(shared.data() + miptex + 4 + 4 * k, &first, 4);
    written &= WriteImage(dir + "/shared-miptex.bsp", shared);

    std::vector<uint8_t> zeroRuns = image;
    const LumpEntry vis = header.lumps[LUMP_VISILIST];
    memset(zeroRuns.data() + vis.offset, 0, static_cast<size_t>(vis.length));
    const LumpEntry leaves = header.lumps[LUMP_LEAVES];
    for (int32_t i = 0; i < leaves.length / static_cast<int32_t>(sizeof(DiskLeaf29)); i++) {
        const int32_t start = 0;
        memcpy(zeroRuns.data() + leaves.offset + i * sizeof(DiskLeaf29) + 4, &start, 4);
    }
    written &= WriteImage(dir + "/zero-runs.bsp", zeroRuns);

    std::vector<uint8_t> chain = image;
    const LumpEntry nodes = header.lumps[LUMP_BOUNDNODES];
    const int32_t nodeCount = nodes.length / static_cast<int32_t>(sizeof(DiskBoundNode29));
    for (int32_t i = 0; i < nodeCount; i++) {
        const int16_t next = static_cast<int16_t>(i + 1 < nodeCount ? i + 1 : contentsEmpty);
        const int16_t children[2] = {next, next};
        memcpy(chain.data() + nodes.offset + i * sizeof(DiskBoundNode29) + 4, children, 4);
    }
    Hull world;
    memcpy(&world, chain.data() + header.lumps[LUMP_HULLS].offset, sizeof world);
    world.headNode[2] = 0;
    memcpy(chain.data() + header.lumps[LUMP_HULLS].offset, &world, sizeof world);
    written &= WriteImage(dir + "/chained-hull.bsp", chain);
    return written;
}

// Appends `bytes` to the image as the new contents of `lump`.
void ReplaceLumpBytes(std::vector<uint8_t>* image, int lump, const std::vector<uint8_t>& bytes) {
    const int32_t entry[2] = {static_cast<int32_t>(image->size()),
                              static_cast<int32_t>(bytes.size())};
    image->insert(image->end(), bytes.begin(), bytes.end());
    memcpy(image->data() + 4 + 8 * lump, entry, sizeof entry);
}

// The lump's bytes, as the header places them.
std::vector<uint8_t> LumpContents(const std::vector<uint8_t>& image, int lump) {
    const LumpEntry entry = ReadLevelHeader(image.data()).lumps[lump];
    return std::vector<uint8_t>(image.begin() + entry.offset,
                                image.begin() + entry.offset + entry.length);
}

template <typename T>
void AppendValue(std::vector<uint8_t>* bytes, const T& value) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), raw, raw + sizeof value);
}

// Shapes past the texture and outline budgets, each small: 1100 liquid miptex
// records of one texel, 32 texture objects each; and surface 0 made a flat 1024-edge star
// ({1024/511}) naming a new plane whose normal is (1, 0, 0), along which the
// star is a line.
bool WriteHostileSeeds(const std::string& dir, const LevelPlan& plan) {
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(plan, &image, &error)) {
        printf("vell-fuzz-seeds: hostile seeds: %s\n", error.c_str());
        return false;
    }
    bool written = true;
    std::vector<uint8_t> liquids = image;
    const int32_t records = 1100;
    std::vector<uint8_t> lump;
    AppendValue(&lump, records);
    for (int32_t k = 0; k < records; k++)
        AppendValue(&lump, 4 + 4 * records + 44 * k);
    for (int32_t k = 0; k < records; k++) {
        MiptexInfo record = {};
        snprintf(record.name, sizeof record.name, "*l%d", k);
        record.width = record.height = 1;
        for (uint32_t& offset : record.offsets)
            offset = sizeof record;
        AppendValue(&lump, record);
        AppendValue(&lump, uint32_t{0x01010101});
    }
    ReplaceLumpBytes(&liquids, LUMP_MIPTEX, lump);
    written &= WriteImage(dir + "/liquid-objects.bsp", liquids);

    std::vector<uint8_t> star = image;
    std::vector<uint8_t> vertices = LumpContents(star, LUMP_VERTICES);
    std::vector<uint8_t> edges = LumpContents(star, LUMP_EDGES);
    std::vector<uint8_t> lstEdges = LumpContents(star, LUMP_LSTEDGES);
    std::vector<uint8_t> surfaces = LumpContents(star, LUMP_SURFACES);
    std::vector<uint8_t> planes = LumpContents(star, LUMP_PLANES);
    DiskSurface29 surface;
    memcpy(&surface, surfaces.data(), sizeof surface);
    surface.plane = static_cast<uint16_t>(planes.size() / sizeof(Plane));
    AppendValue(&planes, Plane{{1, 0, 0}, 0, 0});
    const int32_t n = 1024;
    const int32_t firstVertex = static_cast<int32_t>(vertices.size() / sizeof(Vec3));
    const int32_t firstEdge = static_cast<int32_t>(edges.size() / sizeof(DiskEdge29));
    surface.firstEdge = static_cast<int32_t>(lstEdges.size() / 4);
    surface.numEdges = static_cast<uint16_t>(n);
    for (int32_t k = 0; k < n; k++) {
        const double angle = 2 * M_PI * ((k * 511) % n) / n;
        AppendValue(&vertices, Vec3{static_cast<float>(512 + 32 * cos(angle)),
                                    static_cast<float>(256 + 32 * sin(angle)), 128.0f});
        AppendValue(&edges, DiskEdge29{{static_cast<uint16_t>(firstVertex + k),
                                        static_cast<uint16_t>(firstVertex + (k + 1) % n)}});
        AppendValue(&lstEdges, firstEdge + k);
    }
    memcpy(surfaces.data(), &surface, sizeof surface);
    ReplaceLumpBytes(&star, LUMP_VERTICES, vertices);
    ReplaceLumpBytes(&star, LUMP_EDGES, edges);
    ReplaceLumpBytes(&star, LUMP_LSTEDGES, lstEdges);
    ReplaceLumpBytes(&star, LUMP_SURFACES, surfaces);
    ReplaceLumpBytes(&star, LUMP_PLANES, planes);
    written &= WriteImage(dir + "/flat-star.bsp", star);
    return written;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: vell-fuzz-seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool written = true;

    LevelPlan room = StartPlan();
    room.boxes.push_back(Box(384, 128, 96, 704, 448, 256));
    written &= WriteSeed(dir, "room.bsp", room);

    LevelPlan features = StartPlan();
    features.boxes.push_back(Box(384, 128, 96, 704, 448, 320, TEX_FLOOR, TEX_SKY, TEX_TRUECOLOUR));
    features.boxes.push_back(Box(704, 192, 64, 896, 384, 224, TEX_WATER, TEX_CEILING, TEX_WALL));
    features.blocks.push_back(Block(600, 300, 96, 660, 360, 160));
    written &= WriteSeed(dir, "features.bsp", features);

    LevelPlan steps = StartPlan();
    steps.boxes.push_back(Box(384, 128, 96, 704, 448, 288));
    for (int k = 0; k < 4; k++) {
        float x = 704 + 32 * k;
        steps.boxes.push_back(Box(x, 192, 96 + 16 * k, x + 32, 384, 288));
    }
    steps.boxes.push_back(Box(832, 128, 160, 1088, 448, 352, TEX_FLOOR, TEX_SKY));
    written &= WriteSeed(dir, "steps.bsp", steps);

    written &= WriteSeed(dir, "rooms2.bsp", RoomsLevelPlan(2, 1));
    written &= WriteSeed(dir, "rooms5.bsp", RoomsLevelPlan(5, 7));
    written &= WriteSeed(dir, "demo.bsp", DemoLevelPlan());
    written &= WriteLoopingSeed(dir, "looping.bsp", steps);
    // The later layouts, whose wider records the fuzzer mutates too.
    written &= WriteSeed(dir, "features-bsp2.bsp", features, FORMAT_BSP2);
    written &= WriteSeed(dir, "features-2psb.bsp", features, FORMAT_2PSB);
    written &= WriteSeed(dir, "rooms5-bsp2.bsp", RoomsLevelPlan(5, 7), FORMAT_BSP2);
    written &= WriteSeed(dir, "steps-2psb.bsp", steps, FORMAT_2PSB);

    // A pack of two levels, a point file and the palette, for the pack reader.
    std::vector<PackFileSpec> packFiles;
    std::string error;
    packFiles.push_back({"maps/room.bsp", {}});
    packFiles.push_back({"maps/rooms2.bsp", {}});
    if (BuildLevelFile(room, FORMAT_29, &packFiles[0].bytes, &error) &&
        BuildLevelFile(RoomsLevelPlan(2, 1), FORMAT_29, &packFiles[1].bytes, &error)) {
        const char points[] = "300 60 40\n300 200 90\n";
        packFiles.push_back({"maps/room.pts", std::vector<uint8_t>(points, points + sizeof points - 1)});
        packFiles.push_back({"gfx/palette.lmp", BuildPaletteFile()});
        written &= WritePackFile(dir + "/levels.pak", packFiles, &error);
    } else {
        written = false;
    }
    if (!written && !error.empty())
        printf("vell-fuzz-seeds: levels.pak: %s\n", error.c_str());

    written &= WriteBudgetSeeds(dir, features);
    written &= WriteHostileSeeds(dir, features);
    return written ? 0 : 1;
}
