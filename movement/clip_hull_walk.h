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

// The contents code of the leaf of the hull rooted at node that holds point,
// as HullPointEmpty finds it (a point on a plane belongs to the back); the
// boundnodes passed are added to *visits.
int32_t PointContents(int32_t node, Vec3 point, int32_t* visits);

// Prints, once per run, that the clip hull's child links loop at node.
void ReportClipHullCycle(int32_t node);
