// fuzz_scene: a level the loader accepts, through everything after loading
// that needs no window.
//
// The run follows startup and a few frames of the viewer, leaving out only
// the calls into OpenGL: BuildTextures through the counting texture sink,
// TesselateEpisode (the GLU tessellator needs no context) and
// ComputeTexCoords, the light maps (pages made through the counting texture
// sink), the Views, then frames of keys, frame clock and MovePlayer with each
// View's surfaces gathered by the viewer's own sequence with a checker in
// place of the drawing and the inspector's pick and lines made from each View,
// plus traces, sliding moves and point tests between points of the level. The
// keys held are every key that neither reads a file, writes one nor ends the
// run: starts, bodies, entities and a leak of points of the level are stepped
// through. ReleaseScene then undoes it all, and no texture object
// may outlive it.
//
// The whole input is the level, so real levels serve as seeds unchanged; the
// choices of a run (eye points, keys, frame times, sub-models) come from the
// input's last bytes.
#include <cmath>

#include "app/app.h"
#include "app/test_seams.h"
#include "fuzz/fuzz_common.h"
#include "geometry/geometry.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "textures/textures.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Bytes at the end of the input that steer a run.
constexpr size_t controlBytes = 64;

constexpr int32_t framesPerRun = 12;

// Sub-models gathered per frame; a file may declare thousands.
constexpr int32_t maxSubModels = 64;

// Points of the leak J steps along.
constexpr int32_t leakPoints = 3;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// The run's choices, read in turn (and round again) from the input's tail.
struct Control {
    const uint8_t* bytes;
    size_t size;
    size_t at;

    uint8_t Next() {
        if (size == 0)
            return 0;
        uint8_t value = bytes[at % size];
        at++;
        return value;
    }
    uint32_t Next32() {
        uint32_t value = 0;
        for (int k = 0; k < 4; k++)
            value = value << 8 | Next();
        return value;
    }
    // Any float, NaN and infinities included.
    float NextFloat() {
        uint32_t bits = Next32();
        float value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// Keys held in the frame being run; Escape is never held, since it ends the
// run.
KeySet heldKeys;
// Unsigned, so that long stalls wrap as the steady clock's 32 bits do.
uint32_t simulatedClockMs = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Escape ends the run; R, ] and [ load other files and F12 writes one.
int HeldKey(Key key) {
    switch (key) {
        case KEY_ESCAPE:
        case KEY_R:
        case KEY_F12:
        case KEY_BRACKET_RIGHT:
        case KEY_BRACKET_LEFT:
            return 0;
        default:
            return heldKeys[key];
    }
}

// One printable line, as the console and the overlay need.
bool PrintableLine(const char* text) {
    for (const char* c = text; *c != '\0'; c++) {
        if (*c < 0x20 || *c > 0x7e)
            return false;
    }
    return true;
}

int32_t SimulatedClock() {
    return static_cast<int32_t>(simulatedClockMs);
}

// Every surface's primitives lie inside the used slots, each header counting
// the vertex slots that follow it, so the bounded walk that drawing and
// texture coordinates use cuts none of them short.
void CheckPrimitives(const Episode* e) {
    if (e->surfacePrims == nullptr || e->prims == nullptr)
        return;
    for (int32_t i = 0; i < e->numSurfaces; i++) {
        const uint32_t visited =
            ForEachSurfacePrimitive(e, i, [](uint32_t, const PrimitiveSlot&, PrimitiveSlot*) {});
        FUZZ_REQUIRE(visited == SpanPrimitiveCount(e->surfacePrims[i]),
                     "surface %d: %u of %u primitives inside the %u used slots", i, visited,
                     SpanPrimitiveCount(e->surfacePrims[i]), UsedPrimitiveSlots(e));
    }
}

// Stands in for DrawSurfaces: the list it would draw holds surfaces of the
// level, no more than visScratch holds.
void CheckGathered(const int32_t* list, int32_t count, View*) {
    const Episode* e = currentEpisode;
    FUZZ_REQUIRE(list == e->visScratch, "list is not visScratch");
    FUZZ_REQUIRE(count >= 0 && count <= e->numLstSurf, "%d entries", count);
    for (int32_t k = 0; k < count; k++)
        FUZZ_REQUIRE(list[k] >= 0 && list[k] < e->numSurfaces, "entry %d is %d", k, list[k]);
}

// What RenderFrame does for each View, short of OpenGL. Only the first
// maxSubModels hulls are offered to the gather, as a file may declare
// thousands whose ranges all overlap.
void GatherViews(Episode* e) {
    const int32_t numHulls = e->numHulls;
    e->numHulls = numHulls < maxSubModels ? numHulls : maxSubModels;
    for (int v = 0; v < 4 && e->views[v] != nullptr; v++) {
        View* view = e->views[v];
        ViewStats stats = {-1, 0, 0};
        AimView(view);
        GatherViewSurfaces(e, view, &stats, CheckGathered);
        FUZZ_REQUIRE(stats.leaf >= -1 && stats.leaf < e->numLeaves, "leaf %d", stats.leaf);
        FUZZ_REQUIRE(currentHull == 0, "hull %d after the gather", currentHull);
        PickResult pick;
        if (PickFromView(view, &pick)) {
            FUZZ_REQUIRE(pick.surface >= 0 && pick.surface < e->numSurfaces &&
                             pick.hull >= 0 && pick.hull < e->numHulls &&
                             pick.entity < e->entities.numEntities &&
                             pick.leaf < e->numLeaves,
                         "pick surface %d hull %d entity %d leaf %d", pick.surface, pick.hull,
                         pick.entity, pick.leaf);
        }
        char text[512];
        FormatPickText(text, sizeof text, e, pick);
        FUZZ_REQUIRE(PrintableLine(text), "pick text \"%s\"", text);
        int32_t entity = pick.entity >= 0 ? pick.entity : inspector.entity;
        if (entity >= 0 && entity < e->entities.numEntities) {
            FormatEntityText(text, sizeof text, e, entity);
            FUZZ_REQUIRE(PrintableLine(text), "entity text \"%s\"", text);
        }
    }
    e->numHulls = numHulls;
}

// A point of the level to look or move from: its player start, the centre of
// a leaf's box, a hull origin, or any point at all.
Vec3 PickPoint(const Episode* e, Control& control) {
    uint8_t kind = control.Next() % 4;
    if (kind == 0) {
        Vec3 origin;
        float angle;
        if (FindPlayerStart(e, &origin, &angle))
            return origin;
    } else if (kind == 1 && e->numLeaves > 0) {
        const Leaf& leaf = e->leaves[control.Next32() % static_cast<uint32_t>(e->numLeaves)];
        return {0.5f * (leaf.mins[0] + leaf.maxs[0]), 0.5f * (leaf.mins[1] + leaf.maxs[1]),
                0.5f * (leaf.mins[2] + leaf.maxs[2])};
    } else if (kind == 2 && e->numHulls > 0) {
        return e->hulls[control.Next32() % static_cast<uint32_t>(e->numHulls)].origin;
    }
    return {control.NextFloat(), control.NextFloat(), control.NextFloat()};
}

// Traces, sliding moves and point tests through every clip hull of the world.
void TraceHulls(const Episode* e, Control& control) {
    if (e->numHulls < 1)
        return;
    for (int k = 1; k < 4; k++) {
        int32_t root = e->hulls[0].headNode[k];
        if (root < 0 || root >= e->numBoundNodes)
            continue;
        for (int i = 0; i < 3; i++) {
            Vec3 from = PickPoint(e, control);
            Vec3 to = PickPoint(e, control);
            Vec3 impact;
            const Plane* plane = nullptr;
            if (TraceClipHull(root, from, to, &impact, &plane) && plane != nullptr) {
                FUZZ_REQUIRE(plane >= e->planes && plane < e->planes + e->numPlanes, "plane");
            }
            SlideMove(root, from, &to);
            HullPointEmpty(root, to);
        }
    }
}

// Frames of the viewer: frame clock, keys, motion and the views' gathers.
void RunFrames(Episode* e, Control& control) {
    // Each run starts its clocks and toggles afresh, as StartViewer does.
    simulatedClockMs = 0;
    ResetFrameClock();
    ResetRenderState();
    drawSubModels = control.Next() & 1;
    ResetInspector();
    PlacePlayerAtStart(player);
    e->leak.numPoints = 0;
    free(e->leak.points);
    e->leak.points = static_cast<Vec3*>(malloc(sizeof(Vec3) * leakPoints));
    for (int32_t k = 0; e->leak.points != nullptr && k < leakPoints; k++) {
        Vec3 point = PickPoint(e, control);
        // Only finite points are read from a point file.
        if (std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z))
            e->leak.points[e->leak.numPoints++] = point;
    }
    if (control.Next() & 1) {
        Vec3 body = PickPoint(e, control);
        player.bodyPos = body;
        player.eyePos = {body.x, body.y, body.z + player.eyeHeight};
    }
    for (int32_t f = 0; f < framesPerRun; f++) {
        // Mostly a frame or two of 16 ms; now and then a long stall, and
        // rarely one of most of a day: millions of frame steps at once.
        uint8_t pace = control.Next();
        simulatedClockMs += pace < 240 ? pace % 40 : pace < 255 ? 16u * pace : 1u << 26;
        heldKeys = KeySet(control.Next32());
        AdvanceFrame();
        GatherViews(e);
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceConsole();
    uint8_t rgb[768];
    for (int k = 0; k < 768; k++)
        rgb[k] = static_cast<uint8_t>(k * 7 + k / 3);
    BuildPalette(rgb, palette);
    TestSeams seams;
    seams.textureSink = &countingTextureSink;
    seams.keySource = HeldKey;
    seams.clockSource = SimulatedClock;
    InstallSeams(seams);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!LoadFuzzedLevel(data, size))
        return 0;
    size_t tail = size < controlBytes ? size : controlBytes;
    Control control = {data + size - tail, tail, 0};
    Episode* e = currentEpisode;

    ResetTextureCounts();
    BuildTextures();
    if (TesselateEpisode()) {
        ComputeTexCoords();
        CheckPrimitives(e);
        BuildLightMaps();
    }
    // Textures and light pages stay within what the loader counted.
    FUZZ_REQUIRE(static_cast<uint64_t>(CountedTextures().peakCost) <= e->textureCost &&
                     e->textureCost <= MiptexTexelAllowance(e->fileSize),
                 "textures cost %lld texels, the loader counted %llu of the %llu allowed",
                 static_cast<long long>(CountedTextures().peakCost),
                 static_cast<unsigned long long>(e->textureCost),
                 static_cast<unsigned long long>(MiptexTexelAllowance(e->fileSize)));
    if (CreateViews()) {
        TraceHulls(e, control);
        RunFrames(e, control);
    }
    if (FuzzVerbose()) {
        fflush(stdout);
        fprintf(stderr,
                "\nscene: %d surfaces, %u of %u primitive slots, eye (%g %g %g), "
                "%d gathered, onGround %d\n",
                e->numSurfaces, e->primCount, e->primCapacity, player.eyePos.x, player.eyePos.y,
                player.eyePos.z, CurrentRenderState().surfacesGathered, player.onGround);
    }
    ReleaseScene(e);
    FUZZ_REQUIRE(CountedTextures().live == 0, "%lld texture objects outlive the scene",
                 static_cast<long long>(CountedTextures().live));
    return 0;
}
