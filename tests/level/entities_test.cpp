// The entities lump parser: the table it makes of a clean lump, what a
// damaged lump keeps and the one fault it names, and its limits.
#include <gtest/gtest.h>

#include <string>

#include "level/level.h"

namespace {

// Feeds short entity texts to ParseEntityLump and checks the resulting table, the values derived
// from it and the wording and byte position of the fault. Parse bundles the filled table with the
// fault text so that a test can look at both. A table that holds entities is released with
// FreeEntityTable once its checks are done, and strings looked up in it are used before that.
struct Parsed {
    EntityTable table;
    std::string fault;
};

Parsed Parse(const std::string& lump) {
    Parsed parsed;
    char fault[128];
    // The parser is expected to return 1 for damaged text as well; damage shows only in the fault
    // string, which is empty for a clean lump.
    EXPECT_EQ(ParseEntityLump(lump.data(), static_cast<uint32_t>(lump.size()), &parsed.table, fault,
                              sizeof fault),
              1);
    parsed.fault = fault;
    return parsed;
}

}  // namespace

TEST(EntityLump, CleanLumpGivesEveryEntityPairAndPlace) {
    // The zero byte ends the text, as the compilers write it; what follows is
    // not read.
    std::string lump =
        "{\n\"classname\" \"worldspawn\"\n\"wad\" \"\"\n}\n"
        "{ \"origin\" \"8 16 -24\" \"classname\" \"info_player_start\" \"angle\" \"90\" }\r\n"
        "{\"model\" \"*3\"\"classname\"\"func_door\"\"classname\"\"func_wall\"}\n";
    // Built as a string of length one, because a zero byte inside a literal would end the text
    // being appended.
    lump += std::string(1, '\0') + "{ junk";
    Parsed p = Parse(lump);
    EXPECT_EQ(p.fault, "");
    ASSERT_EQ(p.table.numEntities, 3);
    // Two pairs, then three, then three: the repeated classname is stored twice even though a
    // lookup gives only one value.
    EXPECT_EQ(p.table.numPairs, 8);
    EXPECT_STREQ(EntityPairKey(p.table, 0, 1), "wad");
    EXPECT_STREQ(EntityPairValue(p.table, 0, 1), "");
    EXPECT_EQ(p.table.entities[0].hasOrigin, 0);
    EXPECT_EQ(p.table.entities[1].hasOrigin, 1);
    EXPECT_EQ(p.table.entities[1].origin.y, 16.0f);
    EXPECT_EQ(p.table.entities[1].origin.z, -24.0f);
    EXPECT_EQ(p.table.entities[1].model, -1);
    // The number after the '*' in "*3"; an entity without a model key has -1, as entity 1 shows.
    EXPECT_EQ(p.table.entities[2].model, 3);
    EXPECT_EQ(FindModelEntity(p.table, 3), 2);
    EXPECT_EQ(FindModelEntity(p.table, 1), -1);
    // A key given twice reads as its last value.
    EXPECT_STREQ(EntityValue(p.table, 2, "classname"), "func_wall");
    EXPECT_EQ(EntityValue(p.table, 2, "origin"), nullptr);
    FreeEntityTable(&p.table);
    EXPECT_EQ(p.table.numEntities, 0);
}

TEST(EntityLump, DamagedLumpKeepsWhatParsedAndNamesTheFault) {
    // This text is 39 bytes long, so each tail starts at byte 39. In the first case the brace
    // found in place of a value is 13 bytes into the tail: 39 + 13 = 52.
    const std::string good = "{\"classname\" \"light\" \"origin\" \"1 2 3\"}\n";
    struct Case {
        std::string tail;
        int32_t kept;  // entities, the good one included
        std::string fault;
    } cases[] = {
        {"{\"a\" \"b\" \"c\" }", 2, "key without a value at byte 52"},
        {"{\"a\" \"b\" \"c\"", 2, "key without a value at byte 51"},
        {"{\"a\" \"b\"", 2, "entity without its '}' at byte 47"},
        {"{", 1, "entity without its '}' at byte 40"},
        {"}", 1, "'}' without its '{' at byte 39"},
        {"{\"a\" \"b\" {\"c\" \"d\"}", 2, "'{' inside an entity at byte 48"},
        {"{\"a\" \"b", 1, "string without its closing quote at byte 44"},
        {"\"a\" \"b\"", 1, "string outside an entity at byte 39"},
        {"{ a \"b\" }", 1, "text outside quotes at byte 41"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(good + c.tail);
        EXPECT_EQ(p.fault, c.fault) << c.tail;
        EXPECT_EQ(p.table.numEntities, c.kept) << c.tail;
        EXPECT_STREQ(EntityValue(p.table, 0, "classname"), "light") << c.tail;
        // An unfinished entity is kept once it has a complete pair, here a = b; one cut off before
        // that is dropped.
        if (c.kept == 2) {
            EXPECT_STREQ(EntityValue(p.table, 1, "a"), "b") << c.tail;
        }
        FreeEntityTable(&p.table);
    }
}

TEST(EntityLump, HeldToItsEntityAndKeyLimits) {
    std::string many;
    // Runs to maxEntities inclusive, one entity too many. Each "{}" takes two bytes, so the fault
    // lies at twice the limit.
    for (int32_t k = 0; k <= maxEntities; k++)
        many += "{}";
    Parsed p = Parse(many);
    EXPECT_EQ(p.table.numEntities, maxEntities);
    EXPECT_EQ(p.fault, "more than 65536 entities at byte " + std::to_string(2 * maxEntities));
    FreeEntityTable(&p.table);

    std::string keys = "{";
    // Each pair takes 8 bytes with its spaces, after the one byte of the brace, so the key past
    // the limit starts at 1 + 8 * 256 = 2049. Repeated names still count as separate keys.
    for (int32_t k = 0; k < maxEntityKeys; k++)
        keys += "\"k\" \"v\" ";
    Parsed full = Parse(keys + "}");
    EXPECT_EQ(full.fault, "");
    EXPECT_EQ(full.table.entities[0].numPairs, maxEntityKeys);
    FreeEntityTable(&full.table);
    Parsed over = Parse(keys + "\"one\" \"more\" }");
    EXPECT_EQ(over.fault,
              "entity with more than 256 keys at byte " + std::to_string(1 + 8 * maxEntityKeys));
    EXPECT_EQ(over.table.numEntities, 1);
    EXPECT_EQ(over.table.entities[0].numPairs, maxEntityKeys);
    FreeEntityTable(&over.table);

    Parsed empty = Parse("");
    EXPECT_EQ(empty.fault, "");
    EXPECT_EQ(empty.table.numEntities, 0);
}
