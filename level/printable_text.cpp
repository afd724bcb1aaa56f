// Strings taken from level files, made safe to print: a name or value may hold
// any bytes, and printed raw a line end would split a one-line message and an
// escape sequence would reach the terminal. The console form keeps printable
// ASCII and spells every other byte as a C escape; the JSON form is a valid
// JSON string body whatever the bytes, each byte above 0x7e standing for the
// character of the same number.
#include <cstdio>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::string PrintableText(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t k = 0; k < length; k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";  // so an escape in the output always stands for one byte
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char escaped[5];
                    snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                }
                break;
        }
    }
    return out;
}

std::string JsonText(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t k = 0; k < length; k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[7];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
    }
    return out;
}

std::string PrintableMiptexName(const MiptexInfo& info) {
    return PrintableText(info.name, strnlen(info.name, sizeof info.name));
}
