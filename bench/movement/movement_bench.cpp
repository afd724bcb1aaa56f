// Benchmarks of the Player's motion and the clip hull trace on real levels.
//
// Uses ../shared/levels beside the checkout, or $VELL_SHARED_LEVELS; each
// level present there is measured, and without any it says so, runs nothing
// and exits 77. A level that is present but does not load is reported as the
// error of its benchmarks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "movement/movement.h"
#include "tests/support/test_support.h"

namespace {

const char* const levelNames[] = {"start.bsp", "e1m1.bsp", "lqdm1.bsp"};

// The loaded levels, kept for the whole run, by index into levelNames; null
// where the level is absent or did not load.
std::vector<Episode*> levels;

// Makes level `index` current and returns the Player standing at its start.
Player StartOf(int index) {
    currentEpisode = levels[index];
    Player p = {};
    PlacePlayerAtStart(p);
    PlacePlayerAtLevelStart(p);
    return p;
}

// True (after marking the run as failed) when level range(0) did not load.
bool SkipUnloaded(benchmark::State& state) {
    if (levels[state.range(0)] != nullptr)
        return false;
    state.SkipWithError("level did not load");
    return true;
}

// One step at a time (a frame at 62.5 frames per second): walking with the
// forward key held, turning, and a jump now and then; the Player goes back to
// the start every 600 steps.
void BM_MovePlayerWalking(benchmark::State& state) {
    if (SkipUnloaded(state))
        return;
    const Player start = StartOf(static_cast<int>(state.range(0)));
    Player p = start;
    int frame = 0;
    for (auto _ : state) {
        if (++frame == 600) {
            p = start;
            frame = 0;
        }
        p.forwardSpeed += 1.5f;
        p.yaw += frame % 200 < 100 ? 1.5f : -1.5f;
        if (frame % 90 == 0)
            p.verticalSpeed = 20.0f;
        MovePlayer(p, 1);
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(levelNames[state.range(0)]);
}

// Standing still on the floor: the step-up and eye probe every frame.
void BM_MovePlayerStanding(benchmark::State& state) {
    if (SkipUnloaded(state))
        return;
    Player p = StartOf(static_cast<int>(state.range(0)));
    for (int frame = 0; frame < 60; frame++)
        MovePlayer(p, 1);
    for (auto _ : state) {
        MovePlayer(p, 1);
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(levelNames[state.range(0)]);
}

// A frame after a stall: the catch-up of 64 steps, each with Up held and
// turning, End held for the first 20 (rising into whatever is above), from the
// start every frame. The counter gives the time per step.
void BM_MovePlayerFrameOf64Steps(benchmark::State& state) {
    if (SkipUnloaded(state))
        return;
    const Player start = StartOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Player p = start;
        for (uint32_t step = 0; step < maxMotionSteps; step++) {
            p.forwardSpeed += 3.0f;
            p.yaw += 1.5f;
            if (step < 20)
                p.verticalSpeed = 20.0f;
            MovePlayer(p, 1);
        }
        benchmark::DoNotOptimize(p);
    }
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * maxMotionSteps,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(levelNames[state.range(0)]);
}

// Segments of 256 units from the start spot in 64 directions.
void BM_TraceClipHull(benchmark::State& state) {
    if (SkipUnloaded(state))
        return;
    const Player p = StartOf(static_cast<int>(state.range(0)));
    const int32_t root = currentEpisode->hulls[0].headNode[collisionHull];
    std::vector<Vec3> ends;
    for (int i = 0; i < 64; i++) {
        const double yaw = i * 0.0981747704;  // 2 pi / 64
        const double pitch = (i % 8 - 3.5) * 0.3;
        ends.push_back({static_cast<float>(p.bodyPos.x + 256 * cos(yaw) * cos(pitch)),
                        static_cast<float>(p.bodyPos.y + 256 * sin(yaw) * cos(pitch)),
                        static_cast<float>(p.bodyPos.z + 256 * sin(pitch))});
    }
    size_t next = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        Vec3 impact;
        const Plane* plane;
        hits += TraceClipHull(root, p.bodyPos, ends[next], &impact, &plane);
        next = (next + 1) % ends.size();
    }
    state.counters["hit_ratio"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetLabel(levelNames[state.range(0)]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int present = 0;
    for (int index = 0; index < static_cast<int>(std::size(levelNames)); index++) {
        const std::string path = SharedLevel(levelNames[index]);
        levels.push_back(nullptr);
        if (path.empty())
            continue;
        present++;
        if (LoadEpisode(path.c_str()))
            levels.back() = currentEpisode;
        // Loading frees the current Episode; every level here stays loaded.
        currentEpisode = nullptr;
        benchmark::RegisterBenchmark("BM_MovePlayerWalking", BM_MovePlayerWalking)->Arg(index);
        benchmark::RegisterBenchmark("BM_MovePlayerStanding", BM_MovePlayerStanding)->Arg(index);
        benchmark::RegisterBenchmark("BM_MovePlayerFrameOf64Steps", BM_MovePlayerFrameOf64Steps)
            ->Arg(index);
        benchmark::RegisterBenchmark("BM_TraceClipHull", BM_TraceClipHull)->Arg(index);
    }
    printf("\n");
    if (present == 0) {
        printf("movement_bench: real levels absent: ../shared/levels not found\n");
        return 77;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
