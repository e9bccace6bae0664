// /WOH end to end through kvxutil: KORVEX.WOH and KVUWOH.CTL laid out byte by
// byte, names from the table and from a Version 7 nodelist, zone headers, every
// column of the templates in both forms, and what a run does with odd input.
#include "bbs_fixture.h"
#include "nodes/nodelist_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace bbsfix;

namespace {

struct WohRec {
    int32_t size = 0;
    uint16_t first = 0, second = 0;
    std::string address;
    uint8_t deleted = 0;
    std::string text;
    int addressLength = -1; // the length byte as written; -1: the text's length
    int textLength = -1;
};

std::string WohBytes(const WohRec& w) {
    std::string r(53, '\0');
    r.replace(0, 4, Long(static_cast<uint32_t>(w.size)));
    r.replace(4, 2, Word(w.first));
    r.replace(6, 2, Word(w.second));
    r[8] = static_cast<char>(w.addressLength < 0 ? w.address.size() : w.addressLength);
    r.replace(9, w.address.size(), w.address);
    r[44] = static_cast<char>(w.deleted);
    r[45] = static_cast<char>(w.textLength < 0 ? w.text.size() : w.textLength);
    r.replace(46, w.text.size(), w.text);
    return r;
}

std::string WohFile(const std::vector<WohRec>& recs) {
    std::string s;
    for (const auto& w : recs) s += WohBytes(w);
    return s;
}

std::string Col(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}
std::string Right(const std::string& s, size_t w) {
    return std::string(w - s.size(), ' ') + s;
}

// Today as the bulletin writes it (the runs use TZ=UTC).
std::string Today() {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d %s %02d", tm.tm_mday, months[tm.tm_mon], tm.tm_year % 100);
    return buf;
}

const std::string kEntry =
    "@ADRESS:14     @NAME:12     @FL:    @FS   @FN   @FD  "; // 14, 12, 7 and three 5s
const std::string kAsc = Dos({"WOH of @BBSNAME", "Made @DATE     end", "Kept @DATE",
                              "--- @ZONE ---------", kEntry, "@NAME:5 alone", "bye"});
const std::string kAns =
    Dos({"\x1B[1mWOH of @BBSNAME", "\x1B[3C@ZONE    |", "\x1B[2C@NAME:10  \x1B[1m@FS  "});

std::string Line(const std::string& addr, const std::string& name, const std::string& fl,
                 const std::string& fs, const std::string& fn, const std::string& fd) {
    return Col(addr, 14) + " " + Col(name, 12) + " " + Col(fl, 7) + " " + Right(fs, 5) + " " +
           Right(fn, 5) + " " + Right(fd, 5);
}

struct Woh : ::testing::Test {
    BbsSystem sys;
    std::string nodelist = sys.drive + "/nodelist";

    void SetUp() override {
        testkit::MakeDirs(nodelist);
        sys.StandardConfig("KORVEX1.CFG",
                           {"VERSION7", "NODELIST C:\\NODELIST\\", "DOMAIN fidonet nodex 1 2"});
        nodelistfix::NlSystem boss;
        boss.net = 240;
        boss.node = 2;
        boss.sysop = "JOHN DOE";
        nodelistfix::NlSystem other;
        other.node = 9;
        other.sysop = "NOT SHOWN";
        nodelistfix::Nodelist nl = nodelistfix::Build({boss, other});
        testkit::WriteFile(nodelist + "/nodex.dat", nl.dat);
        testkit::WriteFile(nodelist + "/nodex.ndx", nl.ndx);
        sys.Template("WOH.ASC", kAsc);
        sys.Template("WOH.ANS", kAns);
        testkit::WriteFile(sys.prog + "/KVUWOH.CTL",
                           Dos({"; names of the sysop", "", "2:240/1\tSysop One",
                                "  2:240/3.5   Point  Five", "2:240/2.0", "2:240/9 Named Here"}));
        Records({{1024, 3, 4, "2:240/1.0", 0, "3 files"},
                 {1025, 0, 1, "2:240/2.0", 0, ""},
                 {5000000, 65535, 2, "1:1/1.0", 0, "MAIL"},
                 {7, 1, 1, "3:3/3.0", 1, "gone"},
                 {0, 12, 345, "2:240/3.5", 0, "x"}});
    }
    void Records(const std::vector<WohRec>& recs) const {
        testkit::WriteFile(sys.mailer + "/KORVEX.WOH", WohFile(recs));
    }
    testkit::RunResult Run() const { return sys.Kvx({"/WOH"}); }
    std::string Asc() const { return sys.Bulletin("kvxwoh.asc"); }
    std::string Ans() const { return sys.Bulletin("kvxwoh.ans"); }

    std::string ExpectedAsc() const {
        return Dos(
            {"WOH of The Board", "Made " + Today() + " end", "Kept @DATE", "--- [Zone 2]-------",
             Line("2:240/1.0", "Sysop One", "3 files", "1024b", "4", "3"),
             Line("2:240/2.0", "John Doe", "", "1K", "1", "0"), "--- [Zone 1]-------",
             Line("1:1/1.0", "", "MAIL", "4M", "2", "65535"), "--- [Zone 2]-------",
             Line("2:240/3.5", "Point  Five", "x", "0b", "345", "12"), "@NAME:5 alone", "bye"});
    }
    std::string ExpectedAns() const {
        auto e = [](const std::string& name, const std::string& fs) {
            return "  " + Col(name, 10) + "\x1B[1m" + Right(fs, 5);
        };
        return Dos({"\x1B[1mWOH of The Board", "   [Zone 2] |", e("Sysop One", "1024b"),
                    e("John Doe", "1K"), "   [Zone 1] |", e("", "4M"), "   [Zone 2] |",
                    e("Point  Fiv", "0b")}) +
               "\x1B[0m";
    }
};

// Names from KVUWOH.CTL first (an address without a point names the .0 system),
// then from the nodelist; a zone header whenever the zone changes; a deleted
// record left out; sizes in b, K and M; "@DATE" with no room for the date kept.
TEST_F(Woh, WritesBothFormsByZoneWithTheirNames) {
    auto r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Asc(), ExpectedAsc());
    EXPECT_EQ(Ans(), ExpectedAns());
    auto log = sys.LogTexts();
    for (const char* text : {"Creating WOH ANSi's", "Creating ans", "Creating asc"})
        EXPECT_NE(std::find(log.begin(), log.end(), text), log.end()) << text;
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/kvxwoh.asc.$1"));
}

// Without VERSION7 the names come only from the table; without the table only
// from the nodelist.
TEST_F(Woh, NamesWithoutNodelistOrTable) {
    sys.StandardConfig("KORVEX1.CFG", {"NODELIST C:\\NODELIST\\", "DOMAIN fidonet nodex 1 2"});
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_NE(Asc().find(Line("2:240/2.0", "", "", "1K", "1", "0")), std::string::npos);

    sys.StandardConfig("KORVEX1.CFG",
                       {"VERSION7", "NODELIST C:\\NODELIST\\", "DOMAIN fidonet nodex 1 2"});
    std::remove((sys.prog + "/KVUWOH.CTL").c_str());
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_NE(Asc().find(Line("2:240/1.0", "", "3 files", "1024b", "4", "3")), std::string::npos);
    EXPECT_NE(Asc().find(Line("2:240/2.0", "John Doe", "", "1K", "1", "0")), std::string::npos);
}

// A nodelist that cannot be opened leaves the names empty and is named once in
// the log with the error of the last lookup.
TEST_F(Woh, AMissingNodelistIsLogged) {
    std::remove((nodelist + "/nodex.dat").c_str());
    std::remove((nodelist + "/nodex.ndx").c_str());
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_NE(Asc().find(Line("2:240/2.0", "", "", "1K", "1", "0")), std::string::npos);
    size_t n = 0;
    for (const auto& l : sys.LogTexts())
        if (l.rfind("Error [2] while accesing ", 0) == 0) {
            ++n;
            EXPECT_EQ(l, "Error [2] while accesing C:\\NODELIST\\nodex.NDX or DAT");
        }
    EXPECT_EQ(n, 2u); // once per form
}

// A line of the table longer than 255 characters is one line: what stands behind
// them is no entry of its own, in a comment or behind a name.
TEST_F(Woh, ALongTableLineNamesNoOtherSystem) {
    testkit::WriteFile(sys.prog + "/KVUWOH.CTL",
                       Dos({"; " + std::string(253, '-') + "2:240/2 Wrong Name",
                            "2:240/1\tSysop One" + std::string(240, ' ') + "2:240/3.5 Wrong Point",
                            "  2:240/3.5   Point  Five", "2:240/9 Named Here"}));
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Asc(), ExpectedAsc());
}

// A last record the mailer is still writing is left out and the bulletin is
// written whole with the records before it; length bytes larger than their fields
// read only the field (the blanks behind the address are the nodelist's to ignore).
TEST_F(Woh, ACutLastRecordAndOversizedLengthsAreMended) {
    std::string full = WohFile({{1024, 3, 4, "2:240/1.0", 0, "ABCDEFG", -1, 200},
                                {5, 0, 0, "2:240/2.0" + std::string(26, ' '), 0, "", 250, -1}});
    testkit::WriteFile(sys.mailer + "/KORVEX.WOH",
                       full + WohBytes({9, 9, 9, "2:9/9.0", 0, "", -1, -1}).substr(0, 30));
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(
        Asc(),
        Dos({"WOH of The Board", "Made " + Today() + " end", "Kept @DATE", "--- [Zone 2]-------",
             Line("2:240/1.0", "Sysop One", "ABCDEFG", "1024b", "4", "3"),
             Line("2:240/2.0", "John Doe", "", "5b", "0", "0"), "@NAME:5 alone", "bye"}));
}

// Without KORVEX.WOH the entries are missing and the rest of each template is
// written.
TEST_F(Woh, WithoutTheSummaryTheRestIsWritten) {
    std::remove((sys.mailer + "/KORVEX.WOH").c_str());
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(sys.Logged("Unable to open KORVEX.WOH correctly, aborting!"));
    EXPECT_EQ(Asc(), Dos({"WOH of The Board", "Made " + Today() + " end", "Kept @DATE",
                          "@NAME:5 alone", "bye"}));
    EXPECT_EQ(Ans(), Dos({"\x1B[1mWOH of The Board"}) + "\x1B[0m");
}

TEST_F(Woh, MissingTemplateOrEmptyNameSkipsThatForm) {
    std::remove((sys.prog + "/WOH.ANS").c_str());
    sys.cmp.wohAsc = "";
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(sys.Logged("WOH.ANS template not found !"));
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/kvxwoh.ans"));
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/kvxwoh.asc"));

    sys.Template("WOH.ANS", kAns);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Ans(), ExpectedAns());
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/kvxwoh.asc"));
}

// An entry line with "@ADRESS:" but no width writes no address.
TEST_F(Woh, AnAddressWithoutWidthIsNotWritten) {
    sys.Template("WOH.ASC", Dos({"@ADRESS: @FD  "}));
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Asc(), Dos({"@ADRESS:     3", "@ADRESS:     0", "@ADRESS: 65535", "@ADRESS:    12"}));
}

// An output name that names the template's own file is refused, however spelled.
TEST_F(Woh, NeverWritesOverItsTemplate) {
    for (const std::string& name : {sys.prog + "/WOH.ASC", sys.prog + "/woh.asc",
                                    std::string("D:\\WOH.ASC"), sys.prog + "/../prog/./WOH.ASC"}) {
        SCOPED_TRACE(name);
        sys.cmp.wohAsc = name;
        auto r = sys.Kvx({"/WOH"}, {{"KVX_DRIVE_D", sys.prog}});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sys.Logged("TPL has the same name as ASCii, aborting!"));
        EXPECT_EQ(testkit::ReadFile(sys.prog + "/WOH.ASC"), kAsc);
        EXPECT_EQ(Ans(), ExpectedAns());
        std::remove((sys.drive + "/log/kvxut1.log").c_str());
    }
}

// The bulletin is written beside the old one and takes its place in one step: a
// run that cannot put it in place leaves the old one whole.
TEST_F(Woh, AFailedRunLeavesTheOldBulletin) {
    ASSERT_EQ(Run().exitCode, 0);
    std::string good = Asc();
    Records({{1, 1, 1, "2:9/9.0", 0, "", -1, -1}});
    chmod((sys.bbs + "/kvxwoh.asc").c_str(), 0444);
    auto r = Run();
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_EQ(Asc(), good);
    EXPECT_FALSE(testkit::Exists(sys.bbs + "/kvxwoh.asc.$1"));
}

} // namespace

namespace {

// kvxhold playing the mailer rewriting KORVEX.WOH.
std::unique_ptr<testkit::Process> HoldForWriting(const std::string& path, const std::string& work) {
    auto h = std::make_unique<testkit::Process>(
        std::vector<std::string>{KVX_BIN_KVXHOLD, "--write", "--exclusive", path},
        testkit::RunOptions{}, work + "/kvxhold", true);
    testkit::WaitFor([&] { return h->Out().find("held") != std::string::npos || !h->Running(); },
                     10000);
    return h;
}

// While the mailer writes KORVEX.WOH the run waits a second at a time and then
// reads the file whole.
TEST_F(Woh, WaitsWhileTheMailerWritesTheSummary) {
    auto hold = HoldForWriting(sys.mailer + "/KORVEX.WOH", sys.work);
    ASSERT_NE(hold->Out().find("held"), std::string::npos) << hold->Err();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // a signal, not the end of its input: kvxutil holds the pipe as well
        ::kill(hold->pid, SIGTERM);
    });
    auto r = Run();
    release.join();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("KVX is creating WOH, waiting a second... [1]"), std::string::npos)
        << r.out;
    EXPECT_EQ(Asc(), ExpectedAsc());
}

// After ten seconds of it the entries are left out.
TEST_F(Woh, GivesUpAfterTenWaits) {
    auto hold = HoldForWriting(sys.mailer + "/KORVEX.WOH", sys.work);
    sys.cmp.wohAns = "";
    auto r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("waiting a second... [10]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("waiting a second... [11]"), std::string::npos) << r.out;
    EXPECT_TRUE(sys.Logged("Unable to open KORVEX.WOH correctly, aborting!"));
    EXPECT_EQ(Asc(), Dos({"WOH of The Board", "Made " + Today() + " end", "Kept @DATE",
                          "@NAME:5 alone", "bye"}));
}

} // namespace

namespace {

// Every "@TIME" becomes the time of the run, hh:mm.
TEST_F(Woh, EveryTimeMacroIsReplaced) {
    sys.Template("WOH.ASC", Dos({"at @TIME and @TIME"}));
    ASSERT_EQ(Run().exitCode, 0);
    std::string asc = Asc();
    ASSERT_EQ(asc.size(), 20u) << asc;
    EXPECT_EQ(asc.substr(0, 3), "at ");
    EXPECT_EQ(asc.substr(3, 5), asc.substr(13, 5));
    EXPECT_EQ(asc[5], ':');
    EXPECT_EQ(asc.substr(8), " and " + asc.substr(3, 5) + "\r\n");
}

} // namespace
