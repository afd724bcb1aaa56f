// A level of the builder's, written to the test's folder and loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "level/level.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

// Writes the plan as TempPath(name) and loads it into currentEpisode; what
// the loader printed goes to *printed when given. Returns false, after a
// failure that says why, when the file could not be written or loaded.
inline bool LoadBuiltLevel(const LevelPlan& plan, const std::string& name,
                           std::string* printed = nullptr) {
    const std::string path = TempPath(name);
    std::string error;
    if (!WriteLevelFile(path, plan, &error)) {
        ADD_FAILURE() << "cannot write " << path << ": " << error;
        return false;
    }
    int loaded = 0;
    const std::string output = CaptureOutput([&] { loaded = LoadEpisode(path.c_str()); });
    if (printed != nullptr)
        *printed = output;
    if (loaded != 1) {
        ADD_FAILURE() << path << " did not load:\n" << output;
        return false;
    }
    return true;
}
