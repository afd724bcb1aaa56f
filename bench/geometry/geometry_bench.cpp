// Benchmarks of surface tessellation and texture coordinates on a real level,
// and of edge chaining at its best and worst.
//
// Uses ../shared/levels beside the checkout, or $VELL_SHARED_LEVELS; the level
// is e1m1.bsp unless $VELL_BENCH_LEVEL names another file of that folder.
// Without the level it says so and runs only the chaining benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/geometry_testing.h"
#include "tests/support/test_support.h"

namespace {

std::string LevelPath() {
    std::string dir = SharedLevelsDir();
    const char* name = getenv("VELL_BENCH_LEVEL");
    return dir + "/" + (name != nullptr && name[0] != '\0' ? name : "e1m1.bsp");
}

// Sends standard output to /dev/null while it lives: the progress dot (or the
// capacity line) of every run would swamp the report.
struct QuietStdout {
    int saved;
    QuietStdout() {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_TesselateEpisode(benchmark::State& state) {
    Episode* e = currentEpisode;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            if (!TesselateEpisode()) {
                state.SkipWithError("TesselateEpisode failed");
                break;
            }
        }
    }
    state.counters["surfaces"] = e->numSurfaces;
    state.counters["slots"] = e->primCount;
    state.counters["slots/s"] =
        benchmark::Counter(e->primCount, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ComputeTexCoords(benchmark::State& state) {
    {
        QuietStdout quiet;
        TesselateEpisode();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeTexCoords());
    uint32_t vertices = static_cast<uint32_t>(tessVertexCalls);
    state.counters["vertices"] = vertices;
    state.counters["vertices/s"] =
        benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
}

// One ring of n edges, stored in chain order or backwards, where every match
// is found at the far end of the scan.
void ChainRing(benchmark::State& state, bool backwards) {
    int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<Edge> edges(n + 1);
    for (int32_t k = 0; k < n; k++)
        edges[k + 1] = Edge{{static_cast<uint16_t>(k), static_cast<uint16_t>((k + 1) % n)}};
    std::vector<int32_t> stored(n), entries(n), lengths(n);
    for (int32_t k = 0; k < n; k++)
        stored[k] = backwards ? (k == 0 ? 1 : n + 1 - k) : k + 1;
    for (auto _ : state) {
        entries = stored;
        benchmark::DoNotOptimize(ChainContours(edges.data(), entries.data(), n, lengths.data()));
    }
    state.SetComplexityN(n);
}

void BM_ChainContoursInOrder(benchmark::State& state) {
    ChainRing(state, false);
}
void BM_ChainContoursBackwards(benchmark::State& state) {
    ChainRing(state, true);
}

}  // namespace

// Each order is a family of its own, so that its growth with the ring's
// length is fitted on its own runs.
BENCHMARK(BM_ChainContoursInOrder)
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(65535)
    ->ArgName("edges")
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainContoursBackwards)
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(65535)
    ->ArgName("edges")
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string path = LevelPath();
    if (access(path.c_str(), R_OK) != 0) {
        printf("geometry_bench: %s absent: only the chaining benchmarks run\n", path.c_str());
    } else {
        int loaded;
        {
            QuietStdout quiet;
            loaded = LoadEpisode(path.c_str());
        }
        if (!loaded) {
            printf("geometry_bench: cannot load %s\n", path.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark("BM_TesselateEpisode", BM_TesselateEpisode)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ComputeTexCoords", BM_ComputeTexCoords)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
