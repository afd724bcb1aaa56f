// Hardening support: small level files of hostile shapes, each built in
// memory from the demo level, that cost minutes or gigabytes before the
// loader, the texture building and the frame code held them to a budget; and
// probe runs measured for their time and peak resident size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct HostileLevel {
    std::string name;
    std::vector<uint8_t> image;
    // Text of the one "Bad level file" line the file is refused with, or ""
    // when the level is shown.
    std::string refusal;
};

struct MeasuredRun {
    int exitCode = -1;  // -1 when ended by a signal or killed at the deadline
    bool timedOut = false;
    double seconds = 0;
    long peakKb = 0;  // peak resident size of the child
    std::string output;
};

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Every hostile shape, in a fixed order.
const std::vector<HostileLevel>& HostileLevels();

// Runs args[0] with args in a child process, waits for it at most
// timeoutSeconds (then kills it) and measures it.
MeasuredRun RunMeasured(const std::vector<std::string>& args, double timeoutSeconds);

// The probe arguments every hostile run uses after the level's path: the
// palette, the start, a few frames of walking and turning.
std::vector<std::string> HostileRunArgs(const std::string& levelPath);
