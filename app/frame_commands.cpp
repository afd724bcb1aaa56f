// The frame's commands acted on at its start, after the key poll and before
// the Player moves: the display toggles, lit drawing's brightness, free
// flight, the level's next start, the body, the information line, the
// inspector's commands, reload and the next or previous level. Acting here
// rather than inside the poll keeps the key handling free of what the commands
// reach (reload and a level step rebuild the whole scene).
#include "app/app.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ApplyFrameCommands(const FrameCommands& commands) {
    if (commands.toggleTextures)
        texturesOn = !texturesOn;
    if (commands.toggleSubModels)
        drawSubModels = !drawSubModels;
    if (commands.toggleLightMaps)
        lightMapsOn = !lightMapsOn;
    if (commands.brightnessStep != 0)
        SetLightBrightness(StepBrightness(lightBrightness, commands.brightnessStep));
    // What is drawn is what stops the body: the sub-models shown block it.
    ChooseBlockingSubModels(drawSubModels);
    if (commands.toggleFlight) {
        if (freeFlight)
            EndFlight(player);
        else
            StartFlight(player);
    }
    if (commands.nextStart)
        GoToNextStart(player);
    if (commands.switchBody)
        SwitchBody(player, freeFlight);
    if (commands.toggleInfoLine)
        SetInfoLine(!CurrentRenderState().infoLineOn);
    ApplyInspectorCommands(commands);
    if (commands.reload)
        ReloadLevel();
    if (commands.nextLevel)
        StepLevel(1);
    if (commands.previousLevel)
        StepLevel(-1);
}
