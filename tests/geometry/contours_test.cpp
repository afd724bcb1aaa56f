// Edge chaining and the straight-line filter, on their own.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/geometry.h"
#include "tests/geometry/geometry_fixture.h"

namespace {

// Drives ChainContours and FilterStraightLines directly on small hand-made inputs, without a
// tessellator run. Chain passes a list of edge references through the first and returns the
// reordered list with the contour lengths; ClosedChains then checks by vertex that neighbouring
// entries connect, while the tests also compare the exact order. Kept does the same for the
// filter, turning the vertex pointers its callback receives into point indices. No test here calls
// Install, since both functions take their arrays as arguments.
struct Chained {
    std::vector<int32_t> entries;
    std::vector<int32_t> lengths;
};

// Takes refs by value because ChainContours reorders the array in place: the caller's list keeps
// its order and can serve as the expected result.
Chained Chain(const MemLevel& level, std::vector<int32_t> refs) {
    Chained out;
    // A contour holds at least one entry, so there can be no more contours than references. The
    // extra element keeps the buffer non-empty for an empty list, and -1 makes a length that was
    // never written stand out.
    out.lengths.assign(refs.size() + 1, -1);
    int32_t contours = ChainContours(level.edges.data(), refs.data(),
                                     static_cast<int32_t>(refs.size()), out.lengths.data());
    out.lengths.resize(contours);
    out.entries = refs;
    return out;
}

// True when each entry of every contour starts where the one before it ends
// and the contour closes on its first vertex.
bool ClosedChains(const MemLevel& level, const Chained& chained) {
    size_t base = 0;
    for (int32_t length : chained.lengths) {
        for (int32_t k = 0; k < length; k++) {
            int32_t ref = chained.entries[base + k];
            // The modulo ties the last entry back to the first: with base 4 and length 4, k = 3
            // compares entry 7 with entry 4.
            int32_t next = chained.entries[base + (k + 1) % length];
            if (EdgeEndVertex(level.edges.data(), ref) != EdgeStartVertex(level.edges.data(), next))
                return false;
        }
        base += length;
    }
    // Lengths that add up to less would leave entries at the end unchecked.
    return base == chained.entries.size();
}

TEST(ChainContours, EdgesInChainOrderStayAsTheyAreInOneContour) {
    MemLevel level;
    std::vector<int32_t> square = level.AddLoop(Rect(0, 0, 64, 64));
    Chained chained = Chain(level, square);
    EXPECT_EQ(chained.lengths, std::vector<int32_t>{4});
    EXPECT_EQ(chained.entries, square);
}

TEST(ChainContours, ShuffledAndReversedEdgesAreReorderedIntoOneClosedContour) {
    // In the second pass the references are negative, so the chain must follow the direction of
    // use and not the stored vertex order.
    for (bool reversed : {false, true}) {
        MemLevel level;
        std::vector<int32_t> ring =
            level.AddLoop({{0, 0, 0}, {32, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}, reversed);
        std::vector<int32_t> shuffled = {ring[3], ring[0], ring[4], ring[2], ring[1]};
        Chained chained = Chain(level, shuffled);
        EXPECT_EQ(chained.lengths, std::vector<int32_t>{5}) << "reversed " << reversed;
        EXPECT_TRUE(ClosedChains(level, chained)) << "reversed " << reversed;
        // The chain starts with the first stored entry and follows the ring.
        EXPECT_EQ(chained.entries,
                  (std::vector<int32_t>{ring[3], ring[4], ring[0], ring[1], ring[2]}))
            << "reversed " << reversed;
    }
}

TEST(ChainContours, SeparateLoopsBecomeContoursInTheOrderFound) {
    MemLevel level;
    std::vector<int32_t> outer = level.AddLoop(Rect(0, 0, 64, 64));
    std::vector<int32_t> inner = level.AddLoop(Rect(16, 16, 8, 8));
    std::vector<int32_t> triangle = level.AddLoop({{100, 0, 0}, {120, 0, 0}, {110, 9, 0}});
    // Interleaved: the loops are pulled apart again.
    std::vector<int32_t> mixed = {inner[0], outer[2], triangle[1], inner[2],
                                  outer[0], inner[1], triangle[0], outer[1],
                                  inner[3], outer[3], triangle[2]};
    // The expected order fits chaining by swaps. Bringing inner[1], inner[2] and inner[3] to
    // positions 1 to 3 moves outer[2] from 1 to 5 and leaves outer[0] at 4, so the second contour
    // starts with outer[0] although outer[2] came first in the input.
    Chained chained = Chain(level, mixed);
    EXPECT_EQ(chained.lengths, (std::vector<int32_t>{4, 4, 3}));
    EXPECT_TRUE(ClosedChains(level, chained));
    // Each contour begins with the entry left at the first free position.
    EXPECT_EQ(chained.entries,
              (std::vector<int32_t>{inner[0], inner[1], inner[2], inner[3], outer[0], outer[1],
                                    outer[2], outer[3], triangle[1], triangle[2], triangle[0]}));
}

TEST(ChainContours, LoopsSharingAVertexCanJoinInOneContour) {
    MemLevel level;
    uint16_t centre = level.AddVertex(0, 0);
    uint16_t a = level.AddVertex(10, 0), b = level.AddVertex(10, 10);
    uint16_t c = level.AddVertex(-10, 0), d = level.AddVertex(-10, -10);
    std::vector<int32_t> refs = {level.AddEdge(centre, a), level.AddEdge(a, b),
                                 level.AddEdge(b, centre), level.AddEdge(centre, c),
                                 level.AddEdge(c, d),      level.AddEdge(d, centre)};
    Chained chained = Chain(level, refs);
    // After three edges the chain is back at centre, yet centre -> c still starts there, so it
    // goes on: one contour of 6, not two of 3.
    EXPECT_EQ(chained.lengths, std::vector<int32_t>{6});
    EXPECT_EQ(chained.entries, refs);
}

TEST(ChainContours, AChainThatDoesNotCloseEndsItsContour) {
    MemLevel level;
    uint16_t p = level.AddVertex(0, 0), q = level.AddVertex(1, 0), r = level.AddVertex(2, 0);
    std::vector<int32_t> refs = {level.AddEdge(q, r), level.AddEdge(p, q)};
    // q -> r finds nothing that starts at r; p -> q then starts a second contour.
    Chained chained = Chain(level, refs);
    // A chain grows only at its end. Although p -> q ends where q -> r starts, it is not put in
    // front.
    EXPECT_EQ(chained.lengths, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(Chain(level, {}).lengths, std::vector<int32_t>{});
}

// The vertices FilterStraightLines keeps, as indices into the contour.
std::vector<int> Kept(std::vector<std::vector<double>> points) {
    std::vector<double> flat;
    for (const auto& p : points)
        flat.insert(flat.end(), p.begin(), p.end());
    // The base pointer is taken once flat is complete; growing the vector later could move the
    // points and spoil the index arithmetic below.
    struct Sink {
        double* base;
        std::vector<int> kept;
    } sink{flat.data(), {}};
    FilterStraightLines(
        reinterpret_cast<double(*)[3]>(flat.data()), static_cast<int32_t>(points.size()),
        [](double* vertex, void* data) {
            Sink* s = static_cast<Sink*>(data);
            // Works only while the filter hands over pointers into the array itself. Point 2 lies
            // 6 doubles after base, and 6 / 3 gives 2.
            s->kept.push_back(static_cast<int>((vertex - s->base) / 3));
        },
        &sink);
    return sink.kept;
}

TEST(FilterStraightLines, KeepsCornersAndDropsWhatLiesOnALine) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> points;
        std::vector<int> kept;
    };
    // The two bend cases enclose the tolerance: a rise of 0.0001 over 32 units is a slope of about
    // 0.000003 and is dropped, while 0.001 over 32, about 0.00003, is kept.
    const Case cases[] = {
        {"square", {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}, {0, 1, 2, 3}},
        {"square with midpoints",
         {{0, 0, 0},
          {32, 0, 0},
          {64, 0, 0},
          {64, 32, 0},
          {64, 64, 0},
          {32, 64, 0},
          {0, 64, 0},
          {0, 32, 0}},
         {0, 2, 4, 6}},
        {"three on a line in a wall",
         {{0, 0, 0}, {0, 0, 10}, {0, 0, 20}, {0, 30, 20}, {0, 30, 0}},
         {0, 2, 3, 4}},
        {"repeated position left out at both places",
         {{0, 0, 0}, {64, 0, 0}, {64, 0, 0}, {64, 64, 0}},
         {0, 3}},
        {"one edge", {{5, 5, 5}}, {}},
        {"two edges", {{0, 0, 0}, {64, 0, 0}}, {}},
        {"bend below the tolerance",
         {{0, 0, 0}, {32, 0.0001, 0}, {64, 0, 0}, {32, 64, 0}},
         {0, 2, 3}},
        {"bend above the tolerance",
         {{0, 0, 0}, {32, 0.001, 0}, {64, 0, 0}, {32, 64, 0}},
         {0, 1, 2, 3}},
        // Point 2 is judged from point 1, which was left out, not from point 0:
        // from point 0 the turn towards point 3 falls below the tolerance.
        {"reference is the previous vertex, kept or not",
         {{0, 0, 0}, {1000, 0, 0}, {1001, 0, 0}, {1002, 0.001, 0}, {1002, 1000, 0}, {0, 1000, 0}},
         {0, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kept(c.points), c.kept) << c.name;
}

}  // namespace
