// Hostile level benchmarks: the probe's startup and six frames over each
// hostile level shape (built in memory from the demo level), next to e1m1.bsp,
// timed from outside with the child's peak resident size as a counter.
//
// VELL_BENCH_PROBE names another vell-probe to measure (an older build, say);
// VELL_BENCH_DEADLINE (seconds, default 120) ends a run that takes longer,
// which is then reported as an error. Needs a display (Xvfb); without one it
// says why and exits 77.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/hardening/hostile_levels.h"
#include "tests/support/test_support.h"

namespace {

std::string ProbePath() {
    const char* other = getenv("VELL_BENCH_PROBE");
    return other != nullptr && *other != '\0' ? other : VELL_PROBE;
}

double Deadline() {
    const char* text = getenv("VELL_BENCH_DEADLINE");
    return text != nullptr ? atof(text) : 120.0;
}

// One probe run per iteration over the level at `path`.
void RunLevel(benchmark::State& state, const std::string& path) {
    std::vector<std::string> args = {ProbePath()};
    for (const std::string& arg : HostileRunArgs(path))
        args.push_back(arg);
    MeasuredRun run;
    for (auto _ : state) {
        run = RunMeasured(args, Deadline());
        state.SetIterationTime(run.seconds);
        if (run.timedOut) {
            state.SkipWithError("ran past the deadline");
            break;
        }
    }
    state.counters["peak_MB"] = run.peakKb / 1024.0;
    state.counters["exit"] = run.exitCode;
    state.counters["output_kB"] = run.output.size() / 1024.0;
}

void RegisterLevels() {
    const std::string e1m1 = SharedLevel("e1m1.bsp");
    if (!e1m1.empty()) {
        benchmark::RegisterBenchmark("e1m1",
                                     [e1m1](benchmark::State& state) { RunLevel(state, e1m1); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::vector<HostileLevel>& levels = HostileLevels();
    for (size_t k = 0; k < levels.size(); k++) {
        const std::string path = TempPath("hostile" + std::to_string(k) + ".bsp");
        WriteFileBytes(path, levels[k].image);
        benchmark::RegisterBenchmark(levels[k].name.c_str(),
                                     [path](benchmark::State& state) { RunLevel(state, path); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        printf("hostile_bench: no display: set DISPLAY\n");
        return 77;
    }
    RegisterLevels();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
