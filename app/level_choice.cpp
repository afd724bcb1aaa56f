// Which level is shown: the command line's path is a level file, a pack
// archive (told by its first bytes) or a folder; a pack or folder opens its
// first level in name order, or the one its second argument names. The level
// shown is loaded from its file or from its pack's entry, and named in
// messages with its archive ("e1m2.bsp in pak1.pak").
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "level/level.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

const char* levelArchive = nullptr;
LevelChoice levelChoice;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void SetShownLevel(const LevelPlace& place) {
    levelChoice.place = place;
    levelChoice.name = LevelPlaceName(levelChoice.place);
    levelChoice.chosen = true;
    levelPath = levelChoice.place.path.c_str();
    levelArchive = levelChoice.place.archive.empty() ? nullptr : levelChoice.place.archive.c_str();
}

void SetLevelFile(const char* path) {
    levelPath = path;
    levelArchive = nullptr;
}

const char* LevelName() {
    // The chosen level's name is escaped; levelPath is the file's own.
    if (levelArchive != nullptr ||
        (levelChoice.chosen && levelPath == levelChoice.place.path.c_str()))
        return levelChoice.name.c_str();
    return levelPath;
}

int LoadShownLevel() {
    if (levelArchive != nullptr)
        return LoadEpisodeFromPack(levelArchive, levelPath, LevelName());
    return LoadEpisode(levelPath);
}

void UpdateLevelLine() {
    if (levelArchive == nullptr && !levelChoice.listed && !WatchingLevel()) {
        infoLevelText = nullptr;
        return;
    }
    levelChoice.infoText = std::string("level ") + LevelName() + (WatchingLevel() ? "  watch" : "");
    infoLevelText = levelChoice.infoText.c_str();
}

int ChooseLevel(const char* path, const char* name, int* exitCode) {
    *exitCode = 0;
    if (path == nullptr)
        path = levelPath;
    FileKind kind = FileKindOf(path);
    if (kind == FILE_KIND_LEVEL) {
        // A second argument names nothing inside a level file.
        SetShownLevel({"", path, path});
        return 1;
    }
    if (kind == FILE_KIND_ZIP) {
        PrintMessage("Cannot read %s: zip archives are not read (a pack or a level file is)\n",
                     PrintableText(path, strlen(path)).c_str());
        *exitCode = exitStartupFailed;
        return 0;
    }
    std::vector<LevelPlace> levels;
    if (!ListLevels(path, kind, &levels)) {
        *exitCode = fileUnreadable ? exitCannotOpen : exitStartupFailed;
        fileUnreadable = false;
        return 0;
    }
    int32_t chosen = levels.empty() ? -1 : 0;
    if (name != nullptr)
        chosen = FindLevelNamed(levels, name);
    if (chosen < 0 && name != nullptr) {
        PrintMessage("No level %s in %s; its levels:\n", PrintableText(name, strlen(name)).c_str(),
                     PrintableText(path, strlen(path)).c_str());
        for (const LevelPlace& level : levels)
            printf("%s\n", PrintableText(level.inside.data(), level.inside.size()).c_str());
        fflush(stdout);
        *exitCode = exitBadArguments;
        return 0;
    }
    if (chosen < 0) {
        PrintMessage("No level in %s\n", PrintableText(path, strlen(path)).c_str());
        *exitCode = exitStartupFailed;
        return 0;
    }
    levelChoice.levels = levels;
    levelChoice.listed = true;
    levelChoice.shown = chosen;
    SetShownLevel(levels[static_cast<size_t>(chosen)]);
    return 1;
}
