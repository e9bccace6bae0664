// The date and length /INH gives a BBS entry.
#include "bbs/lastcaller.h"

#include <gtest/gtest.h>

namespace {

plat::DateTime At(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
    return plat::DateTime{.year = year, .month = month, .day = day, .hour = hour, .minute = minute};
}

} // namespace

TEST(BbsEntry, DateFromTheUserRecordOrTheClock) {
    LastCallRecord caller;
    caller.logonTime = "23:55";
    UserRecord user;
    // The user record's date counts only while its last call time equals the caller's logon time.
    // It is read as month-day-year, with 99 as 1999 and 02 as 2002.
    user.lastCallTime = "23:55";
    user.lastCallDate = "12-31-99";
    EXPECT_EQ(BbsEntryDate(caller, &user, At(2026, 1, 1, 0, 21)), "31 Dec 1999");
    user.lastCallDate = "01-05-02";
    EXPECT_EQ(BbsEntryDate(caller, &user, At(2026, 1, 1, 0, 21)), "05 Jan 2002");
    user.lastCallDate = "13-05-02";
    EXPECT_EQ(BbsEntryDate(caller, &user, At(2026, 1, 1, 0, 21)), "05 ??? 2002");

    // not the user's last call: the clock decides; a logon later than now began
    // yesterday
    user.lastCallTime = "23:54";
    EXPECT_EQ(BbsEntryDate(caller, &user, At(2026, 1, 1, 0, 21)), "31 Dec 2025");
    // Without a user record the clock decides too: 23:55 is later than 00:21, so the call began
    // the day before, across a leap day here.
    EXPECT_EQ(BbsEntryDate(caller, nullptr, At(2024, 3, 1, 0, 21)), "29 Feb 2024");
    EXPECT_EQ(BbsEntryDate(caller, nullptr, At(2026, 3, 5, 23, 59)), "05 Mar 2026");
}

TEST(BbsEntry, MinutesOnlineAndTheRecord) {
    // Past midnight a day is added: 20 - 1435 + 1440 = 25. Equal times mean 0, not a full day.
    EXPECT_EQ(MinutesOnline("23:55", "00:20"), 25u);
    EXPECT_EQ(MinutesOnline("10:00", "10:00"), 0u);
    LastCallRecord caller;
    caller.userName = "Joe";
    caller.handle.assign(1, 'J');
    caller.city = "Town";
    caller.connectRate = 33600;
    caller.callCounter = 2000000000;
    caller.logonTime = "23:55";
    caller.logoffTime = "00:20";
    caller.attributes = kLastCallHidden;
    // The count is in kilobytes: 4194304 times 1024 is 2^32, which leaves 0 in 32 bits, hence the
    // byteCount below.
    UserRecord user{"Joe", "23:55", "03-05-26", 4 * 1024 * 1024}; // 4 GB wraps
    HistoryRecord r = BbsEntryRecord(caller, &user, At(2026, 3, 6, 0, 21));
    EXPECT_EQ(r.text2, "[bbs] 33600,2000000000,25");
    EXPECT_EQ(r.minutes, 25);
    EXPECT_EQ(r.byteCount, 0);
    EXPECT_EQ(r.date, "05 Mar 2026");
    EXPECT_EQ(r.image[0], 0);
}
