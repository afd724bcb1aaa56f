// Level builder benchmarks: the demo level and rooms levels of growing size,
// from plan to file image, with the size of what was built.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "tools/mklevel/mklevel.h"

namespace {

// Records in lump `lump` of a built image.
double LumpCount(const std::vector<uint8_t>& image, int lump, size_t recordSize) {
    int32_t length = ReadLevelHeader(image.data()).lumps[lump].length;
    return static_cast<double>(length / static_cast<int32_t>(recordSize));
}

void BuildPlan(benchmark::State& state, const LevelPlan& plan) {
    std::vector<uint8_t> image;
    std::string error;
    for (auto _ : state) {
        if (!BuildLevelFile(plan, &image, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["bytes"] = static_cast<double>(image.size());
    state.counters["surfaces"] =
        LumpCount(image, LUMP_SURFACES, LumpRecordSize(FORMAT_29, LUMP_SURFACES));
    state.counters["vertices"] = LumpCount(image, LUMP_VERTICES, sizeof(Vec3));
    state.counters["nodes"] = LumpCount(image, LUMP_NODES, LumpRecordSize(FORMAT_29, LUMP_NODES));
    state.counters["leaves"] =
        LumpCount(image, LUMP_LEAVES, LumpRecordSize(FORMAT_29, LUMP_LEAVES));
    state.counters["boundnodes"] =
        LumpCount(image, LUMP_BOUNDNODES, LumpRecordSize(FORMAT_29, LUMP_BOUNDNODES));
}

void BM_BuildDemoLevel(benchmark::State& state) {
    BuildPlan(state, DemoLevelPlan());
}
BENCHMARK(BM_BuildDemoLevel)->Unit(benchmark::kMillisecond);

void BM_BuildRoomsLevel(benchmark::State& state) {
    BuildPlan(state, RoomsLevelPlan(static_cast<int>(state.range(0)), 1));
}
BENCHMARK(BM_BuildRoomsLevel)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Loading a built rooms level (converting, checking and sorting what the file
// holds) in a layout; "ns_per_surface" compares levels of every size and
// layout, among them BSP2 levels past version 29's 65535 surfaces.
void BM_LoadRoomsLevel(benchmark::State& state) {
    const LevelFormat format = static_cast<LevelFormat>(state.range(1));
    std::vector<uint8_t> image;
    std::string error;
    if (!BuildLevelFile(RoomsLevelPlan(static_cast<int>(state.range(0)), 1), format, &image,
                        &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.SetLabel(LevelFormatName(format));
    int32_t surfaces = 0;
    // The loader's progress dots would run into the benchmark's table.
    fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    const int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, STDOUT_FILENO);
    // The loader takes the image it loads, so each pass hands it a copy made
    // outside the timing.
    for (auto _ : state) {
        state.PauseTiming();
        uint8_t* copy = static_cast<uint8_t*>(malloc(image.size()));
        memcpy(copy, image.data(), image.size());
        state.ResumeTiming();
        if (!LoadEpisodeImage("rooms.bsp", copy, static_cast<int32_t>(image.size()))) {
            state.SkipWithError("level did not load");
            break;
        }
        surfaces = currentEpisode->numSurfaces;
    }
    fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    close(nothing);
    state.counters["surfaces"] = surfaces;
    state.counters["per_surface"] = benchmark::Counter(
        surfaces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    FreeEpisode(currentEpisode);
}
BENCHMARK(BM_LoadRoomsLevel)
    ->Args({100, FORMAT_29})
    ->Args({1000, FORMAT_29})
    ->Args({1300, FORMAT_29})
    ->Args({100, FORMAT_BSP2})
    ->Args({1000, FORMAT_BSP2})
    ->Args({1700, FORMAT_BSP2})
    ->Args({2000, FORMAT_BSP2})
    ->Args({4000, FORMAT_BSP2})
    ->Args({1000, FORMAT_2PSB})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
