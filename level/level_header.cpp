// The level file header: the version word and the lump directory, read from
// and written to the first bytes of a file image.
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

LevelHeader ReadLevelHeader(const uint8_t* image) {
    LevelHeader header;
    memcpy(&header, image, sizeof header);
    return header;
}

void WriteLevelHeader(uint8_t* image, const LevelHeader& header) {
    memcpy(image, &header, sizeof header);
}
