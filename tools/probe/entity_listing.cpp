// The probe's entity listing (--entities): every entity of a level's entities
// lump as JSON, read by the loader's own parser, without a window and without
// converting the rest of the level.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// A JSON string of text from the file: control and high bytes escaped, so
// they never reach a terminal and the text stays valid JSON.
void AppendJsonText(std::string* out, const char* text) {
    *out += '"';
    *out += JsonText(text, strlen(text));
    *out += '"';
}

// Nine significant digits are enough to read back the same float. The longest finite result, such
// as -1.17549435e-38, is 15 characters, so text has room to spare.
void AppendNumber(std::string* out, float value) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    *out += text;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

std::string FormatEntities(const char* level, const EntityTable& table, const char* fault) {
    std::string out = "{\"level\": ";
    AppendJsonText(&out, level);
    out += ", \"damaged\": ";
    // A null and an empty fault both mean that no damage was found, and both give a bare null.
    if (fault != nullptr && fault[0] != '\0')
        AppendJsonText(&out, fault);
    else
        out += "null";
    out += ", \"count\": " + std::to_string(table.numEntities) + ",\n \"entities\": [";
    for (int32_t k = 0; k < table.numEntities; k++) {
        const LevelEntity& entity = table.entities[k];
        // The comma goes before each entity but the first, so none is left hanging after the last.
        out += k > 0 ? ",\n  " : "\n  ";
        out += "{\"index\": " + std::to_string(k) + ", \"classname\": ";
        // An entity without a classname is still listed, with null, so index stays its position in
        // table.entities.
        const char* classname = EntityValue(table, k, "classname");
        if (classname != nullptr)
            AppendJsonText(&out, classname);
        else
            out += "null";
        out += ", \"origin\": ";
        // The flag keeps a missing origin (null) apart from a real one at 0, 0, 0.
        if (entity.hasOrigin) {
            out += '[';
            AppendNumber(&out, entity.origin.x);
            out += ", ";
            AppendNumber(&out, entity.origin.y);
            out += ", ";
            AppendNumber(&out, entity.origin.z);
            out += ']';
        } else {
            out += "null";
        }
        out += ", \"keys\": [";
        // Pairs are written as two-element arrays, not as members of an object, so their order and
        // any repeated keys survive.
        for (int32_t p = 0; p < entity.numPairs; p++) {
            out += p > 0 ? ", [" : "[";
            AppendJsonText(&out, EntityPairKey(table, k, p));
            out += ", ";
            AppendJsonText(&out, EntityPairValue(table, k, p));
            out += ']';
        }
        out += "]}";
    }
    out += table.numEntities > 0 ? "\n ]}\n" : "]}\n";
    return out;
}

int PrintLevelEntities(const char* level) {
    uint8_t* image = nullptr;
    FileFailure failure;
    int32_t size = ReadWholeFile(level, &image, &failure);
    // Only a negative size is a failed read; an empty file goes on to the header check and is
    // reported as too short.
    if (size < 0) {
        ReportFileFailure(level, failure);
        return exitCannotOpen;
    }
    int status = 0;
    if (size < headerSize) {
        printf("Bad level file %s: %d bytes, too short for the %d-byte header\n", level, size,
               headerSize);
        status = exitStartupFailed;
    } else {
        LumpEntry lump = ReadLevelHeader(image).lumps[LUMP_ENTITIES];
        // The signs are tested first: offset -8 with length 16 would sum to a harmless-looking 8.
        // The sum is taken in 64 bits because 2147483647 + 1 does not fit in 32. A lump that ends
        // exactly at size passes.
        if (lump.offset < 0 || lump.length < 0 ||
            static_cast<int64_t>(lump.offset) + lump.length > size) {
            printf(
                "Bad level file %s: lump 0 (entities) at offset %d with length %d lies outside "
                "the file of %d bytes\n",
                level, lump.offset, lump.length, size);
            status = exitStartupFailed;
        } else {
            EntityTable table;
            char fault[128];
            // A false return is reported as lack of memory. Damage in the text comes back in fault
            // instead, and the listing is still printed with status 0. fault is not initialised
            // here, so the parser has to leave it terminated even when it has nothing to say.
            if (!ParseEntityLump(reinterpret_cast<const char*>(image) + lump.offset,
                                 static_cast<uint32_t>(lump.length), &table, fault, sizeof fault)) {
                printf("Out of memory!\n");
                status = exitStartupFailed;
            } else {
                // Printed through "%s" because the level's text may hold percent signs.
                printf("%s", FormatEntities(level, table, fault).c_str());
                FreeEntityTable(&table);
            }
        }
    }
    free(image);
    fflush(stdout);
    return status;
}
