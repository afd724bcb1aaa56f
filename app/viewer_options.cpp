// The viewer's command line: `vell [LEVEL] [options]`. One table names every
// option with its values and its help line; the usage text is printed from it,
// and the probe shares it for the options both programs take. GLUT's own
// options (-display, -geometry, ...) are set aside for glutInit.
//
// Also here: where the palette is looked for, and how the start options place
// the Player once the scene is ready.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// One row of the option table. FindViewerOption turns a name into a row index, ParseViewerOptions
// uses `values` to check for and step over the arguments that follow, and ApplyViewerOption
// compares the name again to pick the field to set. A new row therefore needs a branch there too:
// without one the option is accepted and changes nothing.
struct OptionSpec {
    const char* name;
    int values;             // values that follow the option
    const char* valueText;  // how the usage names them
    const char* help;
};

// The usage prints the rows in this order. Ranges and defaults in the help are plain text, while
// the checks use constants such as minBrightness and smallHull, so a changed limit has to be
// changed here as well.
const OptionSpec viewerOptions[] = {
    {"--help", 0, "", "print this help and exit"},
    {"--version", 0, "", "print the version and exit"},
    {"--palette", 1, "FILE",
     "palette file (default: palette.lmp in the working folder, else in the level's folder, "
     "else gfx/palette.lmp in the level's pack or a pack beside it)"},
    {"--spawn", 0, "", "start at the level's first info_player_start"},
    {"--eye", 3, "X Y Z", "start with the eye there (the body 24 units below)"},
    {"--yaw", 1, "DEG", "start facing this way (0 along +x, 90 along +y)"},
    {"--pitch", 1, "DEG", "start looking up (positive) or down"},
    {"--fly", 0, "", "start in free flight"},
    {"--hull", 1, "1|2", "the Player's size: 2 (default) 64 wide, 88 tall; 1 32 wide, 56 tall"},
    {"--size", 1, "WxH", "the window's first size (default 640x480)"},
    {"--lightmaps", 1, "on|off", "draw textures lit by the level's own light (default off)"},
    {"--entity", 1, "N",
     "start in flight beside entity N (from 0), showing its keys; wins over --spawn and --eye"},
    {"--pointfile", 1, "FILE", "the leak's point file (default: the level's path with .pts)"},
    {"--brightness", 1, "F", "lit drawing's brightness factor, 0.5 to 4 (default 1)"},
    {"--quiet", 0, "", "print no frame-rate lines"},
    {"--watch", 0, "", "reload the level file when it has changed and stayed so for 0.5 s"},
};

// Also sizes the `seen` array in ParseViewerOptions, which so grows with the table.
constexpr int numViewerOptions = sizeof viewerOptions / sizeof viewerOptions[0];

// GLUT's own options and the values each takes; glutInit reads them.
struct GlutOption {
    const char* name;
    int values;
};

// A single-dash argument that is not in this table is refused as unknown instead of being handed
// on to glutInit.
const GlutOption glutOptions[] = {
    {"-display", 1}, {"-geometry", 1}, {"-direct", 0}, {"-indirect", 0},
    {"-iconic", 0},  {"-gldebug", 0},  {"-sync", 0},
};

// Shown in two places: at the end of --help by ViewerUsage, and over the picture through
// inspector.helpText, which StartViewer sets from ViewerKeysHelp.
const char* const keysText =
    "keys:\n"
    "  Up/Down, W/S     walk forward and back (in flight: along the view)\n"
    "  A/D              walk left and right\n"
    "  Left/Right       turn\n"
    "  PageUp/PageDown  look up and down\n"
    "  End              jump\n"
    "  Shift            faster turning, walking and flight\n"
    "  F                free flight on and off (no gravity, no collision)\n"
    "  P                go to the level's next start\n"
    "  C                the other body, large or small\n"
    "  T                textures on and off\n"
    "  H                sub-models on and off\n"
    "  L                the level as its author lit it, on and off (textured drawing):\n"
    "                   its light, self-lit colours, animated textures, the tint of\n"
    "                   water, slime or lava the eye is in, liquids seen from below\n"
    "  - and =          lit drawing darker and brighter, x1.25 a press within 0.5\n"
    "                   to 4 (also _ and +, and the keypad's - and +)\n"
    "  I                information line on and off\n"
    "  R                reload the level file, keeping where you stand\n"
    "  ] and [          the next and previous level of the same pack or folder\n"
    "  F12              write the picture to vell-NNNN.png\n"
    "  X                crosshair and inspector lines: what the centre shows\n"
    "  E                entity markers on and off\n"
    "  N/B              fly to the next / previous entity and show its keys\n"
    "  J                fly along the leak's point file, a point a press\n"
    "  K                outlines of the drawn primitives and visible leaves\n"
    "  F1               this key table over the picture\n"
    "  Escape           quit\n"
    "mouse:\n"
    "  drag with the left button to turn and look; the wheel changes the flight speed\n";

// Window sizes --size accepts: room for the mirror and the overlay, and no
// more than a GL implementation is sure to offer.
constexpr int32_t minWindowSide = 160;
constexpr int32_t maxWindowSide = 8192;

const char* const defaultPaletteName = "palette.lmp";
// The path of an entry inside a pack, looked up with FindPackEntry. Loose files are sought under
// the bare name above only.
const char* const packPaletteName = "gfx/palette.lmp";

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

int FindGlutOption(const char* name) {
    for (size_t k = 0; k < sizeof glutOptions / sizeof glutOptions[0]; k++) {
        if (strcmp(glutOptions[k].name, name) == 0)
            return static_cast<int>(k);
    }
    return -1;
}

// "WxH" with both sides whole numbers within the window limits.
int ParseWindowSize(const char* option, const char* text, int32_t* width, int32_t* height,
                    std::string* reason) {
    // The first lower-case x splits the text: 800x600 gives 800 and 600. In 800x600x2 the second
    // half is 600x2, which ParseWholeNumber refuses.
    const char* times = strchr(text, 'x');
    std::string bound = std::to_string(minWindowSide) + " to " + std::to_string(maxWindowSide);
    if (times == nullptr) {
        *reason = std::string(option) + ": '" + text + "' is not WIDTHxHEIGHT";
        return 0;
    }
    std::string widthText(text, static_cast<size_t>(times - text));
    // The messages for the halves would quote only a part of the argument; the reason written here
    // quotes all of it. A good width is stored before the height is checked, so after a failure
    // the size must not be used.
    std::string unused;
    if (!ParseWholeNumber(option, widthText.c_str(), minWindowSide, maxWindowSide, width,
                          &unused) ||
        !ParseWholeNumber(option, times + 1, minWindowSide, maxWindowSide, height, &unused)) {
        *reason = std::string(option) + ": '" + text + "' is not WIDTHxHEIGHT, each from " + bound;
        return 0;
    }
    return 1;
}

// A decimal number within [low, high], the whole text.
int ParseFactor(const char* option, const char* text, float low, float high, float* value,
                std::string* reason) {
    float number = 0;
    std::string unused;
    // ParseDecimal only bounds the magnitude by `high`, so the lower end is checked here. With 0.5
    // to 4, the text 0.2 passes ParseDecimal and fails this comparison, as -1 does.
    if (!ParseDecimal(option, text, high, &number, &unused) || !(number >= low)) {
        char bound[64];
        snprintf(bound, sizeof bound, "%g to %g", low, high);
        *reason = std::string(option) + ": '" + text + "' is not a number from " + bound;
        return 0;
    }
    *value = number;
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int ParseWholeNumber(const char* option, const char* text, int32_t low, int32_t high,
                     int32_t* value, std::string* reason) {
    // Only a minus sign is skipped; a leading plus or space counts as a bad character.
    const char* digits = text[0] == '-' ? text + 1 : text;
    // Refuses both the empty text and a lone minus sign.
    bool wellFormed = digits[0] != '\0';
    int64_t magnitude = 0;
    // Once the magnitude exceeds INT32_MAX no more digits are added, though the rest are still
    // checked to be digits. The largest value it can reach is 2147483647 * 10 + 9, which int64_t
    // holds, so a text of any length cannot overflow. For example 99999999999 stops at 9999999999
    // and fails the range check below.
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

int ParseDecimal(const char* option, const char* text, double limit, float* value,
                 std::string* reason) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // make a good number look bad.
    errno = 0;
    // strtod would skip leading white space, so a text starting with it is turned away first. For
    // that and for an empty text strtod is not called, `end` stays null and the test below
    // refuses. The cast is needed because isspace is undefined for negative char values.
    double number =
        text[0] != '\0' && !isspace(static_cast<unsigned char>(text[0])) ? strtod(text, &end) : NAN;
    // Each test catches something strtod lets by: *end the trailing text of 12abc, ERANGE an
    // overflow such as 1e999, isfinite the words inf and nan. The limit works both ways, so 90
    // allows -90 to 90.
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

// Compares the whole argument, so a value has to be an argument of its own: --size=800x600 matches
// no row and is reported as unknown.
int FindViewerOption(const char* name) {
    for (int k = 0; k < numViewerOptions; k++) {
        if (strcmp(viewerOptions[k].name, name) == 0)
            return k;
    }
    return -1;
}

// `k` must be an index FindViewerOption returned, not its -1; it is not checked here or in
// ApplyViewerOption.
int ViewerOptionValues(int k) {
    return viewerOptions[k].values;
}

std::string ViewerOptionsHelp() {
    std::string text;
    for (const OptionSpec& option : viewerOptions) {
        std::string left = std::string("  ") + option.name;
        if (option.values > 0)
            left += std::string(" ") + option.valueText;
        // Pads the left column to 22 characters: "  --lightmaps on|off" has 20 and gets two
        // spaces. A left part of 22 or more still gets one space, so the help text cannot run into
        // it.
        left.resize(left.size() < 22 ? 22 : left.size() + 1, ' ');
        text += left + option.help + "\n";
    }
    return text;
}

std::string ViewerUsage() {
    return std::string(
               "usage: vell [LEVEL [NAME]] [options]\n"
               "  LEVEL: a level file (default start.bsp), a pack archive or a folder; a pack\n"
               "  or folder opens its first level in name order, or the one NAME names (its\n"
               "  path inside, or its file name with or without .bsp)\n"
               "options:\n") +
           ViewerOptionsHelp() +
           "  GLUT's own options (-display DISPLAY, -geometry WxH+X+Y, ...) pass to GLUT\n" +
           keysText;
}

// Points to a string literal, so the caller may keep the pointer for the whole run, as StartViewer
// does.
const char* ViewerKeysHelp() {
    return keysText;
}

// `values` points just past the option in argv. TakeOptionValues has to succeed first, because the
// branches here read as many values as the table promises without counting them.
int ApplyViewerOption(int k, char** values, ViewerOptions* options, std::string* reason) {
    const char* name = viewerOptions[k].name;
    // For an option without values this is the next argument, or the null that ends argv; the
    // branches of such options do not use it.
    const char* value = values[0];
    if (strcmp(name, "--help") == 0) {
        options->help = true;
    } else if (strcmp(name, "--version") == 0) {
        options->version = true;
    } else if (strcmp(name, "--palette") == 0) {
        // Keeps a pointer into argv, not a copy, as --pointfile and the level arguments do.
        options->palette = value;
    } else if (strcmp(name, "--spawn") == 0) {
        options->spawn = true;
    } else if (strcmp(name, "--eye") == 0) {
        // Set before the numbers are parsed. That does no harm because a bad number ends the whole
        // parse with 0, and the caller then drops the options.
        options->hasEye = true;
        // Stops at the first bad number, so the reason quotes that one.
        return ParseDecimal(name, values[0], maxStartCoordinate, &options->eye.x, reason) &&
               ParseDecimal(name, values[1], maxStartCoordinate, &options->eye.y, reason) &&
               ParseDecimal(name, values[2], maxStartCoordinate, &options->eye.z, reason);
    } else if (strcmp(name, "--yaw") == 0) {
        options->hasYaw = true;
        // From -360 to 360, so -90 and 270 are both accepted.
        return ParseDecimal(name, value, 360, &options->yaw, reason);
    } else if (strcmp(name, "--pitch") == 0) {
        options->hasPitch = true;
        return ParseDecimal(name, value, 90, &options->pitch, reason);
    } else if (strcmp(name, "--fly") == 0) {
        options->fly = true;
    } else if (strcmp(name, "--hull") == 0) {
        return ParseWholeNumber(name, value, smallHull, largeHull, &options->hull, reason);
    } else if (strcmp(name, "--size") == 0) {
        return ParseWindowSize(name, value, &options->width, &options->height, reason);
    } else if (strcmp(name, "--lightmaps") == 0) {
        bool on = strcmp(value, "on") == 0;
        // Only the exact lower-case words count; a value such as On or 1 is an error and does not
        // quietly mean off.
        if (!on && strcmp(value, "off") != 0) {
            *reason = std::string(name) + ": '" + value + "' is neither on nor off";
            return 0;
        }
        options->lightMaps = on;
    } else if (strcmp(name, "--entity") == 0) {
        // The lower limit of 0 leaves negative values to mean that no entity was asked for, which
        // the later checks rely on. Whether the level has this entity is only found out in
        // ApplyStartOptions, once a level is loaded.
        return ParseWholeNumber(name, value, 0, maxEntities - 1, &options->entity, reason);
    } else if (strcmp(name, "--pointfile") == 0) {
        options->pointFile = value;
    } else if (strcmp(name, "--brightness") == 0) {
        return ParseFactor(name, value, minBrightness, maxBrightness, &options->brightness,
                           reason);
    } else if (strcmp(name, "--quiet") == 0) {
        options->quiet = true;
    } else if (strcmp(name, "--watch") == 0) {
        options->watch = true;
    }
    // Reached by the options that only set a field; those that parse a number return the parser's
    // result instead.
    return 1;
}

// Runs after the whole command line was read, so the order of the options makes no difference.
int CheckViewerOptions(const ViewerOptions& options, std::string* reason) {
    // --entity wins over both.
    if (options.spawn && options.hasEye && options.entity < 0) {
        *reason = "--spawn and --eye exclude each other";
        return 0;
    }
    return 1;
}

// Only checks that the values are there; the caller moves its index past them.
int TakeOptionValues(int argc, char** argv, int a, int values, std::string* reason) {
    // argc - 1 - a is the number of arguments after the option. For "vell --eye 1 2" argc is 4 and
    // a is 1, so 2 are left where 3 are needed. The loop below runs only when enough are left,
    // which keeps argv[a + v] inside the array.
    bool missing = argc - 1 - a < values;
    for (int v = 1; !missing && v <= values; v++)
        missing = strncmp(argv[a + v], "--", 2) == 0;  // the next option, not a value
    if (missing) {
        *reason = std::string(argv[a]) +
                  (values == 1 ? " needs a value" : " needs " + std::to_string(values) + " values");
        return 0;
    }
    return 1;
}

// Sorts argv into viewer options, GLUT options and bare arguments, which may be mixed freely. The
// first error ends it with 0 and a reason; `options` may then be half filled and `glutArgs` lacks
// its closing null, so neither is to be used. --help does not cut the parse short: a bad argument
// after it is still an error.
int ParseViewerOptions(int argc, char** argv, ViewerOptions* options, std::vector<char*>* glutArgs,
                       std::string* reason) {
    *options = ViewerOptions();
    glutArgs->clear();
    // glutInit takes its arguments in the form of argv, with the program's name first.
    glutArgs->push_back(argv[0]);
    bool seen[numViewerOptions] = {};
    for (int a = 1; a < argc; a++) {
        const char* arg = argv[a];
        if (strncmp(arg, "--", 2) == 0) {
            int k = FindViewerOption(arg);
            if (k < 0) {
                *reason = std::string("unknown option '") + arg + "'";
                return 0;
            }
            // Applies to the viewer's options only; GLUT options may be repeated.
            if (seen[k]) {
                *reason = std::string(arg) + " given twice";
                return 0;
            }
            seen[k] = true;
            int values = viewerOptions[k].values;
            if (!TakeOptionValues(argc, argv, a, values, reason) ||
                !ApplyViewerOption(k, argv + a + 1, options, reason))
                return 0;
            // Skips the values; the loop's own step skips the option. With --eye at index 1, a
            // becomes 4 and the next argument read is 5.
            a += values;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A lone "-" does not get here, as it has no second character; it is taken as a bare
            // argument below.
            int g = FindGlutOption(arg);
            if (g < 0) {
                *reason = std::string("unknown option '") + arg + "'";
                return 0;
            }
            int values = glutOptions[g].values;
            // Only the count is checked: unlike TakeOptionValues, this accepts a value that starts
            // with two dashes.
            if (argc - 1 - a < values) {
                *reason = std::string(arg) + " needs a value";
                return 0;
            }
            // Starts at 0 so that the option itself is copied ahead of its values.
            for (int v = 0; v <= values; v++)
                glutArgs->push_back(argv[a + v]);
            a += values;
        } else if (options->level == nullptr) {
            options->level = arg;
        } else if (options->levelName == nullptr) {
            options->levelName = arg;
        }
        // A third bare argument is ignored, as a second one always was.
    }
    // Ends the list as argv ends. main leaves the null out of the count: "vell -sync" gives two
    // pointers and the null, and glutInit is told 2.
    glutArgs->push_back(nullptr);
    return CheckViewerOptions(*options, reason);
}

// Finds the palette in a fixed order: the --palette file, the working folder, the folder of the
// level or its pack, the level's own pack, then the other packs of that folder. The first hit
// wins. On success `path` names the file, and `archive` the pack it lies in, or is empty for a
// loose file; StartViewer passes an empty one on as null.
int ChoosePalette(const ViewerOptions& options, const char* level, const char* levelPack,
                  std::string* path, std::string* archive) {
    archive->clear();
    // Taken without a look at the file and with no fallback, so a wrong name is not replaced by a
    // palette found elsewhere.
    if (options.palette != nullptr) {
        *path = options.palette;
        return 1;
    }
    std::vector<std::string> places = {defaultPaletteName};
    std::string folder = FolderOfPath(levelPack != nullptr ? levelPack : level);
    // An empty folder or "." is the working folder, which is in the list already and would be
    // tried and reported twice. The root folder ends in a slash, so none is added to it.
    if (!folder.empty() && folder != ".")
        places.push_back(folder == "/" ? folder + defaultPaletteName
                                       : folder + "/" + defaultPaletteName);
    // Opened as the palette will be read: a FIFO or a device there is passed
    // over rather than waited on.
    std::vector<FileFailure> failures;
    for (const std::string& place : places) {
        // One result is stored for each place, in the same order, so failures[k] belongs to
        // places[k] in the report at the end.
        failures.push_back(CheckReadableFile(place.c_str()));
        if (failures.back() == fileReadOk) {
            *path = place;
            return 1;
        }
    }
    // Then the level's own pack, and every pack of its folder in name order.
    std::vector<std::string> packs;
    if (levelPack != nullptr)
        packs.push_back(levelPack);
    // The level's own pack was put first and is left out here, so it is neither read nor reported
    // twice.
    for (const std::string& pack : ListFolderPacks(folder)) {
        if (levelPack == nullptr || pack != levelPack)
            packs.push_back(pack);
    }
    for (const std::string& pack : packs) {
        PackDirectory directory;
        FileFailure failure;
        std::string reason;
        // A pack whose directory cannot be read is passed over like one without the entry; its
        // reason is not printed.
        if (ReadPackDirectory(pack.c_str(), &directory, &failure, &reason) &&
            FindPackEntry(directory, packPaletteName) >= 0) {
            *path = packPaletteName;
            *archive = pack;
            return 1;
        }
    }
    // Reached only when nothing was found, so a palette found late in the order prints no
    // complaint about the earlier places.
    for (size_t k = 0; k < places.size(); k++) {
        printf(failures[k] == fileNotRegular ? "Cannot open file %s: not a regular file\n"
                                             : "Cannot open file %s\n",
               PrintableText(places[k].data(), places[k].size()).c_str());
    }
    // The packs of a folder have names of any bytes but '/'.
    for (const std::string& pack : packs)
        printf("Cannot open file %s in %s\n", packPaletteName,
               PrintableText(pack.data(), pack.size()).c_str());
    // StartViewer then sets fileUnreadable, which makes the exit code exitCannotOpen.
    return 0;
}

// True when the body at the fixed spot has no room or the eye lies outside
// the level (leaf 0 or a solid leaf of the drawing tree).
static bool FixedSpotUnusable(const Player& p) {
    // With a negative root the body test is skipped and the eye alone decides.
    const int32_t root = PlayerHullRoot();
    return (root >= 0 && BodyBuried(root, p.bodyPos)) || PointInSolidLeaf(p.eyePos);
}

// Tells StartViewer whether InitScene may skip the search that settles the Player at the fixed
// spot. It has to run after LoadWorld, since --spawn counts only if the loaded level has a start
// to go to.
bool StartOptionsLeaveFixedSpot(const ViewerOptions& options) {
    // GoToEntity can fail, and the Player then stays at the fixed spot, so that spot still has to
    // be settled.
    if (options.entity >= 0)
        return false;
    if (options.hasEye)
        return true;
    Vec3 origin;
    float angle = 0.0f;
    return options.spawn && currentEpisode != nullptr &&
           FindPlayerStart(currentEpisode, &origin, &angle);
}

int ApplyStartOptions(const ViewerOptions& options) {
    // Without a start option, a fixed spot outside the level gives way to the
    // level's first start, where the Player can see and walk.
    const bool startOption = options.spawn || options.hasEye || options.hasYaw ||
                             options.hasPitch || options.fly || options.entity >= 0;
    // Without start options InitScene has already run SettlePlayer, so this sees a spot that is
    // still unusable after the search. --yaw, --pitch and --fly count as start options too and
    // keep the Player there.
    if (!startOption && FixedSpotUnusable(player) && CountLevelStarts(currentEpisode) > 0) {
        PrintMessage("The fixed spot lies outside the level or in solid: starting at its first "
                     "start\n");
        // Its counter begins at 0, so this is the first start, and the first press of P then goes
        // on to the second if there is one.
        GoToNextStart(player);
    }
    // Becomes 0 only when --spawn found no start; main then prints that the fixed spot is used.
    int placed = 1;
    // --entity wins over --spawn and --eye.
    if (options.spawn && options.entity < 0)
        placed = PlacePlayerAtLevelStart(player);
    // The eye goes exactly where asked, without a search for room, and the body follows from it:
    // with an eyeHeight of 24, an eye at z 100 puts the body at 76.
    if (options.hasEye && options.entity < 0) {
        player.eyePos = options.eye;
        player.bodyPos = {options.eye.x, options.eye.y, options.eye.z - player.eyeHeight};
    }
    // Comes after --spawn so that an angle given on the command line has the last word over one
    // taken from the start.
    if (options.hasYaw)
        player.yaw = options.yaw;
    if (options.hasPitch)
        player.pitch = options.pitch;
    lightMapsOn = options.lightMaps ? 1 : 0;
    SetLightBrightness(options.brightness);
    if (options.fly)
        StartFlight(player);
    // Comes last, so the steps above cannot move the Player away from the entity again. A failure
    // only prints a line and does not change the result.
    if (options.entity >= 0 && !GoToEntity(player, options.entity))
        PrintMessage("Level %s has no entity %d with an origin or a sub-model\n",
                     PrintableText(levelPath, strlen(levelPath)).c_str(), options.entity);
    return placed;
}
