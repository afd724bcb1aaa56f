// The row of progress dots: loading prints dots without a line end, and a
// message that follows them starts on a line of its own.
#include <cstdarg>
#include <cstdio>

#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

bool progressLineOpen = false;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void PrintProgressDot() {
    printf(".");
    fflush(stdout);
    progressLineOpen = true;
}

void BeginMessageLine() {
    if (progressLineOpen)
        printf("\n");
    progressLineOpen = false;
}

void PrintMessage(const char* format, ...) {
    BeginMessageLine();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}
