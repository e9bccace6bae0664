/*
 * Checks the time zone offset, the leap year rule and the conversion of a date to 32-bit seconds
 * since 1970. The offset and the conversion both depend on TZ in the environment, so the tests set
 * or clear it before calling them. The conversion subtracts the offset: a positive one lowers the
 * count, a negative one raises it.
 */
#include "support/calendar.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct CalendarTest : ::testing::Test {
    // TZ belongs to the whole process, so a value left behind would shift the dates of tests run
    // later.
    void TearDown() override { unsetenv("TZ"); }
    void SetTz(const char* tz) {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
    }
};

TEST_F(CalendarTest, TzTableAndUnknownValues) {
    struct Case {
        const char* tz;
        int hours;
    };
    // The whole text is matched, in either case, and the digits carry the POSIX sign: EST05 lies
    // west and gives -5, cet-1 gives 1. A leading blank or a name outside the table gives 0.
    const Case cases[] = {
        {nullptr, 0},     {"", 0},        {"EST05", -5},    {"est05edt", -6}, {"CST06", -6},
        {"CST06CDT", -7}, {"MST07", -7},  {"MST07MDT", -8}, {"PST08", -8},    {"PST08PDT", -9},
        {"YST09", -9},    {"AST10", -10}, {"BST11", -11},   {"cet-1", 1},     {"CET-01", 1},
        {"EST-10", 10},   {"WST-8", 8},   {"WST-08", 8},    {"CET-1CEST", 0}, {"Europe/Berlin", 0},
        {" CET-1", 0},
    };
    for (const Case& c : cases) {
        SetTz(c.tz);
        EXPECT_EQ(TzOffsetHours(), c.hours) << (c.tz ? c.tz : "(unset)");
    }
}

TEST_F(CalendarTest, LeapYearsAreEveryFourthWithoutCenturyRule) {
    EXPECT_TRUE(IsLeapYear(1996));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2100));
    EXPECT_FALSE(IsLeapYear(1997));
    EXPECT_TRUE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2002));
}

TEST_F(CalendarTest, DateToSeconds) {
    struct Case {
        const char* tz;
        unsigned s, mi, h, d, mo, y;
        int32_t seconds;
    };
    // With cet-1, one o'clock gives 3600 - 1 * 3600 = 0.
    const Case cases[] = {
        {nullptr, 0, 0, 0, 1, 1, 1970, 0},
        {"XYZ", 0, 0, 0, 1, 1, 1970, 0},
        {"cet-1", 0, 0, 1, 1, 1, 1970, 0},
        {nullptr, 0, 0, 0, 1, 3, 1996, 825638400},
        {nullptr, 59, 59, 23, 31, 12, 1999, 946684799},
        {"EST05EDT", 0, 0, 0, 1, 1, 1970, 6 * 3600}, // daylight saving in January too
        {"EST05", 0, 0, 0, 15, 7, 2000, 963619200 + 5 * 3600},
        // a year before 1970 counts its own seconds only
        {nullptr, 0, 0, 0, 2, 1, 1969, 86400},
        {nullptr, 0, 0, 0, 0, 1, 1970, 0}, // day 0 adds nothing
    };
    for (const Case& c : cases) {
        SetTz(c.tz);
        EXPECT_EQ(DateToSeconds(c.s, c.mi, c.h, c.d, c.mo, c.y), c.seconds)
            << c.d << "." << c.mo << "." << c.y << " TZ=" << (c.tz ? c.tz : "");
    }
}

TEST_F(CalendarTest, EveryFourthYearRuleHoldsIn2100) {
    unsetenv("TZ");
    int32_t feb28 = DateToSeconds(0, 0, 0, 28, 2, 2100);
    int32_t mar1 = DateToSeconds(0, 0, 0, 1, 3, 2100);
    // Both counts exceed 2^31 and come back negative; the unsigned difference is still two days,
    // 29 February included.
    EXPECT_EQ(static_cast<uint32_t>(mar1) - static_cast<uint32_t>(feb28), 2u * 86400u);
}

TEST_F(CalendarTest, BeyondThirtyTwoBitsWrapsAndOddMonthsDoNotOverrun) {
    unsetenv("TZ");
    // 2040 lies beyond 2^31 seconds: the value wraps as 32-bit arithmetic does
    EXPECT_EQ(DateToSeconds(0, 0, 0, 1, 1, 2040),
              static_cast<int32_t>(static_cast<uint32_t>(2208988800u)));
    // Months 13 and 99 count twelve months, the 365 days of 1970; month 0 counts none.
    EXPECT_EQ(DateToSeconds(0, 0, 0, 1, 13, 1970), DateToSeconds(0, 0, 0, 1, 1, 1971));
    EXPECT_EQ(DateToSeconds(0, 0, 0, 1, 99, 1970), DateToSeconds(0, 0, 0, 1, 1, 1971));
    EXPECT_EQ(DateToSeconds(0, 0, 0, 1, 0, 1970), 0);
}

} // namespace
