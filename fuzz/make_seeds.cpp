// vell-fuzz-seeds: writes the fuzzers' seed levels, made by the level builder.
//
//   vell-fuzz-seeds DIR
//
// Small levels that between them hold every lump and feature the later stages
// read: one room, rooms with sky, water and truecolour faces, steps, a
// sub-model block, rooms joined in a row and a grid, and the demo level. Small
// seeds keep each fuzzing run short, so mutations go further in the time.
//
// Exit codes: 0 written, 1 a level refused or not written, 2 bad arguments.
#include <cstdio>
#include <string>

#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

PlanBox Box(float x0, float y0, float z0, float x1, float y1, float z1,
            PlanTexture floor = TEX_FLOOR, PlanTexture ceiling = TEX_CEILING,
            PlanTexture walls = TEX_WALL) {
    PlanBox box;
    const float mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
    for (int a = 0; a < 3; a++) {
        box.mins[a] = mins[a];
        box.maxs[a] = maxs[a];
    }
    box.floor = floor;
    box.ceiling = ceiling;
    box.walls = walls;
    return box;
}

PlanBlock Block(float x0, float y0, float z0, float x1, float y1, float z1) {
    PlanBlock block;
    const float mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
    for (int a = 0; a < 3; a++) {
        block.mins[a] = mins[a];
        block.maxs[a] = maxs[a];
    }
    return block;
}

// A plan around the viewer's fixed start (body at 540, 260, 120).
LevelPlan StartPlan() {
    LevelPlan plan;
    plan.start[0] = 540;
    plan.start[1] = 260;
    plan.start[2] = 120;
    plan.startAngle = 90;
    return plan;
}

bool WriteSeed(const std::string& dir, const char* name, const LevelPlan& plan) {
    std::string error;
    if (!WriteLevelFile(dir + "/" + name, plan, &error)) {
        printf("vell-fuzz-seeds: %s: %s\n", name, error.c_str());
        return false;
    }
    return true;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: vell-fuzz-seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool written = true;

    LevelPlan room = StartPlan();
    room.boxes.push_back(Box(384, 128, 96, 704, 448, 256));
    written &= WriteSeed(dir, "room.bsp", room);

    LevelPlan features = StartPlan();
    features.boxes.push_back(Box(384, 128, 96, 704, 448, 320, TEX_FLOOR, TEX_SKY, TEX_TRUECOLOUR));
    features.boxes.push_back(Box(704, 192, 64, 896, 384, 224, TEX_WATER, TEX_CEILING, TEX_WALL));
    features.blocks.push_back(Block(600, 300, 96, 660, 360, 160));
    written &= WriteSeed(dir, "features.bsp", features);

    LevelPlan steps = StartPlan();
    steps.boxes.push_back(Box(384, 128, 96, 704, 448, 288));
    for (int k = 0; k < 4; k++) {
        float x = 704 + 32 * k;
        steps.boxes.push_back(Box(x, 192, 96 + 16 * k, x + 32, 384, 288));
    }
    steps.boxes.push_back(Box(832, 128, 160, 1088, 448, 352, TEX_FLOOR, TEX_SKY));
    written &= WriteSeed(dir, "steps.bsp", steps);

    written &= WriteSeed(dir, "rooms2.bsp", RoomsLevelPlan(2, 1));
    written &= WriteSeed(dir, "rooms5.bsp", RoomsLevelPlan(5, 7));
    written &= WriteSeed(dir, "demo.bsp", DemoLevelPlan());
    return written ? 0 : 1;
}
