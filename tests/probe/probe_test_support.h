// Helpers of the probe suites: a small JSON reader for reports, a PNG reader
// for screenshots, and running a program with its output captured.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

//------------------------------------------------------------------------------
// Display
//------------------------------------------------------------------------------

// Skips the test when no X display is named: the probe opens a window.
#define REQUIRE_DISPLAY()                                         \
    do {                                                          \
        const char* display = getenv("DISPLAY");                  \
        if (display == nullptr || display[0] == '\0')             \
            GTEST_SKIP() << "no display: set DISPLAY (run Xvfb)"; \
    } while (0)

//------------------------------------------------------------------------------
// JSON
//------------------------------------------------------------------------------

struct Json {
    enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT, ABSENT };
    Kind kind = ABSENT;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in file order

    // The member `key`, or an ABSENT value.
    const Json& operator[](const char* key) const;
    // Item i, or an ABSENT value.
    const Json& At(size_t i) const;
    // The member names, in file order.
    std::vector<std::string> Keys() const;
};

// Parses one JSON value that fills the whole text (white space aside).
// Returns false with what is wrong in *error.
bool ParseJson(const std::string& text, Json* value, std::string* error);

//------------------------------------------------------------------------------
// PNG
//------------------------------------------------------------------------------

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &rgb[3 * (y * width + x)]; }
};

// Reads a PNG as 8-bit RGB (alpha dropped). Returns false when the file is no
// PNG.
bool ReadPng(const std::string& path, PngImage* image);

//------------------------------------------------------------------------------
// Programs
//------------------------------------------------------------------------------

// RunProgram of the test support, started again (up to three times) when the
// X server dropped the connection while it reset.
ProgramRun RunWindowProgram(const std::vector<std::string>& args, const std::string& directory = "",
                            const std::string& display = "", double timeoutSeconds = 300);

// The JSON object of a report inside console output: from the line starting
// with {"level" to the end.
std::string ReportOf(const std::string& output);
