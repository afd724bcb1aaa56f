// The entities lump: finds where the level wants the player to start.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Reads the next quoted string or brace of the text; returns its first
// character ('{', '}', '"') or 0 at the end. A string is cut to fit out.
static char NextToken(const char*& cursor, const char* end, char* out, size_t room) {
    while (cursor < end && *cursor != '{' && *cursor != '}' && *cursor != '"')
        cursor++;
    if (cursor >= end)
        return 0;
    char token = *cursor++;
    if (token != '"')
        return token;
    size_t length = 0;
    while (cursor < end && *cursor != '"') {
        if (length + 1 < room)
            out[length++] = *cursor;
        cursor++;
    }
    out[length] = '\0';
    if (cursor < end)
        cursor++;  // the closing quote
    return token;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int FindPlayerStart(const Episode* episode, Vec3* origin, float* angle) {
    if (episode == nullptr || episode->fileImage == nullptr)
        return 0;
    const char* cursor =
        reinterpret_cast<const char*>(episode->fileImage) + episode->lumps[LUMP_ENTITIES][0];
    const char* end = cursor + episode->lumps[LUMP_ENTITIES][1];
    char key[64], value[256];
    char token;
    while ((token = NextToken(cursor, end, key, sizeof key)) != 0) {
        if (token != '{')
            continue;
        bool isStart = false, hasOrigin = false;
        Vec3 at = {0, 0, 0};
        float turn = 0;
        while ((token = NextToken(cursor, end, key, sizeof key)) == '"') {
            if (NextToken(cursor, end, value, sizeof value) != '"')
                break;
            if (strcmp(key, "classname") == 0) {
                isStart = strcmp(value, "info_player_start") == 0;
            } else if (strcmp(key, "origin") == 0) {
                // "nan" and "inf" read as numbers but place nobody anywhere.
                hasOrigin = sscanf(value, "%f %f %f", &at.x, &at.y, &at.z) == 3 &&
                            std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z);
            } else if (strcmp(key, "angle") == 0) {
                turn = strtof(value, nullptr);
                if (!std::isfinite(turn))
                    turn = 0;
            }
        }
        if (isStart) {
            *origin = hasOrigin ? at : Vec3{0, 0, 0};
            *angle = turn;
            return 1;
        }
        if (token == 0)
            break;
    }
    return 0;
}
