// The clip hull trace, the sliding move and the point test on hulls written
// out by hand.
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "movement/movement.h"
#include "tests/movement/hand_hull.h"
#include "tests/support/test_support.h"

namespace {

constexpr Vec3 untouched = {1234.0f, 1234.0f, 1234.0f};

void ExpectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Counts how often needle occurs in text.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        count++;
    }
    return count;
}

// Two walls x = 0 and x = 10 with solid between them, empty on both sides.
HandHull* NewSolidSlab() {
    return new HandHull({MakePlane(1, 0, 0, 0), MakePlane(1, 0, 0, 10)},
                        {BoundNode{0, {1, EMPTY}}, BoundNode{1, {EMPTY, SOLID}}});
}

//------------------------------------------------------------------------------
// TraceClipHull
//------------------------------------------------------------------------------

TEST(TraceClipHull, FloorDownwardHitsAtHeightZeroOnTheFloorPlane) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    ASSERT_EQ(TraceClipHull(0, {0, 0, 10}, {0, 0, -10}, &impact, &plane), 1);
    ExpectNear(impact, {0, 0, 0});
    EXPECT_EQ(plane, hull.plane(0));
}

TEST(TraceClipHull, LeavingSolidSpaceIsNoImpact) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Vec3 impact = untouched;
    const Plane* plane = hull.plane(0);
    EXPECT_EQ(TraceClipHull(0, {0, 0, -10}, {0, 0, 10}, &impact, &plane), 0);
    ExpectNear(impact, untouched, 0);
    EXPECT_EQ(plane, hull.plane(0));
}

TEST(TraceClipHull, RootThatIsAContentsCodeGivesNoImpact) {
    for (int32_t contents : {-1, -2, -3}) {
        SCOPED_TRACE(contents);
        Vec3 impact = untouched;
        const Plane* plane = nullptr;
        EXPECT_EQ(TraceClipHull(contents, {0, 0, 10}, {0, 0, -10}, &impact, &plane), 0);
        ExpectNear(impact, untouched, 0);
    }
}

TEST(TraceClipHull, ReportsTheFirstEntryIntoSolidSpace) {
    std::unique_ptr<HandHull> hull(NewSolidSlab());
    struct Case {
        const char* name;
        Vec3 start, end;
        int32_t result;
        Vec3 impact;
        int planeIndex;
    } cases[] = {
        {"empty, solid, empty", {-5, 0, 0}, {15, 0, 0}, 1, {0, 0, 0}, 0},
        {"the same backwards", {15, 0, 0}, {-5, 0, 0}, 1, {10, 0, 0}, 1},
        {"empty into solid", {20, 3, 0}, {5, 3, 0}, 1, {10, 3, 0}, 1},
        {"all empty", {-9, 0, 0}, {-1, 5, 5}, 0, {}, -1},
        {"all solid", {2, 0, 0}, {8, 4, 4}, 0, {}, -1},
        {"solid into empty", {5, 0, 0}, {-5, 0, 0}, 0, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 impact = untouched;
        const Plane* plane = nullptr;
        ASSERT_EQ(TraceClipHull(0, c.start, c.end, &impact, &plane), c.result);
        if (c.result == 1) {
            ExpectNear(impact, c.impact);
            EXPECT_EQ(plane, hull->plane(c.planeIndex));
        }
    }
}

TEST(TraceClipHull, PieceInAPlaneGoesWholeToTheSideThePointTestGivesItsMidpoint) {
    // A piece within 0.01 of the plane z = 0 is not cut. Its midpoint's side
    // by the point test (on the plane: the back) takes it whole, unless that
    // side is solid there and the other empty: then the piece runs along the
    // surface on the empty side. Either way no piece reads as entering solid.
    struct Case {
        const char* name;
        int16_t front, back;
        Vec3 start, end;
    } cases[] = {
        {"level, empty behind", SOLID, EMPTY, {0, 0, 0}, {10, 0, 0}},
        {"level, solid behind", EMPTY, SOLID, {0, 0, 0}, {10, 0, 0}},
        {"sinking", EMPTY, SOLID, {0, 0, 0.005f}, {10, 0, -0.005f}},
        {"rising", SOLID, EMPTY, {0, 0, -0.005f}, {10, 0, 0.005f}},
        {"a single point", SOLID, EMPTY, {3, 0, 0}, {3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandHull hull({MakePlane(0, 0, 1, 0)}, {BoundNode{0, {c.front, c.back}}});
        Vec3 impact = untouched;
        const Plane* plane = hull.plane(0);
        EXPECT_EQ(TraceClipHull(0, c.start, c.end, &impact, &plane), 0);
        ExpectNear(impact, untouched, 0);
    }
}

// A floor at z = 0 cut by the plane x = 0, as the vertical planes of a level
// cut its floors; for x > 0 a wall stands at y = 50 (solid beyond).
HandHull* NewFloorCutByAPlane() {
    return new HandHull({MakePlane(1, 0, 0, 0), MakePlane(0, 0, 1, 0), MakePlane(0, 1, 0, 50)},
                        {BoundNode{0, {1, 2}}, BoundNode{1, {3, SOLID}},
                         BoundNode{1, {EMPTY, SOLID}}, BoundNode{2, {SOLID, EMPTY}}});
}

TEST(TraceClipHull, BodyStandingOnAFloorWithItsPointInAPlaneWalksFree) {
    std::unique_ptr<HandHull> hull(NewFloorCutByAPlane());
    struct Case {
        const char* name;
        Vec3 start, end;
        int32_t result;
        Vec3 impact;
    } cases[] = {
        {"the probe up from the floor", {0, 0, 0}, {0, 0, 0.03f}, 0, {}},
        {"along the cutting plane", {0, 0, 0}, {0, 30, 0}, 0, {}},
        {"across it", {0, 0, 0}, {10, 0, 0}, 0, {}},
        {"across it the other way", {0, 0, 0}, {-10, 0, 0}, 0, {}},
        {"a step of no length", {0, 7, 0}, {0, 7, 0}, 0, {}},
        {"along the floor into the wall", {5, 40, 0}, {5, 60, 0}, 1, {5, 50, 0}},
        {"along the floor deep into the wall", {5, 45, 0}, {5, 100, 0}, 1, {5, 50, 0}},
        {"down into the floor", {0, 0, 0}, {0, 0, -2}, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 impact = untouched;
        const Plane* plane = nullptr;
        ASSERT_EQ(TraceClipHull(0, c.start, c.end, &impact, &plane), c.result);
        if (c.result == 1)
            ExpectNear(impact, c.impact);
    }
    // Every point of a walk on the floor tests empty just above it: the walk
    // finds nothing, whichever side of the cut its points lie on.
    for (float x : {-0.004f, 0.0f, 0.004f}) {
        Vec3 impact;
        const Plane* plane;
        EXPECT_EQ(TraceClipHull(0, {x, 0, 0.001f}, {x, 40, 0.001f}, &impact, &plane), 0) << x;
    }
}

TEST(TraceClipHull, PieceEndingOnAPlaneOnTheSideOfItsEndStaysOnThatSide) {
    // A ceiling at z = 24 with solid above, and a floor at z = 0 with solid
    // below: a way that ends on a plane, or within 0.01 short of it, on the
    // side the point test gives its end, does not reach beyond it; one that
    // ends even a little beyond does.
    struct Case {
        const char* name;
        Plane plane;
        BoundNode node;
        Vec3 start, end;
        int32_t result;
        Vec3 impact;
    } cases[] = {
        {"up to the ceiling",
         MakePlane(0, 0, 1, 24),
         BoundNode{0, {SOLID, EMPTY}},
         {0, 0, 0.03f},
         {0, 0, 24},
         0,
         {}},
        {"up to just short of it",
         MakePlane(0, 0, 1, 24),
         BoundNode{0, {SOLID, EMPTY}},
         {0, 0, 0.03f},
         {0, 0, 23.995f},
         0,
         {}},
        {"up a little into it",
         MakePlane(0, 0, 1, 24),
         BoundNode{0, {SOLID, EMPTY}},
         {0, 0, 0.03f},
         {0, 0, 24.005f},
         1,
         {0, 0, 24}},
        {"down to just above the floor",
         MakePlane(0, 0, 1, 0),
         BoundNode{0, {EMPTY, SOLID}},
         {0, 0, 10},
         {0, 0, 0.005f},
         0,
         {}},
        {"down onto the floor",
         MakePlane(0, 0, 1, 0),
         BoundNode{0, {EMPTY, SOLID}},
         {0, 0, 10},
         {0, 0, 0},
         1,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandHull hull({c.plane}, {c.node});
        Vec3 impact = untouched;
        const Plane* plane = nullptr;
        ASSERT_EQ(TraceClipHull(0, c.start, c.end, &impact, &plane), c.result);
        if (c.result == 1) {
            ExpectNear(impact, c.impact, 1e-3f);
            EXPECT_EQ(plane, hull.plane(0));
        }
    }
}

TEST(MovePlayer, BodyWithItsPointInAPlaneOfTheFloorWalksAlongAndAcrossIt) {
    std::unique_ptr<HandHull> hull(NewFloorCutByAPlane());
    for (float yaw : {90.0f, -90.0f, 0.0f, 180.0f}) {
        SCOPED_TRACE(yaw);
        Player p = {};
        PlacePlayerAtStart(p);
        p.bodyPos = {0, 0, 0};
        p.eyePos = {0, 0, p.eyeHeight};
        p.yaw = yaw;
        for (int step = 0; step < 20; step++) {
            p.forwardSpeed += 1.5f;
            MovePlayer(p, 1);
        }
        // 20 steps of Up move the body about 40 units on an open floor.
        EXPECT_GT(std::hypot(p.bodyPos.x, p.bodyPos.y), 30.0f);
        EXPECT_NEAR(p.bodyPos.z, 0.0f, 1e-3f);
        EXPECT_EQ(p.onGround, 1);
    }
}

TEST(TraceClipHull, StartWithinToleranceOfAPlaneSplitsNextToTheStart) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    // d1 = 0.005 > d2: the short first piece belongs to the front (empty) side.
    ASSERT_EQ(TraceClipHull(0, {3, 0, 0.005f}, {3, 0, -10}, &impact, &plane), 1);
    ExpectNear(impact, {3, 0, 0});
    EXPECT_EQ(plane, hull.plane(0));
    // Just below the plane the short first piece is solid: no impact.
    EXPECT_EQ(TraceClipHull(0, {3, 0, -0.005f}, {3, 0, 10}, &impact, &plane), 0);
}

TEST(TraceClipHull, OtherContentsBetweenEmptyAndSolidMovesTheImpactOn) {
    // Empty for x < 0, contents -3 for 0 < x < 10, solid beyond.
    HandHull hull({MakePlane(1, 0, 0, 0), MakePlane(1, 0, 0, 10)},
                  {BoundNode{0, {1, EMPTY}}, BoundNode{1, {SOLID, -3}}});
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    ASSERT_EQ(TraceClipHull(0, {-5, 0, 0}, {15, 0, 0}, &impact, &plane), 1);
    ExpectNear(impact, {10, 0, 0});
    EXPECT_EQ(plane, hull.plane(1));
    // Without an empty piece first there is no impact.
    EXPECT_EQ(TraceClipHull(0, {5, 0, 0}, {15, 0, 0}, &impact, &plane), 0);
}

TEST(TraceClipHull, FullStackLosesTheMostRecentPendingPiece) {
    // Node i splits at x = 300 - i and sends the start's side on to node i + 1,
    // so a trace from x = 0 to 301 leaves 300 pieces pending at once.
    const int count = 300;
    std::vector<Plane> planes;
    std::vector<BoundNode> nodes;
    for (int i = 0; i < count; i++) {
        planes.push_back(MakePlane(1, 0, 0, static_cast<float>(count - i)));
        nodes.push_back(BoundNode{i, {SOLID, static_cast<int16_t>(i + 1 < count ? i + 1 : -1)}});
    }
    HandHull hull(planes, nodes);
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    int32_t result = 0;
    const std::string output = CaptureOutput([&] {
        result = TraceClipHull(0, {0, 0, 0}, {301, 0, 0}, &impact, &plane);
    });
    EXPECT_EQ(CountOf(output, "CLIPSTACK overflow!"), 1);  // once, for the 44 pieces lost
    EXPECT_EQ(output.find('\n'), std::string::npos);
    ASSERT_EQ(result, 1);
    ExpectNear(impact, {1, 0, 0});
    EXPECT_EQ(plane, hull.plane(count - 1));
}

TEST(TraceClipHull, FullRecordOverwritesItsLastEntry) {
    // Node i splits at x = i + 1 with empty behind; the trace from 0 to 400
    // records 301 pieces, the last of them solid.
    const int count = 300;
    std::vector<Plane> planes;
    std::vector<BoundNode> nodes;
    for (int i = 0; i < count; i++) {
        planes.push_back(MakePlane(1, 0, 0, static_cast<float>(i + 1)));
        nodes.push_back(BoundNode{i, {static_cast<int16_t>(i + 1 < count ? i + 1 : -2), EMPTY}});
    }
    HandHull hull(planes, nodes);
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    int32_t result = 0;
    const std::string output = CaptureOutput([&] {
        result = TraceClipHull(0, {0, 0, 0}, {400, 0, 0}, &impact, &plane);
    });
    EXPECT_EQ(output, "CLIPSEG overflow!");  // once, for the 45 pieces overwritten
    EXPECT_EQ(output.find('\n'), std::string::npos);
    // The solid piece took the place of the piece 255..256 in the last slot,
    // so the impact is where the piece before that slot ends.
    ASSERT_EQ(result, 1);
    ExpectNear(impact, {255, 0, 0});
    EXPECT_EQ(plane, hull.plane(254));
}

//------------------------------------------------------------------------------
// SlideMove
//------------------------------------------------------------------------------

TEST(SlideMove, EqualEndsMakeNoTrace) {
    // A trace of the single point (0, 0, 0) in this plane would report an
    // impact: empty behind, solid in front.
    HandHull hull({MakePlane(0, 0, 1, 0)}, {BoundNode{0, {SOLID, EMPTY}}});
    Vec3 to = {0, 0, 0};
    EXPECT_EQ(SlideMove(0, {0, 0, 0}, &to), 0);
    ExpectNear(to, {0, 0, 0}, 0);
}

TEST(SlideMove, ClearPathLeavesTheDestination) {
    HandHull hull(FloorPlanes(), FloorNodes());
    Vec3 to = {30, -4, 0.5f};
    EXPECT_EQ(SlideMove(0, {0, 0, 10}, &to), 0);
    ExpectNear(to, {30, -4, 0.5f}, 0);
}

TEST(SlideMove, MoveIntoTheFloorSlidesAlongIt) {
    // Both ways of writing the same floor: normal up with solid behind, and
    // normal down with solid in front (the slide then ends on an impact
    // without a plane, at the clipped destination).
    struct Case {
        const char* name;
        Plane plane;
        BoundNode node;
    } cases[] = {
        {"normal up", MakePlane(0, 0, 1, 0), BoundNode{0, {EMPTY, SOLID}}},
        {"normal down", MakePlane(0, 0, -1, 0), BoundNode{0, {SOLID, EMPTY}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandHull hull({c.plane}, {c.node});
        Vec3 to = {10, 0, -10};
        EXPECT_EQ(SlideMove(0, {0, 0, 10}, &to), 1);
        ExpectNear(to, {10, 0, 0});
    }
}

TEST(SlideMove, DestinationFarBehindThePlaneIsClampedAndGivesUpAtTheImpact) {
    HandHull hull(FloorPlanes(), FloorNodes());
    // 90 units below the floor: projected onto it, the slide runs on.
    Vec3 near = {50, 0, -90};
    EXPECT_EQ(SlideMove(0, {0, 0, 10}, &near), 1);
    ExpectNear(near, {50, 0, 0});
    // 500 units below: each clip moves it only 10 units, every trace hits
    // again, and after three clips the move ends at the impact.
    Vec3 far = {51, 0, -500};
    EXPECT_EQ(SlideMove(0, {0, 0, 10}, &far), 1);
    ExpectNear(far, {1, 0, 0});
}

TEST(SlideMove, WallAtAnAngleTurnsTheMoveAlongIt) {
    // Solid for x > 10; a move through the wall keeps its y and stops on it.
    HandHull hull({MakePlane(1, 0, 0, 10)}, {BoundNode{0, {SOLID, EMPTY}}});
    Vec3 to = {20, 20, 0};
    EXPECT_EQ(SlideMove(0, {0, 0, 0}, &to), 1);
    ExpectNear(to, {10, 20, 0}, 1e-3f);
}

//------------------------------------------------------------------------------
// HullPointEmpty
//------------------------------------------------------------------------------

TEST(HullPointEmpty, RootThatIsAContentsCodeIsEmptyOnlyForMinusOne) {
    for (int32_t contents : {-1, -2, -3, -6}) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(HullPointEmpty(contents, {0, 0, 0}), contents == -1 ? 1 : 0);
    }
}

TEST(HullPointEmpty, PointOnAPlaneGoesToTheBack) {
    HandHull hull(FloorPlanes(), FloorNodes());
    EXPECT_EQ(HullPointEmpty(0, {0, 0, 0.001f}), 1);
    EXPECT_EQ(HullPointEmpty(0, {0, 0, 0}), 0);
    HandHull flipped({MakePlane(0, 0, -1, 0)}, {BoundNode{0, {SOLID, EMPTY}}});
    EXPECT_EQ(HullPointEmpty(0, {0, 0, 0}), 1);
    EXPECT_EQ(HullPointEmpty(0, {0, 0, -0.001f}), 0);
}

TEST(HullPointEmpty, FindsTheLeafOfANestedTree) {
    std::unique_ptr<HandHull> hull(NewSolidSlab());
    EXPECT_EQ(HullPointEmpty(0, {-1, 0, 0}), 1);
    EXPECT_EQ(HullPointEmpty(0, {5, 0, 0}), 0);
    EXPECT_EQ(HullPointEmpty(0, {11, 0, 0}), 1);
}

TEST(TraceClipHull, VisitsNoMoreNodesThanTheHullHas) {
    // Every node splits at x = 0 and sends both sides on to the next node:
    // unbounded, a trace across the plane would visit 2^count nodes.
    for (int count : {1, 2, 17, 32000}) {
        std::vector<Plane> planes = {MakePlane(1, 0, 0, 0)};
        std::vector<BoundNode> nodes;
        for (int i = 0; i < count; i++) {
            int16_t next = static_cast<int16_t>(i + 1 < count ? i + 1 : SOLID);
            nodes.push_back(BoundNode{0, {next, next}});
        }
        HandHull hull(planes, nodes);
        Vec3 impact = untouched;
        const Plane* plane = nullptr;
        std::string output;
        for (int trace = 0; trace < 3; trace++) {
            output += CaptureOutput([&] {
                EXPECT_EQ(TraceClipHull(0, {-5, 0, 0}, {5, 0, 0}, &impact, &plane), 0);
            });
            EXPECT_LE(traceNodeVisits, count) << count << " nodes";
        }
        // Only a chain of more than one node meets a node twice; each message
        // comes at most once for all three traces.
        const std::string stopped =
            "Clip hull trace stopped after " + std::to_string(count) + " boundnode visits!";
        EXPECT_EQ(CountOf(output, stopped), count > 1 ? 1 : 0) << output;
        EXPECT_LE(CountOf(output, "CLIPSTACK overflow!"), 1);
    }
}

//------------------------------------------------------------------------------
// Movement's budgets
//------------------------------------------------------------------------------

// A chain of `count` nodes on the plane x = 0, both children on the next
// node, ending in `last`: every walk from x > 0 passes all of them.
HandHull* NewDeepChain(int count, int32_t last) {
    std::vector<BoundNode> nodes;
    for (int i = 0; i < count; i++)
        nodes.push_back(BoundNode{0, {i + 1 < count ? i + 1 : last, i + 1 < count ? i + 1 : last}});
    return new HandHull({MakePlane(1, 0, 0, 0)}, nodes);
}

// A frame's steps stop within the frame's budget, the step that ran it out
// undone: the body ends where the whole steps before it left it, exactly as
// a run of only those steps leaves it, and the level gets one line.
TEST(MovementBudget, AFramesStepsStopAtTheBudgetWhereTheLastWholeStepLeftTheBody) {
    const int count = 100000;
    std::unique_ptr<HandHull> hull(NewDeepChain(count, EMPTY));
    Player start = {};
    PlacePlayerAtStart(start);
    start.bodyPos = {100, 0, 0};
    start.eyePos = {100, 0, start.eyeHeight};
    start.forwardSpeed = 6;
    // What one step costs here, run alone.
    Player single = start;
    int64_t before = boundNodeVisitTotal;
    CaptureOutput([&] { MovePlayer(single, 1); });
    const int64_t stepVisits = boundNodeVisitTotal - before;
    ASSERT_GT(stepVisits, count);
    ASSERT_LT(stepVisits, maxFrameMotionVisits);
    const int64_t wholeSteps = (maxFrameMotionVisits - 1) / stepVisits;

    Player reference = start;
    for (int64_t k = 0; k < wholeSteps; k++)
        CaptureOutput([&] { MovePlayer(reference, 1); });
    Player p = start;
    std::string output;
    for (int frame = 0; frame < 3; frame++) {
        Player framed = start;
        before = boundNodeVisitTotal;
        output += CaptureOutput([&] { MovePlayer(framed, maxMotionSteps); });
        // A step's walks that began within the budget may run past it.
        EXPECT_LT(boundNodeVisitTotal - before, maxFrameMotionVisits + stepVisits);
        p = framed;
    }
    EXPECT_EQ(p.bodyPos.x, reference.bodyPos.x);
    EXPECT_EQ(p.bodyPos.y, reference.bodyPos.y);
    EXPECT_EQ(p.bodyPos.z, reference.bodyPos.z);
    EXPECT_EQ(CountOf(output, "Movement stopped after "), 1) << output;
    // Outside a frame's steps the walks are not held to it.
    EXPECT_EQ(HullPointEmpty(0, {100, 0, 0}), 1);
}

// A deep chain ending in a slab of empty space between x = 100.25 and 100.75,
// where no whole-unit point from x = 100 lies.
HandHull* NewDeepChainToSlab(int count) {
    std::vector<BoundNode> nodes;
    for (int i = 0; i < count; i++)
        nodes.push_back(BoundNode{0, {i + 1, i + 1}});
    nodes.push_back(BoundNode{1, {count + 1, SOLID}});
    nodes.push_back(BoundNode{2, {SOLID, EMPTY}});
    return new HandHull({MakePlane(1, 0, 0, 0), MakePlane(1, 0, 0, 100.25f),
                         MakePlane(1, 0, 0, 100.75f)},
                        nodes);
}

// Where no empty leaf comes within the search's reach, a settle fails after
// one walk of the hull instead of trying every point.
TEST(MovementBudget, ASettleWithNoEmptyLeafNearFailsAtOnce) {
    const int count = 400000;
    std::unique_ptr<HandHull> hull(NewDeepChain(count, SOLID));
    Player p = {};
    PlacePlayerAtStart(p);
    p.bodyPos = {100, 0, 0};
    const std::string output = CaptureOutput([&] { EXPECT_EQ(SettlePlayer(p), 0); });
    EXPECT_LE(settleNodeVisits, count);
    EXPECT_EQ(output, "");
    EXPECT_EQ(p.bodyPos.x, 100);
}

// A settle that finds no room stops at its budget, with one line per level.
TEST(MovementBudget, ASettleInADeepSolidHullStopsAtItsBudget) {
    const int count = 400000;
    std::unique_ptr<HandHull> hull(NewDeepChainToSlab(count));
    std::string output;
    for (int settle = 0; settle < 2; settle++) {
        Player p = {};
        PlacePlayerAtStart(p);
        p.bodyPos = {100, 0, 0};
        output += CaptureOutput([&] { EXPECT_EQ(SettlePlayer(p), 0); });
        EXPECT_GE(settleNodeVisits, maxSettleVisits);
        EXPECT_LT(settleNodeVisits, maxSettleVisits + count);
        EXPECT_EQ(p.bodyPos.x, 100);
    }
    EXPECT_EQ(CountOf(output, "Settling stopped after "), 1) << output;
}

//------------------------------------------------------------------------------
// Child links that loop
//------------------------------------------------------------------------------

// The only test that meets looping hulls: the message comes once per run.
TEST(LoopingClipHull, WalksEndAndTheLoopIsReportedOnce) {
    // Node 0 is its own front child; node 1 splits at x = 0 and is its own
    // front child, so a piece split there keeps coming back.
    HandHull hull({MakePlane(0, 0, 1, 0), MakePlane(1, 0, 0, 0)},
                  {BoundNode{0, {0, SOLID}}, BoundNode{1, {1, EMPTY}}});
    Vec3 impact = untouched;
    const Plane* plane = nullptr;
    std::string output = CaptureOutput([&] {
        EXPECT_EQ(HullPointEmpty(0, {0, 0, 5}), 0);
        EXPECT_EQ(TraceClipHull(0, {0, 0, 5}, {0, 0, 9}, &impact, &plane), 0);
    });
    EXPECT_EQ(output, "Clip hull cycle at boundnode 0!");

    output = CaptureOutput([&] {
        TraceClipHull(1, {-5, 0, 0}, {5, 0, 0}, &impact, &plane);
        Vec3 to = {5, 0, 0};
        SlideMove(1, {-5, 0, 0}, &to);
        EXPECT_EQ(HullPointEmpty(1, {3, 0, 0}), 0);
    });
    EXPECT_EQ(CountOf(output, "Clip hull cycle"), 0);

    // Hulls with random child links, loops among them: every walk ends and
    // keeps to the tables.
    std::mt19937 random(29);
    auto child = [&](int count) {
        return static_cast<int16_t>(static_cast<int>(random() % (count + 3)) - 3);
    };
    auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    auto point = [&] { return Vec3{uniform(-64, 64), uniform(-64, 64), uniform(-64, 64)}; };
    for (int round = 0; round < 200; round++) {
        const int count = 1 + static_cast<int>(random() % 24);
        std::vector<Plane> planes;
        std::vector<BoundNode> nodes;
        for (int i = 0; i < count; i++) {
            planes.push_back(
                MakePlane(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-32, 32)));
            nodes.push_back(BoundNode{i, {child(count), child(count)}});
        }
        HandHull randomHull(planes, nodes);
        ASSERT_NO_FATAL_FAILURE(CaptureOutput([&] {
            for (int i = 0; i < 20; i++) {
                ASSERT_LE(TraceClipHull(0, point(), point(), &impact, &plane), 1);
                Vec3 to = point();
                ASSERT_LE(SlideMove(0, point(), &to), 1);
                ASSERT_LE(HullPointEmpty(0, point()), 1);
            }
            Player p = {};
            PlacePlayerAtStart(p);
            p.bodyPos = point();
            p.forwardSpeed = 6;
            for (int frame = 0; frame < 20; frame++) {
                p.yaw += 17;
                MovePlayer(p, 1 + frame % 3);
            }
            ASSERT_TRUE(std::isfinite(p.bodyPos.z));
        }));
    }
}

}  // namespace
