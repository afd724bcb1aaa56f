// --watch: the author's compile loop. Every half second of the frame clock
// the level file (or the pack it is in) is looked at: its size, change time
// and identity. A file that differs from the one loaded is reloaded once it
// has stayed the same for one more look, so a compiler still writing it is
// not read half-written. A reload that fails prints its line once; the file
// is tried again when it changes again.
#include <sys/stat.h>

#include <string>

#include "app/app.h"
#include "level/level.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

constexpr double watchIntervalMs = 500.0;

// What a look at the file sees; all zero for a file that is not there.
struct FileStamp {
    bool exists;
    int64_t size;
    int64_t changeSeconds;
    int64_t changeNanoseconds;
    uint64_t device;
    uint64_t inode;

    bool operator==(const FileStamp& other) const {
        return exists == other.exists && size == other.size &&
               changeSeconds == other.changeSeconds &&
               changeNanoseconds == other.changeNanoseconds && device == other.device &&
               inode == other.inode;
    }
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

bool watching = false;
double lastLookMs = 0;
FileStamp loadedStamp = {};   // the file as last loaded (or tried)
FileStamp changedStamp = {};  // the file as the last look saw it, when it differed
bool changeSeen = false;
std::string watchedPath;  // the file the stamps are of; a level step changes it

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

const char* WatchedFile() {
    return levelArchive != nullptr ? levelArchive : levelPath;
}

FileStamp LookAtFile(const char* path) {
    FileStamp stamp = {};
    struct stat info;
    if (stat(path, &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.changeSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp.changeNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    return stamp;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void StartWatchingLevel(bool on) {
    watching = on;
    lastLookMs = clockTotalMs;
    changeSeen = false;
    watchedPath.clear();
    if (on) {
        watchedPath = WatchedFile();
        loadedStamp = LookAtFile(watchedPath.c_str());
    }
}

bool WatchingLevel() {
    return watching;
}

void WatchLevelFile(FrameCommands* commands) {
    if (!watching)
        return;
    // The frame clock starts again from zero when it is reset.
    if (clockTotalMs < lastLookMs)
        lastLookMs = clockTotalMs;
    if (clockTotalMs - lastLookMs < watchIntervalMs)
        return;
    lastLookMs = clockTotalMs;
    FileStamp now = LookAtFile(WatchedFile());
    // Another level is shown: its file as it is now counts as loaded.
    if (watchedPath != WatchedFile()) {
        watchedPath = WatchedFile();
        loadedStamp = now;
        changeSeen = false;
        return;
    }
    if (now == loadedStamp) {
        changeSeen = false;
        return;
    }
    if (!changeSeen || !(now == changedStamp)) {
        changeSeen = true;
        changedStamp = now;
        return;
    }
    changeSeen = false;
    loadedStamp = now;
    if (now.exists)
        commands->reload = true;
}
