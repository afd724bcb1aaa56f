// Hostile level files within their budget: each one, built in memory, either
// shows its frames or is refused with exactly one line, at a peak resident
// size under 1.5 GB, and prints no line twice.
#include <gtest/gtest.h>

#include "tests/hardening/hostile_levels.h"
#include "tests/hardening/probe_runs.h"
#include "tests/support/test_support.h"

namespace {

// Lines the frame code may print: each at most once per run. They end without
// a line break, so they are counted by their text.
const char* const frameDiagnostics[] = {
    "CLIPSTACK overflow!",
    "CLIPSEG overflow!",
    "Clip hull trace stopped",
    "Clip hull cycle",
    "hull[0] root node out of range!",
    "out of range in node!",
    "drawing tree cycle",
    "Overflowed temp vis storage",
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST(HostileLevels, EachIsShownOrRefusedWithinTheBudget) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no display: set DISPLAY";
    for (const HostileLevel& level : HostileLevels()) {
        SCOPED_TRACE(level.name);
        ASSERT_LE(level.image.size(), 10u << 20 | 4096u) << "the budget is for files of 10 MB";
        const std::string path = TempPath("hostile.bsp");
        WriteFileBytes(path, level.image);
        std::vector<std::string> args = {VELL_PROBE};
        for (const std::string& arg : HostileRunArgs(path))
            args.push_back(arg);
        // The deadline only keeps a hung run from holding up the suite.
        MeasuredRun run = RunMeasured(args, 600);
        ASSERT_FALSE(run.timedOut) << OutputTail(run.output, 5);
        if (level.refusal.empty()) {
            EXPECT_EQ(run.exitCode, 0) << OutputTail(run.output, 5);
            EXPECT_EQ(Occurrences(run.output, "Bad level file"), 0u);
        } else {
            EXPECT_EQ(run.exitCode, 1) << OutputTail(run.output, 5);
            EXPECT_EQ(Occurrences(run.output, "Bad level file "), 1u) << run.output;
            EXPECT_NE(run.output.find(level.refusal), std::string::npos)
                << OutputTail(run.output, 5);
        }
        for (const char* line : frameDiagnostics)
            EXPECT_LE(Occurrences(run.output, line), 1u) << line;
        // The sanitizers' shadow memory makes resident sizes meaningless there.
        if (!SanitizedBuild()) {
            EXPECT_LT(run.peakKb, 1536L * 1024) << "peak resident size";
        }
    }
}

}  // namespace
