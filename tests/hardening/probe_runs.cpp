// Hardening support: probe runs in child processes and their verdicts.
#include "tests/hardening/probe_runs.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/test_support.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Starts probe processes side by side, waits for them by polling, and turns what each one left
// behind into a verdict string that is empty when the run was acceptable. RunProbes writes the
// outcome into the caller's ProbeRun records: time limit, signal or exit code, duration and
// captured output. The judging functions read only those records and search the output as plain
// text, so they must come after RunProbes and depend on the exact wording the probe prints. A
// small set of environment checks tells the suites whether to run and how many processes to use.
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Starts the probe with its output into outputPath; returns the child's pid.
pid_t StartProbe(const ProbeRun& run, const std::string& outputPath) {
    // The program path is argument zero; run.args holds only what follows it.
    std::vector<std::string> args = {VELL_PROBE};
    args.insert(args.end(), run.args.begin(), run.args.end());
    return StartProgram(args, "", "", outputPath);
}

// What every probe run inherits: any sanitizer report ends the run with a
// signal, so it cannot pass for exit code 1; and the runs already fill the
// cores side by side, so rasterizer threads of their own would only add
// switching.
void SetProbeEnvironment() {
    // These change this process's own environment, so they must be set before the first child
    // starts.
    setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:abort_on_error=1", 1);
    // The final 0 keeps a value the caller has already set, unlike the two sanitizer settings
    // above, which are overwritten.
    setenv("LP_NUM_THREADS", "0", 0);
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

size_t CountOccurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    // Resuming one character after a match also counts overlapping ones: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        count++;
    return count;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool SanitizedBuild() {
    return VELL_SANITIZED != 0;
}

bool HardeningForced() {
    const char* forced = getenv("VELL_HARDENING");
    // Only the first character counts, so "10" forces the runs just as "1" does, while "yes" does
    // not.
    return forced != nullptr && forced[0] == '1';
}

bool HaveDisplay() {
    const char* display = getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

int ProbeJobs() {
    // The cores this process may run on, which a container or taskset limits.
    cpu_set_t allowed;
    // If the affinity call fails, hardware_concurrency may itself return 0 for unknown; the clamp
    // below turns that into 2.
    int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                    ? CPU_COUNT(&allowed)
                    : static_cast<int>(std::thread::hardware_concurrency());
    return cores < 2 ? 2 : cores > 8 ? 8 : cores;
}

// Results go back through the vector's elements, so it must keep its size during the call. jobs
// must be at least 1, or no run could start and the loop would not end.
void RunProbes(std::vector<ProbeRun>* runs, int jobs, double timeoutSeconds) {
    struct Running {
        pid_t pid;
        // An index into *runs; it also names the output file, which keeps the files of one call
        // apart.
        size_t run;
        double start;
        std::string outputPath;
    };
    SetProbeEnvironment();
    std::vector<Running> running;
    size_t next = 0;
    while (next < runs->size() || !running.empty()) {
        while (static_cast<int>(running.size()) < jobs && next < runs->size()) {
            std::string path = TempPath("probe-run-" + std::to_string(next) + ".out");
            pid_t pid = StartProbe((*runs)[next], path);
            running.push_back({pid, next, NowSeconds(), path});
            next++;
        }
        bool ended = false;
        // k moves on only past a child that is still running. Erasing slot 1 of three moves the
        // third child into slot 1, which is then looked at next.
        for (size_t k = 0; k < running.size();) {
            Running& child = running[k];
            ProbeRun& run = (*runs)[child.run];
            int exitCode = 0, signal = 0;
            bool done = ChildEnded(child.pid, &exitCode, &signal);
            double elapsed = NowSeconds() - child.start;
            // The poll comes first, so a child that has already ended is judged by its exit even
            // if it went past the limit.
            if (!done && elapsed > timeoutSeconds) {
                KillChild(child.pid);
                // exitCode stays -1 and signal stays 0 here, so a judge has to look at timedOut
                // before either.
                run.timedOut = true;
            } else if (!done) {
                k++;
                continue;
            } else if (signal != 0) {
                run.signal = signal;
            } else {
                run.exitCode = exitCode;
            }
            run.seconds = elapsed;
            // The child has ended, so the file is complete; it must be read before the unlink, and
            // the erase then invalidates the child reference.
            run.output = ReadText(child.outputPath);
            unlink(child.outputPath.c_str());
            running.erase(running.begin() + static_cast<long>(k));
            ended = true;
        }
        // Sleep only after a pass in which nothing ended, so that a freed slot is filled at once.
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string SanitizerReport(const std::string& output) {
    static const char* const markers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "runtime error:", "WARNING: AddressSanitizer",
                                          "SUMMARY: UndefinedBehaviorSanitizer"};
    // The order of the markers decides, not their place in the output: an AddressSanitizer error
    // is returned even if a "runtime error:" line came before it.
    for (const char* marker : markers) {
        size_t at = output.find(marker);
        if (at != std::string::npos) {
            size_t start = output.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            // When no newline follows, find gives npos and the length is cut to what is left of
            // the output.
            return output.substr(start, output.find('\n', at) - start);
        }
    }
    return "";
}

std::string JudgeDamagedRun(const ProbeRun& run, int frames) {
    if (run.timedOut)
        return "did not end within the time limit (a hang)";
    // Looked at before the signal, because a sanitizer report also ends the run with one and the
    // report says more.
    std::string report = SanitizerReport(run.output);
    if (!report.empty())
        return "sanitizer report: " + report;
    if (run.signal != 0)
        return "ended by signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")";
    if (run.exitCode == 0) {
        // The comma after the number keeps 3 frames from matching a report of 30.
        if (run.output.find("\"frames\": " + std::to_string(frames) + ",") == std::string::npos)
            return "exit code 0 without a report of the frames";
        return "";
    }
    if (run.exitCode == 1) {
        size_t badLevel = CountOccurrences(run.output, "Bad level file ");
        size_t stageFailures = CountOccurrences(run.output, "Failed BuildTextures!") +
                               CountOccurrences(run.output, "Failed TesselateEpisode!") +
                               CountOccurrences(run.output, "Failed BuildLightMaps!") +
                               CountOccurrences(run.output, "Failed to create episode!");
        // Exactly one message of one kind passes; two lines, or a bad file together with a failed
        // stage, do not.
        if (badLevel == 1 && stageFailures == 0) {
            size_t at = run.output.find("Bad level file ");
            std::string line = run.output.substr(at, run.output.find('\n', at) - at);
            // "Bad level file PATH: REASON", with a reason.
            size_t colon = line.find(": ");
            // The reason must hold at least one character: "Bad level file a.bsp: " ends right
            // after the separator and fails.
            if (colon == std::string::npos || colon + 2 >= line.size())
                return "a rejection without a reason: " + line;
            return "";
        }
        if (badLevel == 0 && stageFailures == 1)
            return "";
        return "exit code 1 with " + std::to_string(badLevel) + " \"Bad level file\" lines and " +
               std::to_string(stageFailures) + " failed stages, not one clear message";
    }
    if (run.exitCode == 2 && run.spawn &&
        run.output.find("has no info_player_start entity") != std::string::npos) {
        return "";
    }
    return "unexpected exit code " + std::to_string(run.exitCode);
}

std::string JudgeFinitePlayer(const ProbeRun& run) {
    size_t at = run.output.find("\"player\": {");
    if (at == std::string::npos)
        return "no player in the report";
    // Takes the text up to the first closing brace, so the Player object must hold no nested
    // object ahead of its figures.
    std::string fields = run.output.substr(at, run.output.find('}', at) - at);
    if (fields.find("null") != std::string::npos || fields.find("nan") != std::string::npos ||
        fields.find("inf") != std::string::npos) {
        return "a Player figure is not finite: " + fields;
    }
    return "";
}

std::string OutputTail(const std::string& output, int lines) {
    // Some messages run to thousands of numbers on one line: each line shown
    // keeps its end only.
    constexpr size_t lineLimit = 300;
    std::string tail;
    size_t end = output.size();
    for (int k = 0; k < lines && end > 0; k++) {
        // Works backwards with end just past the current line. For "a\nb\n" and 2 lines, the first
        // step yields the empty text after the last newline and the second yields "b", so a final
        // newline uses up one line.
        size_t start = output.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = output.substr(start, end - start);
        if (line.size() > lineLimit)
            line = "..." + line.substr(line.size() - lineLimit);
        tail = line + (tail.empty() ? "" : "\n") + tail;
        // Steps over the newline that ends the line before.
        end = start > 0 ? start - 1 : 0;
        if (start == 0)
            break;
    }
    return tail;
}
