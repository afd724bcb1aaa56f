// Soak: vell-probe runs 20000 frames of scripted random key input on every
// real level and on built levels, on simulated time. No run may crash, report
// a sanitizer error or hang, and every Player figure of the final report must
// be finite.
//
// The key script holds random sets of keys (walk, turn, look, run, jump,
// textures, sub-models; never Escape) for random stretches of frames; each
// level gets its own script from a fixed seed, so a failure repeats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/hardening/damaged_levels.h"
#include "tests/hardening/probe_runs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int soakFrames = 20000;

// A soak frame costs a few milliseconds under the sanitizers; this only
// catches a run that stopped moving.
constexpr double soakTimeoutSeconds = 800;

// Keys a soak holds, with how often each is among a stretch's keys (in 1/16).
struct SoakKey {
    const char* name;
    uint32_t chance;
};

const SoakKey soakKeys[] = {
    {"Up", 8},  {"Down", 2},   {"Left", 4},     {"Right", 4}, {"Shift", 4},
    {"End", 2}, {"PageUp", 2}, {"PageDown", 2}, {"H", 1},
};

// Textured frames cost the software renderer about twice as much, so the
// script turns textures on (T) for one stretch of 50 to 250 frames in every
// 2000 and off again: every texture path, at a tenth of the frames.
constexpr int texturedEvery = 2000;

// Random stretches of 1 to 400 frames, each holding a random set of keys (or
// none), covering frames 0 to frames - 1, and the textured stretches.
std::string RandomKeyScript(uint32_t seed, int frames) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    std::string script;
    auto add = [&script](int first, int last, const std::string& keys) {
        script += (script.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(last) +
                  ":" + keys;
    };
    for (int first = 0; first < frames;) {
        int last = first + static_cast<int>(next() % 400);
        if (last >= frames)
            last = frames - 1;
        std::string keys;
        for (const SoakKey& key : soakKeys) {
            if (next() % 16 < key.chance)
                keys += (keys.empty() ? "" : "+") + std::string(key.name);
        }
        if (!keys.empty())
            add(first, last, keys);
        first = last + 1;
    }
    for (int window = 0; window + texturedEvery <= frames; window += texturedEvery) {
        int on = window + static_cast<int>(next() % (texturedEvery - 300));
        int off = on + 50 + static_cast<int>(next() % 200);
        add(on, on, "T");
        add(off, off, "T");
    }
    return script;
}

// Frames per soak run; VELL_SOAK_FRAMES changes it for runs by hand.
int SoakFrames() {
    const char* frames = getenv("VELL_SOAK_FRAMES");
    int value = frames != nullptr ? atoi(frames) : 0;
    return value > 0 ? value : soakFrames;
}

ProbeRun SoakRun(const std::string& name, const std::string& path, bool spawn, int stepMs,
                 uint32_t seed) {
    ProbeRun run;
    run.name = name + " (key seed " + std::to_string(seed) + ", " + std::to_string(stepMs) +
               " ms a frame" + (spawn ? ", from its player start)" : ")");
    // The window has a quarter of the default's pixels: the software
    // rasterizer's fill is half the cost of a soak frame, and nothing the
    // soak checks depends on the picture's size.
    run.args = {path,
                "--palette",
                PalettePath(),
                "--frames",
                std::to_string(SoakFrames()),
                "--step-ms",
                std::to_string(stepMs),
                "--textures",
                "off",
                "--size",
                "320x240",
                "--keys",
                RandomKeyScript(seed, SoakFrames()),
                "--report",
                "-"};
    if (spawn) {
        run.args.push_back("--spawn");
        run.spawn = true;
    }
    return run;
}

TEST(Soak, EveryLevelRunsLongRandomInputWithAFinitePlayer) {
    REQUIRE_HARDENING_RUN();
    std::vector<ProbeRun> runs;
    std::vector<std::string> paths;
    uint32_t seed = 1;
    for (const SourceLevel& source : SourceLevels()) {
        std::string path = TempPath("soak-" + std::to_string(runs.size()) + ".bsp");
        WriteFileBytes(path, source.image);
        paths.push_back(path);
        // The last built level runs 40 ms frames: the motion code's loops
        // over several frame steps, with runs as fast as Shift gives.
        bool lastBuilt = &source == &SourceLevels().back();
        runs.push_back(SoakRun(source.name, path, source.hasPlayerStart && !lastBuilt,
                               lastBuilt ? 40 : 16, seed++));
    }
    ASSERT_GE(BuiltLevels().size(), 2u);

    RunProbes(&runs, ProbeJobs(), soakTimeoutSeconds);
    for (const ProbeRun& run : runs) {
        printf("%s: %.1f s\n", run.name.c_str(), run.seconds);
        std::string verdict = JudgeDamagedRun(run, SoakFrames());
        EXPECT_EQ(verdict, "") << run.name << "\n" << OutputTail(run.output, 12);
        EXPECT_EQ(run.exitCode, 0) << run.name;
        if (run.exitCode == 0) {
            EXPECT_EQ(JudgeFinitePlayer(run), "") << run.name;
        }
    }
    for (const std::string& level : paths)
        unlink(level.c_str());
}

}  // namespace
