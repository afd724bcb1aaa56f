// vell-mklevel: writes DIR/start.bsp and DIR/palette.lmp, the demo level or,
// with --rooms N, N rooms joined in a grid; with --pack FILE.pak also a pack
// archive of the demo level, three rooms levels and the palette.
//
//   vell-mklevel DIR [--rooms N] [--seed S] [--format 29|bsp2|2psb] [--pack FILE.pak]
//
// Exit codes: 0 written, 1 plan refused or a file not written, 2 bad arguments.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

constexpr int exitWritten = 0;
// Covers whatever goes wrong once the arguments are accepted, from a refused plan to a failed
// write. Files written before the failure stay on disk.
constexpr int exitRefused = 1;
constexpr int exitBadArguments = 2;

// More rooms than this could not fit the format's limits anyway; the cap keeps
// a mistyped count from building an enormous plan first.
constexpr long maxRooms = 65536;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct Options {
    // Stays empty until a folder argument is met; ParseOptions relies on that to spot a second
    // folder and to report a missing one.
    std::string dir;
    int rooms = 0;  // 0: the demo level
    uint32_t seed = 1;
    LevelFormat format = FORMAT_29;
    std::string pack;  // empty: no pack
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static int BadArguments(const char* format, const char* value) {
    // The format goes to printf with value as its one argument, so it must hold exactly one %s.
    // The exit code comes back as the result so that a caller can print the message and leave in a
    // single return statement.
    printf("vell-mklevel: ");
    printf(format, value);
    printf(
        "\nusage: vell-mklevel DIR [--rooms N] [--seed S] [--format 29|bsp2|2psb]\n"
        "                    [--pack FILE.pak]\n"
        "  writes DIR/start.bsp and DIR/palette.lmp: the demo level, or N rooms (1 to %ld)\n"
        "  joined in a grid, varied by seed S (0 to 4294967295, default 1), in the file\n"
        "  layout of version 29 (the default), BSP2 or 2PSB; --pack also writes a pack of\n"
        "  maps/demo.bsp, maps/rooms1.bsp to maps/rooms3.bsp (N rooms, default %d, seeds S\n"
        "  to S + 2) and gfx/palette.lmp\n",
        maxRooms, defaultPackRooms);
    return exitBadArguments;
}

// Parses a whole decimal number within [low, high].
static bool ParseNumber(const char* text, long long low, long long high, long long* value) {
    // Without this test an empty text could pass as 0, since strtoll leaves end at the start of
    // the text, which is already the terminator.
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtoll does not reset errno on success, so a value left by an earlier call would make a
    // good number look out of range.
    errno = 0;
    long long parsed = strtoll(text, &end, 10);
    // The text must be used up to its end: "12x" stops with end at the x and is refused. A number
    // too big for long long sets errno. On refusal *value is left untouched.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// Returns exitWritten when the options are good, else the exit code after the
// message.
static int ParseOptions(int argc, char** argv, Options* options) {
    // Options and the folder may come in any order. A repeated option overwrites the earlier
    // value, while a second folder is an error. Options step i past their value, or the next round
    // would take that value for a folder.
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        long long value;
        if (strcmp(arg, "--rooms") == 0) {
            if (i + 1 >= argc)
                return BadArguments("%s needs a number of rooms", arg);
            // The call moves i onto the value, so argv[i] in the message is the rejected text and
            // not the option's name.
            if (!ParseNumber(argv[++i], 1, maxRooms, &value)) {
                return BadArguments("bad number of rooms '%s'", argv[i]);
            }
            options->rooms = static_cast<int>(value);
        } else if (strcmp(arg, "--seed") == 0) {
            if (i + 1 >= argc)
                return BadArguments("%s needs a number", arg);
            if (!ParseNumber(argv[++i], 0, UINT32_MAX, &value)) {
                return BadArguments("bad seed '%s'", argv[i]);
            }
            options->seed = static_cast<uint32_t>(value);
        } else if (strcmp(arg, "--format") == 0) {
            if (i + 1 >= argc)
                return BadArguments("%s needs a layout: 29, bsp2 or 2psb", arg);
            const char* name = argv[++i];
            // The accepted spellings are whatever LevelFormatName gives for these entries; a
            // layout that is not in this list is refused as unknown.
            const LevelFormat formats[] = {FORMAT_29, FORMAT_BSP2, FORMAT_2PSB};
            bool known = false;
            for (LevelFormat format : formats) {
                if (strcmp(name, LevelFormatName(format)) == 0) {
                    options->format = format;
                    known = true;
                }
            }
            if (!known)
                return BadArguments("unknown layout '%s' (29, bsp2 or 2psb)", name);
        } else if (strcmp(arg, "--pack") == 0) {
            // An empty name is refused here because main reads an empty pack as "no pack" and
            // would drop the option without a word.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return BadArguments("%s needs a file", arg);
            options->pack = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return BadArguments("unknown option %s", arg);
        } else if (!options->dir.empty()) {
            return BadArguments("more than one folder given: %s", arg);
        } else {
            // A lone "-" also ends up here as a folder name, since the option test above asks for
            // a second character.
            options->dir = arg;
        }
    }
    if (options->dir.empty())
        return BadArguments("%sno folder given", "");
    return exitWritten;
}

static bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (WriteBytesFile(path, bytes, &error))
        return true;
    printf("vell-mklevel: %s\n", error.c_str());
    return false;
}

// Records in lump `lump` of a built image in the given layout.
static int32_t LumpCount(const std::vector<uint8_t>& image, LevelFormat format, int lump) {
    // The record size is looked up by layout, so format must be the one the image was built with.
    // With records of 24 bytes, for example, a lump of 240 bytes counts as 10.
    const uint32_t length = static_cast<uint32_t>(ReadLevelHeader(image.data()).lumps[lump].length);
    return static_cast<int32_t>(length / LumpRecordSize(format, lump));
}

//------------------------------------------------------------------------------
// Program entry
//------------------------------------------------------------------------------

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    if (parsed != exitWritten)
        return parsed;

    // ParseNumber refuses 0 for --rooms, so 0 here can only mean that the option was not given.
    LevelPlan plan =
        options.rooms > 0 ? RoomsLevelPlan(options.rooms, options.seed) : DemoLevelPlan();
    std::vector<uint8_t> image;
    std::string error;
    // The level is built in memory before the folder is made, so a refused plan leaves nothing
    // behind on disk.
    if (!BuildLevelFile(plan, options.format, &image, &error)) {
        printf("vell-mklevel: plan refused: %s\n", error.c_str());
        return exitRefused;
    }
    // An existing folder is fine, which makes repeated runs possible. mkdir creates only the last
    // part of the path, so a missing parent folder ends the run here.
    if (mkdir(options.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        printf("vell-mklevel: cannot create %s: %s\n", options.dir.c_str(), strerror(errno));
        return exitRefused;
    }
    std::string levelPath = options.dir + "/start.bsp";
    std::string palettePath = options.dir + "/palette.lmp";
    // The level goes first, and if it fails the palette is not tried. If only the palette fails,
    // start.bsp is already in place although the exit code is 1.
    if (!WriteBytes(levelPath, image) || !WriteBytes(palettePath, BuildPaletteFile())) {
        return exitRefused;
    }
    printf(
        "Wrote %s: %zu bytes, %d surfaces, %d vertices, %d nodes, %d leaves, %d boundnodes, "
        "%d hulls\n",
        levelPath.c_str(), image.size(), LumpCount(image, options.format, LUMP_SURFACES),
        LumpCount(image, options.format, LUMP_VERTICES),
        LumpCount(image, options.format, LUMP_NODES), LumpCount(image, options.format, LUMP_LEAVES),
        LumpCount(image, options.format, LUMP_BOUNDNODES),
        LumpCount(image, options.format, LUMP_HULLS));
    printf("Wrote %s\n", palettePath.c_str());
    // The pack path is used as given, not placed under DIR. The levels are built afresh for it,
    // and the demo level goes in even when --rooms chose another level for start.bsp.
    if (!options.pack.empty()) {
        std::vector<PackFileSpec> files;
        int rooms = options.rooms > 0 ? options.rooms : defaultPackRooms;
        if (!BuildLevelPack(rooms, options.seed, options.format, &files, &error)) {
            printf("vell-mklevel: plan refused: %s\n", error.c_str());
            return exitRefused;
        }
        if (!WritePackFile(options.pack, files, &error)) {
            printf("vell-mklevel: %s\n", error.c_str());
            return exitRefused;
        }
        printf("Wrote %s: %zu files\n", options.pack.c_str(), files.size());
    }
    return exitWritten;
}
