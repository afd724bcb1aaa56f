// Pack archives: the 12-byte header ("PACK", the directory's offset and size
// in bytes) and the directory of 64-byte entries (a 56-byte zero-padded path,
// the file's offset and size) are read and checked; of the files inside, only
// the one asked for is read, at its offset. Nothing else of the archive is
// touched, so a large pack costs no more than the file taken from it.
//
// Every entry is checked before any is used: its path ends within its 56
// bytes, is not empty and has no ".." part, and its bytes lie inside the
// archive. Entries may overlap (packers share bytes between files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

namespace {

struct DiskPackHeader {
    char magic[4];
    int32_t directoryOffset;
    int32_t directorySize;
};

struct DiskPackEntry {
    char path[packPathSize];
    int32_t offset;
    int32_t size;
};

static_assert(sizeof(DiskPackHeader) == packHeaderSize, "pack header");
static_assert(sizeof(DiskPackEntry) == packEntrySize, "pack directory entry");

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// pread() of exactly `bytes`, retried after a signal. False on an error or an
// early end of the file.
bool ReadAt(int fd, int64_t offset, uint8_t* into, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        ssize_t got = pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Opens a regular file without blocking; its size in *size.
int OpenRegular(const char* path, int64_t* size, FileFailure* failure) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *failure = fileCannotOpen;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *failure = fileNotRegular;
        return -1;
    }
    *size = static_cast<int64_t>(info.st_size);
    return fd;
}

std::string Reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Reason(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// True when one part of a '/'-separated path is "..".
bool ClimbsOut(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Checks entry `index` and turns it into a PackEntry; false with *reason.
bool CheckEntry(const DiskPackEntry& disk, int32_t index, int64_t fileSize, PackEntry* entry,
                std::string* reason) {
    const void* end = memchr(disk.path, 0, packPathSize);
    if (end == nullptr) {
        *reason = Reason("entry %d (%s) has no terminator within its %d bytes", index,
                         PrintableText(disk.path, packPathSize).c_str(), packPathSize);
        return false;
    }
    entry->path.assign(disk.path, static_cast<const char*>(end) - disk.path);
    std::string shown = PrintableText(entry->path.data(), entry->path.size());
    if (entry->path.empty()) {
        *reason = Reason("entry %d has an empty path", index);
        return false;
    }
    if (ClimbsOut(entry->path)) {
        *reason =
            Reason("entry %d (%s) climbs out of the archive with \"..\"", index, shown.c_str());
        return false;
    }
    int64_t offset = disk.offset;
    int64_t size = disk.size;
    if (offset < 0 || size < 0 || offset + size > fileSize) {
        *reason = Reason("entry %d (%s) at offset %" PRId64 " with size %" PRId64
                         " lies outside the archive of %" PRId64 " bytes",
                         index, shown.c_str(), offset, size, fileSize);
        return false;
    }
    entry->offset = disk.offset;
    entry->size = disk.size;
    return true;
}

// Reads and checks the header and the directory of an open pack.
int ReadDirectory(int fd, int64_t fileSize, PackDirectory* directory, std::string* reason) {
    DiskPackHeader header;
    if (fileSize < packHeaderSize ||
        !ReadAt(fd, 0, reinterpret_cast<uint8_t*>(&header), sizeof header)) {
        *reason =
            Reason("%" PRId64 " bytes, too short for the %d-byte header", fileSize, packHeaderSize);
        return 0;
    }
    if (memcmp(header.magic, "PACK", 4) != 0) {
        *reason = "no PACK header";
        return 0;
    }
    int64_t offset = header.directoryOffset;
    int64_t size = header.directorySize;
    if (offset < 0 || size < 0 || offset + size > fileSize) {
        *reason = Reason("directory at offset %" PRId64 " with size %" PRId64
                         " lies outside the archive of %" PRId64 " bytes",
                         offset, size, fileSize);
        return 0;
    }
    if (size % packEntrySize != 0) {
        *reason = Reason("directory of %" PRId64 " bytes is no whole number of %d-byte entries",
                         size, packEntrySize);
        return 0;
    }
    int64_t count = size / packEntrySize;
    if (count > maxPackEntries) {
        *reason = Reason("directory of %" PRId64 " entries, more than %d", count, maxPackEntries);
        return 0;
    }
    std::vector<DiskPackEntry> disk(static_cast<size_t>(count));
    if (count > 0 &&
        !ReadAt(fd, offset, reinterpret_cast<uint8_t*>(disk.data()), static_cast<size_t>(size))) {
        *reason = "the directory could not be read";
        return 0;
    }
    directory->fileSize = fileSize;
    directory->entries.assign(static_cast<size_t>(count), PackEntry());
    for (int32_t i = 0; i < count; i++) {
        if (!CheckEntry(disk[i], i, fileSize, &directory->entries[i], reason)) {
            directory->entries.clear();
            return 0;
        }
    }
    return 1;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

FileKind FileKindOf(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0)
        return FILE_KIND_LEVEL;
    if (S_ISDIR(info.st_mode))
        return FILE_KIND_FOLDER;
    if (!S_ISREG(info.st_mode))
        return FILE_KIND_LEVEL;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FILE_KIND_LEVEL;
    uint8_t magic[4];
    bool read = ReadAt(fd, 0, magic, sizeof magic);
    close(fd);
    if (read && memcmp(magic, "PACK", 4) == 0)
        return FILE_KIND_PACK;
    if (read && memcmp(magic, "PK\3\4", 4) == 0)
        return FILE_KIND_ZIP;
    return FILE_KIND_LEVEL;
}

int ReadPackDirectory(const char* path, PackDirectory* directory, FileFailure* failure,
                      std::string* reason) {
    directory->entries.clear();
    directory->fileSize = 0;
    *failure = fileReadOk;
    reason->clear();
    int64_t fileSize = 0;
    int fd = OpenRegular(path, &fileSize, failure);
    if (fd < 0)
        return 0;
    int read = ReadDirectory(fd, fileSize, directory, reason);
    close(fd);
    return read;
}

int32_t FindPackEntry(const PackDirectory& directory, const char* path) {
    for (size_t i = 0; i < directory.entries.size(); i++) {
        if (directory.entries[i].path == path)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t ReadPackFile(const char* pack, const char* entry, uint32_t maxBytes, uint8_t** buffer,
                     FileFailure* failure, std::string* reason) {
    *buffer = nullptr;
    *failure = fileReadOk;
    reason->clear();
    int64_t fileSize = 0;
    int fd = OpenRegular(pack, &fileSize, failure);
    if (fd < 0)
        return -1;
    PackDirectory directory;
    int32_t index = -1;
    if (ReadDirectory(fd, fileSize, &directory, reason)) {
        index = FindPackEntry(directory, entry);
        if (index < 0) {
            *failure = fileCannotOpen;
            *reason = "no such entry in the archive";
        }
    }
    if (index < 0) {
        close(fd);
        return -1;
    }
    const PackEntry& found = directory.entries[static_cast<size_t>(index)];
    uint32_t bytes = static_cast<uint32_t>(found.size);
    if (bytes > maxBytes)
        bytes = maxBytes;
    uint8_t* data = static_cast<uint8_t*>(malloc(bytes > 0 ? bytes : 1));
    if (data == nullptr) {
        close(fd);
        *failure = fileOutOfMemory;
        return -1;
    }
    // The archive may have shrunk since its size was taken.
    if (!ReadAt(fd, found.offset, data, bytes)) {
        free(data);
        close(fd);
        *failure = fileCannotRead;
        return -1;
    }
    close(fd);
    *buffer = data;
    return static_cast<int32_t>(bytes);
}

int ReportPackFailure(const char* pack, const char* entry, FileFailure failure,
                      const std::string& reason) {
    if (failure != fileReadOk && reason.empty())
        return ReportFileFailure(pack, failure);
    // A pack found in a folder has a name of any bytes but '/'.
    const std::string shownPack = PrintableText(pack, strlen(pack));
    if (failure != fileReadOk) {
        fileUnreadable = true;
        PrintMessage("Cannot open file %s in %s: %s\n",
                     PrintableText(entry, strlen(entry)).c_str(), shownPack.c_str(),
                     reason.c_str());
        return 0;
    }
    fileUnreadable = false;
    PrintMessage("Bad pack file %s: %s\n", shownPack.c_str(), reason.c_str());
    return 0;
}
