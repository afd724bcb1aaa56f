// The built-in plans: the demo level laid out around the Player's fixed start,
// and rows or grids of N rooms for levels of growing size.
#include <algorithm>
#include <cmath>

#include "movement/movement.h"
#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// The Player's fixed start: body point and heading (the viewer ignores the
// level's own start, so every built-in plan is laid out around this one).
static const float startBody[3] = {fixedStartBody.x, fixedStartBody.y, fixedStartBody.z};
static const float startYaw = fixedStartYaw;
static const float startFloor = 96;  // 24 below the body: the large hull's floor

// Rooms levels: square rooms on a square pitch, walls between them as thick
// as the pitch leaves, doorways wide and high enough for the large clip hull.
static const float roomPitch = 512;
static const float roomSize = 448;
static const float doorWidth = 128;
static const float doorHeight = 160;
static const float doorShift = 96;  // sideways from the room's middle, alternating

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static void SetFixedStart(LevelPlan* plan) {
    for (int a = 0; a < 3; a++)
        plan->start[a] = startBody[a];
    plan->startAngle = startYaw;
}

// A small deterministic mix of the seed and a room number.
static uint32_t RoomHash(uint32_t seed, uint32_t room) {
    uint32_t h = seed * 0x9e3779b9u ^ (room + 0x7f4a7c15u) * 0x85ebca6bu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// The start room S (x 256..832, y 128..768) holds the start, the pool and the
// sub-model block; behind it a doorway leads to room B for the mirror; ahead a
// wide opening shows the sky hall H with the stairs and the ledge on its right
// and the low passage to room C at its far end. All floors but the pool's and
// the stairs' lie at z = 96.
LevelPlan DemoLevelPlan() {
    const float f = startFloor;
    LevelPlan plan;
    std::vector<PlanBox>& b = plan.boxes;
    // Start room, the room behind it and the doorway between (128 x 160).
    b.push_back(MakePlanBox(256, 128, f, 832, 768, f + 256));
    b.push_back(MakePlanBox(476, 0, f, 604, 128, f + 160));
    b.push_back(MakePlanBox(256, -384, f, 832, 0, f + 256));
    // The pool: a pit one step deep whose bottom is the liquid.
    b.push_back(MakePlanBox(320, 416, f - 16, 480, 608, f, TEX_WATER, TEX_CEILING, TEX_WALL));
    // A niche in the far wall lined with the truecolour texture.
    b.push_back(MakePlanBox(720, 768, f + 32, 816, 784, f + 160, TEX_TRUECOLOUR, TEX_TRUECOLOUR,
                            TEX_TRUECOLOUR));
    // The opening into the hall: 352 wide and as high as the start room.
    b.push_back(MakePlanBox(352, 768, f, 704, 800, f + 256));
    // The hall, open to the sky; its right part holds four 16-unit steps up to
    // a ledge 80 above the floor, with drops on both sides.
    b.push_back(MakePlanBox(256, 800, f, 704, 1312, f + 384, TEX_FLOOR, TEX_SKY));
    b.push_back(MakePlanBox(704, 800, f, 1024, 928, f + 384, TEX_FLOOR, TEX_SKY));
    b.push_back(MakePlanBox(704, 1184, f, 1024, 1312, f + 384, TEX_FLOOR, TEX_SKY));
    for (int step = 0; step < 4; step++) {
        float x0 = 704 + 32 * step;
        b.push_back(
            MakePlanBox(x0, 928, f + 16 * (step + 1), x0 + 32, 1184, f + 384, TEX_FLOOR, TEX_SKY));
    }
    b.push_back(MakePlanBox(832, 928, f + 80, 1024, 1184, f + 384, TEX_FLOOR, TEX_SKY));
    // The low passage (128 high: a jump bumps the ceiling) and room C beyond.
    b.push_back(MakePlanBox(384, 1312, f, 640, 1568, f + 128));
    b.push_back(MakePlanBox(256, 1568, f, 768, 1952, f + 256));
    // The sub-model: a crate standing ahead and to the right of the start.
    plan.blocks.push_back(MakePlanBlock(640, 448, f, 704, 512, f + 64));
    SetFixedStart(&plan);
    return plan;
}

// Room i stands in column i % columns and row i / columns, the first room
// around the fixed start. The rooms are joined in one winding row: each room
// opens to its right neighbour, and each row to the next at its last room
// (even rows) or its first (odd rows). The doorways along a row sit alternately
// left and right of the room's middle, so no straight view runs through more
// than two of them: the far plane (5000) never shows past the last wall. The
// seed picks each room's height and its ceiling and wall textures; the
// coordinates stay on a few lines per column and row so the grid stays small.
LevelPlan RoomsLevelPlan(int rooms, uint32_t seed) {
    LevelPlan plan;
    if (rooms < 1)
        return plan;
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rooms))));
    const float x0 = startBody[0] - roomSize / 2, y0 = startBody[1] - roomSize / 2;
    const float f = startFloor;
    for (int i = 0; i < rooms; i++) {
        int column = i % columns, row = i / columns;
        float x = x0 + column * roomPitch, y = y0 + row * roomPitch;
        uint32_t h = i == 0 ? 0 : RoomHash(seed, static_cast<uint32_t>(i));
        float height = 256 + 64 * static_cast<float>(h % 3);
        PlanTexture ceiling = (h >> 4) % 5 == 1 ? TEX_SKY : TEX_CEILING;
        PlanTexture walls = (h >> 8) % 7 == 1 ? TEX_TRUECOLOUR : TEX_WALL;
        plan.boxes.push_back(MakePlanBox(x, y, f, x + roomSize, y + roomSize, f + height, TEX_FLOOR,
                                         ceiling, walls));
        if (column + 1 < columns && i + 1 < rooms) {
            float middleY = y + roomSize / 2 + (column % 2 == 0 ? -doorShift : doorShift);
            plan.boxes.push_back(MakePlanBox(x + roomSize, middleY - doorWidth / 2, f,
                                             x + roomPitch, middleY + doorWidth / 2,
                                             f + doorHeight));
        }
        int roomsAbove = std::min(columns, rooms - (row + 1) * columns);
        int joinColumn = row % 2 == 0 ? std::min(columns, roomsAbove) - 1 : 0;
        if (roomsAbove > 0 && column == joinColumn) {
            float middleX = x + roomSize / 2;
            plan.boxes.push_back(MakePlanBox(middleX - doorWidth / 2, y + roomSize, f,
                                             middleX + doorWidth / 2, y + roomPitch,
                                             f + doorHeight));
        }
    }
    // A crate ahead of the start on the right, as in the demo level.
    plan.blocks.push_back(MakePlanBlock(x0 + 288, y0 + 320, f, x0 + 352, y0 + 384, f + 64));
    SetFixedStart(&plan);
    return plan;
}

PlanBox MakePlanBox(float x0, float y0, float z0, float x1, float y1, float z1, PlanTexture floor,
                    PlanTexture ceiling, PlanTexture walls) {
    PlanBox box;
    box.mins[0] = x0, box.mins[1] = y0, box.mins[2] = z0;
    box.maxs[0] = x1, box.maxs[1] = y1, box.maxs[2] = z1;
    box.floor = floor, box.ceiling = ceiling, box.walls = walls;
    return box;
}

PlanBlock MakePlanBlock(float x0, float y0, float z0, float x1, float y1, float z1) {
    PlanBlock block;
    block.mins[0] = x0, block.mins[1] = y0, block.mins[2] = z0;
    block.maxs[0] = x1, block.maxs[1] = y1, block.maxs[2] = z1;
    return block;
}
