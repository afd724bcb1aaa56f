// The probe's command line: one LEVEL and the options of the usage text, each
// at most once, every value checked where it enters, with a reason for the
// first thing that is wrong.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

const char* const usageText =
    "usage: vell-probe LEVEL [--palette FILE] [--frames N] [--step-ms MS] [--bench]\n"
    "                  [--spawn | --eye X Y Z] [--yaw DEG] [--pitch DEG]\n"
    "                  [--keys SCRIPT] [--textures on|off] [--submodels on|off]\n"
    "                  [--shot FILE.png] [--report FILE|-]\n"
    "  SCRIPT: comma-separated FRAMES:KEYS, FRAMES N or A-B (from 0), KEYS joined\n"
    "  with + from Escape T H Shift Left Right Up Down End PageUp PageDown\n";

// Each option, with the number of values that follow it.
struct OptionName {
    const char* name;
    int values;
};

const OptionName optionNames[] = {
    {"--palette", 1},   {"--frames", 1}, {"--step-ms", 1}, {"--bench", 0}, {"--spawn", 0},
    {"--eye", 3},       {"--yaw", 1},    {"--pitch", 1},   {"--keys", 1},  {"--textures", 1},
    {"--submodels", 1}, {"--shot", 1},   {"--report", 1},
};

constexpr int numOptions = sizeof optionNames / sizeof optionNames[0];

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

int FindOption(const char* name) {
    for (int k = 0; k < numOptions; k++) {
        if (strcmp(optionNames[k].name, name) == 0)
            return k;
    }
    return -1;
}

// A whole decimal number within [low, high]: optional '-', digits, nothing else.
int ParseWholeNumber(const char* option, const char* text, int32_t low, int32_t high,
                     int32_t* value, std::string* reason) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    bool wellFormed = digits[0] != '\0';
    int64_t magnitude = 0;
    for (const char* c = digits; wellFormed && *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            wellFormed = false;
        else if (magnitude <= INT32_MAX)
            magnitude = magnitude * 10 + (*c - '0');
    }
    int64_t number = text[0] == '-' ? -magnitude : magnitude;
    if (!wellFormed || number < low || number > high) {
        *reason = std::string(option) + ": '" + text + "' is not a whole number from " +
                  std::to_string(low) + " to " + std::to_string(high);
        return 0;
    }
    *value = static_cast<int32_t>(number);
    return 1;
}

// A decimal number within [-limit, limit], the whole text and finite.
int ParseDecimal(const char* option, const char* text, double limit, float* value,
                 std::string* reason) {
    char* end = nullptr;
    errno = 0;
    double number =
        text[0] != '\0' && !isspace(static_cast<unsigned char>(text[0])) ? strtod(text, &end) : NAN;
    if (end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(number) ||
        std::fabs(number) > limit) {
        char bound[32];
        snprintf(bound, sizeof bound, "%g", limit);
        *reason = std::string(option) + ": '" + text + "' is not a number from -" + bound + " to " +
                  bound;
        return 0;
    }
    *value = static_cast<float>(number);
    return 1;
}

int ParseToggle(const char* option, const char* text, ToggleChoice* choice, std::string* reason) {
    if (strcmp(text, "on") == 0) {
        *choice = TOGGLE_ON;
    } else if (strcmp(text, "off") == 0) {
        *choice = TOGGLE_OFF;
    } else {
        *reason = std::string(option) + ": '" + text + "' is neither on nor off";
        return 0;
    }
    return 1;
}

// Stores the values of option k (already known to be present) in options.
int ApplyOption(int k, char** values, ProbeOptions* options, std::string* reason) {
    const char* name = optionNames[k].name;
    const char* value = values[0];
    if (strcmp(name, "--palette") == 0) {
        options->palette = value;
    } else if (strcmp(name, "--frames") == 0) {
        return ParseWholeNumber(name, value, 1, maxProbeFrames, &options->frames, reason);
    } else if (strcmp(name, "--step-ms") == 0) {
        return ParseWholeNumber(name, value, 0, maxStepMs, &options->stepMs, reason);
    } else if (strcmp(name, "--bench") == 0) {
        options->bench = true;
    } else if (strcmp(name, "--spawn") == 0) {
        options->spawn = true;
    } else if (strcmp(name, "--eye") == 0) {
        options->hasEye = true;
        return ParseDecimal(name, values[0], maxCoordinate, &options->eye.x, reason) &&
               ParseDecimal(name, values[1], maxCoordinate, &options->eye.y, reason) &&
               ParseDecimal(name, values[2], maxCoordinate, &options->eye.z, reason);
    } else if (strcmp(name, "--yaw") == 0) {
        options->hasYaw = true;
        return ParseDecimal(name, value, 360, &options->yaw, reason);
    } else if (strcmp(name, "--pitch") == 0) {
        options->hasPitch = true;
        return ParseDecimal(name, value, 90, &options->pitch, reason);
    } else if (strcmp(name, "--keys") == 0) {
        return ParseKeyScript(value, &options->keys, reason);
    } else if (strcmp(name, "--textures") == 0) {
        return ParseToggle(name, value, &options->textures, reason);
    } else if (strcmp(name, "--submodels") == 0) {
        return ParseToggle(name, value, &options->subModels, reason);
    } else if (strcmp(name, "--shot") == 0) {
        options->shotPath = value;
    } else if (strcmp(name, "--report") == 0) {
        options->reportPath = value;
    }
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

const char* ProbeUsage() {
    return usageText;
}

int ParseProbeOptions(int argc, char** argv, ProbeOptions* options, std::string* reason) {
    *options = ProbeOptions();
    bool seen[numOptions] = {};
    for (int a = 1; a < argc; a++) {
        const char* arg = argv[a];
        if (arg[0] != '-') {
            if (options->level != nullptr) {
                *reason =
                    std::string("more than one LEVEL: '") + options->level + "' and '" + arg + "'";
                return 0;
            }
            options->level = arg;
            continue;
        }
        int k = FindOption(arg);
        if (k < 0) {
            *reason = std::string("unknown option '") + arg + "'";
            return 0;
        }
        if (seen[k]) {
            *reason = std::string(arg) + " given twice";
            return 0;
        }
        seen[k] = true;
        int values = optionNames[k].values;
        bool missing = argc - 1 - a < values;
        for (int v = 1; !missing && v <= values; v++)
            missing = strncmp(argv[a + v], "--", 2) == 0;  // the next option, not a value
        if (missing) {
            *reason = std::string(arg) + (values == 1 ? " needs a value" : " needs 3 values");
            return 0;
        }
        if (!ApplyOption(k, argv + a + 1, options, reason))
            return 0;
        a += values;
    }
    if (options->level == nullptr) {
        *reason = "no LEVEL given";
        return 0;
    }
    if (options->spawn && options->hasEye) {
        *reason = "--spawn and --eye exclude each other";
        return 0;
    }
    return 1;
}
