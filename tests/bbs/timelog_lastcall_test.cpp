// /TL=: which call of a history is the one counted last time. A call is known by
// its start time, its date and its third text (the other system's sysop); a call
// that shares two of them with the remembered one is a new call.
#include "bbs/ra_system.h"

#include <gtest/gtest.h>

using namespace rafix;

namespace {

struct Call {
    std::string start, date, text2, text3;
    uint16_t minutes;
};

// A 202-byte history record: texts (40) at 14, 55, 96 and 137, start time (5) at
// 178, minutes at 184, date (11) at 190.
std::string CallBytes(const Call& c) {
    std::string r(202, '\0');
    r.replace(14, 41, Pascal("Handle", 40));
    r.replace(55, 41, Pascal(c.text2, 40));
    r.replace(96, 41, Pascal(c.text3, 40));
    r.replace(178, 6, Pascal(c.start, 5));
    r.replace(184, 2, Word(c.minutes));
    r.replace(190, 12, Pascal(c.date, 11));
    return r;
}

// The minutes of hour h of TIMELOG.BBS.
uint16_t HourOf(const std::string& timeLog, unsigned h) {
    return WordAt(timeLog, 9 + 2 * h);
}

} // namespace

TEST(TimeLogLastCall, NewCallsBesideTheOneCountedLastTime) {
    const Call counted = {"01:00", "05-Mar-26", "2:240/1", "Sysop A", 1};
    struct Case {
        const char* what;
        Call next;
        uint16_t added;
    } cases[] = {
        {"another sysop", {"01:00", "05-Mar-26", "2:240/1", "Sysop B", 2}, 2},
        {"another date", {"01:00", "06-Mar-26", "2:240/1", "Sysop A", 4}, 4},
        {"another time", {"01:30", "05-Mar-26", "2:240/1", "Sysop A", 8}, 8},
        {"the same call", counted, 0},
    };
    for (const char* history : {"korvex1.inh", "korvex1.ouh"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(history) + ": " + c.what);
            RaSystem sys;
            std::string timeLog = sys.ra + "/TIMELOG.BBS";
            testkit::WriteFile(timeLog, std::string(71, '\0'));
            sys.Configure();
            std::string path = sys.mailer + "/" + history;
            testkit::WriteFile(path, CallBytes(counted));
            ASSERT_EQ(sys.Run({"/TL=" + timeLog}).exitCode, 0);
            ASSERT_EQ(HourOf(testkit::ReadFile(timeLog), 1), 1);

            testkit::WriteFile(path, CallBytes(counted) + CallBytes(c.next));
            ASSERT_EQ(sys.Run({"/TL=" + timeLog}).exitCode, 0);
            EXPECT_EQ(HourOf(testkit::ReadFile(timeLog), 1), 1 + c.added);
            EXPECT_TRUE(sys.Logged("Earned " + std::to_string(c.added) + " mins from mailer ! ;)"));
        }
    }
}
