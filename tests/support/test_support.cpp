// Helpers shared by the test suites.
#include "tests/support/test_support.h"

#include <GL/glut.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool OpenTestWindow() {
    static int state = 0;  // 0 not tried, 1 open, -1 no display
    if (state == 0) {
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
            state = 1;
        }
    }
    return state == 1;
}

static bool IsDir(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string SharedLevelsDir() {
    const char* env = getenv("VELL_SHARED_LEVELS");
    if (env != nullptr && env[0] != '\0')
        return IsDir(env) ? env : "";
    std::string dir = std::string(VELL_SOURCE_DIR) + "/../shared/levels";
    return IsDir(dir) ? dir : "";
}

std::string SharedLevel(const std::string& name) {
    std::string dir = SharedLevelsDir();
    if (dir.empty())
        return "";
    std::string path = dir + "/" + name;
    return access(path.c_str(), R_OK) == 0 ? path : "";
}

const std::vector<std::string>& RealLevelNames() {
    static const std::vector<std::string> names = {"start.bsp", "e1m1.bsp", "lqdm1.bsp",
                                                   "b_batt0.bsp"};
    return names;
}

std::string TempPath(const std::string& name) {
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
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

int RunInChild(const std::function<void()>& fn, std::string* output) {
    std::string path = TempPath("child-output.txt");
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        close(file);
        fn();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    output->assign(bytes.begin(), bytes.end());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

pid_t StartProgram(const std::vector<std::string>& args, const std::string& directory,
                   const std::string& display, const std::string& outputPath) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        dup2(file, 2);
        close(file);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(126);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}
