// Screenshot files: 8-bit RGB PNG through libpng, rows turned top first.
// Nothing varying goes into the file (no time chunk), so the same pixels give
// the same bytes.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "image/image.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// libpng reports errors through a callback that must not return; the message
// is kept for the caller and control goes back to the setjmp in WritePng.
void OnPngError(png_structp png, png_const_charp message) {
    std::string* reason = static_cast<std::string*>(png_get_error_ptr(png));
    *reason = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Numbered names tried before giving up: far more screenshots than anyone
// keeps in one folder.
constexpr int32_t maxPictureNumber = 99999;

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int WritePng(FILE* file, int32_t width, int32_t height, const uint8_t* rgbaBottomUp,
             std::string* reason) {
    if (width <= 0 || height <= 0 || rgbaBottomUp == nullptr) {
        *reason = "empty image";
        return 0;
    }
    // Made before the setjmp, so no object with a destructor is skipped by the jump.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, reason, OnPngError, OnPngWarning);
    if (png == nullptr) {
        *reason = "out of memory";
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *reason = "out of memory";
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = height - 1; y >= 0; y--) {
        const uint8_t* source = rgbaBottomUp + static_cast<size_t>(y) * width * 4;
        for (int32_t x = 0; x < width; x++) {
            row[3 * x] = source[4 * x];
            row[3 * x + 1] = source[4 * x + 1];
            row[3 * x + 2] = source[4 * x + 2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fflush(file) != 0 || ferror(file)) {
        *reason = "write failed";
        return 0;
    }
    return 1;
}

int WriteNumberedPng(const std::string& folder, const std::string& prefix, int32_t width,
                     int32_t height, const uint8_t* rgbaBottomUp, std::string* name,
                     std::string* reason) {
    for (int32_t number = 1; number <= maxPictureNumber; number++) {
        char numbered[32];
        snprintf(numbered, sizeof numbered, "%04d.png", number);
        std::string candidate = prefix + numbered;
        std::string path = folder.empty() ? candidate : folder + "/" + candidate;
        // O_EXCL: a file made meanwhile by someone else is never written over.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *reason = "cannot create " + candidate + ": " + strerror(errno);
            return 0;
        }
        FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            close(fd);
            *reason = "cannot create " + candidate + ": " + strerror(errno);
            return 0;
        }
        int written = WritePng(file, width, height, rgbaBottomUp, reason);
        if (fclose(file) != 0 && written) {
            written = 0;
            *reason = strerror(errno);
        }
        if (!written) {
            unlink(path.c_str());
            *reason = "cannot write " + candidate + ": " + *reason;
            return 0;
        }
        *name = candidate;
        return 1;
    }
    *reason = "every name up to " + prefix + std::to_string(maxPictureNumber) + ".png is taken";
    return 0;
}
