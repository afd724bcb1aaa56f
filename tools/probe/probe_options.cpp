// The probe's command line: one LEVEL, the probe's own options and the
// viewer's (from the viewer's table), each at most once, every value checked
// where it enters, with a reason for the first thing that is wrong.
#include <cstring>

#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Turns argv into ProbeOptions in one pass. ParseProbeOptions looks each option up in the probe's
// own table and then in the viewer's; the index found selects the "given twice" flag, the number
// of values and the function that stores them. Every failure returns 0 with a reason, which main
// prints ahead of the usage text. The checks that need the whole line, a missing LEVEL and the
// viewer's own, run after the loop.
const char* const usageHead =
    "usage: vell-probe LEVEL [NAME] [--frames N] [--step-ms MS] [--bench] [--keys SCRIPT]\n"
    "                  [--textures on|off] [--submodels on|off] [--shot FILE.png]\n"
    "                  [--report FILE|-] [--pick] [--entities] [viewer options]\n"
    "  --pick: the report says what the centre of the view shows (pick)\n"
    "  --entities: print the level's entities as JSON and exit, without a window\n"
    "  SCRIPT: comma-separated FRAMES:KEYS, FRAMES N or A-B (from 0), KEYS joined\n"
    "  with + from Escape T H Shift Left Right Up Down End PageUp PageDown L\n"
    "  W S A D F P C I R F12 X E N B J K F1 Minus Equal BracketRight BracketLeft\n"
    "  LEVEL and NAME as the viewer takes them: a level file, a pack or a folder\n"
    "viewer options (--spawn without a start in the level exits 2):\n";

// Each option, with the number of values that follow it.
struct OptionName {
    const char* name;
    int values;
};

// FindOption returns a row's index, which is also its slot in seen. The order is free, since
// ApplyOption compares names. A new option needs a row here, a branch in ApplyOption and a mention
// in usageHead.
const OptionName optionNames[] = {
    {"--frames", 1},    {"--step-ms", 1}, {"--bench", 0},  {"--keys", 1}, {"--textures", 1},
    {"--submodels", 1}, {"--shot", 1},    {"--report", 1}, {"--pick", 0}, {"--entities", 0},
};

constexpr int numOptions = sizeof optionNames / sizeof optionNames[0];

// Room for the viewer's options in the "given twice" check.
constexpr int maxViewerOptions = 64;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

int FindOption(const char* name) {
    // The match is exact and case-sensitive, so "--frames=5" is not found.
    for (int k = 0; k < numOptions; k++) {
        if (strcmp(optionNames[k].name, name) == 0)
            return k;
    }
    return -1;
}

// Only lower-case "on" and "off" are accepted; on anything else *choice keeps its value.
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
    // For an option without values this is whatever follows it in argv, perhaps the closing null
    // pointer, so the flag branches below must not use it.
    const char* value = values[0];
    if (strcmp(name, "--frames") == 0) {
        // At least one frame is required, because the report and the screenshot describe the last
        // one.
        return ParseWholeNumber(name, value, 1, maxProbeFrames, &options->frames, reason);
    } else if (strcmp(name, "--step-ms") == 0) {
        // A step of 0 is allowed and leaves the simulated clock standing still.
        return ParseWholeNumber(name, value, 0, maxStepMs, &options->stepMs, reason);
    } else if (strcmp(name, "--bench") == 0) {
        options->bench = true;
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
    } else if (strcmp(name, "--pick") == 0) {
        options->pick = true;
    } else if (strcmp(name, "--entities") == 0) {
        options->entities = true;
    }
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::string ProbeUsage() {
    return usageHead + ViewerOptionsHelp();
}

int ParseProbeOptions(int argc, char** argv, ProbeOptions* options, std::string* reason) {
    *options = ProbeOptions();
    // Two arrays, because the probe's and the viewer's indexes both start at 0 and would collide
    // in one.
    bool seen[numOptions] = {};
    bool seenViewer[maxViewerOptions] = {};
    for (int a = 1; a < argc; a++) {
        const char* arg = argv[a];
        // Any argument without a leading dash is positional, wherever it stands: the first is
        // LEVEL, the second NAME, a third an error.
        if (arg[0] != '-') {
            if (options->level == nullptr) {
                options->level = arg;
            } else if (options->viewer.levelName == nullptr) {
                options->viewer.levelName = arg;
            } else {
                *reason = std::string("more than LEVEL and NAME: '") + options->level + "', '" +
                          options->viewer.levelName + "' and '" + arg + "'";
                return 0;
            }
            continue;
        }
        int k = FindOption(arg);
        // The viewer's table is asked only when the probe's has no match, so the probe's own
        // option wins if a name is in both.
        int v = k < 0 ? FindViewerOption(arg) : -1;
        // An index of 64 or more would fall outside seenViewer, so it is refused as well.
        if (k < 0 && (v < 0 || v >= maxViewerOptions)) {
            *reason = std::string("unknown option '") + arg + "'";
            return 0;
        }
        // A reference, so that setting once below marks the slot in the array.
        bool& once = k >= 0 ? seen[k] : seenViewer[v];
        if (once) {
            *reason = std::string(arg) + " given twice";
            return 0;
        }
        once = true;
        int values = k >= 0 ? optionNames[k].values : ViewerOptionValues(v);
        // Must come before the values are applied, since ApplyOption reads them from argv without
        // a check of its own.
        if (!TakeOptionValues(argc, argv, a, values, reason))
            return 0;
        int applied = k >= 0 ? ApplyOption(k, argv + a + 1, options, reason)
                             : ApplyViewerOption(v, argv + a + 1, &options->viewer, reason);
        if (!applied)
            return 0;
        // Steps over the values so they are not read as arguments themselves: with "--report -" at
        // a = 1, a becomes 2 and the loop goes on at 3, so "-" is not looked up as an option.
        a += values;
    }
    // --help and --version need no level.
    if (options->viewer.help || options->viewer.version)
        return 1;
    if (options->level == nullptr) {
        *reason = "no LEVEL given";
        return 0;
    }
    // The viewer's options get the level only here, just before CheckViewerOptions sees them;
    // after --help or --version it stays unset.
    options->viewer.level = options->level;
    return CheckViewerOptions(options->viewer, reason);
}
