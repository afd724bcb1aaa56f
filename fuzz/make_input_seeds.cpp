// vell-fuzz-input-seeds: writes the seeds of the pack, point file and
// entities fuzz targets.
//
//   vell-fuzz-input-seeds PACKDIR POINTDIR ENTITYDIR
//
// Packs: one room level and a palette under maps/ and gfx/, entries sharing
// bytes, an empty pack, and a pack of non-level files in folders. Point files:
// a few lines with signs, exponents and blank lines. Entities lumps: a world
// with starts of every kind, sub-models, origins and angles, and a lump cut
// short. Small seeds keep each run short.
//
// Exit codes: 0 written, 1 a seed not written, 2 bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "tools/mklevel/mklevel.h"

namespace {

bool WriteText(const std::string& path, const char* text, std::string* error) {
    return WriteBytesFile(path, std::vector<uint8_t>(text, text + strlen(text)), error);
}

bool WritePack(const std::string& path, const std::vector<PackFileSpec>& files,
               std::string* error) {
    std::vector<uint8_t> image;
    return BuildPackFile(files, &image, error) && WriteBytesFile(path, image, error);
}

PackFileSpec File(const char* path, const char* text) {
    return {path, std::vector<uint8_t>(text, text + strlen(text))};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: vell-fuzz-input-seeds PACKDIR POINTDIR ENTITYDIR\n");
        return 2;
    }
    const std::string packs = argv[1], points = argv[2], entities = argv[3];
    std::string error;
    bool written = true;

    std::vector<uint8_t> room;
    LevelPlan plan = RoomsLevelPlan(1, 1);
    written &= BuildLevelFile(plan, &room, &error);
    std::vector<PackFileSpec> level = {{"maps/room.bsp", room},
                                       {"gfx/palette.lmp", BuildPaletteFile()}};
    written &= WritePack(packs + "/level.pak", level, &error);
    written &= WritePack(packs + "/empty.pak", {}, &error);
    written &= WritePack(packs + "/files.pak",
                         {File("maps/a.bsp", "BSP"), File("maps/B.BSP", ""),
                          File("progs/x.mdl", "IDPO"), File("maps/a.bsp", "again"),
                          File("sound/misc/a.wav", "RIFF")},
                         &error);

    written &= WriteText(points + "/leak.pts",
                         "-128 256 64\n-120.5 250.25 60\n\n1e2 -1E-2 +3\r\n0 0 0", &error);
    written &= WriteText(points + "/one.pts", "  1.5\t2 3  \n", &error);

    written &= WriteText(entities + "/world.ent",
                         "{\n\"classname\" \"worldspawn\"\n\"wad\" \"gfx/base.wad\"\n}\n"
                         "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n"
                         "\"angle\" \"90\"\n}\n"
                         "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"-64 128 "
                         "1e1\"\n}\n"
                         "{\n\"classname\" \"info_player_coop\"\n\"origin\" \"1 2\"\n}\n"
                         "{\n\"classname\" \"info_player_start2\"\n\"angle\" \"nan\"\n}\n"
                         "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n"
                         "{\n\"model\" \"*2\"\n\"classname\" \"light\"\n\"light\" \"300\"\n}\n",
                         &error);
    written &= WriteText(entities + "/cut.ent",
                         "{\n\"classname\" \"worldspawn\"\n}\n{\n\"origin\" \"1 2 3\"\n\"key", &error);
    if (!written) {
        printf("vell-fuzz-input-seeds: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
