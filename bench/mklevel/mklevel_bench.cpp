// Level builder benchmarks: the demo level and rooms levels of growing size,
// from plan to file image, with the size of what was built.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
