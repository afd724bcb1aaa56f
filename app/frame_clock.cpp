// The frame clock: elapsed wall time in whole milliseconds, turned into whole
// 16 ms frame steps whose remainder carries over, and the smoothed frame rate.
// After a stall the simulation runs at most maxMotionSteps of the steps; the
// step clocks count all of them.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int32_t lastClock = 0;
double stepClockMs = 0;
uint32_t frameSteps = 0;
bool quietRates = false;
int32_t fpsWindow = 0;
int32_t fpsFrames = 0;
double fpsLastMs = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Milliseconds since the process started, on the steady clock.
static int32_t SteadyClockMs() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

static ClockSource clockSource = SteadyClockMs;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetClockSource(ClockSource source) {
    clockSource = source != nullptr ? source : SteadyClockMs;
}

double ElapsedMs() {
    int32_t now = clockSource();
    // A 32-bit difference, so a clock that wraps still gives the short interval.
    int32_t elapsed =
        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(lastClock));
    lastClock = now;
    return static_cast<double>(elapsed);
}

double WallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void ResetFrameClock() {
    ElapsedMs();
    stepClockMs = 0;
    frameSteps = 0;
    fpsWindow = 0;
    fpsFrames = 0;
    fpsLastMs = 0;
    totalSteps = 0;
    clockTotalMs = 0;
    fps = 0;
}

void SetFrameSteps(uint32_t steps) {
    frameSteps = steps < maxMotionSteps ? steps : maxMotionSteps;
}

void AdvanceFrameClock() {
    clockTotalMs += ElapsedMs();
    double steps = (clockTotalMs - stepClockMs) * 0.0625;
    uint32_t wholeSteps =
        steps >= 1 ? (steps < 4294967295.0 ? static_cast<uint32_t>(steps) : 4294967295u) : 0;
    // The clocks keep the exact time; the simulation catches up at most
    // maxMotionSteps of it.
    frameSteps = wholeSteps < maxMotionSteps ? wholeSteps : maxMotionSteps;

    double window = (fpsWindow + fps * 0.5) * 0.5;
    if (!std::isfinite(window) || window < 2)
        window = 2;
    fpsWindow = window < 2147483647.0 ? static_cast<int32_t>(window) : 2147483647;
    fpsFrames++;
    if (fpsFrames >= fpsWindow) {
        fps = fpsWindow * (1000 / (clockTotalMs - fpsLastMs));
        if (!quietRates) {
            printf("fps: %6.2f \n", fps);
            // A pipe or a file gets each line as it is measured.
            fflush(stdout);
            progressLineOpen = false;
        }
        fpsLastMs = clockTotalMs;
        fpsFrames = 0;
    }
    stepClockMs += wholeSteps * 16.0;
    totalSteps += wholeSteps;
}
