// Helpers of the probe suites.
#include "tests/probe/probe_test_support.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_support.h"

//------------------------------------------------------------------------------
// JSON
//------------------------------------------------------------------------------

namespace {

// Both lookups return a reference to this one object when they find nothing. It has no members or
// items of its own, so a chain such as json["a"]["b"] with "a" missing ends at an ABSENT value
// too.
const Json absentJson;

// Recursive descent over one cursor, `at`, which only moves forward and never passes text.size().
// The first failure ends the parse, since every caller returns false at once. The source is held
// by reference and must outlive the parser.
struct JsonParser {
    explicit JsonParser(const std::string& source) : text(source) {}

    const std::string& text;
    size_t at = 0;
    std::string error;

    void SkipSpace() {
        while (at < text.size() && strchr(" \t\r\n", text[at]) != nullptr)
            at++;
    }

    bool Fail(const std::string& what) {
        // The first message wins, so the error names the place where parsing stopped.
        if (error.empty())
            error = what + " at offset " + std::to_string(at);
        return false;
    }

    bool Literal(const char* word) {
        size_t length = strlen(word);
        // At the end of the text this compares an empty rest and fails. The cursor moves only on a
        // full match, so the reported offset is where the word should have begun.
        if (text.compare(at, length, word) != 0)
            return Fail(std::string("expected ") + word);
        at += length;
        return true;
    }

    // Appends to *out without clearing it; the callers pass strings that are still empty.
    bool String(std::string* out) {
        if (!Literal("\""))
            return false;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as
            // control characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in string");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at >= text.size())
                return Fail("unfinished escape");
            char e = text[at++];
            if (e == 'u') {
                if (at + 4 > text.size())
                    return Fail("short \\u escape");
                *out += static_cast<char>(strtol(text.substr(at, 4).c_str(), nullptr, 16));
                at += 4;
            } else if (strchr("\"\\/", e) != nullptr) {
                *out += e;
            } else if (e == 'n') {
                *out += '\n';
            } else if (e == 't') {
                *out += '\t';
            } else {
                return Fail("unknown escape");
            }
        }
        // The loop also stops at the end of the text; this tells a closed string from an
        // unfinished one.
        return Literal("\"");
    }

    bool Value(Json* value, int depth) {
        // The outermost value has depth 0, so 65 nested arrays parse and a 66th fails. This bounds
        // the recursion on the stack.
        if (depth > 64)
            return Fail("nested too deep");
        SkipSpace();
        if (at >= text.size())
            return Fail("missing value");
        char c = text[at];
        if (c == '{') {
            value->kind = Json::OBJECT;
            at++;
            SkipSpace();
            // The empty object needs its own exit: the loop below demands a member after each
            // comma, which is how {"a":1,} gets rejected.
            if (at < text.size() && text[at] == '}')
                return ++at, true;
            for (;;) {
                SkipSpace();
                std::pair<std::string, Json> member;
                if (!String(&member.first))
                    return false;
                SkipSpace();
                if (!Literal(":") || !Value(&member.second, depth + 1))
                    return false;
                // Duplicate names are all kept; operator[] finds the first and Keys() lists each.
                value->members.push_back(member);
                SkipSpace();
                if (at < text.size() && text[at] == ',') {
                    at++;
                    continue;
                }
                return Literal("}");
            }
        }
        if (c == '[') {
            value->kind = Json::ARRAY;
            at++;
            SkipSpace();
            if (at < text.size() && text[at] == ']')
                return ++at, true;
            for (;;) {
                Json item;
                // For [1,] this call meets the bracket, which starts no value, and fails as a bad
                // number.
                if (!Value(&item, depth + 1))
                    return false;
                value->items.push_back(item);
                SkipSpace();
                if (at < text.size() && text[at] == ',') {
                    at++;
                    continue;
                }
                return Literal("]");
            }
        }
        if (c == '"') {
            value->kind = Json::STRING;
            return String(&value->text);
        }
        if (c == 'n') {
            value->kind = Json::NUL;
            return Literal("null");
        }
        if (c == 't' || c == 'f') {
            value->kind = Json::BOOLEAN;
            value->number = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        // JSON numbers: no leading '+', no "nan" or "inf", no hex.
        size_t start = at;
        if (at < text.size() && text[at] == '-')
            at++;
        // Requiring a digit here keeps strtod from ever seeing "-inf" or ".5".
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return Fail("bad number");
        // Takes any run of number characters and leaves the grammar to strtod: "1-2" is taken
        // whole, strtod stops at the minus, and the leftover makes it fail.
        while (at < text.size() && strchr("0123456789.eE+-", text[at]) != nullptr)
            at++;
        std::string number = text.substr(start, at - start);
        char* end = nullptr;
        value->kind = Json::NUMBER;
        value->number = strtod(number.c_str(), &end);
        if (*end != '\0')
            return Fail("bad number " + number);
        return true;
    }
};

}  // namespace

const Json& Json::operator[](const char* key) const {
    for (const auto& member : members) {
        if (member.first == key)
            return member.second;
    }
    return absentJson;
}

const Json& Json::At(size_t i) const {
    return i < items.size() ? items[i] : absentJson;
}

std::vector<std::string> Json::Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members)
        keys.push_back(member.first);
    return keys;
}

bool ParseJson(const std::string& text, Json* value, std::string* error) {
    JsonParser parser(text);
    *value = Json();
    bool parsed = parser.Value(value, 0);
    parser.SkipSpace();
    // For "1 2" the value ends after the 1, the space is skipped, and the error names offset 2.
    if (parsed && parser.at != text.size())
        parsed = parser.Fail("text after the value");
    *error = parser.error;
    return parsed;
}

//------------------------------------------------------------------------------
// PNG
//------------------------------------------------------------------------------

bool ReadPng(const std::string& path, PngImage* image) {
    png_image png;
    // libpng's simplified API needs the structure zeroed, apart from the version, before reading
    // begins.
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Must come after the header is read, which sets the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 800 x 600 in RGB takes 1,440,000 bytes.
    png.format = PNG_FORMAT_RGB;
    image->width = png.width;
    image->height = png.height;
    image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
    // Row stride 0 means rows without padding, as PngImage::Pixel assumes.
    if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

//------------------------------------------------------------------------------
// Programs
//------------------------------------------------------------------------------

ProgramRun RunWindowProgram(const std::vector<std::string>& args, const std::string& directory,
                            const std::string& display, double timeoutSeconds) {
    // An X server started without -noreset drops the connections that arrive
    // while it resets after its last client left; that says nothing about the
    // program, so such a start is tried again.
    ProgramRun run;
    for (int tries = 0; tries < 3; tries++) {
        run = RunProgram(args, directory, display, timeoutSeconds);
        // Any other outcome, failure included, is returned as it is.
        if (run.output.find("failed to open display") == std::string::npos)
            break;
        usleep(200000);
    }
    return run;
}

std::string ReportOf(const std::string& output) {
    // The newline in the pattern ties the match to the start of a line, and start + 1 drops it
    // again. With no match the result is "", which ParseJson refuses as a missing value.
    size_t start = output.find("\n{\"level\"");
    return start == std::string::npos ? "" : output.substr(start + 1);
}
