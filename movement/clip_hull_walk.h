// movement (internal): what the clip hull walks share, the trace and the point
// test.
//
// Both walks measure a point against a boundnode plane the same way, so that
// they agree on which side a point lies, and both stop and report when a walk
// runs longer than any path of a tree could (the level's child links loop).
#pragma once

#include <cstdint>

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Signed distance of point from plane, in extended precision.
inline long double PlaneDistance(const Plane& plane, Vec3 point) {
    return static_cast<long double>(plane.normal.x) * point.x +
           static_cast<long double>(plane.normal.y) * point.y +
           static_cast<long double>(plane.normal.z) * point.z - plane.dist;
}

// Prints, once per run, that the clip hull's child links loop at node.
void ReportClipHullCycle(int32_t node);
