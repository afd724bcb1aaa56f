// Reload: the level file read again from disk into an Episode of its own,
// which replaces the one shown only when its whole scene was built. A file
// that is missing or damaged prints its one line and the level shown before
// stays, with everything startup built for it. The Player, the toggles and
// the clocks are left alone: the level changes under the Player's feet.
//
// The loader checks the new file against its budgets while the shown level
// stands whole; what it holds is a few times the file's size. Only a file it
// accepts has its scene built, and only after the shown level's scene (its
// texture objects, primitive array, light and views, most of what a level
// holds) has been freed, so two levels never hold their scenes at once: a
// file that alone peaks near the memory budget does not peak at twice it
// after R. Should the new scene fail (memory ran out), the shown level's
// scene is built again from its Episode, which stayed.
#include <cstdio>
#include <cstdlib>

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
    const int loaded = LoadEpisode(levelPath);
    Episode* reloaded = currentEpisode;
    int built = 0;
    if (loaded) {
        FreeBuiltScene(shown);
        built = BuildScene() && CreateViews();
    }
    if (!built) {
        ReleaseScene(reloaded);
        currentEpisode = shown;
        RestoreOnceMessages(shownMessages);
        if (loaded && shown != nullptr && !(BuildScene() && CreateViews())) {
            // Nothing is left to show: the viewer ends as a failed startup does.
            ReleaseScene(shown);
            BeginMessageLine();
            fflush(stdout);
            exit(exitStartupFailed);
        }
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
