// fuzz_pack_file: any bytes as a pack archive, through what the viewer does
// with one: the directory read and checked, the levels under maps/ listed and
// found by name, and each level's and the palette's entry read, as the
// viewer reads them, from a file of exactly those bytes. Every entry the
// reader keeps must be terminated, free of "..", inside the file, and at most
// 65,536 of them; a read that lands outside the file shows as a failed
// FUZZ_REQUIRE or a sanitizer report.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// The file the bytes are written to, one per fuzzing process.
const std::string& PackPath() {
    static std::string path;
    if (path.empty()) {
        const char* folder = getenv("TMPDIR");
        path = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
               "/vell-fuzz-pack-" + std::to_string(getpid()) + ".pak";
    }
    return path;
}

bool WriteAll(const char* path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool written = size == 0 || fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

// Reads the file at `path` as the viewer would (the first entry of that path)
// and checks the read stays inside that entry and the file.
void ReadEntry(const char* pack, const PackDirectory& directory, const std::string& path,
               size_t size) {
    uint8_t* bytes = nullptr;
    FileFailure failure;
    std::string reason;
    int32_t read = ReadPackFile(pack, path.c_str(), 1u << 20, &bytes, &failure, &reason);
    if (read < 0)
        return;
    int32_t index = FindPackEntry(directory, path.c_str());
    FUZZ_REQUIRE(index >= 0, "%s read but not in the directory", path.c_str());
    const PackEntry& entry = directory.entries[static_cast<size_t>(index)];
    FUZZ_REQUIRE(read <= entry.size, "entry %s", path.c_str());
    FUZZ_REQUIRE(static_cast<size_t>(entry.offset) + static_cast<size_t>(read) <= size, "entry %s",
                 path.c_str());
    free(bytes);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool silenced = false;
    if (!silenced) {
        SilenceConsole();
        silenced = true;
    }
    const std::string& path = PackPath();
    if (!WriteAll(path.c_str(), data, size))
        return 0;
    PackDirectory directory;
    FileFailure failure;
    std::string reason;
    if (ReadPackDirectory(path.c_str(), &directory, &failure, &reason)) {
        FUZZ_REQUIRE(directory.entries.size() <= static_cast<size_t>(maxPackEntries), "%zu",
                     directory.entries.size());
        for (const PackEntry& entry : directory.entries) {
            FUZZ_REQUIRE(!entry.path.empty() && entry.path.size() < packPathSize &&
                             entry.path.find('\0') == std::string::npos,
                         "a path of %zu bytes", entry.path.size());
            FUZZ_REQUIRE(entry.path != ".." && entry.path.find("../") != 0 &&
                             entry.path.find("/../") == std::string::npos &&
                             (entry.path.size() < 3 ||
                              entry.path.compare(entry.path.size() - 3, 3, "/..") != 0),
                         "%s", entry.path.c_str());
            FUZZ_REQUIRE(entry.offset >= 0 && entry.size >= 0 &&
                             static_cast<size_t>(entry.offset) + static_cast<size_t>(entry.size) <=
                                 size,
                         "%s", entry.path.c_str());
        }
        // The levels and the palette, as the viewer reads them.
        for (const PackEntry& entry : directory.entries) {
            if (entry.path.compare(0, 5, "maps/") == 0 || entry.path == "gfx/palette.lmp")
                ReadEntry(path.c_str(), directory, entry.path, size);
        }
    }
    std::vector<LevelPlace> levels;
    if (ListLevels(path.c_str(), FILE_KIND_PACK, &levels)) {
        for (const LevelPlace& level : levels) {
            FUZZ_REQUIRE(FindLevelNamed(levels, level.inside.c_str()) >= 0, "%s",
                         level.inside.c_str());
            std::string name = LevelPlaceName(level);
            FUZZ_REQUIRE(name.find('\n') == std::string::npos, "a level name across lines");
        }
    }
    fileUnreadable = false;
    return 0;
}
