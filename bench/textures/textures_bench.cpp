// Texture building benchmarks: every texture of e1m1.bsp built into OpenGL
// texture objects in a GLUT window, and the window-free warp of one liquid's
// 32 frames.
//
// Needs a display (Xvfb) and ../shared/levels beside the checkout, or
// $VELL_SHARED_LEVELS; without them it says why, runs nothing and exits 77.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "level/level.h"
#include "tests/support/test_support.h"
#include "textures/textures.h"

namespace {

// Opens the window and loads e1m1.bsp with the shared palette.
bool PrepareLevel(const std::string& dir) {
    static std::string palette, level;
    palette = dir + "/palette.lmp";
    level = dir + "/e1m1.bsp";
    SetPalettePath(palette.c_str());
    if (!LoadPalette() || !LoadEpisode(level.c_str())) {
        printf("\ntextures_bench: cannot load %s\n", level.c_str());
        return false;
    }
    printf("\n");
    return true;
}

// Every texture of the level; the texture objects of one run are deleted
// outside the timing so that the runs do not pile up in the driver.
void BM_BuildTexturesE1M1(benchmark::State& state) {
    for (auto _ : state) {
        if (!BuildTextures()) {
            state.SkipWithError("BuildTextures failed");
            break;
        }
        glFinish();
        state.PauseTiming();
        FreeTextures(currentEpisode);
        state.ResumeTiming();
    }
    state.counters["miptex"] = MiptexCount(currentEpisode);
}
BENCHMARK(BM_BuildTexturesE1M1)->Unit(benchmark::kMillisecond);

// The 32 frames of a 64 x 64 liquid without the upload.
void BM_WarpFrames64(benchmark::State& state) {
    std::vector<uint8_t> src(64 * 64);
    for (size_t k = 0; k < src.size(); k++)
        src[k] = static_cast<uint8_t>(k * 7);
    std::vector<uint32_t> image(64 * 64), warp(64 * 64);
    for (auto _ : state) {
        for (int32_t f = 0; f < animFrames; f++)
            WarpFrame(src.data(), 64, 64, f, image.data(), warp.data());
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_WarpFrames64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string dir = SharedLevelsDir();
    if (dir.empty()) {
        printf("textures_bench: ../shared/levels not found, nothing measured\n");
        return 77;
    }
    if (!OpenTestWindow()) {
        printf("textures_bench: no display: set DISPLAY\n");
        return 77;
    }
    if (!PrepareLevel(dir))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
