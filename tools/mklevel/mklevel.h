// mklevel: writes complete levels (version 29, BSP2 or 2PSB) from a plan of axis-aligned
// empty boxes in solid space, and the demo level the viewer runs out of the box.
//
// A plan lists empty boxes (rooms, corridors, steps; boxes that touch or
// overlap join into one space) and solid blocks standing in them (sub-models).
// BuildLevelFile turns it into a level file image with every lump filled:
// drawing tree, surfaces, texgens, miptex, visibility rows, clip hulls,
// sub-models and entities.
//
// Dependencies: level/ (records and limits of the format), lightmaps/ (the
// light grid rule, through its library without GL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "level/level.h"

// Textures a face of the plan can carry (miptex indices of every built level).
enum PlanTexture : uint8_t {
    TEX_WALL = 0,        // paletted
    TEX_FLOOR = 1,       // paletted
    TEX_CEILING = 2,     // paletted
    TEX_SKY = 3,         // "sky1", 256 x 128, two layers
    TEX_WATER = 4,       // "*water1", 64 x 64, animated
    TEX_TRUECOLOUR = 5,  // "#" name, RGB texels
    TEX_BLOCK = 6,       // paletted, for sub-model blocks
    TEX_COUNT
};

// An empty box. Faces of the space's boundary take the texture of the box
// whose face they lie on: floor (-z), ceiling (+z), walls (the four sides).
struct PlanBox {
    float mins[3];
    float maxs[3];
    PlanTexture floor = TEX_FLOOR;
    PlanTexture ceiling = TEX_CEILING;
    PlanTexture walls = TEX_WALL;
};

// A solid block drawn as its own sub-model (hull 1 and up).
struct PlanBlock {
    float mins[3];
    float maxs[3];
};

struct LevelPlan {
    std::vector<PlanBox> boxes;
    std::vector<PlanBlock> blocks;
    float start[3] = {0, 0, 0};  // info_player_start origin
    float startAngle = 0;        // its "angle", degrees
    // More entities, each the text between its braces ("\"classname\"
    // \"light\" ..."), written after the built ones in this order.
    std::vector<std::string> entities;
};

// An empty box from (x0, y0, z0) to (x1, y1, z1) with its face textures.
PlanBox MakePlanBox(float x0, float y0, float z0, float x1, float y1, float z1,
                    PlanTexture floor = TEX_FLOOR, PlanTexture ceiling = TEX_CEILING,
                    PlanTexture walls = TEX_WALL);

// A solid block from (x0, y0, z0) to (x1, y1, z1).
PlanBlock MakePlanBlock(float x0, float y0, float z0, float x1, float y1, float z1);

// Builds a level file image from a plan in one of the file's layouts (version
// 29 unless named). Returns false with a reason in *error when the plan is
// empty, malformed or passes a limit of the layout.
bool BuildLevelFile(const LevelPlan& plan, std::vector<uint8_t>* image, std::string* error);
bool BuildLevelFile(const LevelPlan& plan, LevelFormat format, std::vector<uint8_t>* image,
                    std::string* error);

// BuildLevelFile, then writes the image to path.
bool WriteLevelFile(const std::string& path, const LevelPlan& plan, std::string* error);
bool WriteLevelFile(const std::string& path, const LevelPlan& plan, LevelFormat format,
                    std::string* error);

// Writes bytes to path. Returns true, or false with "cannot write PATH:
// reason" in *error.
bool WriteBytesFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// The generated 256-colour palette file (768 bytes).
std::vector<uint8_t> BuildPaletteFile();
bool WritePaletteFile(const std::string& path, std::string* error);

// The demo level: the Player's fixed start (body at (540, 260, 120) on a floor
// at z = 96, yaw 90) looks at every feature of the viewer within a short walk.
LevelPlan DemoLevelPlan();

// N rooms in a grid joined in one winding row, for levels of growing size; the same
// arguments always give the same plan.
LevelPlan RoomsLevelPlan(int rooms, uint32_t seed);

// A file to put in a pack archive: its path inside and its bytes.
struct PackFileSpec {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Rooms levels in the builder's pack, and their rooms when none are asked for.
constexpr uint32_t packRoomsLevels = 3;
constexpr int defaultPackRooms = 8;

// A pack archive holding the files in their order (header, the files' bytes,
// the directory). Returns false with *error for a path that is empty or does
// not fit 55 bytes, too many files, or more than 2 GB.
bool BuildPackFile(const std::vector<PackFileSpec>& files, std::vector<uint8_t>* image,
                   std::string* error);
bool WritePackFile(const std::string& path, const std::vector<PackFileSpec>& files,
                   std::string* error);

// The builder's pack: maps/demo.bsp (the demo level), maps/rooms1.bsp to
// maps/rooms3.bsp (`rooms` rooms with seeds seed, seed + 1, seed + 2) and
// gfx/palette.lmp, every level in the given layout.
bool BuildLevelPack(int rooms, uint32_t seed, LevelFormat format, std::vector<PackFileSpec>* files,
                    std::string* error);
