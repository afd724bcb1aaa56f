// Where levels live: a loose file, the maps of a pack archive, or a folder of
// loose levels and packs. Lists them in name order, finds one by name and
// names it for messages; a level inside a pack is loaded from its entry alone.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

const char* const levelSuffix = ".bsp";
const char* const mapsFolder = "maps/";

bool EndsWithLevelSuffix(const std::string& name) {
    size_t n = strlen(levelSuffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, levelSuffix) == 0;
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The levels of a checked pack directory, in name order; `prefix` goes before
// each one's path in `inside`.
void AddPackLevels(const std::string& pack, const PackDirectory& directory,
                   const std::string& prefix, std::vector<LevelPlace>* levels) {
    std::vector<LevelPlace> found;
    for (const PackEntry& entry : directory.entries) {
        if (strncasecmp(entry.path.c_str(), mapsFolder, strlen(mapsFolder)) != 0 ||
            !EndsWithLevelSuffix(entry.path))
            continue;
        found.push_back({pack, entry.path, prefix + entry.path});
    }
    std::sort(found.begin(), found.end(),
              [](const LevelPlace& a, const LevelPlace& b) { return a.path < b.path; });
    // Two entries of one path: the first in the directory is the one read.
    found.erase(
        std::unique(found.begin(), found.end(),
                    [](const LevelPlace& a, const LevelPlace& b) { return a.path == b.path; }),
        found.end());
    levels->insert(levels->end(), found.begin(), found.end());
}

// The names in a folder that are regular files, in name order.
int ListFolderFiles(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    while (const dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat info;
        std::string path = JoinPath(folder, item->d_name);
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names->push_back(item->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::string FolderOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::vector<std::string> ListFolderPacks(const std::string& folder) {
    std::vector<std::string> names, packs;
    ListFolderFiles(folder, &names);
    for (const std::string& name : names) {
        std::string path = JoinPath(folder, name);
        if (FileKindOf(path.c_str()) == FILE_KIND_PACK)
            packs.push_back(path);
    }
    return packs;
}

int ListLevels(const char* path, FileKind kind, std::vector<LevelPlace>* levels) {
    levels->clear();
    PackDirectory directory;
    FileFailure failure;
    std::string reason;
    if (kind == FILE_KIND_PACK) {
        if (!ReadPackDirectory(path, &directory, &failure, &reason))
            return ReportPackFailure(path, "", failure, reason);
        AddPackLevels(path, directory, "", levels);
        return 1;
    }
    std::string folder = path;
    std::vector<std::string> names;
    if (!ListFolderFiles(folder, &names)) {
        PrintMessage("Cannot open folder %s\n",
                     path[0] != '\0' ? PrintableText(path, strlen(path)).c_str() : ".");
        fileUnreadable = true;
        return 0;
    }
    for (const std::string& name : names) {
        std::string file = JoinPath(folder, name);
        if (EndsWithLevelSuffix(name)) {
            levels->push_back({"", file, name});
        } else if (FileKindOf(file.c_str()) == FILE_KIND_PACK) {
            if (ReadPackDirectory(file.c_str(), &directory, &failure, &reason))
                AddPackLevels(file, directory, name + "/", levels);
            else
                ReportPackFailure(file.c_str(), "", failure, reason);
        }
    }
    fileUnreadable = false;
    return 1;
}

int32_t FindLevelNamed(const std::vector<LevelPlace>& levels, const char* name) {
    std::string wanted = name;
    for (size_t i = 0; i < levels.size(); i++) {
        const LevelPlace& level = levels[i];
        std::string file = FileNameOf(level.path);
        if (level.inside == wanted || (!level.archive.empty() && level.path == wanted) ||
            file == wanted || file == wanted + levelSuffix)
            return static_cast<int32_t>(i);
    }
    return -1;
}

std::string LevelPlaceName(const LevelPlace& place) {
    // Names read from a folder or a directory may hold any byte but '/'.
    if (place.archive.empty())
        return PrintableText(place.path.data(), place.path.size());
    const std::string file = FileNameOf(place.path), archive = FileNameOf(place.archive);
    return PrintableText(file.data(), file.size()) + " in " +
           PrintableText(archive.data(), archive.size());
}
