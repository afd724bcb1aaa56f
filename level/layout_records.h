// level: field-by-field conversion between the in-memory records and the
// on-disk records of each layout of the level file (version 29, 2PSB, BSP2).
//
// The loader widens what it reads, the level builder narrows what it writes,
// and tests rewrite one layout into another with both. Widening keeps every
// value; narrowing into a 16-bit field clamps, so writers keep their values
// within the layout's limits first.
//
// Dependencies: level/level.h, the C++ standard library.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions: one field
//------------------------------------------------------------------------------

// A value in a file field of type Field: whole-unit bounds and indices clamp
// to an integer field's range, floats are kept.
template <typename Field>
Field NarrowField(double value) {
    if constexpr (std::is_floating_point<Field>::value) {
        return static_cast<Field>(value);
    } else {
        const double low = static_cast<double>(std::numeric_limits<Field>::lowest());
        const double high = static_cast<double>(std::numeric_limits<Field>::max());
        return static_cast<Field>(std::max(low, std::min(high, value)));
    }
}

template <typename Field>
void StoreField(Field& field, double value) {
    field = NarrowField<Field>(value);
}

//------------------------------------------------------------------------------
// Module functions: on-disk record to in-memory record
//------------------------------------------------------------------------------

template <typename Disk>
void WidenRecord(const Disk& disk, Edge* edge) {
    edge->v[0] = disk.v[0];
    edge->v[1] = disk.v[1];
}

template <typename Disk>
void WidenRecord(const Disk& disk, Surface* surface) {
    surface->plane = disk.plane;
    surface->side = disk.side;
    surface->firstEdge = disk.firstEdge;
    surface->numEdges = disk.numEdges;
    surface->texgen = disk.texgen;
    memcpy(surface->styles, disk.styles, sizeof surface->styles);
    surface->lightOffset = disk.lightOffset;
}

template <typename Disk>
void WidenRecord(const Disk& disk, BoundNode* node) {
    node->plane = disk.plane;
    node->children[0] = disk.children[0];
    node->children[1] = disk.children[1];
}

template <typename Disk>
void WidenRecord(const Disk& disk, Node* node) {
    node->plane = disk.plane;
    node->children[0] = disk.children[0];
    node->children[1] = disk.children[1];
    for (int a = 0; a < 3; a++) {
        node->mins[a] = disk.mins[a];
        node->maxs[a] = disk.maxs[a];
    }
    node->firstSurface = disk.firstSurface;
    node->numSurfaces = disk.numSurfaces;
}

template <typename Disk>
void WidenRecord(const Disk& disk, Leaf* leaf) {
    leaf->contents = disk.contents;
    leaf->visOffset = disk.visOffset;
    for (int a = 0; a < 3; a++) {
        leaf->mins[a] = disk.mins[a];
        leaf->maxs[a] = disk.maxs[a];
    }
    leaf->firstLstSurf = disk.firstLstSurf;
    leaf->numLstSurf = disk.numLstSurf;
    memcpy(leaf->ambient, disk.ambient, sizeof leaf->ambient);
}

// An lstsurf entry.
template <typename Disk>
void WidenRecord(const Disk& disk, uint32_t* surface) {
    *surface = disk;
}

//------------------------------------------------------------------------------
// Module functions: in-memory record to on-disk record
//------------------------------------------------------------------------------

template <typename Disk>
void NarrowRecord(const Edge& edge, Disk* disk) {
    for (int k = 0; k < 2; k++)
        StoreField(disk->v[k], edge.v[k]);
}

template <typename Disk>
void NarrowRecord(const Surface& surface, Disk* disk) {
    StoreField(disk->plane, surface.plane);
    StoreField(disk->side, surface.side);
    disk->firstEdge = surface.firstEdge;
    StoreField(disk->numEdges, surface.numEdges);
    StoreField(disk->texgen, surface.texgen);
    memcpy(disk->styles, surface.styles, sizeof disk->styles);
    disk->lightOffset = surface.lightOffset;
}

template <typename Disk>
void NarrowRecord(const BoundNode& node, Disk* disk) {
    disk->plane = node.plane;
    for (int k = 0; k < 2; k++)
        StoreField(disk->children[k], node.children[k]);
}

template <typename Disk>
void NarrowRecord(const Node& node, Disk* disk) {
    disk->plane = node.plane;
    for (int k = 0; k < 2; k++)
        StoreField(disk->children[k], node.children[k]);
    for (int a = 0; a < 3; a++) {
        StoreField(disk->mins[a], node.mins[a]);
        StoreField(disk->maxs[a], node.maxs[a]);
    }
    StoreField(disk->firstSurface, node.firstSurface);
    StoreField(disk->numSurfaces, node.numSurfaces);
}

template <typename Disk>
void NarrowRecord(const Leaf& leaf, Disk* disk) {
    disk->contents = leaf.contents;
    disk->visOffset = leaf.visOffset;
    for (int a = 0; a < 3; a++) {
        StoreField(disk->mins[a], leaf.mins[a]);
        StoreField(disk->maxs[a], leaf.maxs[a]);
    }
    StoreField(disk->firstLstSurf, leaf.firstLstSurf);
    StoreField(disk->numLstSurf, leaf.numLstSurf);
    memcpy(disk->ambient, leaf.ambient, sizeof disk->ambient);
}

// An lstsurf entry.
template <typename Disk>
void NarrowRecord(const uint32_t& surface, Disk* disk) {
    *disk = static_cast<Disk>(surface);
}
