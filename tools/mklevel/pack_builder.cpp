// Pack archives of built levels: the header, the files' bytes one after the
// other, then the directory of 64-byte entries. The builder's own pack holds
// the demo level, three rooms levels and the palette, so tests and benchmarks
// make the archives they read.
#include <cstring>

#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Overwrites four bytes in the machine's own byte order. The image must already reach at + 4, as
// nothing is grown here; memcpy lets the offset be unaligned.
void PutInt32(std::vector<uint8_t>* image, size_t at, int32_t value) {
    memcpy(image->data() + at, &value, sizeof value);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool BuildPackFile(const std::vector<PackFileSpec>& files, std::vector<uint8_t>* image,
                   std::string* error) {
    // Every refusal comes before the image is first touched, so a false result leaves the caller's
    // *image as it was.
    if (files.size() > static_cast<size_t>(maxPackEntries)) {
        *error = "more than " + std::to_string(maxPackEntries) + " files";
        return false;
    }
    size_t dataBytes = 0;
    for (const PackFileSpec& file : files) {
        // A path must be shorter than its field so that a zero byte always ends it. A zero inside
        // the path would end the name early for a reader that stops there.
        if (file.path.empty() || file.path.size() >= static_cast<size_t>(packPathSize) ||
            file.path.find('\0') != std::string::npos) {
            *error = "file path '" + file.path + "' is empty or longer than " +
                     std::to_string(packPathSize - 1) + " bytes";
            return false;
        }
        dataBytes += file.bytes.size();
    }
    size_t directorySize = files.size() * packEntrySize;
    // Offsets and sizes are stored as int32_t, so this bound on the whole file keeps every cast
    // below from losing bits.
    if (packHeaderSize + dataBytes + directorySize > 0x7FFFFFFFu) {
        *error = "the pack would pass 2 GB";
        return false;
    }
    // The zero fill also pads and ends each path in the directory, as only the path's own
    // characters are copied in later.
    image->assign(packHeaderSize + dataBytes + directorySize, 0);
    memcpy(image->data(), "PACK", 4);
    // With a 12-byte header, files of 100 and 50 bytes start at 12 and 112, and the directory at
    // 162.
    size_t directoryOffset = packHeaderSize + dataBytes;
    PutInt32(image, 4, static_cast<int32_t>(directoryOffset));
    PutInt32(image, 8, static_cast<int32_t>(directorySize));
    size_t at = packHeaderSize;
    for (size_t i = 0; i < files.size(); i++) {
        const PackFileSpec& file = files[i];
        // An empty file may have a null data pointer, which memcpy must not be given even for zero
        // bytes. It still gets a directory entry, with size 0.
        if (!file.bytes.empty())
            memcpy(image->data() + at, file.bytes.data(), file.bytes.size());
        size_t entry = directoryOffset + i * packEntrySize;
        memcpy(image->data() + entry, file.path.data(), file.path.size());
        PutInt32(image, entry + packPathSize, static_cast<int32_t>(at));
        PutInt32(image, entry + packPathSize + 4, static_cast<int32_t>(file.bytes.size()));
        at += file.bytes.size();
    }
    return true;
}

// The archive is complete in memory before path is opened, so a refused list leaves an existing
// file there alone.
bool WritePackFile(const std::string& path, const std::vector<PackFileSpec>& files,
                   std::string* error) {
    std::vector<uint8_t> image;
    if (!BuildPackFile(files, &image, error))
        return false;
    return WriteBytesFile(path, image, error);
}

// On failure *files keeps the levels finished so far, so it is only of use after a true result.
bool BuildLevelPack(int rooms, uint32_t seed, LevelFormat format, std::vector<PackFileSpec>* files,
                    std::string* error) {
    files->clear();
    PackFileSpec demo = {"maps/demo.bsp", {}};
    if (!BuildLevelFile(DemoLevelPlan(), format, &demo.bytes, error))
        return false;
    files->push_back(demo);
    // Names count from 1 and seeds from seed itself: seed 5 gives rooms1 to rooms3 the seeds 5, 6
    // and 7. The sum is unsigned, so past 4294967295 it goes on from 0.
    for (uint32_t k = 0; k < packRoomsLevels; k++) {
        PackFileSpec level = {"maps/rooms" + std::to_string(k + 1) + ".bsp", {}};
        if (!BuildLevelFile(RoomsLevelPlan(rooms, seed + k), format, &level.bytes, error))
            return false;
        files->push_back(level);
    }
    files->push_back({"gfx/palette.lmp", BuildPaletteFile()});
    return true;
}
