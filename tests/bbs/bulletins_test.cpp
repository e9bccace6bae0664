// /MULTILC and /OUT end to end through kvxutil: the templates rendered byte for
// byte, the merge and order of the histories, the filters, output names and the
// refusals of the template rules.
#include "bbs_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

namespace {

const std::string kOutAsc = Dos({"Out of node $T", "@N# @LOCATION:12  @BAUD"});

std::string OutLine(const std::string& node, const std::string& where, const std::string& rate5) {
    std::string w = where;
    w.resize(12, ' ');
    return node + " " + w + "  " + rate5;
}

struct Outgoing : ::testing::Test {
    BbsSystem sys{2};
    void SetUp() override {
        sys.Template("OUTMAIL.ASC", kOutAsc);
        sys.Template("OUTMAIL.ANS", Dos({"@N#:@BAUD"}));
        sys.History("KORVEX1.OUH", {MailerCall("Other", "2:1/1", "05-Mar-26", "10:00", 1)});
        sys.History("KORVEX2.INH", {MailerCall("Inbound", "2:1/2", "05-Mar-26", "10:00", 1)});
        sys.History("KORVEX2.OUH", {MailerCall("Later", "2:240/7", "05-Mar-26", "12:00", 1),
                                    MailerCall("Book", "PhoneBook 3", "05-Mar-26", "12:30", 1),
                                    MailerCall("Term", "Dumbterm", "05-Mar-26", "12:40", 1),
                                    MailerCall("Slash", "no/colon", "05-Mar-26", "12:50", 1),
                                    MailerCall("Earlier", "1:2/3.4", "05-Mar-26", "09:00", 1)});
    }
    testkit::RunResult Out(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"/NODE2", "/OUT"});
        return sys.Kvx(args);
    }
    std::string Asc() const { return sys.Bulletin("outmail.asc"); }
};

} // namespace

TEST_F(Outgoing, ListsTheCallsToNetworkAddressesOfThisNode) {
    auto r = Out();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Asc(), Dos({"Out of node $T", OutLine("  2", "2:240/7", " 2400"),
                          OutLine("  2", "1:2/3.4", " 2400")}));
    EXPECT_EQ(sys.Bulletin("outmail.ans"), Dos({"  2: 2400", "  2: 2400"}) + "\x1B[0m");
    EXPECT_TRUE(sys.Logged("Writing Outgoing Mail ANSi.", 2));
}

TEST_F(Outgoing, ListDumbtermKeepsEveryCall) {
    sys.cmp.listDumbterm = true;
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_EQ(Asc(),
              Dos({"Out of node $T", OutLine("  2", "no/colon", " 2400"),
                   OutLine("  2", "Dumbterm", " 2400"), OutLine("  2", "PhoneBook 3", " 2400"),
                   OutLine("  2", "2:240/7", " 2400"), OutLine("  2", "1:2/3.4", " 2400")}));
}

TEST_F(Outgoing, NoSortKeepsTheFileOrder) {
    ASSERT_EQ(Out({"/NS"}).exitCode, 0);
    EXPECT_EQ(Asc(), Dos({"Out of node $T", OutLine("  2", "1:2/3.4", " 2400"),
                          OutLine("  2", "2:240/7", " 2400")}));
}

// The mailer dates a call that ran past midnight with the day it ended; the
// record before it carries the day it began.
TEST_F(Outgoing, CallsPastMidnightTakeTheDayTheyBegan) {
    // a header keeps its length: "[today]" needs seven characters; the width of a
    // column never takes the line's last character
    sys.Template("OUTMAIL.ASC", Dos({"@DATE  ", "@LOGON      @LOCATION:12 "}));
    sys.History("KORVEX2.OUH", {MailerCall("A", "2:1/1", "05-Mar-26", "22:00", 10),
                                MailerCall("B", "2:1/2", "06-Mar-26", "23:50", 25),
                                MailerCall("C", "2:1/3", "06-Mar-26", "01:00", 5)});
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_EQ(Asc(), Dos({"[today]", "01:00-01:05 2:1/3        ", "[05-Mar",
                          "23:50-00:15 2:1/2        ", "22:00-22:10 2:1/1        "}));
}

TEST_F(Outgoing, MissingTemplateLeavesItsBulletinAlone) {
    testkit::WriteFile(sys.bbs + "/outmail.asc", "old bulletin");
    std::remove((sys.prog + "/OUTMAIL.ASC").c_str());
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_TRUE(sys.Logged("ASC TPL not found : " + sys.prog + "/OUTMAIL.ASC", 2));
    EXPECT_EQ(Asc(), "old bulletin");
    EXPECT_EQ(sys.Bulletin("outmail.ans"), Dos({"  2: 2400", "  2: 2400"}) + "\x1B[0m");
}

// An output name that names the template's own file is refused, however it is
// spelled; the other form is still written.
TEST_F(Outgoing, NeverWritesOverItsTemplate) {
    const std::vector<std::string> names = {
        sys.prog + "/OUTMAIL.ASC", // the template path itself
        sys.prog + "/outmail.asc", // another case
        "D:\\OUTMAIL.ASC",         // DOS form on a drive letter
        "d:\\Outmail.Asc",         sys.prog + "/../prog/./OUTMAIL.ASC",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        sys.cmp.outAsc = name;
        testkit::WriteFile(sys.bbs + "/outmail.ans", "");
        auto r = sys.Kvx({"/NODE2", "/OUT"}, {{"KVX_DRIVE_D", sys.prog}});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sys.Logged("TPL has the same name as ASCii, aborting!", 2));
        EXPECT_EQ(testkit::ReadFile(sys.prog + "/OUTMAIL.ASC"), kOutAsc);
        EXPECT_EQ(sys.Bulletin("outmail.ans"), Dos({"  2: 2400", "  2: 2400"}) + "\x1B[0m");
        std::remove((sys.drive + "/log/kvxut2.log").c_str());
    }
}

// "$T" (or "$t") is the node number; DOS-form names are upper-cased, POSIX ones
// keep their spelling.
TEST_F(Outgoing, OutputNamesTakeTheNodeNumber) {
    sys.cmp.outAsc = "c:\\bbs\\out$t.asc";
    sys.cmp.outAns = sys.bbs + "/Out$T.Ans";
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_TRUE(testkit::Exists(sys.bbs + "/out2.asc"));
    EXPECT_TRUE(testkit::Exists(sys.bbs + "/Out2.Ans"));
}

TEST_F(Outgoing, AnEmptyOutputNameSkipsThatForm) {
    sys.cmp.outAsc = "";
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_TRUE(
        sys.Logged("No file name for the ASCii OUTMAIL bulletin in KVXUTIL.CMP, not written", 2));
    EXPECT_EQ(sys.Bulletin("outmail.ans"), Dos({"  2: 2400", "  2: 2400"}) + "\x1B[0m");
}

// A bulletin is written beside the old one and takes its place in one step: a
// run that cannot put it in place leaves the old bulletin whole and nothing else.
TEST_F(Outgoing, AFailedRunLeavesTheOldBulletin) {
    ASSERT_EQ(Out().exitCode, 0);
    std::string good = Asc();
    sys.History("KORVEX2.OUH", {MailerCall("New", "2:9/9", "07-Mar-26", "10:00", 1)});
    chmod((sys.bbs + "/outmail.asc").c_str(), 0444);
    auto r = Out();
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos) << r.err;
    EXPECT_EQ(Asc(), good);
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/outmail.asc.$2"));

    chmod((sys.bbs + "/outmail.asc").c_str(), 0644);
    // a BBS showing the bulletin meanwhile reads the old one to its end
    std::ifstream shown(sys.bbs + "/outmail.asc", std::ios::binary);
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_EQ(Asc(), Dos({"Out of node $T", OutLine("  2", "2:9/9", " 2400")}));
    std::string seen((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, good);
}

// The width rules of the entry line: "@LOGON" needs eleven characters from its
// position and one more behind them; "@USER:" without digits fills nothing.
TEST_F(Outgoing, EntryLineWidthRules) {
    sys.Template("OUTMAIL.ASC",
                 Dos({"@BAUD @LOGON.....", "@BAUD @LOGON......", "@USER: @BAUD", "@BAUD@@N#|"}));
    sys.History("KORVEX2.OUH", {MailerCall("A", "2:1/1", "05-Mar-26", "23:50", 25, 115200)});
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_EQ(Asc(),
              Dos({"15200 @LOGON.....", "15200 23:50-00:15.", "@USER: 15200", "115200  2|"}));
}

TEST_F(Outgoing, ATemplateWithoutEntryLineGivesItsPlainLines) {
    sys.Template("OUTMAIL.ASC", Dos({"@BBSNAME has no list", "", "@NUM"}));
    ASSERT_EQ(Out().exitCode, 0);
    EXPECT_EQ(Asc(), Dos({"The Board has no list", "", "10"}));
}
