// Reload: the level file read again from disk into an Episode of its own,
// which replaces the one shown only when its whole scene was built. A file
// that is missing or damaged prints its one line and the level shown before
// stays, with everything startup built for it. The Player, the toggles and
// the clocks are left alone: the level changes under the Player's feet.
#include <cstdio>

#include "app/app.h"
#include "level/level.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int ReloadLevel() {
    Episode* shown = currentEpisode;
    const uint32_t shownMessages = SaveOnceMessages();
    // The loader frees currentEpisode before it loads; the shown one must stay.
    currentEpisode = nullptr;
    BeginMessageLine();
    int loaded = LoadEpisode(levelPath) && BuildScene() && CreateViews();
    Episode* reloaded = currentEpisode;
    if (!loaded) {
        ReleaseScene(reloaded);
        currentEpisode = shown;
        RestoreOnceMessages(shownMessages);
        BeginMessageLine();
        fileUnreadable = false;
        fflush(stdout);
        return 0;
    }
    ReleaseScene(shown);
    currentEpisode = reloaded;
    BeginMessageLine();
    printf("Reloaded %s\n", levelPath);
    LoadLevelPointFile(pointFileOption);
    fflush(stdout);
    // The time the reload took is not simulated: the next frame measures from
    // here.
    ElapsedMs();
    return 1;
}
