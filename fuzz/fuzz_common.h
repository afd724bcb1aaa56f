// fuzz (internal): what both fuzz targets share: a quiet console and loading
// the fuzzer's bytes the way the viewer loads a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Stops the run at once with a reason, as a sanitizer report would: the
// fuzzer records the input as a crash.
#define FUZZ_REQUIRE(condition, ...)                                \
    do {                                                            \
        if (!(condition)) {                                         \
            fprintf(stderr, "fuzz check failed: %s: ", #condition); \
            fprintf(stderr, __VA_ARGS__);                           \
            fprintf(stderr, "\n");                                  \
            abort();                                                \
        }                                                           \
    } while (0)

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// The viewer's messages go to standard output, and millions of runs would
// bury the fuzzer's own lines (on standard error); VELL_FUZZ_VERBOSE=1 keeps
// them for reproducing one input.
inline bool FuzzVerbose() {
    const char* keep = getenv("VELL_FUZZ_VERBOSE");
    return keep != nullptr && keep[0] == '1';
}

inline void SilenceConsole() {
    if (FuzzVerbose())
        return;
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

// Loads the bytes into currentEpisode as LoadEpisode would a file of them: a
// malloc'ed image of exactly that size, so the sanitizer sees any read past it.
// Returns 1 when the level was accepted.
inline int LoadFuzzedLevel(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX))
        return 0;
    uint8_t* image = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (image == nullptr)
        return 0;
    if (size > 0)
        memcpy(image, data, size);
    return LoadEpisodeImage("fuzz.bsp", image, static_cast<int32_t>(size));
}
