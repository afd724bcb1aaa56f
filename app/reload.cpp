// Reload and level steps: the level shown read again from disk (R, --watch),
// or the next or previous level of its pack or folder (] and [), into an
// Episode of its own, which replaces the one shown only when its whole scene
// was built. A file that is missing or damaged prints its one line and the
// level shown before stays, with everything startup built for it. A reload
// leaves the Player, the toggles and the clocks alone: the level changes under
// the Player's feet; a step puts the Player at the new level's start.
//
// The loader checks the new file against its budgets while the shown level
// stands whole; what it holds is a few times the file's size. Only a file it
// accepts has its scene built, and only after the shown level's scene (its
// texture objects, primitive array, light and views, most of what a level
// holds) has been freed, so two levels never hold their scenes at once: a
// file that alone peaks near the memory budget does not peak at twice it
// after R. Should the new scene fail (memory ran out), the shown level's
// scene is built again from its Episode, which stayed.
#include <sys/stat.h>

#include <cstdio>

#include "app/app.h"
#include "level/level.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Set when a failed swap could not build the shown level's scene again either,
// so nothing is left to show; the frame then ends the viewer.
bool sceneLost = false;

// Loads the level shown into a new Episode and swaps it in when its scene was
// built. Returns 1 when it is shown.
int SwapInShownLevel() {
    Episode* shown = currentEpisode;
    const uint32_t shownMessages = SaveOnceMessages();
    // The loader frees currentEpisode before it loads; the shown one must stay.
    currentEpisode = nullptr;
    BeginMessageLine();
    const int loaded = LoadShownLevel();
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
            // Nothing is left to show: the frame ends the viewer as a failed
            // startup does.
            ReleaseScene(shown);
            currentEpisode = nullptr;
            sceneLost = true;
            BeginMessageLine();
            fflush(stdout);
            return 0;
        }
        BeginMessageLine();
        fileUnreadable = false;
        fflush(stdout);
        return 0;
    }
    ReleaseScene(shown);
    currentEpisode = reloaded;
    sceneLost = false;
    BeginMessageLine();
    return 1;
}

// The level shown as a place, for levels set by levelPath alone.
LevelPlace ShownPlace() {
    if (levelChoice.chosen && levelPath == levelChoice.place.path.c_str())
        return levelChoice.place;
    std::string path = levelPath;
    return {levelArchive != nullptr ? levelArchive : "", path, path};
}

// True when both name the same loose file (by the file system) or the same
// entry of the same pack.
bool SamePlace(const LevelPlace& a, const LevelPlace& b) {
    if (a.path != b.path || a.archive != b.archive) {
        const std::string& fileA = a.archive.empty() ? a.path : a.archive;
        const std::string& fileB = b.archive.empty() ? b.path : b.archive;
        struct stat infoA, infoB;
        if (a.archive.empty() != b.archive.empty() || (!a.archive.empty() && a.path != b.path) ||
            stat(fileA.c_str(), &infoA) != 0 || stat(fileB.c_str(), &infoB) != 0)
            return false;
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    }
    return true;
}

// Lists the levels beside the one shown: those of its pack, or of its folder.
void ListNeighbourLevels() {
    LevelPlace shown = ShownPlace();
    std::vector<LevelPlace> levels;
    if (!shown.archive.empty()) {
        ListLevels(shown.archive.c_str(), FILE_KIND_PACK, &levels);
    } else {
        // "" lists the working folder with paths as bare as the level's.
        ListLevels(FolderOfPath(shown.path).c_str(), FILE_KIND_FOLDER, &levels);
    }
    fileUnreadable = false;
    levelChoice.levels = levels;
    levelChoice.listed = true;
    levelChoice.shown = -1;
    for (size_t i = 0; i < levels.size(); i++) {
        if (SamePlace(levels[i], shown))
            levelChoice.shown = static_cast<int32_t>(i);
    }
}

// The Player at the level's first start, or at the fixed spot without one,
// as startup places it.
void PlacePlayerAtNewLevel() {
    PlacePlayerAtStart(player);
    if (!PlacePlayerAtLevelStart(player))
        SettlePlayer(player);
    UpdateFacing(player);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int LevelSceneLost() {
    return sceneLost ? 1 : 0;
}

int ReloadLevel() {
    if (!SwapInShownLevel())
        return 0;
    printf("Reloaded %s\n", LevelName());
    LoadLevelPointFile(pointFileOption);
    fflush(stdout);
    // The time the reload took is not simulated: the next frame measures from
    // here.
    ElapsedMs();
    return 1;
}

int StepLevel(int direction) {
    if (!levelChoice.listed)
        ListNeighbourLevels();
    const std::vector<LevelPlace>& levels = levelChoice.levels;
    const int32_t count = static_cast<int32_t>(levels.size());
    const int32_t from = levelChoice.shown;
    const LevelPlace before = ShownPlace();
    for (int32_t k = 1; k <= count; k++) {
        int32_t base = from >= 0 ? from : (direction > 0 ? -1 : 0);
        int32_t i = ((base + direction * k) % count + count) % count;
        if (i == from)
            break;
        SetShownLevel(levels[static_cast<size_t>(i)]);
        if (SwapInShownLevel()) {
            levelChoice.shown = i;
            PlacePlayerAtNewLevel();
            UpdateLevelLine();
            PrintMessage("Showing %s\n", LevelName());
            // --pointfile named the first level's leak; another has its own.
            pointFileOption = nullptr;
            LoadLevelPointFile(nullptr);
            fflush(stdout);
            ElapsedMs();
            return 1;
        }
    }
    SetShownLevel(before);
    const std::string where = before.archive.empty() ? FolderOfPath(before.path) : before.archive;
    PrintMessage("No other level of %s could be shown; %s stays\n",
                 where.empty() ? "this folder" : PrintableText(where.data(), where.size()).c_str(),
                 LevelName());
    fflush(stdout);
    return 0;
}
