// /MULTILC and /OUT end to end through kvxutil: the templates rendered byte for
// byte, the merge and order of the histories, the filters, output names and the
// refusals of the template rules.
#include "bbs_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace bbsfix;

namespace {

// The ASCII template of the tests: BBS name, entry count, day header, entry line,
// and a line with entry macros that is not an entry line.
const std::string kEntryLine = "@N# @USER:12     @LOCATION:12 @LOGON      @BAUD@";
const std::string kAscTemplate =
    Dos({"Callers of @BBSNAME", "Last @NUM calls", "---- @DATE   -------", kEntryLine,
         "@USER:5 and @LOGON alone", "end"});
// The ANSI one: colour codes stay, cursor-forward moves become blanks.
const std::string kAnsTemplate =
    Dos({"\x1B[1;37mCallers of @BBSNAME", "\x1B[5C@USER:10  \x1B[1m@BAUD"});

std::string Entry(const std::string& node, const std::string& user, const std::string& where,
                  const std::string& times, const std::string& rate) {
    auto col = [](std::string s, size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return col(node, 3) + " " + col(user, 12) + " " + col(where, 12) + " " + times + " " + rate;
}

std::string Header(const std::string& what) {
    std::string h = "---- @DATE   -------";
    h.replace(5, what.size(), what);
    return h;
}

std::string AnsEntry(const std::string& user, const std::string& rate5) {
    std::string u = user;
    u.resize(10, ' ');
    return "     " + u + "\x1B[1m" + rate5;
}

struct Multinode : ::testing::Test {
    BbsSystem sys;
    void SetUp() override {
        sys.cmp.checkNodes = 3;
        sys.Template("MULTILC.ASC", kAscTemplate);
        sys.Template("MULTILC.ANS", kAnsTemplate);
        sys.History("KORVEX1.INH", {MailerCall("Sysop A", "2:240/1", "05-Mar-26", "10:00", 5),
                                    MailerCall("Sysop B", "2:240/2", "06-Mar-26", "09:00", 65)});
        sys.History("KORVEX3.INH",
                    {MailerCall("Sysop C", "2:240/3", "05-Mar-26", "12:00", 0, 14400),
                     MailerCall("Sysop D", "2:240/4", "06-Mar-26", "08:00", 1, 115200)});
    }
    std::string ExpectedAsc() const {
        return Dos({"Callers of The Board", "Last 10 calls", Header("[today]"),
                    Entry("  1", "Sysop B", "2:240/2", "09:00-10:05", "  2400"),
                    Entry("  3", "Sysop D", "2:240/4", "08:00-08:01", "115200"), Header("[05-Mar]"),
                    Entry("  3", "Sysop C", "2:240/3", "12:00-12:00", " 14400"),
                    Entry("  1", "Sysop A", "2:240/1", "10:00-10:05", "  2400"),
                    "@USER:5 and @LOGON alone", "end"});
    }
};

} // namespace

TEST_F(Multinode, MergesTheNodesNewestFirst) {
    auto r = sys.Kvx({"/MULTILC"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"), ExpectedAsc());
    EXPECT_EQ(sys.Bulletin("mnlcall.ans"),
              Dos({"\x1B[1;37mCallers of The Board", AnsEntry("Sysop B", " 2400"),
                   AnsEntry("Sysop D", "15200"), AnsEntry("Sysop C", "14400"),
                   AnsEntry("Sysop A", " 2400")}) +
                  "\x1B[0m");
    EXPECT_TRUE(sys.Logged("Writing multinode lastcaller"));
    EXPECT_EQ(corefix::IntRecord(sys.Int(), 1), "KVXUTiL was here ;)");
    // nothing beside the bulletins is left behind
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/mnlcall.asc.$1"));

    // /NS does not change the multinode order
    auto again = sys.Kvx({"/MULTILC", "/NS"});
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"), ExpectedAsc());
}

TEST_F(Multinode, SameTimeOnTwoNodesListsTheLowerNodeFirst) {
    sys.History("KORVEX2.INH", {MailerCall("Sysop E", "2:240/5", "06-Mar-26", "09:00", 1)});
    sys.cmp.maxEntries = 2;
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"),
              Dos({"Callers of The Board", "Last 2 calls", Header("[today]"),
                   Entry("  1", "Sysop B", "2:240/2", "09:00-10:05", "  2400"),
                   Entry("  2", "Sysop E", "2:240/5", "09:00-09:01", "  2400"),
                   "@USER:5 and @LOGON alone", "end"}));
}

TEST_F(Multinode, CheckNodesLimitsTheNodesRead) {
    sys.cmp.checkNodes = 1;
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    std::string asc = sys.Bulletin("mnlcall.asc");
    EXPECT_NE(asc.find("Sysop B"), std::string::npos);
    EXPECT_EQ(asc.find("Sysop C"), std::string::npos);

    sys.cmp.checkNodes = 0; // an empty list: header once, no entries
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"),
              Dos({"Callers of The Board", "Last 10 calls", Header("[today]"),
                   "@USER:5 and @LOGON alone", "end"}));
}

TEST_F(Multinode, MaxEntriesZeroWritesOnlyTheHeader) {
    sys.cmp.maxEntries = 0;
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"),
              Dos({"Callers of The Board", "Last 0 calls", Header("[today]"),
                   "@USER:5 and @LOGON alone", "end"}));
}

// The filters of the entry writer: hidden callers, local calls, and skipped
// entries not counting against MaxEntries.
TEST(Bulletins, HiddenAndLocalEntriesAreSkippedWithoutCountingThem) {
    BbsSystem sys;
    sys.cmp.checkNodes = 1;
    sys.cmp.maxEntries = 3;
    sys.Template("MULTILC.ASC", Dos({"@N# @USER:8   @BAUD"}));
    sys.Template("MULTILC.ANS", "");
    Call hidden = MailerCall("", "", "05-Mar-26", "11:00", 1);
    hidden.text2 = "[bbs] 2400,1,1";
    hidden.text4 = "Hidden";
    hidden.text1 = "Hid";
    Call bbsCaller = hidden;
    bbsCaller.text2 = "[BBS] 2400,1,1";
    bbsCaller.text4 = "Shown";
    bbsCaller.text1 = "Sho";
    bbsCaller.start = "11:30";
    Call local = MailerCall("Local", "here", "05-Mar-26", "12:00", 1, 0);
    sys.History("KORVEX1.INH", {MailerCall("Old", "2:1/1", "05-Mar-26", "08:00", 1),
                                MailerCall("Older", "2:1/2", "05-Mar-26", "07:00", 1), bbsCaller,
                                hidden, local, hidden});
    auto line = [](std::string user, const std::string& rate5) {
        user.resize(8, ' ');
        return "  1 " + user + "  " + rate5;
    };
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"),
              Dos({line("Shown", " 2400"), line("Old", " 2400"), line("Older", " 2400")}));

    sys.cmp.hiddenUsers = true;
    sys.cmp.localCalls = true;
    sys.cmp.useHandles = true;
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"),
              Dos({line("Local (h", "    0"), line("Sho", " 2400"), line("Hid", " 2400")}));
}
