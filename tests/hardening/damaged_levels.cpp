// Hardening support: source levels, level image fields and damage families.
#include "tests/hardening/damaged_levels.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

namespace {

// A small generator of its own, so a seed gives the same copies everywhere.
struct Random {
    uint64_t state;

    // The salt is the level's name plus the damage family, so one seed gives unrelated sequences
    // for different levels and families.
    explicit Random(uint32_t seed, const std::string& salt) : state(seed * 0x9E3779B97F4A7C15ull) {
        // The cast to uint8_t keeps a byte above 127 the same value whether char is signed or not;
        // otherwise the sequence would differ between platforms.
        for (char c : salt)
            state = (state ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
        Next();
    }
    // One step of a linear congruential generator, with unsigned overflow doing the modulo 2^64.
    // The result is the top 31 bits, 0 .. 2^31 - 1, because the low bits of such a generator
    // repeat after short periods.
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    // 0 .. n - 1; 0 when n is 0.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
    // The length is deduced from the array type, so a list of values can grow without a count to
    // keep in step. It takes real arrays, not pointers.
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
};

// A field of a record that names an element of another array (or counts
// elements of it).
struct IndexField {
    const char* name;
    int lump;
    int recordSize;
    // In bytes from the start of the record.
    int offset;
    int size;  // 2 or 4 bytes
    // Chooses the type limits in PickIndexValue; the writing itself is the same for both.
    bool isSigned;
    int target;  // the lump of the array it names; noTarget or miptexTarget
    // Bytes per element of the target array, used to turn its lump length into a count. It has no
    // effect for noTarget and miptexTarget.
    int targetRecord;
};

// Both markers are negative so that they can't be mistaken for a lump number, which starts at 0.
constexpr int noTarget = -2;
constexpr int miptexTarget = -1;

// PushIndicesPastArrays takes row k modulo the table's length for copy k, so 32 copies go through
// the 32 rows once. Moving a row changes which damage a given seed and copy number stand for.
const IndexField indexFields[] = {
    {"edge first vertex", LUMP_EDGES, RecordSize(LUMP_EDGES), 0, 2, false, LUMP_VERTICES,
     RecordSize(LUMP_VERTICES)},
    {"edge second vertex", LUMP_EDGES, RecordSize(LUMP_EDGES), 2, 2, false, LUMP_VERTICES,
     RecordSize(LUMP_VERTICES)},
    {"lstedges reference", LUMP_LSTEDGES, RecordSize(LUMP_LSTEDGES), 0, 4, true, LUMP_EDGES,
     RecordSize(LUMP_EDGES)},
    {"surface plane", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 0, 2, false, LUMP_PLANES,
     RecordSize(LUMP_PLANES)},
    {"surface side", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 2, 2, false, noTarget, 0},
    {"surface first lstedges entry", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 4, 4, true,
     LUMP_LSTEDGES, RecordSize(LUMP_LSTEDGES)},
    {"surface lstedges count", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 8, 2, false, LUMP_LSTEDGES,
     RecordSize(LUMP_LSTEDGES)},
    {"surface texgen", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 10, 2, false, LUMP_TEXGENS,
     RecordSize(LUMP_TEXGENS)},
    {"surface light offset", LUMP_SURFACES, RecordSize(LUMP_SURFACES), 16, 4, true, LUMP_LIGHTING,
     1},
    {"texgen miptex", LUMP_TEXGENS, RecordSize(LUMP_TEXGENS), 32, 4, true, miptexTarget, 0},
    {"texgen flags", LUMP_TEXGENS, RecordSize(LUMP_TEXGENS), 36, 4, true, noTarget, 0},
    {"leaf contents", LUMP_LEAVES, RecordSize(LUMP_LEAVES), 0, 4, true, noTarget, 0},
    {"leaf visilist offset", LUMP_LEAVES, RecordSize(LUMP_LEAVES), 4, 4, true, LUMP_VISILIST,
     RecordSize(LUMP_VISILIST)},
    {"leaf box min x", LUMP_LEAVES, RecordSize(LUMP_LEAVES), 8, 2, true, noTarget, 0},
    {"leaf first lstsurf entry", LUMP_LEAVES, RecordSize(LUMP_LEAVES), 20, 2, false, LUMP_LSTSURF,
     RecordSize(LUMP_LSTSURF)},
    {"leaf lstsurf count", LUMP_LEAVES, RecordSize(LUMP_LEAVES), 22, 2, false, LUMP_LSTSURF,
     RecordSize(LUMP_LSTSURF)},
    {"lstsurf entry", LUMP_LSTSURF, RecordSize(LUMP_LSTSURF), 0, 2, false, LUMP_SURFACES,
     RecordSize(LUMP_SURFACES)},
    {"node plane", LUMP_NODES, RecordSize(LUMP_NODES), 0, 4, true, LUMP_PLANES,
     RecordSize(LUMP_PLANES)},
    {"node front child", LUMP_NODES, RecordSize(LUMP_NODES), 4, 2, true, LUMP_NODES,
     RecordSize(LUMP_NODES)},
    {"node back child", LUMP_NODES, RecordSize(LUMP_NODES), 6, 2, true, LUMP_NODES,
     RecordSize(LUMP_NODES)},
    {"node first surface", LUMP_NODES, RecordSize(LUMP_NODES), 20, 2, false, LUMP_SURFACES,
     RecordSize(LUMP_SURFACES)},
    {"node surface count", LUMP_NODES, RecordSize(LUMP_NODES), 22, 2, false, LUMP_SURFACES,
     RecordSize(LUMP_SURFACES)},
    {"boundnode plane", LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES), 0, 4, true, LUMP_PLANES,
     RecordSize(LUMP_PLANES)},
    {"boundnode front child", LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES), 4, 2, true,
     LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES)},
    {"boundnode back child", LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES), 6, 2, true,
     LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES)},
    {"hull drawing root", LUMP_HULLS, RecordSize(LUMP_HULLS), 36, 4, true, LUMP_NODES,
     RecordSize(LUMP_NODES)},
    {"hull clip root 1", LUMP_HULLS, RecordSize(LUMP_HULLS), 40, 4, true, LUMP_BOUNDNODES,
     RecordSize(LUMP_BOUNDNODES)},
    {"hull clip root 2", LUMP_HULLS, RecordSize(LUMP_HULLS), 44, 4, true, LUMP_BOUNDNODES,
     RecordSize(LUMP_BOUNDNODES)},
    {"hull clip root 3", LUMP_HULLS, RecordSize(LUMP_HULLS), 48, 4, true, LUMP_BOUNDNODES,
     RecordSize(LUMP_BOUNDNODES)},
    {"hull vis leaf count", LUMP_HULLS, RecordSize(LUMP_HULLS), 52, 4, true, LUMP_LEAVES,
     RecordSize(LUMP_LEAVES)},
    {"hull first surface", LUMP_HULLS, RecordSize(LUMP_HULLS), 56, 4, true, LUMP_SURFACES,
     RecordSize(LUMP_SURFACES)},
    {"hull surface count", LUMP_HULLS, RecordSize(LUMP_HULLS), 60, 4, true, LUMP_SURFACES,
     RecordSize(LUMP_SURFACES)},
};

// Float fields: the lump, its record size and how many floats lead each record.
struct FloatRecord {
    const char* name;
    int lump;
    int recordSize;
    // Counts from byte 0 of the record. A texgen has 8 floats in bytes 0..31, with its miptex
    // index at 32; a hull has 9 in bytes 0..35, with its drawing root at 36.
    int floats;
};

// PoisonFloats picks a row with k % 4, so its divisor has to follow the length of this table.
const FloatRecord floatRecords[] = {
    {"vertex", LUMP_VERTICES, RecordSize(LUMP_VERTICES), 3},
    {"plane", LUMP_PLANES, RecordSize(LUMP_PLANES), 4},
    {"texgen", LUMP_TEXGENS, RecordSize(LUMP_TEXGENS), 8},
    {"hull box and origin", LUMP_HULLS, RecordSize(LUMP_HULLS), 9},
};

// Indexed by lump number, so the order has to match the LUMP_ constants. The names are used for
// descriptions only.
const char* const lumpNames[numLumps] = {
    "entities", "planes",     "miptex", "verticies", "visilist", "nodes",    "texgens", "surfaces",
    "lighting", "boundnodes", "leaves", "lstsurf",   "edges",    "lstedges", "hulls"};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

DamagedLevel Copy(const SourceLevel& source) {
    // The description starts as the level's name and the image is a full copy, so damaging one
    // level leaves the source and the other copies as they were.
    return {source.name, source.image, source.hasPlayerStart};
}

// Appends rather than replaces, which keeps the source name in front of the damage.
void Describe(DamagedLevel* level, const std::string& what) {
    level->description += ": " + what;
}

// The 64-bit parameter lets unsigned 32-bit values print as they are: 0xFFFFFFFF gives 4294967295,
// not -1.
std::string Number(int64_t value) {
    return std::to_string(value);
}

// A lump with at least one whole record, or -1.
int PickLumpWithRecords(const std::vector<uint8_t>& image, Random& random, int recordSize,
                        const int* lumps, int count) {
    // Eight draws and then -1, so that a level whose lumps are mostly empty can't keep this
    // looping. FlipBits answers -1 by using the whole image.
    for (int tries = 0; tries < 8; tries++) {
        int lump = lumps[random.Below(static_cast<uint32_t>(count))];
        if (RecordCount(image, lump, recordSize) > 0)
            return lump;
    }
    return -1;
}

// Writes a value into a 2- or 4-byte field, keeping the low bits.
void WriteField(std::vector<uint8_t>* image, size_t at, int size, int64_t value) {
    // Negative values are kept in two's complement: -1 becomes 65535 in a 2-byte field and
    // 0xFFFFFFFF in a 4-byte one. A size other than 2 is written as 4 bytes.
    if (size == 2)
        WriteAt<uint16_t>(image, at, static_cast<uint16_t>(value & 0xFFFF));
    else
        WriteAt<uint32_t>(image, at, static_cast<uint32_t>(value & 0xFFFFFFFF));
}

// The miptex count of the image, or 0 when the lump cannot hold it.
int32_t MiptexCount(const std::vector<uint8_t>& image) {
    // The lump begins with the count as a 4-byte integer, hence the minimum length of 4. The count
    // is returned as stored and may be negative, so callers test it.
    LumpEntry lump = ReadLumpEntry(image, LUMP_MIPTEX);
    if (lump.length < 4 || lump.offset < 0)
        return 0;
    return ReadAt<int32_t>(image, static_cast<size_t>(lump.offset));
}

// An index value for a field: at, just past or far past the count of its
// array, negative, or a limit of the field's type.
int64_t PickIndexValue(const IndexField& field, int64_t count, int32_t record, int32_t leaves,
                       Random& random) {
    // The limits come from the field's width and sign: 0..65535 for an unsigned 2-byte field,
    // -32768..32767 for a signed one, and the int32 range or its upper half for 4 bytes.
    const int64_t typeMax = field.size == 2 ? (field.isSigned ? 32767 : 65535) : INT32_MAX;
    const int64_t typeMin = field.isSigned ? (field.size == 2 ? -32768 : INT32_MIN) : 0;
    // With a count of 10 this gives 10, 11, 110, both type limits, -1, -10 and -11. In an unsigned
    // 2-byte field the last three are stored as 65535, 65526 and 65525.
    std::vector<int64_t> values = {count,   count + 1, count + 100, typeMax,
                                   typeMin, -1,        -count,      -(count + 1)};
    // Holds for the child fields of nodes and boundnodes, the rows whose target is their own lump.
    if (field.target == field.lump)
        values.push_back(record);  // a child naming its own node: a loop
    // Offsets 4 and 6 are the two children of a node. A negative child names leaf ~child, so with
    // 10 leaves the valid ones are -1..-10, and -11 and -12 name leaves 10 and 11.
    if (field.lump == LUMP_NODES && (field.offset == 4 || field.offset == 6)) {
        values.push_back(-(leaves + 1));  // leaf ~leaves, one past the last
        values.push_back(-(leaves + 2));
    }
    // Next gives 31 bits. For a signed field half of INT32_MAX is taken off, which spreads the
    // value over both sides of zero, from -1073741823 to 1073741824.
    values.push_back(static_cast<int64_t>(random.Next()) - (field.isSigned ? INT32_MAX / 2 : 0));
    return values[random.Below(static_cast<uint32_t>(values.size()))];
}

// Every `every`-th record of a lump gets `value` in the given 4-byte field.
void FillField(std::vector<uint8_t>* image, int lump, int recordSize, int offset, int size,
               int64_t value, int32_t every) {
    // The field is 2 or 4 bytes wide, as size says. Records 0, every, 2 * every and so on are
    // written, so every must be above 0 or the loop would not end. A lump that doesn't fit in the
    // file counts 0 records and nothing is written.
    int32_t records = RecordCount(*image, lump, recordSize);
    for (int32_t r = 0; r < records; r += every)
        WriteField(image, FieldAt(*image, lump, recordSize, r, offset), size, value);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions: level images
//------------------------------------------------------------------------------

LumpEntry ReadLumpEntry(const std::vector<uint8_t>& image, int lump) {
    // An image too short for the header gives an empty entry, which RecordCount turns into 0
    // records. Otherwise the offset and length come back as stored, without a range check; the
    // lump number must be below numLumps.
    if (image.size() < static_cast<size_t>(headerSize))
        return {0, 0};
    return ReadLevelHeader(image.data()).lumps[lump];
}

// Reads the whole header, changes one entry and writes the header back. An image too short to hold
// a header is left unchanged.
void WriteLumpEntry(std::vector<uint8_t>* image, int lump, LumpEntry entry) {
    if (image->size() < static_cast<size_t>(headerSize))
        return;
    LevelHeader header = ReadLevelHeader(image->data());
    header.lumps[lump] = entry;
    WriteLevelHeader(image->data(), header);
}

// Appends the new bytes and points the entry at them. The old bytes stay where they are, so the
// offsets of the other lumps remain right. The entry must be made before the insert, while the
// image's size is still the new offset: 40 bytes added to an image of 1000 give offset 1000,
// length 40.
void ReplaceLump(std::vector<uint8_t>* image, int lump, const std::vector<uint8_t>& bytes) {
    LumpEntry entry = {static_cast<int32_t>(image->size()), static_cast<int32_t>(bytes.size())};
    image->insert(image->end(), bytes.begin(), bytes.end());
    WriteLumpEntry(image, lump, entry);
}

// Counts whole records and drops a remainder, so 50 bytes of 20-byte records count as 2. A lump
// that is empty or reaches outside the file counts 0, which callers use as the sign to leave it
// alone. The sum is done in 64 bits because offset plus length can exceed an int32.
int32_t RecordCount(const std::vector<uint8_t>& image, int lump, int recordSize) {
    LumpEntry entry = ReadLumpEntry(image, lump);
    if (entry.offset < 0 || entry.length <= 0 ||
        static_cast<int64_t>(entry.offset) + entry.length > static_cast<int64_t>(image.size()))
        return 0;
    return entry.length / recordSize;
}

size_t FieldAt(const std::vector<uint8_t>& image, int lump, int recordSize, int32_t index,
               int offset) {
    // Plain arithmetic with no range check: offset 200, 24-byte records, index 3 and field 20 give
    // 200 + 72 + 20 = 292. The index should be below what RecordCount returned for the same lump.
    LumpEntry entry = ReadLumpEntry(image, lump);
    return static_cast<size_t>(entry.offset) + static_cast<size_t>(index) * recordSize + offset;
}

//------------------------------------------------------------------------------
// Module functions: the levels to start from
//------------------------------------------------------------------------------

const std::vector<SourceLevel>& BuiltLevels() {
    // Built on the first call and kept for the rest of the process, as the damage families ask for
    // these levels repeatedly. Callers get a reference to the one list.
    static std::vector<SourceLevel> levels;
    if (levels.empty()) {
        const std::pair<const char*, LevelPlan> plans[] = {
            {"built demo level", DemoLevelPlan()},
            {"built 4 rooms", RoomsLevelPlan(4, 3)},
        };
        for (const auto& plan : plans) {
            SourceLevel level{plan.first, {}, true};
            std::string error;
            // A plan that fails to build is reported as a test failure and left out, so the other
            // levels can still be used.
            if (BuildLevelFile(plan.second, &level.image, &error))
                levels.push_back(level);
            else
                ADD_FAILURE() << plan.first << ": " << error;
        }
    }
    return levels;
}

const std::vector<SourceLevel>& SourceLevels() {
    static std::vector<SourceLevel> levels;
    if (levels.empty()) {
        for (const std::string& name : RealLevelNames()) {
            // An empty path means the level isn't available here. It is skipped without a failure,
            // so the length of the list depends on the machine.
            std::string path = SharedLevel(name);
            if (path.empty())
                continue;
            SourceLevel level{name, ReadFileBytes(path), false};
            LumpEntry entities = ReadLumpEntry(level.image, LUMP_ENTITIES);
            // The entities lump is text, so a search for the class name is enough to tell whether
            // there is a player start. Copy hands the answer on to the damaged levels.
            std::string text(level.image.begin() + entities.offset,
                             level.image.begin() + entities.offset + entities.length);
            level.hasPlayerStart = text.find("info_player_start") != std::string::npos;
            levels.push_back(level);
        }
        // The built levels come last and need no files, so tests have something to run on even
        // without the real levels.
        for (const SourceLevel& level : BuiltLevels())
            levels.push_back(level);
    }
    return levels;
}

const std::string& PalettePath() {
    // Settled once per process: the shared palette if there is one, otherwise a built palette
    // written to a temporary file.
    static std::string path;
    if (path.empty()) {
        path = SharedLevel("palette.lmp");
        if (path.empty()) {
            path = TempPath("palette.lmp");
            WriteFileBytes(path, BuildPaletteFile());
        }
    }
    return path;
}

//------------------------------------------------------------------------------
// Module functions: damage families
//------------------------------------------------------------------------------

std::vector<DamagedLevel> FlipBits(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/flip");
    std::vector<DamagedLevel> levels;
    // Holds 14 lumps; lighting is not among them. The call below passes 14 as a literal, which has
    // to change along with this list.
    static const int anyLump[] = {LUMP_ENTITIES, LUMP_PLANES,    LUMP_MIPTEX,  LUMP_VERTICES,
                                  LUMP_VISILIST, LUMP_NODES,     LUMP_TEXGENS, LUMP_SURFACES,
                                  LUMP_LEAVES,   LUMP_LSTSURF,   LUMP_EDGES,   LUMP_LSTEDGES,
                                  LUMP_HULLS,    LUMP_BOUNDNODES};
    // The generator runs on from copy to copy, so copy k depends on the draws before it. To get it
    // again, use the same seed and a count above k.
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        // Even copies get 1 to 4 flips and odd ones 1 to 64, giving both nearly sound levels and
        // badly damaged ones.
        uint32_t flips = 1 + random.Below(k % 2 == 0 ? 4 : 64);
        size_t first = 0, extent = level.image.size();
        std::string where = "anywhere";
        // Two copies in three keep their flips inside one lump, so small lumps are hit more often
        // than their share of the file. Copies 0, 3, 6 and so on use the whole image.
        if (k % 3 != 0) {
            // A record size of 1 accepts a lump that has at least one byte, which also keeps
            // extent above 0.
            int lump = PickLumpWithRecords(level.image, random, 1, anyLump, 14);
            if (lump >= 0) {
                LumpEntry entry = ReadLumpEntry(level.image, lump);
                first = static_cast<size_t>(entry.offset);
                extent = static_cast<size_t>(entry.length);
                where = std::string("in ") + lumpNames[lump];
            }
        }
        // Positions are drawn independently, so a bit may be hit twice and return to its first
        // value. The number in the description is that of flips made.
        for (uint32_t f = 0; f < flips; f++)
            level.image[first + random.Below(static_cast<uint32_t>(extent))] ^=
                static_cast<uint8_t>(1u << random.Below(8));
        Describe(&level, Number(flips) + " bits flipped " + where + " (seed " + Number(seed) +
                             ", copy " + Number(k) + ")");
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> Truncate(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/truncate");
    std::vector<DamagedLevel> levels;
    const size_t size = source.image.size();
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        size_t keep;
        // Five kinds of cut in turn: within the header, a few bytes off the end, within one lump,
        // and two shares for a cut somewhere after the header.
        switch (k % 5) {
            case 0:
                keep = random.Below(headerSize + 1);  // 0 .. the whole header
                break;
            case 1:
                // Removes 1 to 4 bytes, which can leave the last lump short by less than a record.
                keep = size - 1 - random.Below(4);
                break;
            case 2: {
                int lump = static_cast<int>(random.Below(numLumps));
                LumpEntry entry = ReadLumpEntry(level.image, lump);
                // The length plus one makes both ends possible: a cut just before the lump's first
                // byte and one just after its last.
                keep = static_cast<size_t>(entry.offset) + random.Below(entry.length + 1u);
                break;
            }
            default:
                keep = headerSize + random.Below(static_cast<uint32_t>(size - headerSize));
                break;
        }
        // A cut at the end of the file's last lump would remove nothing. This takes off at least
        // one byte, so the copy is really shorter.
        if (keep >= size)
            keep = size - 1;
        level.image.resize(keep);
        Describe(&level, "cut to " + Number(static_cast<int64_t>(keep)) + " of " +
                             Number(static_cast<int64_t>(size)) + " bytes");
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> DamageLumpDirectory(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/lumps");
    std::vector<DamagedLevel> levels;
    // Kept as int32_t because the directory stores offsets and lengths in that type.
    const int32_t size = static_cast<int32_t>(source.image.size());
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        int lump = static_cast<int>(random.Below(numLumps));
        LumpEntry entry = ReadLumpEntry(level.image, lump);
        std::string what;
        switch (k % 5) {
            case 0: {
                // The length is unchanged, so offset size - 1 starts inside the file and runs out
                // of it. Moving by +1 breaks the alignment of the records, and 0 lays the lump
                // over the header.
                const int32_t offsets[] = {size,      size - 1,         -1, INT32_MIN,
                                           INT32_MAX, entry.offset + 1, 0,  entry.offset - 4};
                entry.offset = random.Pick(offsets);
                what = "offset " + Number(entry.offset);
                break;
            }
            case 1: {
                // One byte more or less means the length is no longer a whole number of records
                // larger than one byte. The value size is within the file on its own but not once
                // the lump's offset is added.
                const int32_t lengths[] = {
                    entry.length + 1, entry.length + 64, size, -1, INT32_MAX, 0,
                    entry.length - 1, entry.length * 2};
                entry.length = random.Pick(lengths);
                what = "length " + Number(entry.length);
                break;
            }
            case 2: {
                // Points at the bytes of another lump, which then reads as this one.
                int other = static_cast<int>(random.Below(numLumps));
                entry = ReadLumpEntry(level.image, other);
                what = std::string("the bytes of ") + lumpNames[other];
                break;
            }
            case 3: {
                // Offset and length add up to the file size, as 300 and 700 do for 1000 bytes. The
                // entry passes a bounds check, which leaves the length and the contents as what
                // can be wrong.
                entry.offset = static_cast<int32_t>(random.Below(static_cast<uint32_t>(size)));
                entry.length = size - entry.offset;
                what = "the file's tail from " + Number(entry.offset);
                break;
            }
            default: {
                const int32_t versions[] = {28, 30, 0, -1, 38};
                int32_t version = random.Pick(versions);
                // The version is the first 4 bytes of the image.
                WriteAt<int32_t>(&level.image, 0, version);
                Describe(&level, "version " + Number(version));
                levels.push_back(level);
                // This copy is finished. Going on to the shared end would add a lump to its
                // description although no entry was changed.
                continue;
            }
        }
        WriteLumpEntry(&level.image, lump, entry);
        Describe(&level, std::string("lump ") + lumpNames[lump] + " given " + what);
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> PushIndicesPastArrays(const SourceLevel& source, int count,
                                                uint32_t seed) {
    Random random(seed, source.name + "/indices");
    std::vector<DamagedLevel> levels;
    // Needed for the node children, whose negative values name leaves.
    const int32_t leaves = RecordCount(source.image, LUMP_LEAVES, RecordSize(LUMP_LEAVES));
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        const IndexField& field = indexFields[k % (sizeof indexFields / sizeof indexFields[0])];
        // A lump without whole records has no field to write. Such copies are skipped, so the
        // result can hold fewer levels than count.
        int32_t records = RecordCount(level.image, field.lump, field.recordSize);
        if (records == 0)
            continue;
        // The count that a sound value must respect. Offsets into the visilist and lighting lumps
        // are in bytes, so their length is used as it is. Fields that name no array get 0, which
        // makes the count-based values 0, 1, 100 and the like.
        int64_t targetCount =
            field.target == miptexTarget ? MiptexCount(level.image)
            : field.target == noTarget
                ? 0
                : (field.target == LUMP_VISILIST || field.target == LUMP_LIGHTING
                       ? ReadLumpEntry(level.image, field.target).length
                       : RecordCount(level.image, field.target, field.targetRecord));
        // The world hull matters most; otherwise any record.
        int32_t record = field.lump == LUMP_HULLS && random.Below(2) == 0
                             ? 0
                             : static_cast<int32_t>(random.Below(static_cast<uint32_t>(records)));
        int64_t value = PickIndexValue(field, targetCount, record, leaves, random);
        WriteField(&level.image,
                   FieldAt(level.image, field.lump, field.recordSize, record, field.offset),
                   field.size, value);
        Describe(&level, std::string(field.name) + " of record " + Number(record) + " set to " +
                             Number(value) + " (array of " + Number(targetCount) + ")");
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> PoisonFloats(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/floats");
    std::vector<DamagedLevel> levels;
    // NaN makes every ordered comparison false, so a test such as x < limit doesn't notice it.
    // 3.4e38 is finite but overflows when doubled, 1e20 overflows when squared, and 1e-42 is below
    // the smallest normal float.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            3.4e38f,
                            -3.4e38f,
                            1e-42f,
                            1e20f};
    // In the same order as values, since v indexes both. Below(7) further down is their common
    // length.
    const char* const valueNames[] = {"NaN", "+inf", "-inf", "3.4e38", "-3.4e38", "1e-42", "1e20"};
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        const FloatRecord& kind = floatRecords[k % 4];
        int32_t records = RecordCount(level.image, kind.lump, kind.recordSize);
        if (records == 0)
            continue;
        uint32_t v = random.Below(7);
        int field = static_cast<int>(random.Below(static_cast<uint32_t>(kind.floats)));
        // One record, one in ten, or every record.
        int32_t every = (k / 4) % 3 == 0 ? records + 1 : (k / 4) % 3 == 1 ? 10 : 1;
        int32_t first = static_cast<int32_t>(random.Below(static_cast<uint32_t>(records)));
        int32_t poisoned = 0;
        // The step records + 1 makes this run once, from first: with 50 records and first 7 the
        // next r is 58, and the loop ends. A lump with fewer than 10 records takes the same way in
        // the one-in-ten case.
        for (int32_t r = every > records ? first : 0; r < records; r += every) {
            WriteAt<float>(&level.image,
                           FieldAt(level.image, kind.lump, kind.recordSize, r, 4 * field),
                           values[v]);
            poisoned++;
        }
        Describe(&level, std::string(kind.name) + " float " + Number(field) + " of " +
                             Number(poisoned) + " records set to " + valueNames[v]);
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> DamageMiptex(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/miptex");
    std::vector<DamagedLevel> levels;
    const LumpEntry lump = ReadLumpEntry(source.image, LUMP_MIPTEX);
    const int32_t n = MiptexCount(source.image);
    // Without a miptex count there is nothing to aim at, and the result is empty.
    if (n <= 0)
        return levels;
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        // A miptex that has a record (directory offset not -1).
        int32_t m = 0, dir = -1;
        // The directory is a row of 4-byte offsets after the 4-byte count, so entry m is at 4 + 4
        // * m in the lump. The number of draws is limited because a level may have few miptexes
        // with a record.
        for (int tries = 0; tries < 16 && dir == -1; tries++) {
            m = static_cast<int32_t>(random.Below(static_cast<uint32_t>(n)));
            dir = ReadAt<int32_t>(level.image, lump.offset + 4 + 4 * m);
        }
        const size_t dirAt = static_cast<size_t>(lump.offset) + 4 + 4 * m;
        // Directory offsets count from the start of the lump, so both are added to get a position
        // in the file.
        const size_t record = static_cast<size_t>(lump.offset) + static_cast<size_t>(dir);
        // Width follows the 16-byte name, and height follows at byte 20.
        const uint32_t width = ReadAt<uint32_t>(level.image, record + 16);
        std::string what;
        switch (k % 6) {
            case 0: {
                // A count of n + 1 takes the bytes after the directory for one more entry.
                // 0x40000000 entries of 4 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic.
                const int32_t counts[] = {n + 1, n + 1000, -1, INT32_MAX, 0, 0x40000000};
                int32_t value = random.Pick(counts);
                WriteAt<int32_t>(&level.image, lump.offset, value);
                what = "count " + Number(value) + " of " + Number(n);
                break;
            }
            case 1: {
                // The offsets lump.length - 40 and lump.length - 39 leave exactly 40 bytes and one
                // fewer, on either side of the limit for a 40-byte record. The value -1 marks a
                // miptex without a record.
                const int32_t offsets[] = {-1,        -2,        lump.length, lump.length - 39,
                                           INT32_MAX, INT32_MIN, 0,           lump.length - 40};
                int32_t value = random.Pick(offsets);
                WriteAt<int32_t>(&level.image, dirAt, value);
                what = "miptex " + Number(m) + " at directory offset " + Number(value);
                break;
            }
            case 2:
            case 3: {
                const uint32_t sizes[] = {0,           1,           2,         3,         65536,
                                          0x7FFFFFFFu, 0xFFFFFFFFu, width * 2, width + 1, 0x10000u};
                uint32_t value = random.Pick(sizes);
                // Cases 2 and 3 draw from the same sizes and differ only in the field they write.
                bool isWidth = k % 6 == 2;
                WriteAt<uint32_t>(&level.image, record + (isWidth ? 16 : 20), value);
                what = "miptex " + Number(m) + (isWidth ? " width " : " height ") + Number(value);
                break;
            }
            case 4: {
                // Written as unsigned values, of which 0xFFFFFFFF and 0x80000000 turn negative if
                // read as a signed integer.
                const uint32_t offsets[] = {0, 0xFFFFFFFFu, static_cast<uint32_t>(lump.length),
                                            0x80000000u, 40 + width};
                uint32_t value = random.Pick(offsets);
                WriteAt<uint32_t>(&level.image, record + 24, value);
                what = "miptex " + Number(m) + " texels at " + Number(value);
                break;
            }
            default: {
                // A new kind, with or without the texels that kind needs.
                const char* const names[] = {"*lava1",
                                             "sky4",
                                             "#rgb",
                                             "",
                                             "*",
                                             "sky",
                                             "*AAAAAAAAAAAAAAA",
                                             "skyAAAAAAAAAAAAA",
                                             "#AAAAAAAAAAAAAAA"};
                const char* name = random.Pick(names);
                char padded[16] = {};
                // A shorter name is padded with zeros. One that fills all 16 bytes has no
                // terminating zero, so a reader that relies on one would run on into the width.
                memcpy(padded, name, strlen(name) < 16 ? strlen(name) : 16);
                if (record + 16 <= level.image.size())
                    memcpy(level.image.data() + record, padded, 16);
                // The name decides how the texels are used, so the width is changed along with it
                // to make the two disagree. Keeping the old width is one of the choices.
                const uint32_t widths[] = {width, 1, 2, 3, width * 3};
                uint32_t newWidth = random.Pick(widths);
                WriteAt<uint32_t>(&level.image, record + 16, newWidth);
                what =
                    "miptex " + Number(m) + " renamed \"" + name + "\", width " + Number(newWidth);
                break;
            }
        }
        Describe(&level, what);
        levels.push_back(level);
    }
    return levels;
}

std::vector<DamagedLevel> LoopTreesAndRows(const SourceLevel& source, int count, uint32_t seed) {
    Random random(seed, source.name + "/loops");
    std::vector<DamagedLevel> levels;
    const int32_t nodes = RecordCount(source.image, LUMP_NODES, RecordSize(LUMP_NODES));
    const int32_t boundNodes =
        RecordCount(source.image, LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES));
    const int32_t leaves = RecordCount(source.image, LUMP_LEAVES, RecordSize(LUMP_LEAVES));
    const int32_t lstSurf = RecordCount(source.image, LUMP_LSTSURF, RecordSize(LUMP_LSTSURF));
    const LumpEntry vis = ReadLumpEntry(source.image, LUMP_VISILIST);
    for (int k = 0; k < count; k++) {
        DamagedLevel level = Copy(source);
        std::string what;
        switch (k % 8) {
            case 0: {
                // Inside the switch, continue goes on to the next copy, so a level without this
                // lump gives fewer results than count.
                if (nodes == 0)
                    continue;
                int32_t r = static_cast<int32_t>(random.Below(static_cast<uint32_t>(nodes)));
                int child = static_cast<int>(random.Below(2));
                // Either the node itself, the shortest possible loop, or node 0, which gives a
                // longer one when node r is below it. Both are valid indices, so a range check
                // alone doesn't find the loop.
                int16_t to = random.Below(2) == 0 ? static_cast<int16_t>(r) : 0;
                WriteAt<int16_t>(
                    &level.image,
                    FieldAt(level.image, LUMP_NODES, RecordSize(LUMP_NODES), r, 4 + 2 * child), to);
                what = "node " + Number(r) + " child " + Number(child) + " loops to node " +
                       Number(to);
                break;
            }
            case 1: {
                if (boundNodes == 0)
                    continue;
                int32_t r = static_cast<int32_t>(random.Below(static_cast<uint32_t>(boundNodes)));
                int child = static_cast<int>(random.Below(2));
                // The other target is the root at byte 44 of hull 0, the table's "hull clip root
                // 2". A loop back to it passes through the nodes on the way down.
                int16_t to =
                    random.Below(2) == 0
                        ? static_cast<int16_t>(r)
                        : ReadAt<int16_t>(level.image, FieldAt(level.image, LUMP_HULLS,
                                                               RecordSize(LUMP_HULLS), 0, 44));
                WriteAt<int16_t>(&level.image,
                                 FieldAt(level.image, LUMP_BOUNDNODES, RecordSize(LUMP_BOUNDNODES),
                                         r, 4 + 2 * child),
                                 to);
                what = "boundnode " + Number(r) + " child " + Number(child) +
                       " loops to boundnode " + Number(to);
                break;
            }
            case 2:
            case 3: {
                if (vis.length <= 0)
                    continue;
                uint8_t fill = k % 8 == 2 ? 0xFF : 0x00;
                // Overwrites the lump in place. Its offset and length stay valid, so only the
                // contents are damaged.
                memset(level.image.data() + vis.offset, fill, static_cast<size_t>(vis.length));
                what = std::string("every visibility byte ") + (fill ? "0xff" : "0x00");
                break;
            }
            case 4: {
                if (vis.length <= 0 || leaves == 0)
                    continue;
                // The last byte or the one before it: with 500 bytes, 499 or 498. The offset is
                // valid, but a row that starts there has only 1 or 2 bytes before the lump ends.
                int32_t at = vis.length - 1 - static_cast<int32_t>(random.Below(2));
                FillField(&level.image, LUMP_LEAVES, RecordSize(LUMP_LEAVES), 4, 4, at, 1);
                what = "every leaf's row starts at visibility byte " + Number(at) + " of " +
                       Number(vis.length);
                break;
            }
            case 5: {
                // Computed in 64 bits so that four times the leaf count can't overflow here;
                // WriteField then keeps the low 32 bits.
                const int64_t limits[] = {INT32_MAX, 4 * static_cast<int64_t>(leaves), leaves,
                                          leaves + 1, -1};
                int64_t value = random.Pick(limits);
                WriteField(&level.image,
                           FieldAt(level.image, LUMP_HULLS, RecordSize(LUMP_HULLS), 0, 52), 4,
                           value);
                what = "world vis leaf count " + Number(value) + " of " + Number(leaves);
                break;
            }
            case 6: {
                if (lstSurf == 0)
                    continue;
                // The index 0 is in range, so what this tests is repetition: the leaves' lists
                // then name one surface again and again.
                FillField(&level.image, LUMP_LSTSURF, RecordSize(LUMP_LSTSURF), 0, 2, 0, 1);
                what = "every lstsurf entry names surface 0";
                break;
            }
            default: {
                // Leaves that each hold every lstsurf entry overflow the gather.
                if (leaves == 0)
                    continue;
                int32_t every = 1 + static_cast<int32_t>(random.Below(8));
                // Byte 20 is a leaf's first lstsurf entry and byte 22 its count, so the chosen
                // leaves all start at 0 and take in the whole list. With 100 leaves, a step of 4
                // and 300 entries, 25 leaves hold 7500 entries between them.
                FillField(&level.image, LUMP_LEAVES, RecordSize(LUMP_LEAVES), 20, 2, 0, every);
                FillField(&level.image, LUMP_LEAVES, RecordSize(LUMP_LEAVES), 22, 2, lstSurf,
                          every);
                what = "one leaf in " + Number(every) + " holds all " + Number(lstSurf) +
                       " lstsurf entries";
                break;
            }
        }
        Describe(&level, what);
        levels.push_back(level);
    }
    return levels;
}

// Builds one sound pack from the built levels and a palette, then returns a copy for each fixed
// change, followed by count copies with random bit flips. The fixed changes don't depend on the
// seed or on count.
std::vector<DamagedLevel> DamagePacks(int count, uint32_t seed) {
    std::vector<PackFileSpec> files;
    for (const SourceLevel& level : BuiltLevels()) {
        std::string name = level.name == "built demo level" ? "maps/demo.bsp" : "maps/rooms.bsp";
        files.push_back({name, level.image});
    }
    files.push_back({"gfx/palette.lmp", BuildPaletteFile()});
    std::vector<uint8_t> pack;
    std::string error;
    // With no sound pack there is nothing to damage, so the failure is reported and the list is
    // empty.
    if (!BuildPackFile(files, &pack, &error)) {
        ADD_FAILURE() << "pack: " << error;
        return {};
    }
    int32_t directory = 0;
    // The 12-byte pack header holds the directory's offset at byte 4 and its size in bytes at byte
    // 8.
    memcpy(&directory, pack.data() + 4, 4);
    const size_t entries = files.size();
    // A directory entry is 64 bytes: the path in the first 56, then the offset at 56 and the size
    // at 60.
    auto entryAt = [&](size_t k) { return static_cast<size_t>(directory) + k * 64; };
    const int32_t size = static_cast<int32_t>(pack.size());
    struct Change {
        const char* description;
        // The entry position, directory offset and size are those of the undamaged pack, so a
        // change needn't read them from the image it is altering.
        void (*apply)(std::vector<uint8_t>* image, size_t entry, int32_t directory, int32_t size);
    };
    // Each change to entry 0 (the first level) or to the header.
    static const Change changes[] = {
        {"directory offset past the file",
         [](std::vector<uint8_t>* image, size_t, int32_t, int32_t size) {
             int32_t v = size;
             memcpy(image->data() + 4, &v, 4);
         }},
        {"negative directory size",
         [](std::vector<uint8_t>* image, size_t, int32_t, int32_t) {
             // Minus one entry: still a multiple of 64, so a check for whole entries alone would
             // let it pass.
             int32_t v = -64;
             memcpy(image->data() + 8, &v, 4);
         }},
        {"directory size no whole number of entries",
         [](std::vector<uint8_t>* image, size_t, int32_t, int32_t) {
             int32_t v;
             memcpy(&v, image->data() + 8, 4);
             v -= 3;
             memcpy(image->data() + 8, &v, 4);
         }},
        {"directory of 65,537 entries",
         [](std::vector<uint8_t>* image, size_t, int32_t, int32_t) {
             // The directory starts right after the header and takes 65537 * 64 = 4194368 bytes.
             // The image is enlarged to hold it and 16 bytes more, so the directory lies inside
             // the file and the number of entries is what stands out.
             int32_t offset = 12, bytes = 65537 * 64;
             image->resize(static_cast<size_t>(offset + bytes) + 16, 0);
             memcpy(image->data() + 4, &offset, 4);
             memcpy(image->data() + 8, &bytes, 4);
         }},
        {"path with no terminator",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             memset(image->data() + entry, 'a', 56);
         }},
        {"path climbing out with ..",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             // The field is cleared first because the 16 characters are copied without a
             // terminator; the zeros after them end the path.
             memset(image->data() + entry, 0, 56);
             memcpy(image->data() + entry, "maps/../../x.bsp", 16);
         }},
        {"empty path",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             memset(image->data() + entry, 0, 56);
         }},
        {"entry offset past the file",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t size) {
             int32_t v = size;
             memcpy(image->data() + entry + 56, &v, 4);
         }},
        {"negative entry offset",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             int32_t v = -1;
             memcpy(image->data() + entry + 56, &v, 4);
         }},
        {"entry size of 2 GB",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             // The largest int32, so adding an entry offset above 0 to it overflows in 32-bit
             // arithmetic.
             int32_t v = 0x7FFFFFFF;
             memcpy(image->data() + entry + 60, &v, 4);
         }},
        {"level entry cut to 100 bytes",
         [](std::vector<uint8_t>* image, size_t entry, int32_t, int32_t) {
             // The entry lies within the pack, but 100 bytes can't hold a level header: 15 lump
             // entries of 8 bytes alone take 120.
             int32_t v = 100;
             memcpy(image->data() + entry + 60, &v, 4);
         }},
        {"level entry overlapping the directory",
         [](std::vector<uint8_t>* image, size_t entry, int32_t directory, int32_t size) {
             // From the start of the directory to the end of the file, so the range is in bounds
             // and the level's bytes are the directory itself.
             int32_t v = size - directory;
             memcpy(image->data() + entry + 56, &directory, 4);
             memcpy(image->data() + entry + 60, &v, 4);
         }},
        {"file cut inside the directory",
         [](std::vector<uint8_t>* image, size_t, int32_t directory, int32_t) {
             // Leaves one whole entry of 64 bytes and 6 bytes of the next, while the header still
             // gives the full directory size.
             image->resize(static_cast<size_t>(directory) + 70);
         }},
        {"file cut inside the header",
         [](std::vector<uint8_t>* image, size_t, int32_t, int32_t) { image->resize(7); }},
    };
    std::vector<DamagedLevel> packs;
    for (const Change& change : changes) {
        DamagedLevel damaged{std::string("pack: ") + change.description, pack, true};
        change.apply(&damaged.image, entryAt(0), directory, size);
        packs.push_back(damaged);
    }
    // Bits flipped in the header and directory, where the reader's checks are.
    Random random(seed, "pack/flip");
    for (int k = 0; k < count; k++) {
        DamagedLevel damaged{"", pack, true};
        uint32_t flips = 1 + random.Below(k % 2 == 0 ? 3 : 24);
        for (uint32_t f = 0; f < flips; f++) {
            // One flip in four lands in the 12 header bytes and the rest in the directory. The
            // contents of the packed files aren't touched, so the levels in them stay sound.
            size_t at = random.Below(4) == 0
                            ? random.Below(12)
                            : entryAt(0) + random.Below(static_cast<uint32_t>(entries * 64));
            damaged.image[at] ^= static_cast<uint8_t>(1u << random.Below(8));
        }
        // Seed and copy number are part of the text so that a failing pack can be made again.
        damaged.description = "pack: " + Number(flips) + " bits flipped in its header and " +
                              "directory (seed " + Number(seed) + ", copy " + Number(k) + ")";
        packs.push_back(damaged);
    }
    return packs;
}
