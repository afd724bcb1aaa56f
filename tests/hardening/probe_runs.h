// Hardening support: vell-probe runs in child processes, side by side, each
// bounded in time, and the verdict on what each run printed and how it ended.
#pragma once

#include <string>
#include <vector>

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Skips a suite of probe runs without a display, and outside the sanitizer
// build, where the runs cost their time without seeing bad reads and writes
// (VELL_HARDENING=1 runs them anyway).
#define REQUIRE_HARDENING_RUN()                                                \
    do {                                                                       \
        if (!HaveDisplay())                                                    \
            GTEST_SKIP() << "no display: set DISPLAY";                         \
        if (!SanitizedBuild() && !HardeningForced())                           \
            GTEST_SKIP() << "runs in the sanitizer build (VELL_SANITIZE=ON); " \
                            "VELL_HARDENING=1 runs it here";                   \
    } while (0)

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct ProbeRun {
    std::string name;               // what the run is, for messages
    std::vector<std::string> args;  // the probe's arguments
    bool spawn = false;             // --spawn is among the args

    // Filled by RunProbes.
    bool timedOut = false;
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    double seconds = 0;
    std::string output;  // standard output and standard error together
};

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// True when the probe runs under AddressSanitizer and UBSan in this build.
bool SanitizedBuild();

// True when VELL_HARDENING=1 asks for the runs outside the sanitizer build.
bool HardeningForced();

// True when a display is set, which every probe run needs.
bool HaveDisplay();

// Processes to run side by side: the machine's cores, at least 2, at most 8.
int ProbeJobs();

// Runs every run, up to `jobs` at once, each killed after timeoutSeconds.
// Sanitizer reports end a run with a signal (abort_on_error).
void RunProbes(std::vector<ProbeRun>* runs, int jobs, double timeoutSeconds);

// The first line of a sanitizer report in the output, or "".
std::string SanitizerReport(const std::string& output);

// "" when a run over a possibly damaged level either showed it (exit 0 and a
// report of `frames` frames) or ended with exit code 1 and one clear message
// (a "Bad level file" line, or a failed startup stage); else what went wrong.
// A run with --spawn may also end with exit code 2 when the damaged entities
// lump no longer names a player start.
std::string JudgeDamagedRun(const ProbeRun& run, int frames);

// "" when every Player figure in the run's report is a finite number; else
// what is not.
std::string JudgeFinitePlayer(const ProbeRun& run);

// The last lines of an output, for failure messages.
std::string OutputTail(const std::string& output, int lines);
