// Hardening support: the levels the suites start from (the real levels when
// present, and levels made by the level builder), reading and writing fields
// of a level image, and families of damaged copies.
//
// Every family is deterministic from its seed, so a failing copy is named by
// its description and made again by the same call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct SourceLevel {
    std::string name;
    std::vector<uint8_t> image;
    bool hasPlayerStart;  // an info_player_start entity: --spawn works on it
};

struct DamagedLevel {
    std::string description;  // source and what was changed
    std::vector<uint8_t> image;
    bool hasPlayerStart;  // the source's
};

// A family of damaged copies: `count` copies of the source, from the seed.
typedef std::vector<DamagedLevel> (*DamageFamily)(const SourceLevel& source, int count,
                                                  uint32_t seed);

//------------------------------------------------------------------------------
// Module functions: level images
//------------------------------------------------------------------------------

template <typename T>
T ReadAt(const std::vector<uint8_t>& image, size_t at) {
    T value{};
    if (at + sizeof value <= image.size())
        memcpy(&value, image.data() + at, sizeof value);
    return value;
}

template <typename T>
void WriteAt(std::vector<uint8_t>* image, size_t at, T value) {
    if (at + sizeof value <= image->size())
        memcpy(image->data() + at, &value, sizeof value);
}

LumpEntry ReadLumpEntry(const std::vector<uint8_t>& image, int lump);
void WriteLumpEntry(std::vector<uint8_t>* image, int lump, LumpEntry entry);

// Puts `bytes` at the end of the image as the new contents of a lump.
void ReplaceLump(std::vector<uint8_t>* image, int lump, const std::vector<uint8_t>& bytes);

// Bytes per record of a lump in version 29, the layout the damage families
// find their fields in.
inline int RecordSize(int lump) {
    return static_cast<int>(LumpRecordSize(FORMAT_29, lump));
}

// Whole records of `recordSize` bytes in a lump.
int32_t RecordCount(const std::vector<uint8_t>& image, int lump, int recordSize);

// Byte position of field `offset` of record `index` of a lump.
size_t FieldAt(const std::vector<uint8_t>& image, int lump, int recordSize, int32_t index,
               int offset);

//------------------------------------------------------------------------------
// Module functions: the levels to start from
//------------------------------------------------------------------------------

// The real version-29 levels that are present, then the built ones.
const std::vector<SourceLevel>& SourceLevels();

// The built levels only: the demo level and a few joined rooms.
const std::vector<SourceLevel>& BuiltLevels();

// A palette file: the shared one when present, else the builder's.
const std::string& PalettePath();

//------------------------------------------------------------------------------
// Module functions: damage families
//------------------------------------------------------------------------------

// Bits flipped anywhere, or inside one lump.
std::vector<DamagedLevel> FlipBits(const SourceLevel& source, int count, uint32_t seed);

// The file cut short: inside the header, inside a lump, by one byte.
std::vector<DamagedLevel> Truncate(const SourceLevel& source, int count, uint32_t seed);

// Lump offsets and lengths moved past the file, negative, off by one,
// swapped or overlapping; the version changed.
std::vector<DamagedLevel> DamageLumpDirectory(const SourceLevel& source, int count, uint32_t seed);

// An index or count of one record pushed to, just past or far past the array
// it names, negative, or to the limits of its type.
std::vector<DamagedLevel> PushIndicesPastArrays(const SourceLevel& source, int count,
                                                uint32_t seed);

// Vertices, planes, texgens and hull boxes made NaN, infinite, huge or tiny.
std::vector<DamagedLevel> PoisonFloats(const SourceLevel& source, int count, uint32_t seed);

// Miptex count, directory, sizes, texel offsets and names changed, so a
// texture changes kind or claims texels it does not have.
std::vector<DamagedLevel> DamageMiptex(const SourceLevel& source, int count, uint32_t seed);

// Tree links that loop, visibility rows that run off the end or mark every
// leaf, leaf counts beyond the leaves.
std::vector<DamagedLevel> LoopTreesAndRows(const SourceLevel& source, int count, uint32_t seed);

// Pack archives of the built levels and the palette with one field of the
// header or of the first level's entry damaged (directory or entry past the
// file, no terminator, "..", an empty path, 65,537 entries, the level cut
// short or overlapping the directory, the file cut), then `count` copies with
// bits flipped in the header and directory. Each image is a whole pack.
std::vector<DamagedLevel> DamagePacks(int count, uint32_t seed);
