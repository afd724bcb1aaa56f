// Rendering logic that needs no window: visibility rows, the drawing tree walk,
// the behind-the-eye cull, the gathered lists, the views and the arithmetic of
// colours, frustum, liquid frames and sky coordinates.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "render/render.h"
#include "tests/support/episode_fixture.h"
#include "tests/support/test_support.h"

namespace {

// An in-memory level whose hull 0 is the one located and gathered.
struct TestLevel : FixtureEpisode {
    // The declared move constructor suppresses the implicit default constructor, so this one has
    // to be asked for by name.
    TestLevel() = default;
    // The destructor below would otherwise suppress the move, and the builders in this file return
    // a TestLevel by value.
    TestLevel(TestLevel&&) = default;
    // Hides the base Attach so that render state left by an earlier test is cleared before this
    // level becomes the current one. Tests fill or spoil the vectors first and attach last,
    // because the functions under test read the level through currentEpisode.
    Episode* Attach() {
        ResetRenderState();
        return FixtureEpisode::Attach();
    }
    // The body runs before the fixture's own destructor, so the render state is cleared while the
    // level's arrays still exist. A moved-from level runs it too; that is harmless to the tests
    // because the builders return before Attach is called.
    ~TestLevel() { ResetRenderState(); }
};

// A plane at right angles to one axis: axis 0 is x, 1 is y and any other value picks z. The
// conditional expression yields the component itself, so the assignment writes straight into the
// normal. AxisPlane(1, 10) is the plane y = 10 with its front towards larger y.
Plane AxisPlane(int axis, float dist) {
    Plane plane{};
    (axis == 0 ? plane.normal.x : axis == 1 ? plane.normal.y : plane.normal.z) = 1.0f;
    plane.dist = dist;
    plane.type = axis;
    return plane;
}

// A child of 0 or more is a node index; a negative child is the complement of a leaf index, so ~0
// = -1 means leaf 0 and ~2 = -3 means leaf 2. Without the complement, leaf 0 and node 0 could not
// be told apart.
Node TreeNode(int32_t plane, int16_t front, int16_t back) {
    Node node{};
    node.plane = plane;
    node.children[0] = front;
    node.children[1] = back;
    return node;
}

// The surfaces of the leaf are the numLstSurf entries of lstSurf that start at firstLstSurf. A
// visOffset of -1 means that the leaf has no visibility row; otherwise it is the byte where the
// row starts in the vis data.
Leaf BoxLeaf(int16_t x0, int16_t y0, int16_t z0, int16_t x1, int16_t y1, int16_t z1,
             uint16_t firstLstSurf, uint16_t numLstSurf, int32_t visOffset) {
    Leaf leaf{};
    // The same contents for each leaf built here, leaf 0 included. When PointInSolidLeaf reports
    // leaf 0 of these levels as solid, the answer therefore comes from the leaf's index and not
    // from this field.
    leaf.contents = -1;
    leaf.visOffset = visOffset;
    leaf.mins[0] = x0, leaf.mins[1] = y0, leaf.mins[2] = z0;
    leaf.maxs[0] = x1, leaf.maxs[1] = y1, leaf.maxs[2] = z1;
    leaf.firstLstSurf = firstLstSurf;
    leaf.numLstSurf = numLstSurf;
    return leaf;
}

// For hull 0, visLeafs is the highest leaf number a visibility row can mark. The surface range
// counts positions in surfaceOrder, not surface numbers. The box of the hull stays zero, so this
// helper does not suit tests that need world bounds.
Hull SurfaceHull(int32_t headNode, int32_t visLeafs, int32_t firstSurface, int32_t numSurfaces) {
    Hull hull{};
    hull.headNode[0] = headNode;
    hull.visLeafs = visLeafs;
    hull.firstSurface = firstSurface;
    hull.numSurfaces = numSurfaces;
    return hull;
}

// A View of its own Player at the eye, looking along direction.
struct TestView {
    Player viewer{};
    View view{};
    // The view keeps a pointer to the viewer member beside it, so a copied TestView would still
    // look through the eye of the original. Tests build it in place and change eyePos or direction
    // there.
    TestView(Vec3 eye, Vec3 direction) {
        viewer.eyePos = eye;
        view.width = 640;
        view.height = 480;
        view.player = &viewer;
        view.direction = direction;
    }
};

// Collects the visited leaf numbers in visiting order, so a test sees wrong order and repeats as
// well as wrong members. rowBytes is passed apart from the vector to let a case end the row before
// its bytes do; it must not exceed row.size().
std::vector<int32_t> DecodedLeaves(const std::vector<uint8_t>& row, int32_t rowBytes, int32_t limit,
                                   int32_t numLeaves) {
    std::vector<int32_t> leaves;
    // The callback is a plain function pointer, so the lambda captures nothing and the vector
    // travels through the context argument.
    DecodeVisRow(
        row.data(), rowBytes, limit, numLeaves,
        [](int32_t leaf, void* context) {
            static_cast<std::vector<int32_t>*>(context)->push_back(leaf);
        },
        &leaves);
    return leaves;
}

// Copies the first count entries of the list that CollectVisibleSurfaces left in the level's
// scratch array. count must lie between 0 and the array's size. The copy is needed when results
// are compared later, since the next gathering overwrites the array.
std::vector<int32_t> Stored(const TestLevel& level, int32_t count) {
    return std::vector<int32_t>(level.visScratch.begin(), level.visScratch.begin() + count);
}

//------------------------------------------------------------------------------
// Visibility rows
//------------------------------------------------------------------------------

TEST(DecodeVisRow, RowsGiveTheirLeafNumbers) {
    // A nonzero byte covers eight leaves and a zero byte is followed by a count of such groups to
    // skip. Leaf numbers start at 1, because leaf 0 has no bit. limit is the visLeafs of the hull,
    // while numLeaves is the size of the leaf array; both bound the result.
    struct Case {
        const char* what;
        std::vector<uint8_t> row;
        int32_t rowBytes;
        int32_t limit;
        int32_t numLeaves;
        std::vector<int32_t> expected;
    };
    // In the second case the run skips 2 * 8 = 16 leaves and bit 7 adds 7 + 1, giving leaf 24. In
    // the last case 255 * 8 = 2040 leaves are skipped and bit 0 gives 2041. Its limit of INT32_MAX
    // leaves no room for rounding up in 32-bit arithmetic.
    const std::vector<Case> cases = {
        {"0x05 marks leaves 1 and 3", {0x05}, 1, 20, 100, {1, 3}},
        {"a zero run skips 16 leaves, bit 7 is leaf 24", {0x00, 0x02, 0x80}, 3, 40, 100, {24}},
        {"visLeafs 9 reads bit 0 of the second byte", {0x01, 0x01}, 2, 9, 100, {1, 9}},
        {"bits above visLeafs are ignored",
         {0xFF, 0xFF, 0xFF},
         3,
         10,
         100,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"leaf numbers at numLeaves and beyond are ignored", {0xFF}, 1, 8, 4, {1, 2, 3}},
        {"the row ends with the visibility data", {0x81, 0xFF}, 1, 16, 100, {1, 8}},
        {"a zero byte without its count ends the row", {0x02, 0x00}, 2, 100, 100, {2}},
        {"a count of 0 skips nothing", {0x00, 0x00, 0x01}, 3, 100, 100, {1}},
        {"decoding stops at the leaf limit", {0x01, 0x01, 0x01}, 3, 8, 100, {1}},
        {"a long zero run with a huge limit", {0x00, 0xFF, 0x01}, 3, INT32_MAX, 3000, {2041}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodedLeaves(c.row, c.rowBytes, c.limit, c.numLeaves), c.expected) << c.what;
    }
}

// Zero-count runs use up bytes without advancing the leaf number, so the leaf limit alone would
// not stop them. The bound is two bytes for each started group of eight leaves: limit 100 has 13
// groups and thus 26 bytes, limit 1000 has 125 groups and 250 bytes.
TEST(DecodeVisRow, ARowReadsAtMostTwoBytesPerEightLeaves) {
    auto visitNothing = [](int32_t, void*) {};
    struct Case {
        const char* what;
        std::vector<uint8_t> row;
        int32_t limit;
        int32_t bytesRead;
    };
    const std::vector<uint8_t> zeroCountRuns(2000000, 0);  // (0, 0) pairs skip nothing
    // The marked byte comes after two million zeros, far past the 250 bytes that a limit of 1000
    // allows.
    std::vector<uint8_t> lateLeaf = zeroCountRuns;
    lateLeaf.push_back(0x01);
    const std::vector<Case> cases = {
        {"zero-count runs end at the longest row", zeroCountRuns, 100, 26},
        {"a leaf behind them is not reached", lateLeaf, 1000, 250},
        {"a plain row reads one byte per eight leaves", std::vector<uint8_t>(100, 0xFF), 100, 13},
        {"runs of one read two bytes per eight leaves", {0, 1, 0, 1, 0, 1, 0, 1}, 32, 8},
        {"no leaves, no bytes", zeroCountRuns, 0, 0},
    };
    for (const Case& c : cases) {
        // The return value is the number of bytes consumed. A million leaves keeps numLeaves from
        // cutting any case short, so the count depends on the row and the limit.
        int32_t read = DecodeVisRow(c.row.data(), static_cast<int32_t>(c.row.size()), c.limit,
                                    1000000, visitNothing, nullptr);
        EXPECT_EQ(read, c.bytesRead) << c.what;
    }
    EXPECT_EQ(DecodedLeaves(lateLeaf, static_cast<int32_t>(lateLeaf.size()), 1000, 1001),
              std::vector<int32_t>{});
}

TEST(DecodeVisRow, ArbitraryBytesStayInsideTheRowAndTheLeaves) {
    // Rows of random bytes, copied to exactly their length so that the
    // sanitizer build catches any read past the end.
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition, and the fixed seed gives the same rows on each run,
    // so a failing round can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 2000; ++round) {
        const int32_t rowBytes = static_cast<int32_t>(next() % 40);
        // A row of length 0 still gets one byte, so the decoder receives a real pointer together
        // with a length that forbids reading from it.
        std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes > 0 ? rowBytes : 1]);
        for (int32_t k = 0; k < rowBytes; ++k)
            row[k] = (next() & 3) == 0 ? 0 : uint8_t(next());
        // The limit and the leaf count are drawn separately from 0 to 399, so either can be the
        // tighter bound.
        const int32_t limit = static_cast<int32_t>(next() % 400);
        const int32_t numLeaves = static_cast<int32_t>(next() % 400);
        std::vector<int32_t> visited;
        DecodeVisRow(
            row.get(), rowBytes, limit, numLeaves,
            [](int32_t leaf, void* context) {
                static_cast<std::vector<int32_t>*>(context)->push_back(leaf);
            },
            &visited);
        // Strictly rising numbers also prove that no leaf is visited twice. limit is inclusive
        // because leaves are numbered from 1, while numLeaves is exclusive because it is an array
        // size.
        for (size_t k = 0; k < visited.size(); ++k) {
            ASSERT_GE(visited[k], 1);
            ASSERT_LE(visited[k], limit);
            ASSERT_LT(visited[k], numLeaves);
            if (k > 0) {
                ASSERT_GT(visited[k], visited[k - 1]);
            }
        }
    }
}

//------------------------------------------------------------------------------
// The drawing tree walk
//------------------------------------------------------------------------------

// Node 0 splits at x = 0 (front: node 1, back: leaf 0); node 1 splits at y = 10
// (front: leaf 1, back: leaf 2).
TestLevel TwoNodeTree() {
    // The point (5, 20, 0) is in front of x = 0, which leads to node 1, and in front of y = 10,
    // which leads to leaf 1. The leaf boxes are all zero, so a correct answer can come from the
    // planes alone.
    TestLevel level;
    level.planes = {AxisPlane(0, 0.0f), AxisPlane(1, 10.0f)};
    level.nodes = {TreeNode(0, 1, ~0), TreeNode(1, ~1, ~2)};
    level.leaves = {BoxLeaf(0, 0, 0, 0, 0, 0, 0, 0, -1), BoxLeaf(0, 0, 0, 0, 0, 0, 0, 0, -1),
                    BoxLeaf(0, 0, 0, 0, 0, 0, 0, 0, -1)};
    level.hulls = {SurfaceHull(0, 2, 0, 0)};
    return level;
}

TEST(PointInLeaf, WalksToTheLeafHoldingThePoint) {
    TestLevel level = TwoNodeTree();
    // The walk reads currentEpisode, so the level has to be attached first. The results are
    // compared by address, which works because the episode points into the fixture's own leaf
    // array.
    level.Attach();
    EXPECT_EQ(PointInLeaf(5, 20, 0), &level.leaves[1]);
    EXPECT_EQ(PointInLeaf(5, 0, 0), &level.leaves[2]);
    EXPECT_EQ(PointInLeaf(-5, 20, 0), &level.leaves[0]);
    // On a plane the point belongs to the back child.
    EXPECT_EQ(PointInLeaf(0, 20, 0), &level.leaves[0]);
    EXPECT_EQ(PointInLeaf(5, 10, 0), &level.leaves[2]);
    // Leaf 0 is solid space; the others are empty.
    EXPECT_EQ(PointInSolidLeaf({-5, 20, 0}), 1);
    EXPECT_EQ(PointInSolidLeaf({5, 20, 0}), 0);
}

// Both readers of the drawing tree stop at a bad index: leaf location names it
// once, the solid-space test of movement reads the point as not solid and says
// nothing.
TEST(PointInLeaf, BadIndicesGiveNoLeafAndNameTheIndex) {
    // spoil damages one index of a sound tree. Each damaged entry lies on the path of the probe
    // point (5, 20, 0): node 0, its front child node 1 and the front child of that. A bad index
    // off this path would go unnoticed.
    struct Case {
        const char* what;
        std::function<void(TestLevel&)> spoil;
        const char* message;
    };
    // The last two cases never reach a leaf, so the walk has to be bounded by the number of nodes,
    // here 2. A node that is its own child reaches the bound by being counted twice.
    const std::vector<Case> cases = {
        {"root past the nodes", [](TestLevel& l) { l.hulls[0].headNode[0] = 2; },
         "hull[0] root node out of range!"},
        {"negative root", [](TestLevel& l) { l.hulls[0].headNode[0] = -1; },
         "hull[0] root node out of range!"},
        {"plane past the planes", [](TestLevel& l) { l.nodes[1].plane = 7; },
         "plane 7 out of range in node!"},
        {"negative plane", [](TestLevel& l) { l.nodes[0].plane = -3; },
         "plane -3 out of range in node!"},
        {"child past the nodes", [](TestLevel& l) { l.nodes[0].children[0] = 9; },
         "node 9 out of range!"},
        {"leaf past the leaves", [](TestLevel& l) { l.nodes[1].children[0] = ~6; },
         "leaf 6 out of range!"},
        {"children forming a cycle", [](TestLevel& l) { l.nodes[1].children[0] = 0; },
         "drawing tree cycle: no leaf after 2 nodes!"},
        {"a node that is its own child", [](TestLevel& l) { l.nodes[0].children[0] = 0; },
         "drawing tree cycle: no leaf after 2 nodes!"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so that the damage does not add up. It is spoiled before
        // Attach, as the level data would be on arrival.
        TestLevel level = TwoNodeTree();
        c.spoil(level);
        level.Attach();
        // Starts as a real leaf so that the null below must come from the call. solid starts at 1
        // for the same reason.
        Leaf* found = &level.leaves[0];
        std::string printed = CaptureOutput([&] { found = PointInLeaf(5, 20, 0); });
        EXPECT_EQ(found, nullptr) << c.what;
        EXPECT_EQ(printed, c.message) << c.what;
        int32_t solid = 1;
        // Runs after PointInLeaf on the same damaged tree, and must stay silent and answer 0 even
        // though the point's leaf cannot be found.
        EXPECT_EQ(CaptureOutput([&] { solid = PointInSolidLeaf({5, 20, 0}); }), "") << c.what;
        EXPECT_EQ(solid, 0) << c.what;
    }
}

TEST(PointInLeaf, NoEpisodeGivesNoLeafSilently) {
    currentEpisode = nullptr;
    Leaf* found = nullptr;
    EXPECT_EQ(CaptureOutput([&] { found = PointInLeaf(0, 0, 0); }), "");
    EXPECT_EQ(found, nullptr);
}

//------------------------------------------------------------------------------
// The behind-the-eye cull
//------------------------------------------------------------------------------

TEST(LeafBehindView, OnlyABoxWhollyBehindTheEyeIsBehind) {
    // The expected values follow the corner of the box that lies farthest along the direction: the
    // leaf is behind if even that corner has a negative distance from the eye. For the downward
    // look {0.6, 0, -0.8} the corner x = 5, z = -5 gives 3 + 4 = 7, so the leaf stays. A distance
    // of exactly 0 stays as well.
    struct Case {
        const char* what;
        Vec3 direction;
        Leaf leaf;
        int expected;
    };
    const Vec3 forward = {1, 0, 0};
    const std::vector<Case> cases = {
        {"box ahead", forward, BoxLeaf(10, -5, -5, 20, 5, 5, 0, 0, 0), 0},
        {"box behind", forward, BoxLeaf(-20, -5, -5, -10, 5, 5, 0, 0, 0), 1},
        {"box reaching just past the eye", forward, BoxLeaf(-20, -5, -5, 1, 5, 5, 0, 0, 0), 0},
        {"box ending exactly at the eye plane", forward, BoxLeaf(-20, -5, -5, 0, 5, 5, 0, 0, 0), 0},
        {"box holding the eye, looking back", {-1, 0, 0}, BoxLeaf(-5, -5, -5, 5, 5, 5, 0, 0, 0), 0},
        {"box holding the eye, looking down",
         {0.6f, 0.0f, -0.8f},
         BoxLeaf(-5, -5, -5, 5, 5, 5, 0, 0, 0),
         0},
        // With direction.y 0 the y extent cannot matter: only x decides.
        {"box beside the eye, y component 0", forward, BoxLeaf(-20, 100, -5, -1, 200, 5, 0, 0, 0),
         1},
        {"box behind along a diagonal",
         {0.70710678f, 0.70710678f, 0.0f},
         BoxLeaf(-30, -30, 0, -10, -10, 10, 0, 0, 0),
         1},
        {"box above a downward view is behind",
         {0.0f, 0.0f, -1.0f},
         BoxLeaf(-5, -5, 10, 5, 5, 20, 0, 0, 0),
         1},
    };
    for (const Case& c : cases) {
        // With the eye at the origin, the box coordinates are also the offsets from the eye.
        TestView eye({0, 0, 0}, c.direction);
        EXPECT_EQ(LeafBehindView(&c.leaf, &eye.view), c.expected) << c.what;
    }
}

//------------------------------------------------------------------------------
// Gathering
//------------------------------------------------------------------------------

// Five leaves: 0 is the outside, 1 holds the eye at the origin, 2 lies ahead
// on +x and shares surface 4 with 1, 3 lies behind on -x, 4 is far ahead. The
// eye's row marks leaves 1 to 4; the world hull owns surfaces 0 to 6.
TestLevel GatherLevel() {
    TestLevel level;
    // Leaves 1 to 4 take 2, 3, 1 and 2 entries from this list in turn. Its length, 8, is also the
    // room for gathered surfaces, enough for the four leaves together.
    level.lstSurf = {4, 1, 2, 4, 6, 3, 5, 0};
    level.leaves = {
        BoxLeaf(0, 0, 0, 0, 0, 0, 0, 0, -1),
        BoxLeaf(-16, -16, -16, 16, 16, 16, 0, 2, 0),   // surfaces 4, 1
        BoxLeaf(16, -16, -16, 48, 16, 16, 2, 3, 0),    // surfaces 2, 4, 6
        BoxLeaf(-64, -16, -16, -16, 16, 16, 5, 1, 0),  // surface 3
        BoxLeaf(48, -16, -16, 96, 16, 16, 6, 2, 0),    // surfaces 5, 0
    };
    level.vis = {0x0F};  // bit b stands for leaf 1 + b
    level.numSurfaces = 7;
    // Surface numbers of the hull in falling order, the order in which the whole range is handed
    // out when there is no row to follow.
    level.surfaceOrder = {6, 5, 4, 3, 2, 1, 0};
    level.hulls = {SurfaceHull(0, 4, 0, 7), SurfaceHull(0, 0, 7, 0)};
    return level;
}

TEST(CollectVisibleSurfaces, GathersCullsAndSortsTheVisibleLeaves) {
    TestLevel level = GatherLevel();
    level.Attach();
    TestView eye({0, 0, 0}, {1, 0, 0});
    int32_t stored = -1;
    // The empty output shows that a list that fits gives no overflow message.
    EXPECT_EQ(CaptureOutput([&] { stored = CollectVisibleSurfaces(&level.leaves[1], &eye.view); }),
              "");
    // Leaf 3 is behind; leaves 1 and 2 both bring surface 4, now adjacent.
    EXPECT_EQ(Stored(level, stored), (std::vector<int32_t>{6, 5, 4, 4, 2, 1, 0}));
    // Counts the gathered entries with repeats: 2 from leaf 1, 3 from leaf 2 and 2 from leaf 4.
    // Surface 4 counts twice, and leaf 3 adds nothing because it was culled.
    EXPECT_EQ(CurrentRenderState().surfacesGathered, 7);

    // Looking back, leaves 2 and 4 are behind; the eye's own leaf stays.
    eye.view.direction = {-1, 0, 0};
    stored = CollectVisibleSurfaces(&level.leaves[1], &eye.view);
    // Leaf 1 gives 4 and 1 and leaf 3 gives 3. Leaf 1 surrounds the eye, so it survives the cull
    // in either direction.
    EXPECT_EQ(Stored(level, stored), (std::vector<int32_t>{4, 3, 1}));
}

TEST(CollectVisibleSurfaces, WithoutARowTheHullRangeIsTakenWhole) {
    TestLevel level = GatherLevel();
    // An offset of -1 and an offset at or past the end of the data are handled alike: neither leaf
    // has a row that can be read.
    level.leaves[1].visOffset = -1;
    level.leaves[2].visOffset = 1;  // equal to visSize: past the data
    level.Attach();
    TestView eye({0, 0, 0}, {1, 0, 0});
    const std::vector<int32_t> whole = {6, 5, 4, 3, 2, 1, 0};
    // Surface 3 is in this result although its leaf lies behind the eye, so the cull does not
    // apply when the range is taken whole. A null leaf takes the same path.
    EXPECT_EQ(Stored(level, CollectVisibleSurfaces(&level.leaves[1], &eye.view)), whole);
    EXPECT_EQ(Stored(level, CollectVisibleSurfaces(&level.leaves[2], &eye.view)), whole);
    EXPECT_EQ(Stored(level, CollectVisibleSurfaces(nullptr, &eye.view)), whole);

    // The attached episode is changed directly, so the same level can be gathered again with no
    // visibility data at all.
    level.episode.visData = nullptr;
    level.episode.visSize = 0;
    EXPECT_EQ(Stored(level, CollectVisibleSurfaces(&level.leaves[2], &eye.view)), whole);
}

TEST(CollectVisibleSurfaces, SubModelRangesComeAsStored) {
    TestLevel level = GatherLevel();
    level.numSurfaces = 10;
    // The world's seven surfaces come first, then the three of hull 1. A hull's firstSurface of 7
    // selects positions 7 to 9, which hold 9, 8 and 7.
    level.surfaceOrder = {6, 5, 4, 3, 2, 1, 0, 9, 8, 7};
    // Hull 2 starts exactly at the end of the order with nothing to take, and hull 3 has a
    // negative count. Both must give 0 and not a negative number of stored surfaces.
    level.hulls = {SurfaceHull(0, 4, 0, 7), SurfaceHull(0, 0, 7, 3), SurfaceHull(0, 0, 10, 0),
                   SurfaceHull(0, 0, 7, -2)};
    level.Attach();
    TestView eye({0, 0, 0}, {1, 0, 0});
    // currentHull chooses the range, and the leaf passed is null because a sub-model's surfaces
    // are not looked up through the eye's leaf.
    currentHull = 1;
    EXPECT_EQ(Stored(level, CollectVisibleSurfaces(nullptr, &eye.view)),
              (std::vector<int32_t>{9, 8, 7}));
    currentHull = 2;
    EXPECT_EQ(CollectVisibleSurfaces(nullptr, &eye.view), 0);
    currentHull = 3;
    EXPECT_EQ(CollectVisibleSurfaces(nullptr, &eye.view), 0);
}

TEST(CollectVisibleSurfaces, OverflowStoresWhatFitsAndSaysSo) {
    // Leaves 1 and 2 both list all three entries: six gathered, room for three.
    TestLevel level;
    // These three entries also set the room for the gathered list to three, although both leaves
    // refer to all of them.
    level.lstSurf = {2, 7, 5};
    level.leaves = {BoxLeaf(0, 0, 0, 0, 0, 0, 0, 0, -1), BoxLeaf(-8, -8, -8, 8, 8, 8, 0, 3, 0),
                    BoxLeaf(8, -8, -8, 24, 8, 8, 0, 3, 0)};
    level.vis = {0x03};
    level.numSurfaces = 8;
    level.surfaceOrder = {7, 6, 5, 4, 3, 2, 1, 0};
    level.hulls = {SurfaceHull(0, 2, 0, 8)};
    level.Attach();
    TestView eye({0, 0, 0}, {1, 0, 0});
    int32_t stored = 0;
    EXPECT_EQ(CaptureOutput([&] { stored = CollectVisibleSurfaces(&level.leaves[1], &eye.view); }),
              "Overflowed temp vis storage (6 > 3)");
    // Leaf 1 fills the room with 2, 7 and 5. The entries of leaf 2 are counted for the message but
    // not stored, and the sort then covers just the three that fit.
    EXPECT_EQ(Stored(level, stored), (std::vector<int32_t>{7, 5, 2}));

    // The hull branch keeps within the room too; the line comes once per
    // level, so only after a reset (as a new level makes) does it come again.
    EXPECT_EQ(CaptureOutput([&] { stored = CollectVisibleSurfaces(nullptr, &eye.view); }), "");
    // The hull has eight surfaces, and the first three of its order are kept.
    EXPECT_EQ(Stored(level, stored), (std::vector<int32_t>{7, 6, 5}));
    ResetOnceMessages();
    EXPECT_EQ(CaptureOutput([&] { CollectVisibleSurfaces(nullptr, &eye.view); }),
              "Overflowed temp vis storage (8 > 3)");
}

TEST(CollectVisibleSurfaces, RealLevelListsAreSortedWorldSurfacesFromAnyEye) {
    REQUIRE_SHARED_LEVEL(path, "e1m1.bsp");
    // The load may print other lines, but none containing "Bad". The inner check also requires the
    // load itself to succeed.
    ASSERT_EQ(CaptureOutput([&] { EXPECT_EQ(LoadEpisode(path.c_str()), 1); }).find("Bad"),
              std::string::npos);
    const Episode* episode = currentEpisode;
    const Hull& world = episode->hulls[0];
    TestView eye({0, 0, 0}, {1, 0, 0});
    uint32_t seed = 99;
    // Gives a fraction from 0 to 1. The upper end can be reached, because the largest 32-bit
    // values round up to 2^32 when converted to float.
    auto unit = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
    int withRows = 0;
    for (int round = 0; round < 300; ++round) {
        eye.viewer.eyePos = {world.mins.x + unit() * (world.maxs.x - world.mins.x),
                             world.mins.y + unit() * (world.maxs.y - world.mins.y),
                             world.mins.z + unit() * (world.maxs.z - world.mins.z)};
        const float heading = unit() * 6.2831853f;
        // The heading part has length 1 and the height part lies between -0.5 and 0.5, so the
        // direction tilts up and down but is not of unit length.
        eye.view.direction = {std::cos(heading), std::sin(heading), unit() - 0.5f};
        const Vec3& p = eye.viewer.eyePos;
        Leaf* leaf = PointInLeaf(p.x, p.y, p.z);
        ASSERT_NE(leaf, nullptr);
        // Counts the eyes whose leaf has a visibility row. Without the check after the loop, the
        // test could pass on whole hull ranges alone.
        withRows += leaf->visOffset >= 0;
        int32_t stored = 0;
        std::string printed =
            CaptureOutput([&] { stored = CollectVisibleSurfaces(leaf, &eye.view); });
        ASSERT_EQ(printed, "");
        const int32_t* list = episode->visScratch;
        ASSERT_TRUE(std::is_sorted(list, list + stored, std::greater<int32_t>()));
        // Each surface must belong to the world hull, so a sub-model's surface in a leaf's list
        // would fail here. Repeats are allowed, since one surface can be listed by several leaves.
        for (int32_t k = 0; k < stored; ++k) {
            ASSERT_GE(list[k], world.firstSurface);
            ASSERT_LT(list[k], world.firstSurface + world.numSurfaces);
        }
    }
    EXPECT_GT(withRows, 0);
    // This level came from LoadEpisode and not from a fixture, so the test frees it itself.
    FreeEpisode(currentEpisode);
}

//------------------------------------------------------------------------------
// Views
//------------------------------------------------------------------------------

TEST(CreateViews, MakesTheMainViewAndTheMirror) {
    // An empty level is enough, since the views need an episode to hang on but none of its
    // geometry.
    TestLevel level;
    level.Attach();
    ASSERT_EQ(CreateViews(), 1);
    View* const* views = level.episode.views;
    ASSERT_NE(views[0], nullptr);
    ASSERT_NE(views[1], nullptr);
    EXPECT_EQ(views[2], nullptr);
    EXPECT_EQ(views[3], nullptr);
    // References into views owned by the episode, so the checks have to come before FreeViews.
    const View& main = *views[0];
    const View& mirror = *views[1];
    EXPECT_EQ((std::vector<int32_t>{main.left, main.bottom, main.width, main.height}),
              (std::vector<int32_t>{0, 0, 640, 480}));
    EXPECT_EQ((std::vector<int32_t>{mirror.left, mirror.bottom, mirror.width, mirror.height}),
              (std::vector<int32_t>{10, 342, 128, 128}));
    EXPECT_EQ(main.yawOffset, 0.0f);
    EXPECT_EQ(mirror.yawOffset, 180.0f);
    EXPECT_EQ(main.player, &player);
    EXPECT_EQ(mirror.player, &player);
    FreeViews(&level.episode);
}

TEST(ResizeViews, MainViewFillsTheWindowAndTheMirrorKeepsItsCorner) {
    TestLevel level;
    level.Attach();
    ASSERT_EQ(CreateViews(), 1);
    View* const* views = level.episode.views;
    auto rect = [](const View* v) {
        return std::vector<int32_t>{v->left, v->bottom, v->width, v->height};
    };
    // The mirror keeps its size and its distance from the top: bottom is the window height less
    // 128 and less a margin of 10, so 720 gives 582 and 800 gives 662.
    ResizeViews(960, 720);
    EXPECT_EQ(rect(views[0]), (std::vector<int32_t>{0, 0, 960, 720}));
    EXPECT_EQ(rect(views[1]), (std::vector<int32_t>{10, 582, 128, 128}));
    EXPECT_EQ(windowWidth, 960);
    EXPECT_EQ(windowHeight, 720);
    // A window taller than wide, then back: 640 x 480 is where it started.
    ResizeViews(300, 800);
    EXPECT_EQ(rect(views[1]), (std::vector<int32_t>{10, 662, 128, 128}));
    ResizeViews(0, 480);  // no size: nothing changes
    EXPECT_EQ(windowWidth, 300);
    // Returning to the first size must give the first rectangles again, which holds only if they
    // are computed from the window size and not adjusted from the previous ones.
    ResizeViews(640, 480);
    EXPECT_EQ(rect(views[0]), (std::vector<int32_t>{0, 0, 640, 480}));
    EXPECT_EQ(rect(views[1]), (std::vector<int32_t>{10, 342, 128, 128}));
    EXPECT_EQ(windowHeight, 480);
    FreeViews(&level.episode);
}

TEST(FormatInfoLine, ShowsWhereTheEyeIsAndWhatWasDrawn) {
    Player p{};
    p.eyePos = {1.3f, -300.0f, 24.6f};
    p.yaw = -90.4f;
    p.pitch = 12.0f;
    ViewStats stats = {17, 420, 133};
    char line[256];
    // Coordinates and angles are rounded to whole numbers: 24.6 becomes 25 and -90.4 becomes -90.
    // The 2 is the hull number, the two zeros give "walk" and "light off", and the scale 1.0 is
    // printed without decimals.
    FormatInfoLine(line, sizeof line, p, stats, 2, 0, 0, 1.0f);
    EXPECT_STREQ(line,
                 "eye 1 -300 25 yaw -90 pitch 12 leaf 17 surf 420/133 hull 2 walk light off x1");
    stats = {-1, 0, 0};
    // Rounded to no decimals, -0.3 would print as "-0" unless the sign is dropped first.
    p.yaw = -0.3f;  // no "-0"
    // The scale is shown with three significant digits, so 1.5625 becomes 1.56 and the 0.512 below
    // is shown in full.
    FormatInfoLine(line, sizeof line, p, stats, 1, 1, 1, 1.5625f);
    EXPECT_NE(strstr(line, "yaw 0 pitch 12 leaf -1 surf 0/0 hull 1 fly light on x1.56"), nullptr)
        << line;
    FormatInfoLine(line, sizeof line, p, stats, 1, 1, 1, 0.512f);
    EXPECT_NE(strstr(line, "light on x0.512"), nullptr) << line;
    // Eight bytes hold seven characters and the terminator, so the line stops just after the minus
    // sign of -300.
    char small[8];
    FormatInfoLine(small, sizeof small, p, stats, 1, 1, 1, 1.0f);
    EXPECT_STREQ(small, "eye 1 -");  // cut to fit, terminated
}

TEST(AimView, MirrorLooksOppositeAcrossWithTheSameTilt) {
    Player viewer{};
    // The yaw of 90 degrees agrees with the horizontal part of facing. Adding the mirror's offset
    // gives 270 degrees, hence y = -1.
    viewer.yaw = 90.0f;
    viewer.facing = {0.0f, 1.0f, 0.5f};
    View main{0, 0, 640, 480, &viewer, 0.0f, {}};
    View mirror{10, 342, 128, 128, &viewer, 180.0f, {}};
    AimView(&main);
    AimView(&mirror);
    // Sine and cosine of a right angle are not exact in floating point, so x and y get a
    // tolerance. The tilt is taken over unchanged from facing and is compared exactly.
    EXPECT_NEAR(main.direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(main.direction.y, 1.0f, 1e-6f);
    EXPECT_NEAR(mirror.direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(mirror.direction.y, -1.0f, 1e-6f);
    EXPECT_EQ(main.direction.z, 0.5f);
    EXPECT_EQ(mirror.direction.z, 0.5f);
}

//------------------------------------------------------------------------------
// Arithmetic of the drawing
//------------------------------------------------------------------------------

TEST(FrustumExtents, TheLongerSideSpansMinusOneToOne) {
    // Each side is divided by the longer one, so 480 / 640 = 0.75. These quotients are exact in
    // binary, which allows plain equality.
    struct Case {
        int32_t width, height;
        double halfWidth, halfHeight;
    };
    for (const Case& c :
         std::vector<Case>{{640, 480, 1.0, 0.75}, {128, 128, 1.0, 1.0}, {480, 640, 0.75, 1.0}}) {
        double halfWidth = 0, halfHeight = 0;
        FrustumExtents(c.width, c.height, &halfWidth, &halfHeight);
        EXPECT_EQ(halfWidth, c.halfWidth) << c.width << " x " << c.height;
        EXPECT_EQ(halfHeight, c.halfHeight) << c.width << " x " << c.height;
    }
}

// Red is the index, green its square and blue 127 less the index, each reduced to its lowest byte.
// For 200 the square 40000 leaves 64, and 127 - 200 = -73 becomes 183. The square of 65535 exceeds
// INT32_MAX, and its lowest byte is 1.
TEST(FlatColour, FollowsTheSurfaceIndex) {
    struct Case {
        int32_t surface;
        std::vector<int> rgba;
    };
    for (const Case& c : std::vector<Case>{{5, {5, 25, 122, 255}},
                                           {200, {200, 64, 183, 255}},
                                           {256, {0, 0, 127, 255}},
                                           {65535, {255, 1, 128, 255}}}) {
        uint8_t rgba[4];
        FlatColour(c.surface, rgba);
        EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}), c.rgba) << c.surface;
    }
}

TEST(LiquidFrame, AdvancesEveryEightStepsThroughThirtyTwoFrames) {
    struct Case {
        uint32_t steps;
        int32_t frame;
    };
    // The frame is steps / 8 modulo 32, so 255 gives 31 and 256 starts again at 0. The largest
    // counter value also gives 31, so when the counter wraps to 0 the sequence goes on without a
    // jump.
    for (const Case& c : std::vector<Case>{
             {0, 0}, {7, 0}, {8, 1}, {15, 1}, {16, 2}, {255, 31}, {256, 0}, {0xFFFFFFFFu, 31}}) {
        EXPECT_EQ(LiquidFrame(c.steps), c.frame) << c.steps;
    }
}

TEST(SkyScroll, KeepsTheOffsetModulo128WithItsFraction) {
    // 20000 * 0.008 = 160, which leaves 32 after taking off 128. Doubling the rate gives 320 and
    // leaves 64. The half in the third case shows that the offset is not cut to a whole number.
    EXPECT_FLOAT_EQ(SkyScroll(20000.0, 0.008), 32.0f);
    EXPECT_FLOAT_EQ(SkyScroll(20000.0, 0.016), 64.0f);
    EXPECT_FLOAT_EQ(SkyScroll(20062.5, 0.008), 32.5f);
    EXPECT_FLOAT_EQ(SkyScroll(0.0, 0.008), 0.0f);
    EXPECT_FLOAT_EQ(SkyScroll(15999.0, 0.008), 127.992f);
    EXPECT_FLOAT_EQ(SkyScroll(16000.0, 0.008), 0.0f);
}

TEST(SkyCoordinates, DependOnlyOnTheDirectionFromTheEye) {
    const Vec3 eye = {100, 200, 50};
    // Starting values that no case here expects, so a call that left them unwritten would fail.
    float s = -1, t = -1;
    SkyCoordinates({100, 200, 900}, eye, &s, &t);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(t, 0.0f);
    SkyCoordinates({100, 200, -900}, eye, &s, &t);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(t, 0.0f);

    // Level with the eye: on the circle of radius 378, along the direction.
    SkyCoordinates({130, 240, 50}, eye, &s, &t);
    // The offset from the eye is (30, 40, 0) with length 50, which gives the factors 0.6 and 0.8.
    // The later point at (300, 400, 0) is ten times as far in the same direction and must give the
    // same result.
    EXPECT_FLOAT_EQ(s, 378.0f * 0.6f);
    EXPECT_FLOAT_EQ(t, 378.0f * 0.8f);
    float farS = 0, farT = 0;
    SkyCoordinates({400, 600, 50}, eye, &farS, &farT);
    EXPECT_FLOAT_EQ(farS, s);
    EXPECT_FLOAT_EQ(farT, t);

    // Height counts three times: 30 across and 10 up give 378 / sqrt(2) across.
    SkyCoordinates({130, 200, 60}, eye, &s, &t);
    // The tripled height is 30, equal to the distance across, so the direction rises at 45 degrees
    // and its horizontal share is 1 / sqrt(2).
    EXPECT_FLOAT_EQ(s, 378.0f / std::sqrt(2.0f));
    EXPECT_EQ(t, 0.0f);

    // A vertex at the eye itself stays at the origin rather than NaN.
    SkyCoordinates(eye, eye, &s, &t);
    // The offset has length 0 here, so dividing by it unguarded would be 0 / 0.
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(t, 0.0f);
}

}  // namespace
