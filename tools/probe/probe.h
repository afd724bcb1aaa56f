// probe: vell-probe runs the viewer's own startup and frame code in its real
// window, on simulated time and scripted keys, and reports what happened:
// counts of the level, texture and primitive figures, startup stage times,
// frame times, the Player after the last frame and what each View drew, as one
// JSON object; optionally a PNG of the last frame as shown.
//
// The argument parser, the key script and the report writer (the PNG writer
// is in image/) are plain functions (library vell_probe_core) so they can be
// checked without a window; RunProbe drives the viewer (executable vell-probe).
//
// Usage:
//   vell-probe LEVEL [--frames N] [--step-ms MS] [--bench] [--keys SCRIPT]
//              [--textures on|off] [--submodels on|off] [--shot FILE.png]
//              [--report FILE|-] [--pick] [--entities] [the viewer's options: --palette, --spawn,
//              --eye, --yaw, --pitch, --fly, --size, ...]
//
// Exit codes: 0 done (also Escape in a key script), 1 startup or output
// failure, 2 bad arguments (and a file the viewer cannot open).
//
// Dependencies: app/, level/, movement/, render/ (records and the viewer),
// image/ (the PNG writer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "image/image.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// Bounds of the numeric options; beyond them a run says nothing useful.
constexpr int32_t maxProbeFrames = 1000000;
constexpr int32_t maxStepMs = 60000;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// Keys held from frame `first` to frame `last`, inclusive.
struct KeyScriptEntry {
    int32_t first;
    int32_t last;
    KeySet keys;
};

typedef std::vector<KeyScriptEntry> KeyScript;

// A toggle option: left as startup set it, or switched off or on.
enum ToggleChoice { TOGGLE_UNCHANGED = -1, TOGGLE_OFF = 0, TOGGLE_ON = 1 };

struct ProbeOptions {
    const char* level = nullptr;
    ViewerOptions viewer;  // the options the viewer takes too
    int32_t frames = 1;
    int32_t stepMs = 16;
    bool bench = false;
    KeyScript keys;
    ToggleChoice textures = TOGGLE_UNCHANGED;
    ToggleChoice subModels = TOGGLE_UNCHANGED;
    const char* shotPath = nullptr;
    const char* reportPath = nullptr;  // "-" is standard output
    bool entities = false;             // list the level's entities and exit
    bool pick = false;                 // the report says what the centre ray hits
};

struct FrameTimeSummary {
    double min;
    double median;
    double max;
};

// Everything the report says, gathered from the running program.
struct ProbeReport {
    std::string level;
    int32_t version;
    const char* format;  // the layout: "29", "bsp2" or "2psb"
    int32_t vertices, edges, lstedges, planes, texgens, surfaces, lstsurf, visBytes, hulls,
        boundnodes, nodes, leaves, miptex;
    int32_t texobj, animated, sky;
    int32_t sequences;   // animated '+' sequences lit drawing shows
    int32_t fullbright;  // miptex records with self-lit colours
    uint32_t primCapacity, primCount;
    StartupTimes startup;
    int32_t frames;
    FrameTimeSummary frameMs;
    Player player;
    int32_t hull;      // collisionHull
    int32_t numViews;  // entries of views in use, in drawing order
    ViewStats views[4];
    const char* viewContents[4];  // contents name of each view's eye leaf, "none" without one
    int32_t texturesOn;
    int32_t drawSubModels;
    int32_t lightMaps;
    float brightness;
    // What the main view's centre ray met in the last frame (--pick).
    bool hasPick = false;
    PickResult pick;
    std::string pickMiptex;     // its surface's miptex name
    std::string pickClassname;  // the classname of its sub-model's entity
};

//------------------------------------------------------------------------------
// Module functions: pure (vell_probe_core)
//------------------------------------------------------------------------------

// The usage lines printed with every argument error and by --help.
std::string ProbeUsage();

// Parses the command line (argv[0] is the program). Returns 1, or 0 with what
// is wrong in *reason.
int ParseProbeOptions(int argc, char** argv, ProbeOptions* options, std::string* reason);

// Parses a key script "FRAMES:KEYS,..." (FRAMES is N or A-B, KEYS joins key
// names with '+'). Returns 1, or 0 with what is wrong in *reason.
int ParseKeyScript(const char* text, KeyScript* script, std::string* reason);

// The Key of a key script name (case-insensitive), or -1.
int KeyOfName(const char* name, size_t length);

// The keys the script holds during frame `frame`.
KeySet KeysHeldAt(const KeyScript& script, int32_t frame);

// Least, median (mean of the middle two for an even count) and largest of
// `count` frame times; all 0 when count is 0.
FrameTimeSummary SummarizeFrameTimes(const double* frameMs, size_t count);

// The report as one JSON object followed by a line end.
std::string FormatReport(const ProbeReport& report);

// Every entity of a table as one JSON object: the level, the damage found
// (null when clean), and each entity's index, classname, origin and pairs.
std::string FormatEntities(const char* level, const EntityTable& table, const char* fault);

// --entities: reads the level file's entities lump and prints FormatEntities.
// Returns the exit code: 0, exitCannotOpen, or exitStartupFailed after a
// "Bad level file" line.
int PrintLevelEntities(const char* level);

//------------------------------------------------------------------------------
// Module functions: the run (vell-probe)
//------------------------------------------------------------------------------

// Starts the viewer, runs the frames, writes the screenshot and the report.
// Returns the exit code; Escape in the key script ends the run at its frame.
int RunProbe(const ProbeOptions& options);
