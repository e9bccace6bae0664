/*
 * Turns a local date and time into a wrapping 32-bit count of seconds by adding up whole years,
 * months and days and taking off the zone offset, which is looked up in TZ afresh on each call.
 */
#include "support/calendar.h"

#include "platform/runtime.h"
#include "support/text.h"

namespace {

struct TzEntry {
    const char* name;
    int hours;
};

// The daylight-saving names always count one hour further west, whatever the date.
const TzEntry kTzTable[] = {
    {"EST05", -5}, {"EST05EDT", -6}, {"CST06", -6},  {"CST06CDT", -7},
    {"MST07", -7}, {"MST07MDT", -8}, {"PST08", -8},  {"PST08PDT", -9},
    {"YST09", -9}, {"AST10", -10},   {"BST11", -11}, {"CET-1", 1},
    {"CET-01", 1}, {"EST-10", 10},   {"WST-8", 8},   {"WST-08", 8},
};

const unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

} // namespace

int TzOffsetHours() {
    std::string tz = UpperCase(plat::GetEnv("TZ"));
    for (const TzEntry& e : kTzTable)
        if (tz == e.name) return e.hours;
    return 0;
}

bool IsLeapYear(unsigned year) {
    return year % 4 == 0;
}

int32_t DateToSeconds(unsigned second, unsigned minute, unsigned hour, unsigned day, unsigned month,
                      unsigned year) {
    // 32-bit arithmetic that wraps as the serials always did, without overflow traps
    uint32_t s = second + 60u * minute + 3600u * hour;
    // An offset of -6 adds 21600 seconds and +1 takes off 3600; unsigned wrapping makes both signs
    // work.
    s -= static_cast<uint32_t>(3600 * TzOffsetHours());
    if (day > 1) s += (day - 1) * 86400u;
    // Whole months before the given one: March (3) gives 2, January and month 0 give 0. Larger
    // months stop at 12, so the index into kMonthDays stays in range.
    unsigned months = month > 13 ? 12 : (month == 0 ? 0 : month - 1);
    for (unsigned m = 0; m < months; ++m) {
        unsigned days = m == 1 && IsLeapYear(year) ? 29 : kMonthDays[m];
        s += days * 86400u;
    }
    for (unsigned y = 1970; y < year; ++y) s += IsLeapYear(y) ? 31622400u : 31536000u;
    return static_cast<int32_t>(s);
}
