// The RemoteAccess caller and user records and the user index checksum.
#include "bbs/rausers.h"

#include "bbs_fixture.h"

#include <gtest/gtest.h>

using namespace bbsfix;

TEST(RaUsers, NameChecksum) {
    // the complement of the standard CRC-32 check value of "123456789"
    EXPECT_EQ(NameChecksum("123456789"), ~0xCBF43926u);
    // The CRC-32 of no bytes is 0, so its complement is all ones.
    EXPECT_EQ(NameChecksum(""), 0xFFFFFFFFu);
    EXPECT_EQ(NameChecksum("joe caller"), NameChecksum("JOE CALLER"));
    // In the DOS code page 0x84, 0x94 and 0x81 are small umlauts and 0x8E, 0x99 and 0x9A their
    // capitals, so the case folding has to reach beyond ASCII.
    EXPECT_EQ(NameChecksum("J\x84rg M\x94ller M\x81nz"), NameChecksum("J\x8Erg M\x99ller M\x9Anz"));
    EXPECT_EQ(NameChecksum("Joe Caller"), IndexChecksum("Joe Caller"));
}

TEST(RaUsers, RecordsAndTheNewestLogonOfALine) {
    testkit::ScratchDir dir;
    Logon a, b, c;
    b.line = 2;
    b.name = "Two";
    c.name = "Newest";
    c.attr = 1;
    testkit::WriteFile(dir / "LASTCALL.BBS", LogonBytes(a) + LogonBytes(c) + LogonBytes(b) +
                                                 LogonBytes(a).substr(0, 117));
    plat::File f;
    ASSERT_EQ(plat::Open(f, dir / "LASTCALL.BBS", plat::Access::Read, plat::Share::DenyNone), 0);
    EXPECT_EQ(WholeRecords(f, kLastCallRecordSize), 3);
    LastCallRecord r;
    ASSERT_TRUE(FindNewestLogon(f, 1, r));
    EXPECT_EQ(r.userName, "Newest");
    EXPECT_EQ(r.attributes & kLastCallHidden, 1);
    EXPECT_EQ(r.callCounter, 17);
    EXPECT_EQ(r.connectRate, 2400);
    EXPECT_EQ(r.logonTime, "10:00");
    EXPECT_EQ(r.logoffTime, "10:25");
    EXPECT_FALSE(FindNewestLogon(f, 3, r));
    // 257 cut to a byte would be 1 and find "Newest".
    EXPECT_FALSE(FindNewestLogon(f, 257, r)); // the line is a byte: no wrap-around
}

TEST(RaUsers, IndexLookupComparesOnlyWhatIsGiven) {
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "USERSIDX.BBS", IndexBytes("Ann", "A") + IndexBytes("Joe", "Joey") +
                                                 IndexBytes("Joe", "Other"));
    plat::File f;
    ASSERT_EQ(plat::Open(f, dir / "USERSIDX.BBS", plat::Access::Read, plat::Share::DenyNone), 0);
    // Record 1 matches by name but not by the second text, so the search goes on to 2.
    EXPECT_EQ(FindUserIndex(f, "Joe", "Other"), 2);
    // With the second text empty the name alone decides, and the first of the two matches is
    // given.
    EXPECT_EQ(FindUserIndex(f, "JOE", ""), 1);
    EXPECT_EQ(FindUserIndex(f, "", "a"), 0);
    // Not found has to be negative, since 0 is a valid record number.
    EXPECT_EQ(FindUserIndex(f, "Nobody", ""), -1);
}
