// Helpers shared by the test suites: a GL window for GL suites, the real
// levels of the shared folder, temporary files, captured console output and
// programs run in child processes with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Opens the one 640 x 480 GLUT window of a GL suite (once per process) and makes
// its context current. Returns false when there is no display.
bool OpenTestWindow();

// Skips the current test when no display is available.
#define REQUIRE_GL_WINDOW()                            \
    do {                                               \
        if (!OpenTestWindow())                         \
            GTEST_SKIP() << "no display: set DISPLAY"; \
    } while (0)

// The folder of real levels ($VELL_SHARED_LEVELS when set, else
// ../shared/levels beside the checkout), or "" when it does not hold them: it
// must hold palette.lmp and at least one of KnownRealLevelNames().
std::string SharedLevelsDir();

// Path of a real level, or "" when it is absent.
std::string SharedLevel(const std::string& name);

// The version-29 real levels the suites know, each by file name, whether they
// are present or not: a suite with one case per level instantiates it over
// these, and each case skips when its level is absent.
const std::vector<std::string>& KnownRealLevelNames();

// The known version-29 real levels that are present, each by file name; empty
// when the real levels are absent.
std::vector<std::string> RealLevelNames();

// What a test skipped for lack of the real levels says.
#define REAL_LEVELS_ABSENT "real levels absent: ../shared/levels (or $VELL_SHARED_LEVELS) not found"

// Skips the current test when none of the real levels is present.
#define REQUIRE_REAL_LEVELS()                   \
    do {                                        \
        if (RealLevelNames().empty())           \
            GTEST_SKIP() << REAL_LEVELS_ABSENT; \
    } while (0)

// Skips the current test when the real level `name` is absent; else sets var.
#define REQUIRE_SHARED_LEVEL(var, name)  \
    std::string var = SharedLevel(name); \
    if (var.empty())                     \
        GTEST_SKIP() << "real level " << (name) << " absent: ../shared/levels not found";

// A fresh path inside this process's temporary folder.
std::string TempPath(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs fn with standard output captured and returns what it printed.
template <typename Fn>
std::string CaptureOutput(Fn fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Starts a program (args[0] is its path, or a name looked up on PATH) in a
// child process with standard output and error written to outputPath, in
// `directory` and with DISPLAY set to `display` when those are not empty.
// Returns the child's process id.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& display, const std::string& outputPath);

// Exit code of a child that ended with wait status `status`: its exit status,
// or 128 + the signal that ended it.
int ChildExitCode(int status);

// What WaitWithDeadline returns for a child it had to kill.
constexpr int childTimedOut = -2;

// Reaps child `pid` if it has ended: returns true with its exit code (as
// ChildExitCode) in *exitCode and, when `signal` is given, the signal that
// ended it (0 when it exited) in *signal; returns false while it runs.
bool ChildEnded(pid_t pid, int* exitCode, int* signal = nullptr);

// Ends child `pid` of this process, by its id, and reaps it; does nothing to a
// child that has already been reaped (pid <= 0).
void KillChild(pid_t pid);

// Waits for child `pid` until it ends, `timeoutSeconds` have passed, or
// `stop` (asked every 10 ms, when given) returns true. A child still running
// then is killed and reaped. Returns its exit code (as ChildExitCode), or
// childTimedOut when it was killed.
int WaitWithDeadline(pid_t pid, double timeoutSeconds, const std::function<bool()>& stop = {});

struct ProgramRun {
    int exitCode = -1;   // as ChildExitCode, or childTimedOut
    std::string output;  // standard output and standard error together
};

// Runs args[0] with args (no shell) in `directory` when it is not empty, with
// `display` as DISPLAY when it is not empty, and waits for it at most
// timeoutSeconds.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& directory = "",
                      const std::string& display = "", double timeoutSeconds = 300);

// Runs fn in a child process with its standard output captured into *output.
// Returns the child's exit code (0 when fn returns), or 128 + the signal.
int RunInChild(const std::function<void()>& fn, std::string* output);
