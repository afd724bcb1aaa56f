// The viewer's keys beside the walking controls, each acting once per press
// through the frame's commands: F free flight, P the level's next start, I the
// information line, R reload, F12 a screenshot of the frame's picture, Minus
// and Equal a step of lit drawing's brightness down and up, ] and [ the next
// and previous level.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "image/image.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

// The start entity the next P goes to, in entity order, and whether a level
// without one said so; both start afresh with each Episode.
const Episode* startsOf = nullptr;
int32_t nextStart = 0;
bool saidNoStart = false;

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int GoToNextStart(Player& p) {
    if (startsOf != currentEpisode) {
        startsOf = currentEpisode;
        nextStart = 0;
        saidNoStart = false;
    }
    int32_t count = CountLevelStarts(currentEpisode);
    if (count == 0) {
        if (!saidNoStart)
            PrintMessage("Level %s has no start entity\n", LevelName());
        saidNoStart = true;
        return 0;
    }
    if (nextStart >= count)
        nextStart = 0;
    Vec3 origin;
    float angle;
    if (!FindLevelStart(currentEpisode, nextStart, &origin, &angle))
        return 0;
    nextStart++;
    // The Player arrives at rest, looking level, and falls onto the floor.
    p.pitch = 0.0f;
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    p.bobPhase = 0.0f;
    p.onGround = 0;
    StandPlayerAt(p, origin, angle);
    UpdateFacing(p);
    return 1;
}

void WriteScreenshot(const FramePixels& pixels) {
    std::string name, reason;
    if (WriteNumberedPng("", "vell-", pixels.width, pixels.height, pixels.rgba.data(), &name,
                         &reason))
        PrintMessage("Wrote %s\n", name.c_str());
    else
        PrintMessage("Screenshot failed: %s\n", reason.c_str());
    fflush(stdout);
}

void ProcessViewerKeys(const KeySet& pressed, FrameCommands* commands) {
    commands->toggleFlight = pressed[KEY_F];
    commands->nextStart = pressed[KEY_P];
    commands->toggleInfoLine = pressed[KEY_I];
    commands->reload = pressed[KEY_R];
    commands->screenshot = pressed[KEY_F12];
    commands->switchBody = pressed[KEY_C];
    ProcessInspectorKeys(pressed, commands);
    commands->brightnessStep = (pressed[KEY_EQUAL] ? 1 : 0) - (pressed[KEY_MINUS] ? 1 : 0);
    commands->nextLevel = pressed[KEY_BRACKET_RIGHT];
    commands->previousLevel = pressed[KEY_BRACKET_LEFT];
}
