// File reading for the loaders: ReadWholeFile and ReadFileStart hand back the
// bytes of a regular file, or say why they could not, and print nothing; the
// caller prints the one line (ReportFileFailure) and chooses what follows.
//
// Only regular files are opened, and without blocking, so that a FIFO or a
// device given as a level cannot stall startup. The size the file system
// reports is a first guess only: files of /proc report 0, and a file may grow
// or shrink while it is read, so reading goes on to the end of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

bool fileUnreadable = false;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Largest file the loaders take: sizes are int32 throughout the Episode.
constexpr uint32_t maxFileBytes = 0x7FFFFFFFu;

// read() that retries after a signal.
ssize_t ReadSome(int fd, uint8_t* into, size_t bytes) {
    ssize_t got;
    do {
        got = read(fd, into, bytes);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Reads up to `limit` bytes of an open regular file into a new buffer. With
// `whole`, a file that goes on past the limit is a failure; otherwise the rest
// is left unread.
int32_t ReadOpenFile(int fd, uint32_t limit, bool whole, off_t sizeHint, uint8_t** buffer,
                     FileFailure* failure) {
    uint64_t guess = sizeHint > 0 ? static_cast<uint64_t>(sizeHint) : 4096u;
    size_t capacity = static_cast<size_t>(guess < limit ? guess : limit);
    uint8_t* data = static_cast<uint8_t*>(malloc(capacity > 0 ? capacity : 1));
    if (data == nullptr)
        return *failure = fileOutOfMemory, -1;
    size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // Full: one byte more tells the end of the file from a file that
            // is longer than the first guess.
            if (size == limit && !whole)
                break;
            uint8_t extra;
            ssize_t got = ReadSome(fd, &extra, 1);
            if (got < 0) {
                free(data);
                return *failure = fileCannotRead, -1;
            }
            if (got == 0)
                break;
            if (size == limit) {
                free(data);
                return *failure = fileTooLarge, -1;
            }
            size_t grown = capacity * 2 > limit ? limit : capacity * 2;
            uint8_t* moved = static_cast<uint8_t*>(realloc(data, grown));
            if (moved == nullptr) {
                free(data);
                return *failure = fileOutOfMemory, -1;
            }
            data = moved;
            capacity = grown;
            data[size++] = extra;
            continue;
        }
        ssize_t got = ReadSome(fd, data + size, capacity - size);
        if (got < 0) {
            free(data);
            return *failure = fileCannotRead, -1;
        }
        if (got == 0)
            break;
        size += static_cast<size_t>(got);
    }
    *buffer = data;
    *failure = fileReadOk;
    return static_cast<int32_t>(size);
}

// Opens `path` when it is a regular file and reads it as ReadOpenFile does.
int32_t ReadRegularFile(const char* path, uint32_t limit, bool whole, uint8_t** buffer,
                        FileFailure* failure) {
    FileFailure ignored;
    if (failure == nullptr)
        failure = &ignored;
    *buffer = nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return *failure = fileCannotOpen, -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return *failure = fileNotRegular, -1;
    }
    if (limit > maxFileBytes)
        limit = maxFileBytes;
    int32_t size = ReadOpenFile(fd, limit, whole, info.st_size, buffer, failure);
    close(fd);
    return size;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ClearFileUnreadable() {
    fileUnreadable = false;
}

FileFailure CheckReadableFile(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fileCannotOpen;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular ? fileReadOk : fileNotRegular;
}

int32_t ReadWholeFile(const char* path, uint8_t** buffer, FileFailure* failure) {
    return ReadRegularFile(path, maxFileBytes, true, buffer, failure);
}

int32_t ReadFileStart(const char* path, uint32_t maxBytes, uint8_t** buffer, FileFailure* failure) {
    return ReadRegularFile(path, maxBytes, false, buffer, failure);
}

int ReportFileFailure(const char* rawPath, FileFailure failure) {
    fileUnreadable = failure != fileReadOk && failure != fileOutOfMemory;
    if (failure != fileReadOk)
        BeginMessageLine();
    // A level found in a folder has a name of any bytes but '/'.
    const std::string shown = PrintableText(rawPath, strlen(rawPath));
    const char* path = shown.c_str();
    switch (failure) {
        case fileReadOk:
            break;
        case fileCannotOpen:
            printf("Cannot open file %s\n", path);
            break;
        case fileNotRegular:
            printf("Cannot open file %s: not a regular file\n", path);
            break;
        case fileCannotRead:
            printf("Cannot read file %s\n", path);
            break;
        case fileTooLarge:
            printf("Cannot read file %s: more than %u bytes\n", path, maxFileBytes);
            break;
        case fileOutOfMemory:
            printf("Out of memory!");
            break;
    }
    return 0;
}
