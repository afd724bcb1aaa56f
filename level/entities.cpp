// The entities lump: parsed once, when the level loads, into the Episode's
// entity table; the level's starts (single player, second player, deathmatch,
// coop) and every other reader of entities use that table.
//
// The lump is text: entities in braces, each a list of quoted key and value
// strings, with white space between. There are no escapes: a string ends at
// the next quote. The parser makes two passes over the same grammar, one to
// count and one to fill, so the table is allocated once at its exact size and
// never holds more than the lump's own text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// What a pass over the lump found, or fills when the table is given.
struct EntityScan {
    const char* lump;
    uint32_t length;
    EntityTable* table;  // null on the counting pass
    int32_t capacity;    // entities the table has room for
    int32_t entities;
    int32_t pairs;
    uint32_t textBytes;
    char* fault;
    size_t faultSize;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SayFault(EntityScan* scan, const char* what, uint32_t at) {
    if (scan->fault != nullptr && scan->faultSize > 0)
        snprintf(scan->fault, scan->faultSize, "%s at byte %u", what, at);
}

// Copies a string into the table's text (on the filling pass) and returns its
// offset there.
uint32_t KeepString(EntityScan* scan, const char* start, uint32_t length) {
    uint32_t offset = scan->textBytes;
    if (scan->table != nullptr) {
        memcpy(scan->table->text + offset, start, length);
        scan->table->text[offset + length] = '\0';
    }
    scan->textBytes += length + 1;
    return offset;
}

// The hull "*N" names, or -1.
int32_t ModelHull(const char* value) {
    if (value[0] != '*' || value[1] == '\0')
        return -1;
    int64_t hull = 0;
    for (const char* c = value + 1; *c != '\0'; c++) {
        if (*c < '0' || *c > '9' || hull > INT32_MAX / 10)
            return -1;
        hull = hull * 10 + (*c - '0');
    }
    return hull <= INT32_MAX ? static_cast<int32_t>(hull) : -1;
}

// Reads the place of a finished entity from its pairs.
void ReadEntityPlace(EntityTable* table, int32_t index) {
    LevelEntity& entity = table->entities[index];
    entity.hasOrigin = 0;
    entity.origin = {0, 0, 0};
    entity.model = -1;
    const char* origin = EntityValue(*table, index, "origin");
    Vec3 at;
    // "nan" and "inf" read as numbers but place nobody anywhere.
    if (origin != nullptr && sscanf(origin, "%f %f %f", &at.x, &at.y, &at.z) == 3 &&
        std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) {
        entity.hasOrigin = 1;
        entity.origin = at;
    }
    const char* model = EntityValue(*table, index, "model");
    if (model != nullptr)
        entity.model = ModelHull(model);
}

// One pass over the lump; stops at the first fault, keeping every pair read
// before it (an entity left open keeps its pairs when it has any).
void ScanEntities(EntityScan* scan) {
    const char* lump = scan->lump;
    bool inEntity = false, haveKey = false;
    int32_t keys = 0;
    uint32_t pendingKey = 0;
    uint32_t at = 0;
    bool faulted = false;
    auto openEntity = [&]() {
        // An entity cut off before its first pair has no room: it is dropped.
        if (scan->table != nullptr && scan->entities < scan->capacity)
            scan->table->entities[scan->entities] = {scan->pairs, 0, 0, {0, 0, 0}, -1};
        inEntity = true;
        keys = 0;
    };
    auto closeEntity = [&]() {
        inEntity = false;
        if (keys == 0 && faulted)
            return;  // an entity cut off before its first pair is dropped
        if (scan->table != nullptr) {
            scan->table->entities[scan->entities].numPairs = keys;
            scan->table->numEntities = scan->entities + 1;
            ReadEntityPlace(scan->table, scan->entities);
        }
        scan->entities++;
    };
    for (;;) {
        while (at < scan->length && IsBlank(lump[at]))
            at++;
        if (at >= scan->length || lump[at] == '\0')
            break;
        char c = lump[at];
        if (c == '{') {
            if (inEntity) {
                SayFault(scan, "'{' inside an entity", at);
                faulted = true;
                break;
            }
            if (scan->entities == maxEntities) {
                SayFault(scan, "more than 65536 entities", at);
                faulted = true;
                break;
            }
            openEntity();
            at++;
        } else if (c == '}') {
            if (!inEntity) {
                SayFault(scan, "'}' without its '{'", at);
                faulted = true;
                break;
            }
            if (haveKey) {
                SayFault(scan, "key without a value", at);
                faulted = true;
                break;
            }
            closeEntity();
            at++;
        } else if (c == '"') {
            uint32_t start = at + 1, end = start;
            while (end < scan->length && lump[end] != '"' && lump[end] != '\0')
                end++;
            if (end >= scan->length || lump[end] != '"') {
                SayFault(scan, "string without its closing quote", at);
                faulted = true;
                break;
            }
            if (!inEntity) {
                SayFault(scan, "string outside an entity", at);
                faulted = true;
                break;
            }
            if (!haveKey && keys == maxEntityKeys) {
                SayFault(scan, "entity with more than 256 keys", at);
                faulted = true;
                break;
            }
            uint32_t offset = KeepString(scan, lump + start, end - start);
            if (!haveKey) {
                pendingKey = offset;
                haveKey = true;
            } else {
                if (scan->table != nullptr) {
                    scan->table->pairs[scan->pairs] = {pendingKey, offset};
                    scan->table->numPairs = scan->pairs + 1;
                }
                scan->pairs++;
                keys++;
                haveKey = false;
            }
            at = end + 1;
        } else {
            SayFault(scan, "text outside quotes", at);
            faulted = true;
            break;
        }
    }
    if (inEntity) {
        if (!faulted)
            SayFault(scan, haveKey ? "key without a value" : "entity without its '}'", at);
        faulted = true;
        closeEntity();
    }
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
    if (name == nullptr)
        return false;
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
    if (episode == nullptr)
        return 0;
    const EntityTable& table = episode->entities;
    for (int32_t k = 0; k < table.numEntities; k++) {
        if (!IsStartClass(EntityValue(table, k, "classname"), anyStart))
            continue;
        if (*count == wanted) {
            found->origin = table.entities[k].origin;
            const char* angle = EntityValue(table, k, "angle");
            found->angle = angle != nullptr ? strtof(angle, nullptr) : 0.0f;
            if (!std::isfinite(found->angle))
                found->angle = 0;
            return 1;
        }
        ++*count;
    }
    return 0;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int ParseEntityLump(const char* lump, uint32_t length, EntityTable* table, char* fault,
                    size_t faultSize) {
    *table = EntityTable();
    if (fault != nullptr && faultSize > 0)
        fault[0] = '\0';
    EntityScan count = {lump, length, nullptr, 0, 0, 0, 0, fault, faultSize};
    ScanEntities(&count);
    if (count.entities == 0)
        return 1;
    table->entities = static_cast<LevelEntity*>(calloc(count.entities, sizeof(LevelEntity)));
    table->pairs =
        static_cast<EntityPair*>(calloc(count.pairs > 0 ? count.pairs : 1, sizeof(EntityPair)));
    table->text = static_cast<char*>(malloc(count.textBytes > 0 ? count.textBytes : 1));
    if (table->entities == nullptr || table->pairs == nullptr || table->text == nullptr) {
        FreeEntityTable(table);
        return 0;
    }
    EntityScan fill = {lump, length, table, count.entities, 0, 0, 0, nullptr, 0};
    ScanEntities(&fill);
    return 1;
}

void FreeEntityTable(EntityTable* table) {
    free(table->entities);
    free(table->pairs);
    free(table->text);
    *table = EntityTable();
}

const char* EntityValue(const EntityTable& table, int32_t entity, const char* key) {
    if (entity < 0 || entity >= table.numEntities)
        return nullptr;
    const LevelEntity& e = table.entities[entity];
    for (int32_t k = e.numPairs - 1; k >= 0; k--) {
        const EntityPair& pair = table.pairs[e.firstPair + k];
        if (strcmp(table.text + pair.key, key) == 0)
            return table.text + pair.value;
    }
    return nullptr;
}

const char* EntityPairKey(const EntityTable& table, int32_t entity, int32_t pair) {
    return table.text + table.pairs[table.entities[entity].firstPair + pair].key;
}

const char* EntityPairValue(const EntityTable& table, int32_t entity, int32_t pair) {
    return table.text + table.pairs[table.entities[entity].firstPair + pair].value;
}

int32_t FindModelEntity(const EntityTable& table, int32_t hull) {
    for (int32_t k = 0; k < table.numEntities; k++) {
        if (table.entities[k].model == hull)
            return k;
    }
    return -1;
}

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
