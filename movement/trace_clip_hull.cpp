// movement: the clip hull trace.
//
// TraceClipHull follows a segment through a boundnode tree and reports where it
// first runs from empty space into solid space. The segment is cut at the node
// planes into pieces that each lie in one leaf; pending pieces wait on the
// explicit stack CLIPSTACK, finished ones are recorded in CLIPSEG in order from
// start to end, and the record is scanned at the end. A piece that lies in a
// node's plane is not cut: it goes whole to the side the point test gives it
// (InPlaneChild), so the trace and HullPointEmpty agree on which side a body
// resting on a plane is. Both tables live in the call's own storage: no
// recursion, no allocation. One trace visits at most numBoundNodes nodes in
// its descent and as many again in its point tests (each of which may end one
// walk deeper), whatever the hull's links, and each overflow or limit message
// is printed once per level.
//
// Dependencies: level/ (currentEpisode's boundNodes and planes).

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "movement/clip_hull_walk.h"
#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// End points closer than this to a plane count as lying on it.
constexpr double TRACE_CLIP_EPSILON = 0.01;

constexpr int clipTableSize = 256;

// endNode of a piece that runs to the trace's own end point.
constexpr int32_t traceEndNode = -99;

// Pieces one trace may take off the stack. A trace through a tree takes about
// one piece per node it splits at, and anything beyond 256 pieces already
// overflows CLIPSEG; only child links that loop get near this.
constexpr int maxTracePieces = 1024;

// In a tree each node has one parent, and a node passes at most one piece to
// each child, so no node is visited twice by one trace: a trace visits at most
// numBoundNodes nodes. Only children shared between nodes (or loops) make it
// visit more, up to 2^depth for a chain whose nodes share both children.

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct ClipStackEntry {
    Vec3 start;
    Vec3 end;
    int32_t endNode;  // boundnode whose plane ends the piece, or traceEndNode
    int32_t node;     // where the descent resumes, or a contents code
};

struct ClipSegEntry {
    Vec3 start;
    Vec3 end;
    int32_t endNode;
    int32_t contents;
};

// One trace's tables and counts, in the call's own storage.
struct TraceState {
    const Episode* episode;
    ClipStackEntry CLIPSTACK[clipTableSize];
    ClipSegEntry CLIPSEG[clipTableSize];
    int stackCount = 0;
    int segCount = 0;
    int32_t pathLimit = 0;    // the longest path a tree has; the most nodes one trace visits
    int32_t visits = 0;       // nodes the descents visited
    int32_t pointVisits = 0;  // nodes the point tests of pieces in a plane visited
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// A damaged hull meets the same fault on every trace of every frame, so each
// message is printed once per level.
static OnceMessage cycleReported, stackOverflow, recordOverflow, visitsExceeded;

int32_t traceNodeVisits = 0;
int64_t boundNodeVisitTotal = 0;
int64_t boundNodeVisitLimit = INT64_MAX;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The child a piece lying in the plane of boundNode goes to, whole. The point
// test decides: the side that holds the piece's midpoint, so that a trace
// never finds solid space along a piece whose points all test empty. Only
// when that side holds the midpoint in solid space and the other side holds
// the piece's start in empty space does the piece go to the other side: it
// runs along a surface from where a body rests on it, and what stands on the
// surface farther on (a wall beyond the floor's plane) must still stop it.
// The point tests of one trace pass at most pointBudget boundnodes in all;
// past that (a hostile tree) the midpoint's side takes the piece untested.
static int32_t InPlaneChild(const BoundNode& boundNode, const Plane& plane, Vec3 s, Vec3 e,
                            int32_t* pointVisits, int32_t pointBudget) {
    const Vec3 midpoint = {0.5f * (s.x + e.x), 0.5f * (s.y + e.y), 0.5f * (s.z + e.z)};
    const bool frontSide = PlaneDistance(plane, midpoint) > 0;
    const int32_t side = boundNode.children[frontSide ? 0 : 1];
    const int32_t other = boundNode.children[frontSide ? 1 : 0];
    if (*pointVisits >= pointBudget || PointContents(side, midpoint, pointVisits) == contentsEmpty)
        return side;
    if (*pointVisits >= pointBudget || PointContents(other, s, pointVisits) != contentsEmpty)
        return side;
    return other;
}

// Puts a piece on CLIPSTACK; a full stack loses its top entry to it.
static void PushPiece(TraceState* t, const ClipStackEntry& piece) {
    if (t->stackCount == clipTableSize) {
        if (FirstReport(&stackOverflow))
            PrintMessage("CLIPSTACK overflow!");
        t->stackCount--;
    }
    t->CLIPSTACK[t->stackCount++] = piece;
}

// Records a piece that lies in one leaf; a full record overwrites its last
// entry.
static void RecordPiece(TraceState* t, const ClipSegEntry& piece) {
    if (t->segCount == clipTableSize) {
        if (FirstReport(&recordOverflow))
            PrintMessage("CLIPSEG overflow!");
        t->segCount--;
    }
    t->CLIPSEG[t->segCount++] = piece;
}

// Returns 1 with *child set to the child a piece from s to e goes to whole at
// boundNode, 0 when the plane cuts it. d1 and d2 are the distances of s and e
// from the plane.
static int UncutChild(TraceState* t, const BoundNode& boundNode, const Plane& plane, Vec3 s,
                      Vec3 e, long double d1, long double d2, int32_t* child) {
    const int32_t front = boundNode.children[0];
    const int32_t back = boundNode.children[1];
    if (!(d1 > -TRACE_CLIP_EPSILON && d2 < TRACE_CLIP_EPSILON) &&
        !(d1 < TRACE_CLIP_EPSILON && d2 > -TRACE_CLIP_EPSILON)) {
        *child = d1 + d2 > 0 ? front : back;
        return 1;
    }
    if (fabsl(d1) < TRACE_CLIP_EPSILON && fabsl(d2) < TRACE_CLIP_EPSILON) {
        *child = InPlaneChild(boundNode, plane, s, e, &t->pointVisits, t->pathLimit);
        return 1;
    }
    // A piece that runs up to the plane and ends short of it or on it, on
    // the side the point test gives its end, stays on its side: cut, its last
    // sliver would read as lying beyond (an eye probe reaching a ceiling's
    // plane from below, every step). A start within the tolerance is still
    // placed by the direction of travel, so that the way from a surface into
    // what lies behind it stays blocked whichever side the surface's solid is
    // on.
    if (d1 > d2 && d2 > 0) {
        *child = front;
        return 1;
    }
    if (d1 <= d2 && d2 <= 0) {
        *child = back;
        return 1;
    }
    return 0;
}

// Descends one piece to the leaf holding its part nearest its start, cutting
// it at the planes on the way and pushing the far parts. Returns 1 with the
// part that lies in the leaf in *leafPiece; 0 when the walk ran past the
// longest path a tree has (a loop) or past the trace's visits, with one line.
static int DescendPiece(TraceState* t, const ClipStackEntry& piece, ClipSegEntry* leafPiece) {
    const Episode* episode = t->episode;
    Vec3 s = piece.start;
    Vec3 e = piece.end;
    int32_t endNode = piece.endNode;
    int32_t c = piece.node;
    int32_t pathLength = 0;
    while (c >= 0 && pathLength < t->pathLimit && t->visits < t->pathLimit) {
        pathLength++;
        t->visits++;
        const BoundNode& boundNode = episode->boundNodes[c];
        const Plane& P = episode->planes[boundNode.plane];
        const long double d1 = PlaneDistance(P, s);
        const long double d2 = PlaneDistance(P, e);
        int32_t child;
        if (UncutChild(t, boundNode, P, s, e, d1, d2, &child)) {
            c = child;
            continue;
        }
        // The start's side is descended first so that pieces are recorded in
        // order along the segment.
        const int32_t front = boundNode.children[0];
        const int32_t back = boundNode.children[1];
        const int32_t nearChild = d1 > d2 ? front : back;
        const int32_t farChild = d1 > d2 ? back : front;
        const float f = static_cast<float>(fabsl(d2) / (fabsl(d1) + fabsl(d2)));
        const float g = 1.0f - f;
        const Vec3 m = {f * s.x + g * e.x, f * s.y + g * e.y, f * s.z + g * e.z};
        PushPiece(t, {m, e, endNode, farChild});
        e = m;
        endNode = c;
        c = nearChild;
    }
    if (c >= 0) {
        if (pathLength >= t->pathLimit)
            ReportClipHullCycle(c);
        else if (FirstReport(&visitsExceeded))
            PrintMessage("Clip hull trace stopped after %d boundnode visits!", t->visits);
        return 0;
    }
    *leafPiece = {s, e, endNode, c};
    return 1;
}

// Scans the record: the first solid piece after the first empty one that is
// not the last. Returns 1 with the end of the piece before it and the plane
// that cut that piece's end (none when it ran to the trace's end).
static int32_t FindEntryIntoSolid(const TraceState& t, Vec3* impact, const Plane** plane) {
    int i = 0;
    while (i < t.segCount && t.CLIPSEG[i].contents != contentsEmpty)
        i++;
    if (i >= t.segCount - 1)
        return 0;
    int j = i + 1;
    while (j < t.segCount && t.CLIPSEG[j].contents != contentsSolid)
        j++;
    if (j == t.segCount)
        return 0;
    const ClipSegEntry& last = t.CLIPSEG[j - 1];
    const Episode* episode = t.episode;
    *impact = last.end;
    *plane =
        last.endNode >= 0 ? &episode->planes[episode->boundNodes[last.endNode].plane] : nullptr;
    return 1;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Prints, once per run, that the clip hull's child links loop at node.
void ReportClipHullCycle(int32_t node) {
    if (!FirstReport(&cycleReported))
        return;
    PrintMessage("Clip hull cycle at boundnode %d!", node);
    fflush(stdout);
}

// Finds the first entry of start..end into solid space after empty space:
// the pieces are cut and recorded until none waits, then the record is
// scanned.
int32_t TraceClipHull(int32_t node, Vec3 start, Vec3 end, Vec3* impact, const Plane** plane) {
    if (node >= 0 && boundNodeVisitTotal >= boundNodeVisitLimit) {
        // Out of budget: blocked where it starts.
        traceNodeVisits = 0;
        *impact = start;
        *plane = nullptr;
        return 1;
    }
    TraceState trace;
    trace.episode = currentEpisode;
    // A path longer than the node count revisits a node: the links loop.
    trace.pathLimit = node >= 0 ? trace.episode->numBoundNodes : 0;
    PushPiece(&trace, {start, end, traceEndNode, node});

    int pieces = 0;
    while (trace.stackCount > 0) {
        if (++pieces > maxTracePieces) {
            ReportClipHullCycle(trace.CLIPSTACK[trace.stackCount - 1].node);
            break;
        }
        ClipSegEntry leafPiece;
        if (!DescendPiece(&trace, trace.CLIPSTACK[--trace.stackCount], &leafPiece))
            break;
        RecordPiece(&trace, leafPiece);
    }

    traceNodeVisits = trace.visits + trace.pointVisits;
    // The point tests added their own visits to the total.
    boundNodeVisitTotal += trace.visits;
    return FindEntryIntoSolid(trace, impact, plane);
}
