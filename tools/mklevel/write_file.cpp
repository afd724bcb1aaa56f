// Writing the builder's files: a level or palette image to disk, whole or not
// at all reported as written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// A failed close counts as a failed write: the last bytes may not have reached
// the disk.
bool WriteBytesFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
    FILE* file = fopen(path.c_str(), "wb");
    bool written = file != nullptr && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && fclose(file) != 0)
        written = false;
    if (!written)
        *error = "cannot write " + path + ": " + strerror(errno);
    return written;
}
