// Frame rendering benchmarks: a whole frame (both views, overlay, swap) of a
// real level seen from its info_player_start in a 640 x 480 GLUT window, and
// the window-free parts of it (leaf location and the world gather); the frame
// lit by the level's light and the light stage of startup; the frame with the
// inspector's modes and the pick alone.
//
// Needs a display (Xvfb) and ../shared/levels beside the checkout, or
// $VELL_SHARED_LEVELS. The level is e1m1.bsp unless $VELL_BENCH_LEVEL names
// another file of that folder. Without the levels or a display it says why,
// runs nothing and exits 77.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"

namespace {

// Opens the window, loads the level and puts the Player at its start.
bool PrepareLevel(const std::string& dir, const char* name) {
    const std::string level = dir + "/" + name;
    if (!LoadScene(level, dir + "/palette.lmp")) {
        printf("\nrender_bench: cannot prepare %s\n", level.c_str());
        return false;
    }
    PlacePlayerAtLevelStart(player);
    player.pitch = 0;
    player.facing = {std::cos(player.yaw * static_cast<float>(degreesToRadians)),
                     std::sin(player.yaw * static_cast<float>(degreesToRadians)), 0.0f};
    fps = 60.0;
    printf("\n");
    return true;
}

// One whole frame: both views, the overlay and the swap, finished by the GL;
// textured, flat, or textured and lit by the level's light.
void BM_RenderFrame(benchmark::State& state) {
    texturesOn = static_cast<int32_t>(state.range(0));
    SetLightMaps(static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        RenderFrame(0);
        glFinish();
        ++totalSteps;
        clockTotalMs += 16.0;
    }
    texturesOn = 1;
    SetLightMaps(0);
    state.counters["leaf"] = CurrentRenderState().viewStats[0].leaf;
    state.counters["gathered"] = CurrentRenderState().viewStats[0].gathered;
    state.counters["drawn"] = CurrentRenderState().viewStats[0].drawn;
    state.counters["mirrorDrawn"] = CurrentRenderState().viewStats[1].drawn;
    state.SetLabel(state.range(0) == 0 ? "flat" : state.range(1) != 0 ? "lit" : "textured");
}
BENCHMARK(BM_RenderFrame)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// One textured frame with the inspector's modes: none, the entity markers,
// the pick with its crosshair and lines, the outlines, or all three.
void BM_InspectorFrame(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    SetInspectorModes(mode == 2 || mode == 4, mode == 1 || mode == 4, mode == 3 || mode == 4);
    for (auto _ : state) {
        RenderFrame(0);
        glFinish();
        ++totalSteps;
        clockTotalMs += 16.0;
    }
    ResetInspector();
    const char* labels[] = {"off", "markers", "pick", "outlines", "all"};
    state.SetLabel(labels[mode]);
}
BENCHMARK(BM_InspectorFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The main view's centre ray through the drawing tree and the sub-models.
void BM_Pick(benchmark::State& state) {
    drawSubModels = 1;
    View* view = currentEpisode->views[0];
    AimView(view);
    PickResult pick;
    for (auto _ : state)
        benchmark::DoNotOptimize(PickFromView(view, &pick));
    drawSubModels = 0;
    state.counters["surface"] = pick.surface;
    state.counters["distance"] = pick.distance;
}
BENCHMARK(BM_Pick)->Unit(benchmark::kMicrosecond);

// The light stage of startup: grids, pages and slot coordinates, built anew
// each time (the stage frees what it built before).
void BM_BuildLightMaps(benchmark::State& state) {
    for (auto _ : state) {
        BuildLightMaps();
        glFinish();
    }
    const LightMaps* light = currentEpisode->lightMaps;
    state.counters["pages"] = light->numPages;
    state.counters["surfaces"] = light->sampledSurfaces;
    // What the light holds: the pages' texels at the bits the GL keeps per
    // texel, and the light coordinates of every slot (twice when the lit
    // buffer holds them too).
    double texels = 0;
    GLint bits = 0, channels[4] = {0, 0, 0, 0};
    for (int32_t page = 0; page < light->numPages; ++page) {
        texels += static_cast<double>(light->pages[page].width) * light->pages[page].height;
        if (page == 0) {
            glBindTexture(GL_TEXTURE_2D, light->pages[page].texture);
            const GLenum sizes[4] = {GL_TEXTURE_LUMINANCE_SIZE, GL_TEXTURE_RED_SIZE,
                                     GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_ALPHA_SIZE};
            for (int k = 0; k < 4; ++k)
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, sizes[k], &channels[k]);
            bits = channels[0] + channels[1] + channels[2] + channels[3];
        }
    }
    const double coords = static_cast<double>(light->numSlots) * sizeof(float[2]);
    state.counters["pageTexels"] = texels;
    state.counters["texelBits"] = bits;
    state.counters["pageKB"] = texels * bits / 8 / 1024;
    state.counters["coordKB"] = coords * (currentEpisode->litBuffer != 0 ? 2 : 1) / 1024;
    state.counters["slots"] = light->numSlots;
}
BENCHMARK(BM_BuildLightMaps)->Unit(benchmark::kMillisecond);

// The eye's leaf in the drawing tree.
void BM_PointInLeaf(benchmark::State& state) {
    const Vec3 eye = player.eyePos;
    for (auto _ : state)
        benchmark::DoNotOptimize(PointInLeaf(eye.x, eye.y, eye.z));
}
BENCHMARK(BM_PointInLeaf);

// The main view's world gather: row decoding, cull, copy and sort.
void BM_GatherWorld(benchmark::State& state) {
    View* view = currentEpisode->views[0];
    AimView(view);
    const Vec3 eye = player.eyePos;
    Leaf* leaf = PointInLeaf(eye.x, eye.y, eye.z);
    int32_t stored = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(stored = CollectVisibleSurfaces(leaf, view));
    state.counters["entries"] = stored;
}
BENCHMARK(BM_GatherWorld)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::string dir = SharedLevelsDir();
    if (dir.empty()) {
        printf("render_bench: real levels absent: ../shared/levels not found\n");
        return 77;
    }
    if (!OpenTestWindow()) {
        printf("render_bench: no display: set DISPLAY\n");
        return 77;
    }
    const char* name = getenv("VELL_BENCH_LEVEL");
    if (!PrepareLevel(dir, name != nullptr && name[0] != '\0' ? name : "e1m1.bsp"))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
