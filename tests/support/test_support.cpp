// Helpers shared by the test suites.
#include "tests/support/test_support.h"

#include <GL/glut.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "level/level.h"

// Gives the suites their surroundings: a GL window, real levels found on disk, scratch files and
// child processes. Window and scratch folder are made on first use and kept in function statics,
// so later calls in the process share them. Level lookups instead go to the disk on each call.
// Children are forked with their output sent to a scratch file, which the parent reads back after
// reaping them. A child's wait status can be collected only once, so the process helpers pass it
// on as an exit code at the moment they reap.
bool OpenTestWindow() {
    static int state = 0;  // 0 not tried, 1 open, -1 no display
    if (state == 0) {
        // Checked before glutInit, which ends the whole process when it cannot open a display;
        // this way the caller can skip the test instead.
        const char* display = getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            state = -1;
        } else {
            int argc = 1;
            char name[] = "vell-test";
            char* argv[] = {name, nullptr};
            glutInit(&argc, argv);
            glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
            glutInitWindowSize(640, 480);
            glutCreateWindow("Vell test");
            HoldLibrariesForLeakCheck();
            state = 1;
        }
    }
    return state == 1;
}

static bool IsDir(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static bool IsReadable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// True when `dir` holds the palette and at least one known real level.
static bool HoldsRealLevels(const std::string& dir) {
    if (!IsDir(dir) || !IsReadable(dir + "/palette.lmp"))
        return false;
    for (const std::string& name : KnownRealLevelNames()) {
        if (IsReadable(dir + "/" + name))
            return true;
    }
    return false;
}

std::string SharedLevelsDir() {
    const char* env = getenv("VELL_SHARED_LEVELS");
    // An empty variable counts as unset. One that is set replaces the default outright: if its
    // folder fails the check below, the result is "" and the default is not tried.
    std::string dir = env != nullptr && env[0] != '\0'
                          ? std::string(env)
                          : std::string(VELL_SOURCE_DIR) + "/../shared/levels";
    return HoldsRealLevels(dir) ? dir : "";
}

std::string SharedLevel(const std::string& name) {
    std::string dir = SharedLevelsDir();
    if (dir.empty())
        return "";
    std::string path = dir + "/" + name;
    return IsReadable(path) ? path : "";
}

const std::vector<std::string>& KnownRealLevelNames() {
    static const std::vector<std::string> names = {"start.bsp", "e1m1.bsp", "lqdm1.bsp",
                                                   "b_batt0.bsp"};
    return names;
}

std::vector<std::string> RealLevelNames() {
    std::vector<std::string> present;
    for (const std::string& name : KnownRealLevelNames()) {
        if (!SharedLevel(name).empty())
            present.push_back(name);
    }
    return present;
}

std::string TempPath(const std::string& name) {
    // Kept for the life of the process, so the same name gives the same path on each call, and a
    // child forked after the first call shares the folder.
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/vell-test-XXXXXX";
        char* made = mkdtemp(pattern);
        dir = made != nullptr ? made : "/tmp";
    }
    return dir + "/" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t got;
    // Appends whatever each read delivers: a 70000-byte file arrives as 65536 bytes, then 4464,
    // and the next read returns 0.
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    // An empty vector still leaves an empty file behind, as opening with "wb" has already created
    // or truncated it.
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

int RunInChild(const std::function<void()>& fn, std::string* output) {
    std::string path = TempPath("child-output.txt");
    // Text still buffered at the fork would be copied into the child and end up in its captured
    // output as well.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        close(file);
        fn();
        // _exit does not flush stdio, so what fn printed must be pushed out first. _exit is used
        // so that the parent's exit handlers and static destructors do not run a second time in
        // the child.
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    output->assign(bytes.begin(), bytes.end());
    return ChildExitCode(status);
}

int ChildExitCode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137, the value a shell would report.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool ChildEnded(pid_t pid, int* exitCode, int* signal) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and -1 once it has been reaped, so a
    // child reported as ended must not be asked about again.
    if (waitpid(pid, &status, WNOHANG) != pid)
        return false;
    *exitCode = ChildExitCode(status);
    if (signal != nullptr)
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

void KillChild(pid_t pid) {
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so such
    // ids must not get through.
    if (pid <= 0)
        return;
    // A result of 0 means still running. A child that had already ended is reaped by this very
    // call, and no signal is sent to an id that may have been reused.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int WaitWithDeadline(pid_t pid, double timeoutSeconds, const std::function<bool()>& stop) {
    // The steady clock keeps the deadline right when the system time is changed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int exitCode = 0;
    while (!ChildEnded(pid, &exitCode)) {
        if (std::chrono::steady_clock::now() >= deadline || (stop && stop())) {
            // It may have ended in the meantime; then its code counts.
            if (ChildEnded(pid, &exitCode))
                return exitCode;
            KillChild(pid);
            return childTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& directory,
                      const std::string& display, double timeoutSeconds) {
    static int runs = 0;
    // The counter gives each run its own file, so one program's output cannot overwrite another's.
    std::string outputPath = TempPath("program-output-" + std::to_string(++runs) + ".txt");
    ProgramRun run;
    run.exitCode =
        WaitWithDeadline(StartProgram(args, directory, display, outputPath), timeoutSeconds);
    std::vector<uint8_t> bytes = ReadFileBytes(outputPath);
    run.output.assign(bytes.begin(), bytes.end());
    unlink(outputPath.c_str());
    return run;
}

pid_t StartProgram(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& display, const std::string& outputPath) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // Opened before the chdir, so a relative outputPath is taken from the caller's directory,
        // while a relative program path is looked up from the new one.
        int file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        // Both descriptors share one file offset, so standard output and error follow each other
        // in the file instead of overwriting.
        dup2(file, 2);
        close(file);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(126);
        // Set after the fork, so the parent keeps its own DISPLAY.
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. As in a shell, 127 stands for a program that could not
        // be started; 126 above marks a directory that could not be entered.
        _exit(127);
    }
    return child;
}
