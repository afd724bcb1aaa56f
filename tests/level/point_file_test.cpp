// Point files: the points of a clean file in order, and the one fault named
// for a damaged one, which keeps nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "level/level.h"

TEST(PointFile, ReadsEveryLineOrNamesTheFault) {
    struct Case {
        std::string text;
        int32_t points;     // read, or -1 for a refusal
        float secondY;      // the second point's y
        const char* fault;  // the refusal's reason
    } cases[] = {
        {"1 2 3\n-4.5 5e1 6\n", 2, 50, ""},
        // Blank lines, tabs, CR line ends and no newline at the end.
        {"\n 1 2 3\r\n\t\n7 8 9", 2, 8, ""},
        {"1 2\n", -1, 0, "line 1 is not three numbers"},
        {"1 2 3\n4 5 6 7\n", -1, 0, "line 2 is not three numbers"},
        {"1 2 3\n4 5 x\n", -1, 0, "line 2 is not three numbers"},
        {"1 2 inf\n", -1, 0, "line 1 is not three numbers"},
        {std::string("1 2 3\0 4\n", 9), -1, 0, "line 1 is not three numbers"},
        {std::string(300, ' ') + "1 2 3\n", -1, 0, "line 1 is not three numbers"},
        {"", -1, 0, "no points"},
        {"\n  \n", -1, 0, "no points"},
    };
    for (const Case& c : cases) {
        LeakPoints leak = {7, nullptr};
        char fault[96] = "";
        int read = ParsePointFile(c.text.data(), c.text.size(), &leak, fault, sizeof fault);
        SCOPED_TRACE(c.text);
        if (c.points < 0) {
            EXPECT_EQ(read, 0);
            EXPECT_STREQ(fault, c.fault);
            EXPECT_EQ(leak.numPoints, 0);
            EXPECT_EQ(leak.points, nullptr);
            continue;
        }
        ASSERT_EQ(read, 1) << fault;
        ASSERT_EQ(leak.numPoints, c.points);
        EXPECT_EQ(leak.points[0].x, 1);
        EXPECT_EQ(leak.points[0].z, 3);
        EXPECT_EQ(leak.points[1].y, c.secondY);
        free(leak.points);
    }
}

TEST(PointFile, HeldToItsSizeAndPointLimits) {
    std::string most;
    for (int32_t k = 0; k < maxLeakPoints; k++)
        most += "1 2 3\n";
    LeakPoints leak;
    char fault[96] = "";
    ASSERT_EQ(ParsePointFile(most.data(), most.size(), &leak, fault, sizeof fault), 1) << fault;
    EXPECT_EQ(leak.numPoints, maxLeakPoints);
    free(leak.points);

    std::string over = most + "1 2 3\n";
    EXPECT_EQ(ParsePointFile(over.data(), over.size(), &leak, fault, sizeof fault), 0);
    EXPECT_STREQ(fault, "more than 65536 points");
    EXPECT_EQ(leak.points, nullptr);

    std::string large(maxPointFileBytes + 1, '\n');
    EXPECT_EQ(ParsePointFile(large.data(), large.size(), &leak, fault, sizeof fault), 0);
    EXPECT_STREQ(fault, "more than 1048576 bytes");
}
