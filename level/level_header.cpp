// The level file header: the version word and the lump directory, read from
// and written to the first bytes of a file image, and the layouts the version
// word names.
#include <cstring>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

LevelHeader ReadLevelHeader(const uint8_t* image) {
    LevelHeader header;
    // The copy works for an image at any alignment. It takes no length, so the caller must first
    // know that the image holds a whole header, as LoadEpisodeImage does by testing size against
    // headerSize.
    memcpy(&header, image, sizeof header);
    return header;
}

void WriteLevelHeader(uint8_t* image, const LevelHeader& header) {
    memcpy(image, &header, sizeof header);
}

int LevelFormatOf(int32_t version, LevelFormat* format) {
    switch (version) {
        case bspVersion:
            *format = FORMAT_29;
            return 1;
        case bsp2Version:
            *format = FORMAT_BSP2;
            return 1;
        case psb2Version:
            *format = FORMAT_2PSB;
            return 1;
        default:
            // *format is left untouched here, so a caller that sets FORMAT_29 beforehand, as
            // LoadEpisodeImage does, keeps that layout for an unknown version.
            return 0;
    }
}

int32_t LevelFormatVersion(LevelFormat format) {
    switch (format) {
        case FORMAT_BSP2:
            return bsp2Version;
        case FORMAT_2PSB:
            return psb2Version;
        default:
            return bspVersion;
    }
}

const char* LevelFormatName(LevelFormat format) {
    switch (format) {
        case FORMAT_BSP2:
            return "bsp2";
        case FORMAT_2PSB:
            return "2psb";
        default:
            return "29";
    }
}

uint32_t LumpRecordSize(LevelFormat format, int lump) {
    // BSP2 and 2PSB share one record size in every lump but nodes and leaves, which choose among
    // three.
    const bool wide = format != FORMAT_29;
    switch (lump) {
        case LUMP_PLANES:
            return sizeof(Plane);
        case LUMP_VERTICES:
            return sizeof(Vec3);
        case LUMP_VISILIST:
            // Visibility data is counted in bytes, so a lump of 500 bytes has 500 records.
            return 1;
        case LUMP_NODES:
            return format == FORMAT_BSP2   ? sizeof(DiskNodeBsp2)
                   : format == FORMAT_2PSB ? sizeof(DiskNode2psb)
                                           : sizeof(DiskNode29);
        case LUMP_TEXGENS:
            return sizeof(Texgen);
        case LUMP_SURFACES:
            return wide ? sizeof(DiskSurface2psb) : sizeof(DiskSurface29);
        case LUMP_BOUNDNODES:
            return wide ? sizeof(DiskBoundNode2psb) : sizeof(DiskBoundNode29);
        case LUMP_LEAVES:
            return format == FORMAT_BSP2   ? sizeof(DiskLeafBsp2)
                   : format == FORMAT_2PSB ? sizeof(DiskLeaf2psb)
                                           : sizeof(DiskLeaf29);
        case LUMP_LSTSURF:
            // ConvertLstSurf sizes visScratch by the count this gives, so it must match the record
            // size that WidenLayoutLump reads.
            return wide ? sizeof(DiskLstSurf2psb) : sizeof(DiskLstSurf29);
        case LUMP_EDGES:
            return wide ? sizeof(DiskEdge2psb) : sizeof(DiskEdge29);
        case LUMP_LSTEDGES:
            return sizeof(int32_t);
        case LUMP_HULLS:
            return sizeof(Hull);
        default:
            // Entities, miptex and lighting have no single record size and end up here.
            // RecordCount divides by the result, so a caller must not pass it this zero.
            return 0;
    }
}
