// /INH end to end through kvxutil: the newest BBS caller of this line into the
// mailer's inbound history, the last-seen file, the user lookup and its failures,
// the mailer holding its history, and the lastcaller bulletins of /ANS.
#include "bbs_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

using namespace bbsfix;

namespace {

const Logon kJoe{};

// The BBS entry /INH writes for kJoe when his user record is read.
Call JoeEntry(int32_t bytes, const std::string& date) {
    Call c;
    c.rate = 2400;
    c.bytes = bytes;
    c.text1 = "Joey";
    // Holds the rate, the call counter and the minutes online. A test that changes one of them in
    // the logon has to patch this text too.
    c.text2 = "[BBS] 2400,17,25";
    c.text3 = "Berlin";
    c.text4 = "Joe Caller";
    c.start = "10:00";
    c.minutes = 25;
    c.date = date;
    return c;
}

// Today as /INH writes it (dd Mon yyyy), in the runs' time zone UTC.
std::string Today() {
    // A fixed table keeps the names English whatever the locale. tm_mon counts from 0, so it
    // indexes the table directly.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d %s %04d", t.tm_mday, months[t.tm_mon], t.tm_year + 1900);
    return buf;
}

// An hour before kJoe's logon on the same day, so in a sorted bulletin, newest first, it stands
// below him.
const Call kMailerCall = MailerCall("Sysop A", "2:240/1", "05-Mar-26", "09:00", 3);

// Starts each test with a complete system of node 1: three logons, two users and a history with
// one mailer call. Tests replace single files through sys before they run the program, and compare
// the results byte by byte.
struct Inh : ::testing::Test {
    BbsSystem sys;
    void SetUp() override {
        Logon old = kJoe;
        old.name = "Old Caller";
        old.calls = 3;
        Logon other = kJoe;
        other.line = 2;
        other.name = "Other Node";
        sys.LastCall({old, kJoe, other});
        // The aliases pair with the users by position. Joe comes second, so the lookup has to
        // follow the index to the second user record.
        sys.Users({User{"Somebody", "09:00", "01-01-26", 5}, User{}}, {"Some", "Joey"});
        sys.History("KORVEX1.INH", {kMailerCall});
    }
    std::string Inbound() const { return sys.MailerFile("KORVEX1.INH"); }
    std::string Lcl() const { return testkit::ReadFile(sys.prog + "/KVXUTiL.LCL"); }
};

} // namespace

TEST_F(Inh, PutsTheNewestCallerOfThisLineIntoTheHistory) {
    auto r = sys.Kvx({"/INH"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The old record stays untouched in front. The byte count is the user's 300 kilobytes in
    // bytes, and the date comes from his user record, not from the clock.
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall) + CallBytes(JoeEntry(300 * 1024, "05 Mar 2026")));
    EXPECT_EQ(Lcl(), LogonBytes(kJoe));
    auto log = sys.LogTexts();
    // Guards the indexing of the next two lines.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "Putting BBS lastcaller to KVX.INH.");
    EXPECT_EQ(log[2], "Joe Caller [Joey] of Berlin");
    EXPECT_EQ(corefix::IntRecord(sys.Int(), 1), "KVXUTiL was here ;)");

    // the same caller again: nothing appended
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    // The first run stored this logon in KVXUTiL.LCL, and finding it there is what stops a second
    // entry.
    EXPECT_TRUE(sys.Logged("No new caller found."));
    EXPECT_EQ(Inbound().size(), 2 * 202u);
}

TEST_F(Inh, AnsWritesTheLastcallerBulletins) {
    // A field keeps the width it has in the template: @USER:12 and its four blanks fill 12
    // columns, and @BAUD sets the rate to the right in 5, hence three blanks between "Joe Caller"
    // and 2400. The line with caller fields is repeated for each entry, the one with @BBSNAME is
    // written once.
    sys.Template("LASTCALL.ASC", Dos({"@BBSNAME", "@USER:12    @LOCATION:12 @LOGON      @BAUD"}));
    // The escape sequence moves the cursor two columns to the right and comes out as two blanks.
    // The ANSI bulletin also ends with a reset of the colours.
    sys.Template("LASTCALL.ANS", Dos({"\x1B[2C@USER:12    @BAUD"}));
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Writing Lastcaller ANSI/ASCII."));
    EXPECT_EQ(sys.Bulletin("lastc1.asc"),
              Dos({"The Board", "Joe Caller  Berlin       10:00-10:25  2400",
                   "Sysop A     2:240/1      09:00-09:03  2400"}));
    EXPECT_EQ(sys.Bulletin("lastc1.ans"),
              Dos({"  Joe Caller   2400", "  Sysop A      2400"}) + "\x1B[0m");

    // no new caller: the bulletins are written all the same
    std::remove((sys.bbs + "/lastc1.asc").c_str());
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("No new caller found."));
    EXPECT_TRUE(testkit::Exists(sys.bbs + "/lastc1.asc"));
}

// Each failure of the user lookup still writes the entry, without a byte count
// and dated by the clock (the logon at 00:00 is always today).
TEST(InhUserBase, LookupFailuresWriteTheEntryWithoutByteCount) {
    // Each case damages one file of an otherwise complete system and names the log line this must
    // cause.
    struct Case {
        const char* what;
        std::function<void(BbsSystem&)> damage;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"no index", [](BbsSystem& s) { std::remove((s.msg + "/USERSIDX.BBS").c_str()); },
         "Error reading C:\\RA\\MSG\\USERSIDX.BBS !"},
        {"empty index", [](BbsSystem& s) { testkit::WriteFile(s.msg + "/USERSIDX.BBS", ""); },
         "User not in user-base !?!"},
        {"not indexed",
         [](BbsSystem& s) {
             testkit::WriteFile(s.msg + "/USERSIDX.BBS", IndexBytes("Somebody", "Some"));
         },
         "User not in user-base !?!"},
        {"no user file", [](BbsSystem& s) { std::remove((s.msg + "/USERS.BBS").c_str()); },
         "Error reading C:\\RA\\MSG\\USERS.BBS !"},
        {"index points to another user",
         [](BbsSystem& s) {
             // The entries are swapped, so Joe is found at the first position, where the user file
             // holds Somebody. The name in the user record is checked against the caller, and the
             // mismatch is reported.
             testkit::WriteFile(s.msg + "/USERSIDX.BBS",
                                IndexBytes("Joe Caller", "Joey") + IndexBytes("Somebody", "Some"));
         },
         "Error in Userindex file, please reindex now !"},
        {"index points behind the user file",
         [](BbsSystem& s) {
             // The index still puts Joe second, but the user file now ends after one record.
             testkit::WriteFile(s.msg + "/USERS.BBS", UserBytes(User{"Somebody", "", "", 5}));
         },
         "Error in Userindex file, please reindex now !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsSystem sys;
        Logon joe = kJoe;
        joe.logon = "00:00";
        joe.logoff = "00:25";
        sys.LastCall({joe});
        sys.Users({User{"Somebody", "09:00", "01-01-26", 5}, User{}}, {"Some", "Joey"});
        c.damage(sys);
        // Taken before the run, so the day the program sees is either this one or the one read
        // after it.
        std::string before = Today();
        auto r = sys.Kvx({"/INH"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sys.Logged(c.logged));
        Call entry = JoeEntry(0, before);
        entry.start = "00:00";
        std::string inbound = sys.MailerFile("korvex1.inh");   // new, so named in lower case
        if (inbound != CallBytes(entry)) entry.date = Today(); // midnight passed meanwhile
        EXPECT_EQ(inbound, CallBytes(entry));
        // The caller is remembered even though his lookup failed, so a later run does not enter
        // him again.
        EXPECT_EQ(testkit::ReadFile(sys.prog + "/KVXUTiL.LCL"), LogonBytes(joe));
    }
}

TEST_F(Inh, NothingChangesWithoutLastcallOrWhileTheMailerHoldsItsHistory) {
    std::remove((sys.ra + "/LASTCALL.BBS").c_str());
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("C:\\RA\\LASTCALL.BBS not found."));
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall));
    // With nothing read there is nothing to remember either.
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXUTiL.LCL"));

    sys.LastCall({kJoe});
    {
        // the mailer holding its history
        testkit::Process hold({KVX_BIN_KVXHOLD, "--exclusive", sys.mailer + "/KORVEX1.INH"}, {}, "",
                              true);
        // Waits until the other process reports its hold. Without this the program could open the
        // history first and the test would depend on timing.
        ASSERT_EQ(hold.ReadLine(), "held");
        // A held history is an expected state, so the exit code is still 0.
        ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    }
    EXPECT_TRUE(sys.Logged("Korvex Node 1 seems to be online."));
    EXPECT_TRUE(sys.Logged("Aborting this task."));
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall));
    // The caller was not entered, so he must not be remembered, or later runs would pass him over
    // for good.
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXUTiL.LCL"));
    // Unlike a run without a new caller, an aborted one skips the bulletins as well.
    EXPECT_FALSE(sys.Logged("Writing Lastcaller ANSI/ASCII."));
}

TEST_F(Inh, NoLogonOfThisLine) {
    Logon other = kJoe;
    other.line = 2;
    sys.LastCall({other});
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("No new caller found."));
    // A file without any logon ends the same way as one with logons of other lines only.
    sys.LastCall({});
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall));
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXUTiL.LCL"));
}

TEST_F(Inh, HiddenCallersAreMarkedAndShownOnlyWithHiddenUsers) {
    Logon hidden = kJoe;
    hidden.attr = 0x01;
    sys.LastCall({hidden});
    sys.Template("LASTCALL.ASC", Dos({"@USER:12    @BAUD"}));
    sys.Template("LASTCALL.ANS", "");
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    Call entry = JoeEntry(300 * 1024, "05 Mar 2026");
    // The small letters are the only difference from the entry of a visible caller.
    entry.text2 = "[bbs] 2400,17,25";
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall) + CallBytes(entry));
    EXPECT_EQ(sys.Bulletin("lastc1.asc"), Dos({"Sysop A      2400"}));

    // The second run finds no new caller and appends nothing, yet Joe now appears. Hidden callers
    // are thus always stored and left out only when a bulletin is written.
    sys.cmp.hiddenUsers = true;
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("lastc1.asc"), Dos({"Joe Caller   2400", "Sysop A      2400"}));
}

TEST_F(Inh, LocalLogonsAreRememberedButListedOnlyWithLocalCalls) {
    Logon local = kJoe;
    // A rate of 0 marks a local logon.
    local.rate = 0;
    sys.LastCall({local});
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall));
    // Remembered without being entered, so allowing local calls later does not bring this logon
    // back.
    EXPECT_EQ(Lcl(), LogonBytes(local));

    // The higher counter makes this a logon that differs from the remembered one. With 17 the run
    // would find no new caller.
    local.calls = 18;
    sys.LastCall({local});
    sys.cmp.localCalls = true;
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    Call entry = JoeEntry(300 * 1024, "05 Mar 2026");
    entry.rate = 0;
    entry.text2 = "[BBS] 0,18,25";
    EXPECT_EQ(Inbound(), CallBytes(kMailerCall) + CallBytes(entry));
}

TEST_F(Inh, LastSeenRecordsOfOtherNodesStay) {
    // A system of its own for node 3; the one of the fixture is not used here.
    BbsSystem node3(3);
    Logon three = kJoe;
    three.line = 3;
    node3.LastCall({three});
    node3.Users({User{}}, {"Joey"});
    Logon first = kJoe;
    first.name = "Node One";
    // The file starts with the record of node 1 alone, so the program has to extend it.
    testkit::WriteFile(node3.prog + "/KVXUTiL.LCL", LogonBytes(first));
    ASSERT_EQ(node3.Kvx({"/NODE3", "/INH"}).exitCode, 0);
    EXPECT_TRUE(node3.Logged("Joe Caller [Joey] of Berlin", 3));
    std::string lcl = testkit::ReadFile(node3.prog + "/KVXUTiL.LCL");
    // Each node has 118 bytes at (node - 1) * 118, so node 3 starts at 236 and the file grows to
    // 354. The bytes between, 118 to 235, are the place of node 2.
    ASSERT_EQ(lcl.size(), 3 * 118u);
    EXPECT_EQ(lcl.substr(0, 118), LogonBytes(first));
    EXPECT_EQ(lcl.substr(236), LogonBytes(three));
    EXPECT_EQ(node3.MailerFile("korvex3.inh"), CallBytes(JoeEntry(300 * 1024, "05 Mar 2026")));
}

// Node 0 has no record in KVXUTiL.LCL: no caller is taken, nothing is written
// before the start of the file, and /ANS still writes the bulletins.
TEST_F(Inh, NodeZeroTakesNoCaller) {
    // By the same rule node 0 would start at -118, which is why it is refused before anything is
    // written.
    BbsSystem node0(0);
    Logon zero = kJoe;
    zero.line = 0;
    node0.LastCall({zero});
    node0.History("KORVEX0.INH", {kMailerCall});
    node0.Template("LASTCALL.ASC", Dos({"@USER:12    @BAUD"}));
    node0.Template("LASTCALL.ANS", "");
    auto r = node0.Kvx({"/NODE0", "/INH", "/ANS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> log;
    // Cuts each line behind the six characters of the program mark, which leaves the text without
    // its time stamp.
    for (const auto& l : corefix::Lines(node0.Log("kvxutil.log")))
        log.push_back(l.substr(l.find(" KvU  ") + 6));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1], "Putting BBS lastcaller to KVX.INH.");
    EXPECT_EQ(log[2], "Node 0 has no record in KVXUTiL.LCL; no caller taken");
    EXPECT_EQ(log[3], "Writing Lastcaller ANSI/ASCII.");
    EXPECT_EQ(node0.MailerFile("KORVEX0.INH"), CallBytes(kMailerCall));
    EXPECT_FALSE(testkit::Exists(node0.prog + "/KVXUTiL.LCL"));
    // Only the mailer's call is listed, as Joe never reached the history.
    EXPECT_EQ(node0.Bulletin("lastc0.asc"), Dos({"Sysop A      2400"}));
}

// A history the mailer is still writing a record to gets nothing appended (the
// new record would misalign every later one); LASTCALL.BBS's cut last record is
// no logon.
TEST_F(Inh, PartialRecordsAreNoEntries) {
    // 302 bytes, one record and 100 bytes of the next. A record appended here would start at 302
    // instead of 404, and every reader counting in steps of 202 would miss it.
    std::string cut = CallBytes(kMailerCall) + CallBytes(kMailerCall).substr(0, 100);
    testkit::WriteFile(sys.mailer + "/KORVEX1.INH", cut);
    sys.Template("LASTCALL.ASC", Dos({"@USER:12    @BAUD"}));
    sys.Template("LASTCALL.ANS", "");
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("C:\\MAILER\\KORVEX1.INH ends in a partial record; nothing appended"));
    EXPECT_EQ(Inbound(), cut);
    // Joe stays unknown, so a run after the mailer has finished its record can still enter him.
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXUTiL.LCL"));
    EXPECT_EQ(sys.Bulletin("lastc1.asc"), Dos({"Sysop A      2400"}));

    sys.History("KORVEX1.INH", {});
    Logon later = kJoe;
    later.name = "Being Written";
    sys.LastCall({kJoe});
    // Adds 60 of the 118 bytes of a newer logon on the same line. If it counted, it would be taken
    // instead of Joe.
    testkit::WriteFile(sys.ra + "/LASTCALL.BBS", testkit::ReadFile(sys.ra + "/LASTCALL.BBS") +
                                                     LogonBytes(later).substr(0, 60));
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Joe Caller [Joey] of Berlin"));
    EXPECT_EQ(Inbound(), CallBytes(JoeEntry(300 * 1024, "05 Mar 2026")));
}

// Damaged files end the run normally, with whole records only.
TEST_F(Inh, RandomBytesEndClearly) {
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        // A simple generator with a fixed start, so a failure can be repeated. Unsigned arithmetic
        // wraps by definition, and the upper bits are used because the low ones repeat quickly.
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 16);
    }
    // oversized length bytes everywhere: every text is cut to its field
    Logon joe = kJoe;
    std::string lc = LogonBytes(joe);
    lc[1] = lc[37] = lc[73] = lc[105] = lc[111] = static_cast<char>(0xFF);
    testkit::WriteFile(sys.ra + "/LASTCALL.BBS", noise.substr(0, 1000) + lc);
    // Ten whole records by length, so the check for a partial record does not stop the run.
    testkit::WriteFile(sys.mailer + "/KORVEX1.INH", noise.substr(0, 202 * 10));
    sys.Template("LASTCALL.ASC", noise);
    sys.Template("LASTCALL.ANS", noise);
    auto r = sys.Kvx({"/INH", "/ANS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string inbound = Inbound();
    // Whether an entry is added is left open. What was there must be unchanged, and the size must
    // remain a multiple of 202.
    EXPECT_EQ(inbound.substr(0, 2020), noise.substr(0, 2020));
    EXPECT_EQ(inbound.size() % 202, 0u);
    EXPECT_TRUE(testkit::Exists(sys.bbs + "/lastc1.asc"));
    EXPECT_TRUE(testkit::Exists(sys.bbs + "/lastc1.ans"));
}

// A mailer directory in POSIX form: the history is found whatever its case, and
// a new one is made in lower case, as the mailer's names are.
TEST(InhPosix, HistoryInAPosixMailerDirectory) {
    BbsSystem sys;
    // Replaces the DOS path of the configuration with the directory's real path on the host.
    sys.cmp.mailerDir = sys.mailer;
    sys.LastCall({kJoe});
    sys.Users({User{}}, {"Joey"});
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    EXPECT_EQ(sys.MailerFile("korvex1.inh"), CallBytes(JoeEntry(300 * 1024, "05 Mar 2026")));

    // Without this both spellings could exist side by side on a file system that tells case apart,
    // and the test would not show which one is found.
    std::remove((sys.mailer + "/korvex1.inh").c_str());
    sys.History("KORVEX1.INH", {kMailerCall}); // as a mailer may spell it
    Logon next = kJoe;
    // Makes the logon new again, since the run above remembered the 17th call.
    next.calls = 18;
    sys.LastCall({next});
    ASSERT_EQ(sys.Kvx({"/INH"}).exitCode, 0);
    Call entry = JoeEntry(300 * 1024, "05 Mar 2026");
    entry.text2 = "[BBS] 2400,18,25";
    EXPECT_EQ(sys.MailerFile("KORVEX1.INH"), CallBytes(kMailerCall) + CallBytes(entry));
}

// /NS leaves the lastcaller in the order of the history: the newest appended first.
TEST_F(Inh, NoSortKeepsTheHistoryOrder) {
    // The later call stands first in the file, so the order of the file and that of the dates
    // differ.
    sys.History("KORVEX1.INH", {MailerCall("Late", "2:1/1", "07-Mar-26", "09:00", 1),
                                MailerCall("Early", "2:1/2", "01-Mar-26", "09:00", 1)});
    sys.Template("LASTCALL.ASC", Dos({"@USER:12    @BAUD"}));
    sys.Template("LASTCALL.ANS", "");
    // Joe is appended third, and the bulletin lists the file from its end: Joe, Early, Late.
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS", "/NS"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("lastc1.asc"),
              Dos({"Joe Caller   2400", "Early        2400", "Late         2400"}));
    // Joe is known by now, so the history is the same and only the order changes: 7, 5 and 1
    // March.
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("lastc1.asc"),
              Dos({"Late         2400", "Joe Caller   2400", "Early        2400"}));
}
