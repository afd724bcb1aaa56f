// Hostile level shapes built from the demo level, and measured child runs.
#include "tests/hardening/hostile_levels.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "tests/hardening/damaged_levels.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> DemoImage() {
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(DemoLevelPlan(), &image, &error))
        ADD_FAILURE() << "demo level: " << error;
    return image;
}

template <typename T>
void Append(std::vector<uint8_t>* bytes, const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), p, p + sizeof value);
}

// The image's lump as bytes.
std::vector<uint8_t> LumpBytes(const std::vector<uint8_t>& image, int lump) {
    LumpEntry entry = ReadLumpEntry(image, lump);
    return std::vector<uint8_t>(image.begin() + entry.offset,
                                image.begin() + entry.offset + entry.length);
}

// A miptex lump of `entries` entries over `records` records of one name and
// size whose texels are one shared block (entry k names record k % records).
std::vector<uint8_t> MiptexLump(int32_t entries, int32_t records, const char* name, uint32_t width,
                                uint32_t height) {
    const int32_t headers = 4 + 4 * entries;
    const int32_t pixels = headers + records * static_cast<int32_t>(sizeof(MiptexInfo));
    std::vector<uint8_t> lump;
    Append(&lump, entries);
    for (int32_t k = 0; k < entries; k++)
        Append(&lump, headers + (k % records) * static_cast<int32_t>(sizeof(MiptexInfo)));
    for (int32_t r = 0; r < records; r++) {
        MiptexInfo info = {};
        memcpy(info.name, name, strlen(name));
        info.width = width;
        info.height = height;
        info.offsets[0] = static_cast<uint32_t>(
            pixels - (headers + r * static_cast<int32_t>(sizeof(MiptexInfo))));
        Append(&lump, info);
    }
    lump.resize(lump.size() + size_t{width} * height, 17);
    return lump;
}

HostileLevel WithMiptex(const std::string& name, int32_t entries, int32_t records,
                        const char* texture, uint32_t width, uint32_t height,
                        const std::string& refusal) {
    HostileLevel level{name, DemoImage(), refusal};
    ReplaceLump(&level.image, LUMP_MIPTEX, MiptexLump(entries, records, texture, width, height));
    return level;
}

// A miptex lump of `entries` records 4 bytes apart over one run of the word
// `word`: each record reads as the name "\x0N", word x word texels and the
// texels at word bytes in, so the directory and the run give 8 bytes a record.
HostileLevel OverlappingMiptex(int32_t entries, uint32_t word, const std::string& refusal) {
    HostileLevel level{std::to_string(entries) + " overlapping " + std::to_string(word) + " x " +
                           std::to_string(word) + " miptex records",
                       DemoImage(), refusal};
    const int32_t headers = 4 + 4 * entries;
    std::vector<uint8_t> lump;
    Append(&lump, entries);
    for (int32_t k = 0; k < entries; k++)
        Append(&lump, headers + 4 * k);
    const int32_t words =
        entries + static_cast<int32_t>(sizeof(MiptexInfo) / 4) + static_cast<int32_t>(word * word);
    for (int32_t k = 0; k < words; k++)
        Append(&lump, word);
    ReplaceLump(&level.image, LUMP_MIPTEX, lump);
    return level;
}

// Surfaces 0 to count - 1 become 1024-edge stars ({1024/511}) around their
// first vertex: in their own planes, or lying flat (z constant) while their
// surfaces name a plane of normal `named`.
HostileLevel StarOutlines(int count, const char* what = nullptr, Vec3 named = {0, 0, 0}) {
    HostileLevel level{std::to_string(count) + " self-crossing 1024-edge outlines" +
                           (what != nullptr ? std::string(" ") + what : std::string()),
                       DemoImage(), "crosses itself"};
    std::vector<uint8_t>& image = level.image;
    std::vector<uint8_t> vertices = LumpBytes(image, LUMP_VERTICES);
    std::vector<uint8_t> edges = LumpBytes(image, LUMP_EDGES);
    std::vector<uint8_t> lstEdges = LumpBytes(image, LUMP_LSTEDGES);
    std::vector<uint8_t> surfaces = LumpBytes(image, LUMP_SURFACES);
    std::vector<uint8_t> planes = LumpBytes(image, LUMP_PLANES);
    const uint16_t namedPlane = static_cast<uint16_t>(planes.size() / sizeof(Plane));
    if (what != nullptr) {
        Append(&planes, Plane{named, 0, 0});
        ReplaceLump(&image, LUMP_PLANES, planes);
    }
    const int32_t n = 1024;
    for (int s = 0; s < count; s++) {
        DiskSurface29 surface;
        memcpy(&surface, surfaces.data() + s * sizeof(DiskSurface29), sizeof surface);
        Plane plane;
        memcpy(&plane, planes.data() + surface.plane * sizeof(Plane), sizeof plane);
        if (what != nullptr) {
            plane.normal = {0, 0, 1};
            surface.plane = namedPlane;
        }
        int32_t firstRef;
        memcpy(&firstRef, lstEdges.data() + 4 * surface.firstEdge, 4);
        DiskEdge29 firstEdge;
        memcpy(&firstEdge, edges.data() + 4 * (firstRef >= 0 ? firstRef : -firstRef), 4);
        Vec3 centre;
        memcpy(&centre, vertices.data() + 12 * firstEdge.v[0], 12);
        // Two axes across the normal.
        const Vec3 nrm = plane.normal;
        Vec3 u = fabsf(nrm.z) < 0.9f ? Vec3{nrm.y, -nrm.x, 0} : Vec3{0, nrm.z, -nrm.y};
        float length = sqrtf(u.x * u.x + u.y * u.y + u.z * u.z);
        u = {u.x / length, u.y / length, u.z / length};
        const Vec3 v = {nrm.y * u.z - nrm.z * u.y, nrm.z * u.x - nrm.x * u.z,
                        nrm.x * u.y - nrm.y * u.x};
        const int32_t firstVertex = static_cast<int32_t>(vertices.size() / 12);
        const int32_t firstNewEdge = static_cast<int32_t>(edges.size() / 4);
        for (int32_t k = 0; k < n; k++) {
            double angle = 2 * M_PI * ((k * 511) % n) / n;
            float c = static_cast<float>(32 * cos(angle)), d = static_cast<float>(32 * sin(angle));
            Append(&vertices, Vec3{centre.x + c * u.x + d * v.x, centre.y + c * u.y + d * v.y,
                                   centre.z + c * u.z + d * v.z});
        }
        surface.firstEdge = static_cast<int32_t>(lstEdges.size() / 4);
        surface.numEdges = static_cast<uint16_t>(n);
        for (int32_t k = 0; k < n; k++) {
            Append(&edges, DiskEdge29{{static_cast<uint16_t>(firstVertex + k),
                                       static_cast<uint16_t>(firstVertex + (k + 1) % n)}});
            Append(&lstEdges, firstNewEdge + k);
        }
        memcpy(surfaces.data() + s * sizeof(DiskSurface29), &surface, sizeof surface);
    }
    ReplaceLump(&image, LUMP_VERTICES, vertices);
    ReplaceLump(&image, LUMP_EDGES, edges);
    ReplaceLump(&image, LUMP_LSTEDGES, lstEdges);
    ReplaceLump(&image, LUMP_SURFACES, surfaces);
    return level;
}

// Surfaces 0 to count - 1 of a 40-room level become convex 1024-edge
// outlines, each its own run of references to one ring of edges: a circle of
// radius 4096 lying flat at the height of the start's floor, so every one
// covers the floor of the view. Without light, so none is refused for it.
HostileLevel HugeOutlines(int count, const std::string& refusal) {
    HostileLevel level{std::to_string(count) + " huge 1024-edge outlines", {}, refusal};
    std::string error;
    const LevelPlan plan = RoomsLevelPlan(40, 1);
    if (!BuildLevelFile(plan, &level.image, &error))
        ADD_FAILURE() << "40 rooms: " << error;
    std::vector<uint8_t>& image = level.image;
    std::vector<uint8_t> vertices = LumpBytes(image, LUMP_VERTICES);
    std::vector<uint8_t> edges = LumpBytes(image, LUMP_EDGES);
    std::vector<uint8_t> lstEdges = LumpBytes(image, LUMP_LSTEDGES);
    std::vector<uint8_t> surfaces = LumpBytes(image, LUMP_SURFACES);
    const int32_t n = 1024;
    const int32_t firstVertex = static_cast<int32_t>(vertices.size() / sizeof(Vec3));
    const int32_t firstEdge = static_cast<int32_t>(edges.size() / sizeof(DiskEdge29));
    for (int32_t k = 0; k < n; k++) {
        const double angle = 2 * M_PI * k / n;
        Append(&vertices,
               Vec3{static_cast<float>(plan.start[0] + 4096 * cos(angle)),
                    static_cast<float>(plan.start[1] + 4096 * sin(angle)), plan.start[2] - 24});
        Append(&edges, DiskEdge29{{static_cast<uint16_t>(firstVertex + k),
                                   static_cast<uint16_t>(firstVertex + (k + 1) % n)}});
    }
    if (surfaces.size() < count * sizeof(DiskSurface29))
        ADD_FAILURE() << "40 rooms have fewer than " << count << " surfaces";
    for (int s = 0; s < count && (s + 1) * sizeof(DiskSurface29) <= surfaces.size(); s++) {
        DiskSurface29 surface;
        memcpy(&surface, surfaces.data() + s * sizeof(DiskSurface29), sizeof surface);
        surface.firstEdge = static_cast<int32_t>(lstEdges.size() / 4);
        surface.numEdges = static_cast<uint16_t>(n);
        surface.lightOffset = -1;
        for (int32_t k = 0; k < n; k++)
            Append(&lstEdges, firstEdge + k);
        memcpy(surfaces.data() + s * sizeof(DiskSurface29), &surface, sizeof surface);
    }
    ReplaceLump(&image, LUMP_VERTICES, vertices);
    ReplaceLump(&image, LUMP_EDGES, edges);
    ReplaceLump(&image, LUMP_LSTEDGES, lstEdges);
    ReplaceLump(&image, LUMP_SURFACES, surfaces);
    return level;
}

// The world's collision hull becomes a chain of `count` boundnodes, each with
// both children on the next node, all on one plane: without a normal, or
// x = the start's x, where the start's falling trace lies in the plane. In
// version 29 children reach 32,767 at most; BSP2 lets 820,000 fill 9.8 MB.
HostileLevel ChainedClipHull(bool zeroNormal, int32_t count = 32000,
                             LevelFormat format = FORMAT_29) {
    const std::string chain =
        std::to_string(count) + " chained boundnodes" + (format == FORMAT_BSP2 ? " (BSP2)" : "");
    HostileLevel level{
        zeroNormal ? chain + " on a plane without a normal" : chain + " on the start's plane",
        {},
        zeroNormal ? "whose normal is 0, 0, 0" : ""};
    std::string error;
    if (!BuildLevelFile(DemoLevelPlan(), format, &level.image, &error))
        ADD_FAILURE() << "demo level: " << error;
    std::vector<uint8_t>& image = level.image;
    std::vector<uint8_t> planes = LumpBytes(image, LUMP_PLANES);
    const int32_t plane = static_cast<int32_t>(planes.size() / sizeof(Plane));
    const LevelPlan demo = DemoLevelPlan();
    Append(&planes, zeroNormal ? Plane{{0, 0, 0}, 0, 0} : Plane{{1, 0, 0}, demo.start[0], 0});
    ReplaceLump(&image, LUMP_PLANES, planes);
    std::vector<uint8_t> nodes;
    for (int32_t i = 0; i < count; i++) {
        const int32_t next = i + 1 < count ? i + 1 : contentsEmpty;
        if (format == FORMAT_BSP2) {
            Append(&nodes, DiskBoundNodeBsp2{plane, {next, next}});
        } else {
            const int16_t narrow = static_cast<int16_t>(next);
            Append(&nodes, DiskBoundNode29{plane, {narrow, narrow}});
        }
    }
    ReplaceLump(&image, LUMP_BOUNDNODES, nodes);
    // Every hull's collision root on the chain.
    const int32_t hulls = RecordCount(image, LUMP_HULLS, sizeof(Hull));
    for (int32_t h = 0; h < hulls; h++) {
        for (int k = 1; k < 4; k++)
            WriteAt<int32_t>(&image, FieldAt(image, LUMP_HULLS, sizeof(Hull), h, 36 + 4 * k), 0);
    }
    return level;
}

// A visibility lump of 9.5 MB of zeros, which every leaf's row starts at: a
// row of (0, 0) pairs that skip no leaves.
HostileLevel ZeroRunVisibility() {
    HostileLevel level{"9.5 MB visibility rows of zero runs of count 0", DemoImage(), ""};
    ReplaceLump(&level.image, LUMP_VISILIST, std::vector<uint8_t>(19u << 19, 0));
    const int32_t leaves = RecordCount(level.image, LUMP_LEAVES, sizeof(DiskLeaf29));
    for (int32_t i = 0; i < leaves; i++)
        WriteAt<int32_t>(&level.image, FieldAt(level.image, LUMP_LEAVES, sizeof(DiskLeaf29), i, 4),
                         0);
    return level;
}

// The world's drawing root names a node past the end, which every View of
// every frame meets.
HostileLevel RootOutOfRange() {
    HostileLevel level{"drawing root out of range", DemoImage(), ""};
    const int32_t nodes = RecordCount(level.image, LUMP_NODES, sizeof(DiskNode29));
    WriteAt<int32_t>(&level.image, FieldAt(level.image, LUMP_HULLS, sizeof(Hull), 0, 36),
                     nodes + 5);
    return level;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

const std::vector<HostileLevel>& HostileLevels() {
    static std::vector<HostileLevel> levels;
    if (levels.empty()) {
        levels.push_back(WithMiptex("1024 entries naming one 1024 x 1024 record", 1024, 1, "wall",
                                    1024, 1024, ""));
        levels.push_back(WithMiptex("40 records of 1024 x 1024 over one block", 40, 40, "wall",
                                    1024, 1024,
                                    "its textures make 40 objects and 41943040 texels"));
        levels.push_back(WithMiptex("one 4096 x 2048 liquid", 7, 1, "*lava", 4096, 2048,
                                    "its textures make 32 objects and 268435456 texels"));
        levels.push_back(WithMiptex("one 8388608 x 1 liquid", 7, 1, "*slime", 8388608, 1,
                                    "its textures make 32 objects and 268435456 texels"));
        // Texture objects cost memory whatever their size.
        levels.push_back(OverlappingMiptex(1240000, 1, "its textures make 1240000 objects"));
        levels.push_back(OverlappingMiptex(1240000, 3, "its textures make 1240000 objects"));
        levels.push_back(WithMiptex("30000 liquids of 1 x 1", 30000, 30000, "*lava", 1, 1,
                                    "its textures make 960000 objects"));
        levels.push_back(StarOutlines(1));
        levels.push_back(StarOutlines(4));
        // The crossing check measures an outline in its own plane.
        levels.push_back(StarOutlines(1, "lying flat on a plane of normal (1, 0, 0)", {1, 0, 0}));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        levels.push_back(StarOutlines(4, "lying flat on a plane of NaN normal", {nan, nan, nan}));
        // The frame work budget: 1,000 fit, 1,100 do not.
        levels.push_back(HugeOutlines(1000, ""));
        levels.push_back(
            HugeOutlines(1100, "outlines have 1128074 vertices, more than the 1048576"));
        levels.push_back(ChainedClipHull(true));
        levels.push_back(ChainedClipHull(false));
        // Movement's budgets: a frame's steps and a settle's search.
        levels.push_back(ChainedClipHull(false, 820000, FORMAT_BSP2));
        levels.push_back(ZeroRunVisibility());
        levels.push_back(RootOutOfRange());
    }
    return levels;
}

MeasuredRun RunMeasured(const std::vector<std::string>& args, double timeoutSeconds) {
    MeasuredRun run;
    const std::string outputPath = TempPath("measured-run.out");
    const auto start = std::chrono::steady_clock::now();
    pid_t child = StartProgram(args, "", "", outputPath);
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (done < 0 || elapsed > timeoutSeconds) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    if (!run.timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    std::vector<uint8_t> bytes = ReadFileBytes(outputPath);
    run.output.assign(bytes.begin(), bytes.end());
    unlink(outputPath.c_str());
    return run;
}

std::vector<std::string> HostileRunArgs(const std::string& levelPath) {
    return {levelPath,  "--palette", PalettePath(), "--spawn",
            "--frames", "6",         "--keys",      "0-2:Up,3-5:Left+Up"};
}
