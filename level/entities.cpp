// The entities lump: finds where the level wants the player to start, and
// every start entity (single player, second player, deathmatch, coop) in
// entity order.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Reads the next quoted string or brace of the text; returns its first
// character ('{', '}', '"') or 0 at the end. A string is cut to fit out.
char NextToken(const char*& cursor, const char* end, char* out, size_t room) {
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

// Where a start entity stands and looks.
struct StartEntity {
    Vec3 origin;
    float angle;
};

// The classnames of the entities a Player may start at.
const char* const startClassNames[] = {"info_player_start", "info_player_start2",
                                       "info_player_deathmatch", "info_player_coop"};

bool IsStartClass(const char* name, bool anyStart) {
    if (!anyStart)
        return strcmp(name, startClassNames[0]) == 0;
    for (const char* start : startClassNames) {
        if (strcmp(name, start) == 0)
            return true;
    }
    return false;
}

// Finds start entity `wanted` (from 0, in entity order): info_player_start
// only, or every start class when anyStart is set. Returns 1 with it, or 0
// with *count the number of such entities there are.
int FindStartEntity(const Episode* episode, bool anyStart, int32_t wanted, StartEntity* found,
                    int32_t* count) {
    *count = 0;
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
                isStart = IsStartClass(value, anyStart);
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
            if (*count == wanted) {
                found->origin = hasOrigin ? at : Vec3{0, 0, 0};
                found->angle = turn;
                return 1;
            }
            ++*count;
        }
        if (token == 0)
            break;
    }
    return 0;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int FindPlayerStart(const Episode* episode, Vec3* origin, float* angle) {
    StartEntity start;
    int32_t count;
    if (!FindStartEntity(episode, false, 0, &start, &count))
        return 0;
    *origin = start.origin;
    *angle = start.angle;
    return 1;
}

int32_t CountLevelStarts(const Episode* episode) {
    StartEntity start;
    int32_t count;
    FindStartEntity(episode, true, -1, &start, &count);
    return count;
}

int FindLevelStart(const Episode* episode, int32_t index, Vec3* origin, float* angle) {
    StartEntity start;
    int32_t count;
    if (index < 0 || !FindStartEntity(episode, true, index, &start, &count))
        return 0;
    *origin = start.origin;
    *angle = start.angle;
    return 1;
}
