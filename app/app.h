// app: program entry, startup order, the frame loop and its timing, and the
// keyboard.
//
// StartViewer runs the startup sequence up to the main loop; FrameCallback is
// the GLUT display and idle callback. The clock and the key state come through
// replaceable sources, so the probe and the tests can run on simulated time and
// scripted keys.
//
// Dependencies: every viewer folder, GLUT.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"

struct FramePixels;  // render/

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// The keys the viewer polls. A new key needs its entry here, its name in the
// probe's key script (tools/probe/key_script.cpp), its GLUT mapping
// (key_state.cpp) and, when it acts once per press, a FrameCommands field.
enum Key {
    KEY_ESCAPE,
    KEY_T,
    KEY_H,
    KEY_SHIFT,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_UP,
    KEY_DOWN,
    KEY_END,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_L,
    KEY_W,
    KEY_S,
    KEY_A,
    KEY_D,
    KEY_F,
    KEY_P,
    KEY_I,
    KEY_R,
    KEY_F12,
    KEY_X,
    KEY_E,
    KEY_N,
    KEY_B,
    KEY_J,
    KEY_K,
    KEY_F1,
    KEY_MINUS,  // - and _, the keypad's -
    KEY_EQUAL,  // = and +, the keypad's +
    KEY_C,
    KEY_BRACKET_RIGHT,
    KEY_BRACKET_LEFT,
    KEY_COUNT
};

// Answers "is this key pressed now?" once per frame and key.
typedef int (*KeySource)(Key key);

// One flag per Key, as a poll found them or a key script holds them.
typedef std::bitset<KEY_COUNT> KeySet;

// Reads a steady millisecond clock.
typedef int32_t (*ClockSource)();

// Exit code of the viewer and the probe for a bad command line.
constexpr int exitBadArguments = 2;

// Largest start coordinate --eye takes, in world units.
constexpr double maxStartCoordinate = 1000000.0;

// What the command line asks of the viewer (the probe takes the same).
struct ViewerOptions {
    bool help = false;
    bool version = false;
    const char* level = nullptr;      // null: levelPath stays "start.bsp"
    const char* levelName = nullptr;  // the level to open inside a pack or folder
    const char* palette = nullptr;    // null: the palette search of ChoosePalette
    bool spawn = false;
    bool hasEye = false;
    Vec3 eye = {0, 0, 0};
    bool hasYaw = false;
    float yaw = 0;
    bool hasPitch = false;
    float pitch = 0;
    bool fly = false;
    int32_t hull = largeHull;  // the Player's clip hull
    bool lightMaps = false;    // lit drawing from the first frame
    float brightness = 1.0f;   // lit drawing's brightness factor, 0.5 to 4
    int32_t width = 640;       // the window's first size
    int32_t height = 480;
    int32_t entity = -1;              // --entity: start before this entity
    const char* pointFile = nullptr;  // --pointfile: the leak's points, else LEVEL.pts
    bool quiet = false;  // no frame-rate lines
    bool watch = false;  // reload the level file when it changes
};

// The level shown and the levels ] and [ step through: those of the pack or
// folder it was opened from, or of its own folder or pack, listed at the first
// step.
struct LevelChoice {
    bool chosen = false;  // ChooseLevel ran: levelPath is the place's
    LevelPlace place;     // the level shown (levelPath, levelArchive point into it)
    std::string name;     // how messages name it
    bool listed = false;  // levels holds the list
    std::vector<LevelPlace> levels;
    int32_t shown = -1;    // index of the level shown in levels, -1 when not there
    std::string infoText;  // the overlay's level line
};

// What the keys polled in a frame ask of each simulation step of it.
struct StepControls {
    float speedChange;  // added to forwardSpeed per step: Up and Down with their rate
    float sideChange;   // added to sideSpeed per step: A (left) and D with the same rate
    bool jump;          // End: verticalSpeed set to 20 per step
    // Left and Right, Page Up and Page Down: degrees added to yaw (left
    // positive) and pitch per step, in walking and in flight alike.
    float turn;
    float look;
    // Free flight: along the view (1 forward, -1 back) and across it (1 left,
    // -1 right), at twice the speed when fast.
    int32_t flyForward;
    int32_t flySide;
    bool flyFast;
};

// What the keys polled in a frame ask of it beyond turning, looking and the
// step controls. ProcessKeys fills it afresh every frame; AdvanceFrame acts on
// it before the frame's motion, and FrameCallback after the frame's drawing
// (the screenshot). Nothing acts from inside the key poll itself.
struct FrameCommands {
    bool quit;             // Escape: the program ends before motion and drawing
    bool toggleTextures;   // T
    bool toggleSubModels;  // H
    bool toggleLightMaps;  // L
    bool toggleFlight;     // F
    bool nextStart;        // P: the level's next start entity
    bool toggleInfoLine;   // I
    bool reload;           // R, or --watch seeing the level's file changed
    bool screenshot;       // F12: the frame's picture to vell-NNNN.png
    bool togglePick;       // X: crosshair and inspector lines
    bool toggleMarkers;    // E: entity markers
    bool nextEntity;       // N: fly to the next entity
    bool previousEntity;   // B: fly to the previous entity
    bool nextLeakPoint;    // J: fly to the next point of the leak
    bool toggleOutlines;   // K: primitive and leaf outlines
    bool toggleHelp;       // F1: the help panel
    // Minus (-1) and Equal (+1), 0 for neither or both: lit drawing's
    // brightness one step down or up.
    int32_t brightnessStep;
    bool switchBody;       // C: the other body (clip hull)
    bool nextLevel;        // ]: the next level of the pack or folder
    bool previousLevel;    // [: the previous one
};

// Wall time spent in each startup stage, in milliseconds.
struct StartupTimes {
    double load;
    double textures;
    double tessellate;
    double texcoords;
    double lightmaps;  // light maps and lit drawing's buffer
    double total;
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

extern const char* levelPath;
extern const char* pointFileOption;  // --pointfile, or null for the level's own
// The pack levelPath is an entry of; null for a loose level file.
extern const char* levelArchive;
// Makes `path` (kept by the caller) the loose level file the next load and
// reload read.
void SetLevelFile(const char* path);
extern LevelChoice levelChoice;

// No frame-rate lines (--quiet).
extern bool quietRates;

extern int32_t lastClock;
extern double stepClockMs;
// Steps the simulation runs in the current frame: the whole 16 ms steps not
// yet accounted for, at most maxMotionSteps (movement/).
extern uint32_t frameSteps;
// Makes the current frame one of `steps` steps (at most maxMotionSteps), as
// AdvanceFrameClock measures them, for tests that run a frame's keys and steps
// without the clock; ResetFrameClock puts 0 back.
void SetFrameSteps(uint32_t steps);
extern int32_t fpsWindow;
extern int32_t fpsFrames;
extern double fpsLastMs;

extern StartupTimes startupMs;

// The controls of the last poll, applied at every step of its frame.
extern StepControls stepControls;

// The commands of the last poll.
extern FrameCommands frameCommands;

// Free flight's speed in units a second (the wheel changes it).
constexpr float defaultFlightSpeed = 320.0f;

// How far up or down the Page keys and the mouse let the Player look, in
// degrees.
constexpr float maxLookPitch = 89.0f;
extern float flightSpeed;
extern int32_t freeFlight;  // free flight (key F) instead of walking

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Banner, window, world, scene, views, callbacks and timer: all of startup but
// the main loop, as the options ask; argc and argv go to glutInit. Returns 1,
// or 0 when startup failed (StartupFailureCode then gives the exit code).
int StartViewer(const ViewerOptions& options, int argc, char** argv);

// The exit code after a failed startup: exitCannotOpen when a file could not
// be opened or read, else exitStartupFailed.
int StartupFailureCode();

// Parses `vell [LEVEL] [options]` (argv[0] is the program). GLUT's own options
// are copied to *glutArgs (program first, null last) for glutInit. Returns 1,
// or 0 with what is wrong in *reason.
int ParseViewerOptions(int argc, char** argv, ViewerOptions* options, std::vector<char*>* glutArgs,
                       std::string* reason);

// The option table, shared with the probe: the index of an option by name (or
// -1), the number of values it takes, and storing its values (already known
// to be present). ApplyViewerOption returns 1, or 0 with *reason.
int FindViewerOption(const char* name);
int ViewerOptionValues(int k);
int ApplyViewerOption(int k, char** values, ViewerOptions* options, std::string* reason);

// Checks that argv[a] is followed by `values` values, none of them an option.
// Returns 1, or 0 with *reason.
int TakeOptionValues(int argc, char** argv, int a, int values, std::string* reason);

// Checks the options against each other. Returns 1, or 0 with *reason.
int CheckViewerOptions(const ViewerOptions& options, std::string* reason);

// The usage text of `vell --help`: options, keys and mouse.
std::string ViewerUsage();

// One line per option of the table, and the key and mouse lines.
std::string ViewerOptionsHelp();
const char* ViewerKeysHelp();

// A whole decimal number within [low, high], or a decimal number within
// [-limit, limit]; the whole text, finite. Return 1, or 0 with *reason naming
// the option.
int ParseWholeNumber(const char* option, const char* text, int32_t low, int32_t high,
                     int32_t* value, std::string* reason);
int ParseDecimal(const char* option, const char* text, double limit, float* value,
                 std::string* reason);

// The palette to read: --palette, else palette.lmp in the working folder, else
// in the folder of the level (or of its pack), else gfx/palette.lmp inside the
// level's pack or any pack of that folder. Returns 1 with *path (and with the
// pack in *archive, empty for a loose file), or 0 after one "Cannot open
// file" line per place tried.
int ChoosePalette(const ViewerOptions& options, const char* level, const char* levelPack,
                  std::string* path, std::string* archive);

// Works out the level the command line names: a level file as given, or the
// first level of a pack or folder (or the one the second argument names).
// Sets levelChoice, levelPath and levelArchive. Returns 1, or 0 after its
// lines with the exit code in *exitCode: a name that matches no level lists
// the levels and gives exitBadArguments.
int ChooseLevel(const char* path, const char* name, int* exitCode);

// Makes `place` the level levelPath and levelArchive name.
void SetShownLevel(const LevelPlace& place);

// How messages name the level shown: its path, or "e1m2.bsp in pak1.pak".
const char* LevelName();

// Loads the level shown (loose or from its pack) into a new Episode.
int LoadShownLevel();

// Sets the overlay's level line under the information line: the level shown
// with its archive, and "watch" while --watch is on. A loose level opened by
// itself, without --watch and before any ] or [, has no such line.
void UpdateLevelLine();

// Places the Player as the start options say, after the scene placed it at its
// fixed spot. With no start option given (--spawn, --eye, --yaw, --pitch,
// --fly, --entity), a fixed spot where the body has no room or the eye lies in
// a solid leaf gives way to the level's first start, with one line. Returns 0
// when --spawn found no start in the level (the rest is applied all the
// same), else 1.
int ApplyStartOptions(const ViewerOptions& options);

// True when ApplyStartOptions will put the Player somewhere else than the
// fixed spot: --eye, or --spawn in a level with a start (and no --entity,
// which may find nothing). The scene then need not settle the fixed spot.
bool StartOptionsLeaveFixedSpot(const ViewerOptions& options);

// Loads the palette and the level. Returns 1 or 0.
int LoadWorld();

// OpenGL state (with OpenGL's texture sink only, see GlSinkInstalled),
// textures, tessellation, texture coordinates, the Player at the fixed spot,
// settled out of solid space unless settleFixedSpot is 0 (the start options
// will place it elsewhere). Returns 1 or 0.
int InitScene(int settleFixedSpot = 1);

// Builds what the scene needs on currentEpisode: textures, tessellation,
// texture coordinates, light maps and lit drawing's buffer (with OpenGL's
// texture sink only), each stage printing its own failure. Returns 1 or 0.
int BuildScene();

// Reloads levelPath into a new Episode and swaps it in only when the whole
// scene was built; otherwise the failure's one line is printed and the level
// shown before stays. The shown level's scene is freed before the new one is
// built (and built again should the new one fail), so the two levels never
// hold their textures, primitives and light at once. The Player, toggles and
// clocks stay as they are. Returns 1 when the new level is shown.
int ReloadLevel();

// 1 when a reload or level step failed and the shown level's scene could not
// be built again either, so no level is left to show: the frame quits and the
// viewer exits with exitStartupFailed. A later successful swap clears it.
int LevelSceneLost();

// Frees what BuildScene and CreateViews built on `episode` (views, lit
// buffer, light maps, primitive array, texture objects) and keeps the
// loader's Episode, from which they can be built again. Accepts null.
void FreeBuiltScene(Episode* episode);

// Shows the next (direction 1) or previous (-1) level of the pack or folder,
// wrapping, by ReloadLevel's swap: a level that does not build prints its line
// and the one after it is tried; after a whole round with none, the level
// shown stays, with one line. The Player starts at the new level's start.
// Returns 1 when another level is shown.
int StepLevel(int direction);

// With --watch: every half second of the frame clock, looks at the size and
// change time of the level file (or its pack) and reloads it once it changed
// and then stayed the same for half a second, by setting commands->reload
// (AdvanceFrame calls it after the key poll).
void StartWatchingLevel(bool on);
void WatchLevelFile(FrameCommands* commands);
bool WatchingLevel();

// Frees everything startup built on `episode`: its views, lit drawing's
// buffer, light maps, primitive array, texture objects and the Episode itself;
// currentEpisode becomes null when it was that Episode. Accepts null. Toggles
// and clocks are left as they are.
void ReleaseScene(Episode* episode);

// Releases the scene shown, then loads `level` with the palette `paletteFile`
// and builds its whole scene as startup does: palette, level, scene, the
// Player at the fixed start, views. levelPath and palettePath point at copies
// of the two paths, as loose files (no archive), so a reload reads the same
// files. For tests and benchmarks, which undo it with
// ReleaseScene(currentEpisode). Returns 1, or 0 after the failing stage's
// line.
int LoadScene(const std::string& level, const std::string& paletteFile);

// Whole milliseconds since the previous call.
double ElapsedMs();

// Milliseconds on the steady clock, with their fraction, for timing startup
// stages and frames; the simulation reads the clock source instead.
double WallMs();

// Starts the frame clock afresh: the clock source is read once (the next
// frame measures from now), and the step clocks, the animation clocks and the
// frame-rate window start from zero.
void ResetFrameClock();

// The GLUT display and idle callback: one RunFrame; a frame that quits leaves
// the main loop, and no frame runs after it.
void FrameCallback();

// One frame: timing, frame rate, keys and their commands, the frame's
// simulation steps, rendering, and the screenshot F12 asked for. When capture
// is given, the frame's picture is read into it as well. Returns 1, or 0 when
// Escape ended the frame before its motion and drawing.
int RunFrame(FramePixels* capture);

// A frame up to its drawing: timing and frame rate, keys, the commands of the
// frame's start, simulation steps; with frameCommands.quit set, nothing after
// the poll. Tests and the scene fuzzer run frames without a window through it.
void AdvanceFrame();

// The timing half of a frame: elapsed time into frame steps with the remainder
// carried over, the frame-rate window and its "fps" line, the step clocks.
void AdvanceFrameClock();

// Polls the keys once: turning and looking (scaled with frameSteps) act at
// once; the speed keys and End go into stepControls; Escape and the keys that
// act once per press go into frameCommands.
void ProcessKeys();

// Acts on the commands of a frame's start, in this order: the T, H and L
// toggles, the brightness step, free flight, the next start, the information
// line, the inspector's commands, reload.
void ApplyFrameCommands(const FrameCommands& commands);

// One 16 ms step of the simulation: the controls' speed change and jump, then
// the Player's motion by one step.
void RunSimulationStep(const StepControls& controls);

// The frame's simulation: frameSteps steps with stepControls, and facing
// following yaw and pitch also when there are none. A control polled in a
// frame of no steps counts at the next step, so a short tap is never lost.
void RunFrameSteps();

// One 16 ms step of free flight: forward (1, -1 or 0) along the unit view
// direction and side (1 left, -1 right) across it, at flightSpeed (twice when
// fast); the body follows the eye. No gravity, no collision.
void FlyStep(Player& p, int32_t forward, int32_t side, bool fast);

// Free flight on (speeds dropped) and off (the body under the eye, falling).
// EndFlight returns 0, flight going on with one line, where the body has no
// room within the settle search's reach.
void StartFlight(Player& p);
int EndFlight(Player& p);

// Walking again at the default flight speed, as the program starts; the
// Player is left where it is.
void ResetFreeFlight();

// A mouse drag of dx, dy window pixels: 0.25 degrees a pixel, right turns
// right, down looks down, pitch within -89..89.
void DragView(Player& p, int dx, int dy);

// Wheel notches (positive away from the user): flightSpeed times 1.25 each.
void TurnFlightSpeed(int notches);

// The commands of F, P, I, R, F12, Minus, Equal, ] and [ and the inspector's
// keys from the keys pressed in this poll and not in the one before
// (ProcessKeys calls it).
void ProcessViewerKeys(const KeySet& pressed, FrameCommands* commands);

// Flies the eye to entity `index` of the level: 64 units from its origin (or
// its sub-model's box centre) on the side the eye was, 24 above, facing it;
// the inspector lines show its keys. Returns 1, or 0 when the entity has no
// place (no origin, no sub-model), leaving the Player as it was.
int GoToEntity(Player& p, int32_t index);

// The commands of X, E, N, B, J, K and F1 from the keys pressed in this poll
// and not in the one before (ProcessViewerKeys calls it).
void ProcessInspectorKeys(const KeySet& pressed, FrameCommands* commands);

// Acts on the inspector's commands: the X, E, K and F1 toggles, then N or B,
// then J (ApplyFrameCommands calls it).
void ApplyInspectorCommands(const FrameCommands& commands);

// The next (step 1) or previous (step -1) entity with a place after the one
// gone to last, in level order, wrapping; -1 when no entity has a place.
int32_t NextPlacedEntity(int32_t from, int32_t step);

// Flies the eye to the next point of the leak, facing the one after it; the
// last point wraps to the first. Returns 0 when the level has no leak.
int GoToNextLeakPoint(Player& p);

// Reads the point file: --pointfile, else the level's path with .bsp
// replaced by .pts when that file exists, into currentEpisode->leak, with the
// line "Leak: N points from FILE". A damaged file, or one past 1 MB or
// 65,536 points, gives one line and is ignored. Returns 1 when points were
// read.
int LoadLevelPointFile(const char* pointFile);

// Puts the Player at the level's next start entity in entity order (the first
// after the last one P went to, wrapping), standing still. Returns 1, or 0
// when the level has none, which is said once.
int GoToNextStart(Player& p);

// Writes a frame's picture to the first unused vell-NNNN.png of the working
// folder and prints "Wrote vell-NNNN.png" (or why it failed).
void WriteScreenshot(const FramePixels& pixels);

// Installs the reshape and mouse callbacks on the current window.
void InstallWindowCallbacks();

void SetClockSource(ClockSource source);  // null restores the steady clock
void SetKeySource(KeySource source);      // null restores the GLUT key state

// The GLUT key state: installs its callbacks on the current window.
void InstallKeyCallbacks();
int GlutKeyPressed(Key key);

// Once a frame, before the keys are polled: lets go of the GLUT key state's
// held keys when the window has lost the keyboard focus, and of those that are
// no longer down on the X server.
void ReleaseKeysUpOnTheServer();
