// The key script: comma-separated "FRAMES:KEYS" entries, FRAMES a frame number
// or an inclusive range A-B counted from 0, KEYS key names joined with '+',
// held during those frames. It answers, per frame, which keys are held.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Turns the text of --keys into a list of frame ranges with key sets, then answers lookups by
// frame. ParseKeyScript cuts the text at commas and each entry at its first colon; ParseFrames
// reads the left part and ParseKeys the right, looking names up through KeyOfName. The helpers
// work on a pointer and a length inside the caller's text, which is never changed. The first error
// stops the parse with 0 and a reason. KeysHeldAt needs only the finished list.
struct KeyName {
    const char* name;
    Key key;
};

// In the viewer's polling order.
const KeyName keyNames[] = {
    {"Escape", KEY_ESCAPE},
    {"T", KEY_T},
    {"H", KEY_H},
    {"Shift", KEY_SHIFT},
    {"Left", KEY_LEFT},
    {"Right", KEY_RIGHT},
    {"Up", KEY_UP},
    {"Down", KEY_DOWN},
    {"End", KEY_END},
    {"PageUp", KEY_PAGE_UP},
    {"PageDown", KEY_PAGE_DOWN},
    {"L", KEY_L},
    {"W", KEY_W},
    {"S", KEY_S},
    {"A", KEY_A},
    {"D", KEY_D},
    {"F", KEY_F},
    {"P", KEY_P},
    {"I", KEY_I},
    {"R", KEY_R},
    {"F12", KEY_F12},
    {"X", KEY_X},
    {"E", KEY_E},
    {"N", KEY_N},
    {"B", KEY_B},
    {"J", KEY_J},
    {"K", KEY_K},
    {"F1", KEY_F1},
    {"Minus", KEY_MINUS},
    {"Equal", KEY_EQUAL},
    {"C", KEY_C},
    {"BracketRight", KEY_BRACKET_RIGHT},
    {"BracketLeft", KEY_BRACKET_LEFT},
};

// Compares the row count with KEY_COUNT, so adding a Key without a row here stops the build.
static_assert(sizeof keyNames / sizeof keyNames[0] == KEY_COUNT, "every key has a name");

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

std::string Piece(const char* start, size_t length) {
    return std::string(start, length);
}

// Parses a frame number of `length` digits. Returns 1, or 0 when it is not a
// number or does not fit.
int ParseFrameNumber(const char* text, size_t length, int32_t* frame) {
    // Also catches a missing side of a range, as in "-5" or "5-".
    if (length == 0)
        return 0;
    int64_t value = 0;
    for (size_t k = 0; k < length; k++) {
        // The cast matters: isdigit is undefined for a negative char, which a high byte can be.
        if (!isdigit(static_cast<unsigned char>(text[k])))
            return 0;
        value = value * 10 + (text[k] - '0');
        // Tested after every digit, so value is at most 2147483647 before the next multiplication
        // and at most 21474836479 after it, far inside 64 bits.
        if (value > INT32_MAX)
            return 0;
    }
    *frame = static_cast<int32_t>(value);
    return 1;
}

// Parses "N" or "A-B" into an inclusive range.
int ParseFrames(const char* text, size_t length, KeyScriptEntry* entry, std::string* reason) {
    // The first dash splits the range. In "1-2-3" the right side is "2-3", which ParseFrameNumber
    // refuses for its dash.
    const char* dash = static_cast<const char*>(memchr(text, '-', length));
    if (dash == nullptr) {
        if (!ParseFrameNumber(text, length, &entry->first)) {
            *reason = "bad frame number '" + Piece(text, length) + "' in --keys";
            return 0;
        }
        entry->last = entry->first;
        return 1;
    }
    // For "10-25" length is 5 and firstLength 2, which leaves 5 - 2 - 1 = 2 digits after the dash.
    size_t firstLength = static_cast<size_t>(dash - text);
    if (!ParseFrameNumber(text, firstLength, &entry->first) ||
        !ParseFrameNumber(dash + 1, length - firstLength - 1, &entry->last)) {
        *reason = "bad frame range '" + Piece(text, length) + "' in --keys: expected A-B";
        return 0;
    }
    // "5-5" is a valid range of one frame; "9-3" is refused, since KeysHeldAt could never match
    // it.
    if (entry->first > entry->last) {
        *reason = "bad frame range '" + Piece(text, length) +
                  "' in --keys: " + std::to_string(entry->first) + " comes after " +
                  std::to_string(entry->last);
        return 0;
    }
    return 1;
}

// Parses "K1+K2+..." into a key set.
int ParseKeys(const char* text, size_t length, KeySet* keys, std::string* reason) {
    keys->reset();
    const char* end = text + length;
    const char* cursor = text;
    for (;;) {
        const char* plus = static_cast<const char*>(memchr(cursor, '+', end - cursor));
        const char* nameEnd = plus != nullptr ? plus : end;
        // An empty name, as in "W+" or "W++S", has length 0 and matches no row, so it is refused
        // as unknown.
        int key = KeyOfName(cursor, nameEnd - cursor);
        if (key < 0) {
            std::string known;
            for (const KeyName& k : keyNames)
                known += std::string(known.empty() ? "" : ", ") + k.name;
            *reason = "unknown key name '" + Piece(cursor, nameEnd - cursor) +
                      "' in --keys (known: " + known + ")";
            return 0;
        }
        // Naming a key twice in one entry just sets it again.
        keys->set(key);
        if (plus == nullptr)
            return 1;
        cursor = plus + 1;
    }
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int KeyOfName(const char* name, size_t length) {
    for (const KeyName& k : keyNames) {
        // The lengths must agree first. By strncasecmp alone, "F1" would match the first two
        // letters of "F12", which stands earlier in the table.
        if (strlen(k.name) == length && strncasecmp(k.name, name, length) == 0)
            return k.key;
    }
    return -1;
}

// The script is cleared first and grows entry by entry, so after a return of 0 it may still hold
// the entries before the bad one. "0-9:W+Shift,20:F12" gives two entries: frames 0 to 9 with W and
// Shift, and frame 20 with F12.
int ParseKeyScript(const char* text, KeyScript* script, std::string* reason) {
    script->clear();
    const char* end = text + strlen(text);
    const char* cursor = text;
    for (;;) {
        const char* comma = static_cast<const char*>(memchr(cursor, ',', end - cursor));
        const char* entryEnd = comma != nullptr ? comma : end;
        size_t length = static_cast<size_t>(entryEnd - cursor);
        const char* colon = static_cast<const char*>(memchr(cursor, ':', length));
        // An empty script and a trailing comma both end here, as an entry of length 0 has no
        // colon.
        if (colon == nullptr) {
            *reason = "bad entry '" + Piece(cursor, length) + "' in --keys: expected FRAMES:KEYS";
            return 0;
        }
        KeyScriptEntry entry;
        size_t framesLength = static_cast<size_t>(colon - cursor);
        // The frames are parsed first, so when both halves are wrong the reason names the frames.
        // Any second colon falls into the key part and makes a name unknown.
        if (!ParseFrames(cursor, framesLength, &entry, reason) ||
            !ParseKeys(colon + 1, length - framesLength - 1, &entry.keys, reason))
            return 0;
        script->push_back(entry);
        if (comma == nullptr)
            return 1;
        cursor = comma + 1;
    }
}

// Overlapping entries add up, whatever their order: with "0-9:W,5:Shift" frame 5 holds both keys,
// frame 6 only W and frame 10 neither.
KeySet KeysHeldAt(const KeyScript& script, int32_t frame) {
    KeySet keys;
    for (const KeyScriptEntry& entry : script) {
        if (entry.first <= frame && frame <= entry.last)
            keys |= entry.keys;
    }
    return keys;
}
