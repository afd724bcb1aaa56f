// fuzz_pack_file: any bytes as a pack archive, read as the viewer reads one.
//
// The bytes are written to an in-memory file, whose directory is then read
// and checked (ReadPackDirectory), every entry of the checked directory read
// back (ReadPackFile, at most 64 KB each) and compared with the bytes at its
// offset, the pack's levels listed, found by name and named for messages
// (ListLevels, FindLevelNamed, LevelPlaceName), and the first level loaded from
// its entry and released. Every entry kept must be terminated within its
// bytes, free of "..", inside the file, and at most 65,536 of them; a refused
// directory's reason, and every level's name, must be one printable line.
#include <sys/mman.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

constexpr uint32_t maxEntryBytesRead = 1u << 16;
constexpr size_t maxEntriesRead = 64;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

int packFd = -1;
char packPath[64];

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

bool PrintableLine(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// Makes the in-memory file hold exactly the input.
bool WritePack(const uint8_t* data, size_t size) {
    if (ftruncate(packFd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = pwrite(packFd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceConsole();
    packFd = memfd_create("fuzz.pak", MFD_CLOEXEC);
    if (packFd < 0) {
        perror("memfd_create");
        abort();
    }
    snprintf(packPath, sizeof packPath, "/proc/self/fd/%d", packFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX) || !WritePack(data, size))
        return 0;
    PackDirectory directory;
    FileFailure failure;
    std::string reason;
    if (!ReadPackDirectory(packPath, &directory, &failure, &reason)) {
        FUZZ_REQUIRE(directory.entries.empty(), "a refused directory keeps entries");
        FUZZ_REQUIRE(failure != fileReadOk || !reason.empty(), "refused without a reason");
        FUZZ_REQUIRE(PrintableLine(reason), "reason \"%s\"", reason.c_str());
        return 0;
    }
    FUZZ_REQUIRE(directory.fileSize == static_cast<int64_t>(size), "size %lld",
                 static_cast<long long>(directory.fileSize));
    FUZZ_REQUIRE(directory.entries.size() <= static_cast<size_t>(maxPackEntries), "%zu entries",
                 directory.entries.size());
    for (size_t i = 0; i < directory.entries.size(); i++) {
        const PackEntry& entry = directory.entries[i];
        FUZZ_REQUIRE(!entry.path.empty() && entry.path.size() < packPathSize &&
                         entry.path.find('\0') == std::string::npos,
                     "entry %zu: a path of %zu bytes", i, entry.path.size());
        FUZZ_REQUIRE(entry.path != ".." && entry.path.compare(0, 3, "../") != 0 &&
                         entry.path.find("/../") == std::string::npos &&
                         (entry.path.size() < 3 ||
                          entry.path.compare(entry.path.size() - 3, 3, "/..") != 0),
                     "entry %zu climbs out", i);
        FUZZ_REQUIRE(entry.offset >= 0 && entry.size >= 0 &&
                         static_cast<int64_t>(entry.offset) + entry.size <= directory.fileSize,
                     "entry %zu", i);
    }
    for (size_t i = 0; i < directory.entries.size() && i < maxEntriesRead; i++) {
        const PackEntry& entry = directory.entries[i];
        // The first entry of a path is the one read.
        if (FindPackEntry(directory, entry.path.c_str()) != static_cast<int32_t>(i))
            continue;
        uint8_t* bytes = nullptr;
        int32_t got =
            ReadPackFile(packPath, entry.path.c_str(), maxEntryBytesRead, &bytes, &failure, &reason);
        int32_t expected = entry.size < static_cast<int32_t>(maxEntryBytesRead)
                               ? entry.size
                               : static_cast<int32_t>(maxEntryBytesRead);
        FUZZ_REQUIRE(got == expected, "entry %zu: read %d of %d", i, got, expected);
        FUZZ_REQUIRE(got == 0 || memcmp(bytes, data + entry.offset, got) == 0, "entry %zu", i);
        free(bytes);
    }
    std::vector<LevelPlace> levels;
    FUZZ_REQUIRE(ListLevels(packPath, FILE_KIND_PACK, &levels), "a checked pack lists no levels");
    for (const LevelPlace& level : levels) {
        FUZZ_REQUIRE(PrintableLine(LevelPlaceName(level)), "level name");
        FUZZ_REQUIRE(FindLevelNamed(levels, level.inside.c_str()) >= 0, "level not found");
    }
    if (!levels.empty()) {
        if (LoadEpisodeFromPack(packPath, levels[0].path.c_str(), "fuzz.bsp"))
            FUZZ_REQUIRE(currentEpisode != nullptr, "an accepted level is not current");
        FreeEpisode(currentEpisode);
    }
    ClearFileUnreadable();
    return 0;
}
