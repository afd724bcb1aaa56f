// The viewer's keys beside the walking controls, each acting once per press:
// F free flight, P the level's next start, I the information line, R reload,
// F12 a screenshot of the next picture.
#include <GL/freeglut.h>

#include <cstdio>
#include <vector>

#include "app/app.h"
#include "image/image.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

// Set while each key is held, so one press acts once.
int32_t flightLatch = 0;
int32_t startLatch = 0;
int32_t infoLatch = 0;
int32_t reloadLatch = 0;
int32_t shotLatch = 0;

// The start entity the next P goes to, in entity order, and whether a level
// without one said so; both start afresh with each Episode.
const Episode* startsOf = nullptr;
int32_t nextStart = 0;
bool saidNoStart = false;

// Set by F12; the picture is read just before the next swap.
bool screenshotWanted = false;
std::vector<uint8_t> screenshotPixels;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Returns 1 once per press of the key: when it is pressed and was not.
int PressedOnce(KeySource source, Key key, int32_t& latch) {
    if (!source(key)) {
        latch = 0;
        return 0;
    }
    if (latch)
        return 0;
    latch = 1;
    return 1;
}

// Reads the picture the swap is about to show and writes it to the first
// unused vell-NNNN.png of the working folder.
void WriteScreenshotBeforeSwap() {
    if (!screenshotWanted)
        return;
    screenshotWanted = false;
    screenshotPixels.resize(static_cast<size_t>(windowWidth) * windowHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, windowWidth, windowHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                 screenshotPixels.data());
    std::string name, reason;
    if (WriteNumberedPng("", "vell-", windowWidth, windowHeight, screenshotPixels.data(), &name,
                         &reason))
        PrintMessage("Wrote %s\n", name.c_str());
    else
        PrintMessage("Screenshot failed: %s\n", reason.c_str());
    fflush(stdout);
}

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
            PrintMessage("Level %s has no start entity\n", levelPath);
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
    p.bodyPos = origin;
    p.eyePos = {origin.x, origin.y, origin.z + p.eyeHeight};
    p.yaw = angle;
    p.pitch = 0.0f;
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    p.bobPhase = 0.0f;
    p.onGround = 0;
    SettlePlayer(p);
    UpdateFacing(p);
    return 1;
}

void RequestScreenshot() {
    screenshotWanted = true;
    beforeSwap = WriteScreenshotBeforeSwap;
}

void ProcessViewerKeys(KeySource source) {
    if (PressedOnce(source, KEY_F, flightLatch)) {
        if (freeFlight)
            EndFlight(player);
        else
            StartFlight(player);
    }
    if (PressedOnce(source, KEY_P, startLatch))
        GoToNextStart(player);
    if (PressedOnce(source, KEY_I, infoLatch))
        infoLineOn = !infoLineOn;
    if (PressedOnce(source, KEY_R, reloadLatch))
        ReloadLevel();
    if (PressedOnce(source, KEY_F12, shotLatch))
        RequestScreenshot();
}
