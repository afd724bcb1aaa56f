// fuzz_entities: any bytes as a level's entities lump, parsed as the loader
// parses it (ParseEntityLump), looked up as the viewer and inspector look it
// up, and listed as the probe's --entities lists it.
//
// Every pair's strings lie in the table's text, a fault is one printable
// line, and the JSON listing has exactly its own line breaks and no byte
// outside printable ASCII: a key or value from the file can break neither
// the console nor the JSON. The inspector's entity lines stay printable.
#include <string>

#include "fuzz/fuzz_common.h"
#include "render/render.h"
#include "tools/probe/probe.h"

namespace {

volatile size_t sink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    // Exactly sized, so a read past the lump shows.
    char* lump = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (lump == nullptr)
        return 0;
    if (size > 0)
        memcpy(lump, data, size);
    EntityTable table = EntityTable();
    char fault[256] = "";
    if (!ParseEntityLump(lump, static_cast<uint32_t>(size), &table, fault, sizeof fault)) {
        free(lump);
        return 0;
    }
    for (const char* c = fault; *c != '\0'; c++)
        FUZZ_REQUIRE(*c >= 0x20 && *c <= 0x7e, "fault \"%s\"", fault);
    FUZZ_REQUIRE(table.numEntities >= 0 && table.numEntities <= maxEntities, "%d entities",
                 table.numEntities);
    size_t total = 0;
    for (int32_t k = 0; k < table.numEntities; k++) {
        const LevelEntity& entity = table.entities[k];
        FUZZ_REQUIRE(entity.numPairs >= 0 && entity.numPairs <= maxEntityKeys &&
                         entity.firstPair >= 0 &&
                         entity.firstPair + entity.numPairs <= table.numPairs,
                     "entity %d", k);
        for (int32_t p = 0; p < entity.numPairs; p++)
            total += strlen(EntityPairKey(table, k, p)) + strlen(EntityPairValue(table, k, p));
        const char* classname = EntityValue(table, k, "classname");
        if (classname != nullptr)
            total += strlen(classname);
        if (entity.model >= 0)
            FUZZ_REQUIRE(FindModelEntity(table, entity.model) >= 0, "entity %d model", k);
    }
    Vec3 origin;
    float angle;
    Episode episode = Episode();
    episode.entities = table;
    if (FindPlayerStart(&episode, &origin, &angle))
        total += static_cast<size_t>(angle == angle);
    int32_t starts = CountLevelStarts(&episode);
    for (int32_t k = 0; k < starts && k < 16; k++)
        FUZZ_REQUIRE(FindLevelStart(&episode, k, &origin, &angle), "start %d of %d", k, starts);
    // The inspector's line of the first few entities, in a narrow window.
    ResizeViews(64 + static_cast<int32_t>(size % 1024), windowHeight);
    for (int32_t k = 0; k < table.numEntities && k < 8; k++) {
        char text[512];
        FormatEntityText(text, sizeof text, &episode, k);
        for (const char* c = text; *c != '\0'; c++)
            FUZZ_REQUIRE(*c >= 0x20 && *c <= 0x7e, "entity text \"%s\"", text);
    }
    std::string json = FormatEntities("fuzz.bsp", table, fault);
    int32_t lines = 0;
    for (char c : json) {
        FUZZ_REQUIRE(c == '\n' || (c >= 0x20 && c <= 0x7e), "byte %d in the listing", c);
        lines += c == '\n';
    }
    int32_t expected = 1 + table.numEntities + (table.numEntities > 0 ? 2 : 1);
    FUZZ_REQUIRE(lines == expected, "%d lines in the listing, not %d", lines, expected);
    sink = total;
    FreeEntityTable(&table);
    free(lump);
    return 0;
}
