// /BINKDHIST end to end: binkd's sessions, from the real binkd and from logs and FD
// files laid out here, appended to the call histories once each; across runs, a
// rotation of the log, runs killed at reproducible moments and a full disk.
#include "bbs/bbs_fixture.h"
#include "netmail/peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utime.h>

using namespace bbsfix;

namespace {

struct Record {
    int32_t rate = 0;
    int32_t bytes = 0;
    std::string text2, text3, text4, start, date;
    uint16_t minutes = 0;
    bool zeroRest = true; // the bytes no field uses are zero
};

std::string Field(const std::string& r, size_t at, size_t max) {
    size_t n = std::min<size_t>(static_cast<uint8_t>(r[at]), max);
    return r.substr(at + 1, n);
}

std::vector<Record> Records(const std::string& file) {
    std::vector<Record> out;
    for (size_t at = 0; at + 202 <= file.size(); at += 202) {
        std::string r = file.substr(at, 202);
        Record c;
        auto i32 = [&r](size_t o) {
            return static_cast<int32_t>(
                static_cast<uint8_t>(r[o]) | static_cast<uint8_t>(r[o + 1]) << 8 |
                static_cast<uint8_t>(r[o + 2]) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(r[o + 3])) << 24);
        };
        c.rate = i32(2);
        c.bytes = i32(10);
        c.text2 = Field(r, 55, 40);
        c.text3 = Field(r, 96, 40);
        c.text4 = Field(r, 137, 40);
        c.start = Field(r, 178, 5);
        c.minutes =
            static_cast<uint16_t>(static_cast<uint8_t>(r[184]) | static_cast<uint8_t>(r[185]) << 8);
        c.date = Field(r, 190, 11);
        for (size_t o : {0, 1, 6, 7, 8, 9, 14, 186, 187, 188, 189}) c.zeroRest &= r[o] == 0;
        out.push_back(c);
    }
    return out;
}

std::string LogLine(const std::string& when, unsigned pid, const std::string& text) {
    return "+ " + when + " [" + std::to_string(pid) + "] " + text + "\n";
}

std::string Le(uint64_t v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// An FD record as binkd writes one.
std::string FdBytes(uint16_t node, uint32_t start, uint32_t end, const std::string& name,
                    const std::string& loc, uint32_t rcvd, uint32_t sent) {
    std::string r = Le(2, 2) + Le(240, 2) + Le(node, 2) + Le(0, 2);
    std::string dom = "fidonet";
    dom.resize(16, '\0');
    std::string n = name, l = loc;
    n.resize(32, '\0');
    l.resize(40, '\0');
    return r + dom + Le(start, 4) + Le(end, 4) + n + l + Le(rcvd, 4) + Le(sent, 4) + Le(0, 4);
}

// 04 Jan 2027 as local seconds, hh:mm:ss.
uint32_t Jan4(int h, int m, int s) {
    return 1799020800u + static_cast<uint32_t>(h * 3600 + m * 60 + s);
}

struct BinkdBbs : BbsSystem {
    std::string binkd = drive + "/binkd";
    std::string log = binkd + "/binkd.log";
    std::string in = binkd + "/in.his", out = binkd + "/out.his";
    std::string inh = mailer + "/korvex1.inh", ouh = mailer + "/korvex1.ouh";
    std::string pos = prog + "/KVXBHIST.POS";
    std::string journal = prog + "/KVXBHIST.JNL";

    BinkdBbs() {
        testkit::MakeDirs(binkd);
        Sources({"BINKDLOG " + log, "BINKDINHIST " + in, "BINKDOUTHIST " + out});
    }
    void Sources(std::vector<std::string> lines) const {
        lines.insert(lines.begin(), "MAILER BINKD");
        StandardConfig("KORVEX1.CFG", lines);
    }
    testkit::RunResult Import() const { return Kvx({"/BINKDHIST"}); }
    std::vector<Record> In() const { return Records(testkit::ReadFile(inh)); }
    std::vector<Record> Out() const { return Records(testkit::ReadFile(ouh)); }
    void Append(const std::string& path, const std::string& text) const {
        testkit::WriteFile(path, testkit::ReadFile(path) + text);
    }
};

// The file's modification time: the year of its lines.
void Touch2027(const std::string& path) {
    struct utimbuf t {};
    t.actime = t.modtime = 1799103600; // 2027-01-04 23:00:00 UTC
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

} // namespace

// Two binkd on loopback: ours calls the other with a packet, an attach and a file
// request, calls it under an address whose password is wrong, calls a port nobody
// answers; the other calls us and is refused (one of its addresses has another
// password here). The histories get the sessions of both directions,
// with the remote's sysop and location, and the bulletins, /OUT, /MULTILC and /TL=
// show them; a second run imports nothing, a rotation loses and doubles nothing.
TEST(BinkdHist, TheRealBinkdsSessions) {
    ASSERT_TRUE(testkit::Exists(peerfix::kBinkd)) << "binkd is needed (tools/install-deps)";
    BinkdBbs sys;
    peerfix::Binkd there(sys.dir / "there", sys.dir / "there/out", "2:240/1", "2:240/5", 0);
    peerfix::Binkd here(sys.binkd, sys.drive + "/out", "2:240/5", "2:240/1", there.port);
    auto edit = [](const std::string& path, const std::string& from, const std::string& to) {
        std::string t = testkit::ReadFile(path);
        size_t at = t.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        testkit::WriteFile(path, t.replace(at, from.size(), to));
    };
    edit(there.config, "address 2:240/1@fidonet", "address 2:240/1@fidonet 2:240/7@fidonet");
    edit(there.config, "node 2:240/5@fidonet -",
         "node 2:240/5@fidonet 127.0.0.1:" + std::to_string(here.port));
    // one call at a time: two at once to the other's two addresses meet as one AKA, busy
    edit(here.config, "loglevel 6",
         "loglevel 4\nmaxclients 1\nfdinhist " + sys.in + "\nfdouthist " + sys.out);
    edit(there.config, "loglevel 6", "loglevel 4");
    here.AddNode("2:240/7", there.port, "WRONGPW");
    here.AddNode("2:240/9", peerfix::FreePort());
    sys.log = here.log;
    sys.Sources({"BINKDCFG " + here.config});

    auto server = there.Serve();
    ASSERT_TRUE(server->Running()) << there.Log();
    std::string ob = sys.drive + "/out";
    testkit::WriteFile(sys.binkd + "/big.zip", std::string(30000, 'b'));
    testkit::WriteFile(ob + "/00f00001.flo", sys.binkd + "/big.zip\n");
    testkit::WriteFile(ob + "/00f00001.out", std::string(400, '\0'));
    testkit::WriteFile(ob + "/00f00001.req", "NODES.TXT\r\n");
    testkit::WriteFile(ob + "/00f00007.flo", "");
    testkit::WriteFile(ob + "/00f00009.flo", "");
    ASSERT_EQ(here.Poll(), 0) << here.Log();
    server->Stop();
    // the other calls us
    auto ours = here.Serve();
    ASSERT_TRUE(ours->Running()) << here.Log();
    testkit::WriteFile(there.outbound + "/00f00005.out", std::string(300, '\0'));
    ASSERT_EQ(there.Poll(), 0) << there.Log();
    ours->Stop();
    std::string binkdLog = here.Log();
    ASSERT_NE(binkdLog.find("incorrect password"), std::string::npos) << binkdLog + there.Log();
    ASSERT_NE(binkdLog.find("connection to 2:240/9@fidonet failed"), std::string::npos) << binkdLog;
    ASSERT_NE(binkdLog.find("done (from 2:240/1@fidonet, failed"), std::string::npos) << binkdLog;
    std::string inHis = testkit::ReadFile(sys.in), outHis = testkit::ReadFile(sys.out);
    ASSERT_EQ(inHis.size(), 116u);
    ASSERT_EQ(outHis.size(), 2 * 116u);

    auto r = sys.Import();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto in = sys.In();
    auto out = sys.Out();
    ASSERT_EQ(in.size(), 1u) << r.out;
    EXPECT_EQ(in[0].text2, "Loopback");
    EXPECT_EQ(in[0].text3, "Sysop");
    EXPECT_EQ(in[0].text4, "2:240/1");
    EXPECT_EQ(in[0].bytes, 0); // refused: its address has another password here
    EXPECT_EQ(in[0].rate, 1);
    EXPECT_TRUE(in[0].zeroRest);
    ASSERT_EQ(out.size(), 3u);
    std::map<std::string, Record> byAddress;
    for (const Record& c : out) byAddress[c.text2] = c;
    ASSERT_EQ(byAddress.size(), 3u);
    EXPECT_EQ(byAddress["2:240/1"].text3, "Sysop");
    EXPECT_GT(byAddress["2:240/1"].bytes, 30000) << binkdLog << r.out;
    EXPECT_EQ(byAddress["2:240/7"].bytes, 0); // the wrong password
    EXPECT_EQ(byAddress["2:240/7"].rate, 1);
    EXPECT_EQ(byAddress["2:240/9"].text3, ""); // never connected
    EXPECT_EQ(byAddress["2:240/9"].minutes, 0);
    for (const Record& c : out) {
        EXPECT_EQ(c.minutes, 0);
        EXPECT_EQ(c.start.size(), 5u);
        EXPECT_EQ(c.date.size(), 9u);
        EXPECT_EQ(c.date[2], '-');
    }
    EXPECT_TRUE(testkit::Exists(sys.pos));
    EXPECT_FALSE(testkit::Exists(sys.journal));
    EXPECT_EQ(testkit::ReadFile(sys.in), inHis); // binkd's files only read
    EXPECT_EQ(testkit::ReadFile(sys.out), outHis);
    EXPECT_EQ(here.Log(), binkdLog);

    // the bulletins show them
    sys.LastCall({});
    sys.Template("LASTCALL.ASC", Dos({"@LOCATION:10  @USER:10  "}));
    sys.Template("OUTMAIL.ASC", Dos({"@LOCATION:8 @USER:6 "}));
    sys.Template("MULTILC.ASC", Dos({"@N# @USER:6 @BAUD"}));
    ASSERT_EQ(sys.Kvx({"/INH", "/ANS"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("lastc1.asc"), Dos({"Loopback  10  Sysop     "}));
    ASSERT_EQ(sys.Kvx({"/OUT"}).exitCode, 0);
    std::string outmail = sys.Bulletin("outmail.asc");
    for (const char* a : {"2:240/1 N:8 Sysop", "2:240/7 N:8 Sysop", "2:240/9 N:8      "})
        EXPECT_NE(outmail.find(a), std::string::npos) << a << "\n" << outmail;
    ASSERT_EQ(sys.Kvx({"/MULTILC"}).exitCode, 0);
    EXPECT_EQ(sys.Bulletin("mnlcall.asc"), Dos({"  1 Sysop 6     1"}));
    testkit::WriteFile(sys.ra + "/TIMELOG.BBS", std::string(71, '\0'));
    ASSERT_EQ(sys.Kvx({"/TL=C:\\RA\\TIMELOG.BBS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Earned 0 mins from mailer ! ;)"));

    // nothing new
    std::string inh = testkit::ReadFile(sys.inh), ouh = testkit::ReadFile(sys.ouh);
    ASSERT_EQ(sys.Import().exitCode, 0);
    EXPECT_TRUE(sys.Logged("No new binkd sessions"));
    EXPECT_EQ(testkit::ReadFile(sys.inh), inh);
    EXPECT_EQ(testkit::ReadFile(sys.ouh), ouh);

    // a poll into the old log, the log rotated, a poll into the new one; each calls
    // the three again
    server = there.Serve();
    testkit::WriteFile(ob + "/00f00001.out", std::string(500, '\0'));
    ASSERT_EQ(here.Poll(), 0);
    ASSERT_EQ(std::rename(here.log.c_str(), (here.log + ".1").c_str()), 0);
    testkit::WriteFile(ob + "/00f00001.out", std::string(700, '\0'));
    ASSERT_EQ(here.Poll(), 0);
    server->Stop();
    ASSERT_TRUE(testkit::Exists(here.log));
    r = sys.Import();
    ASSERT_EQ(r.exitCode, 0) << r.out;
    out = sys.Out();
    ASSERT_EQ(out.size(), 9u);
    std::map<std::string, int> calls;
    for (const Record& c : out) ++calls[c.text2 + " " + c.text3];
    EXPECT_EQ(calls["2:240/1 Sysop"], 3);
    EXPECT_EQ(calls["2:240/7 Sysop"], 3);
    EXPECT_EQ(calls["2:240/9 "], 3);
    EXPECT_EQ(sys.In().size(), 1u);
    ASSERT_EQ(sys.Import().exitCode, 0);
    EXPECT_EQ(sys.Out().size(), 9u);
}

// An FD record and a session of the text log are the same when the address matches
// and they began within 2 seconds: times and bytes from the record, the sysop from
// the log; otherwise each goes in by itself.
TEST(BinkdHist, FdRecordsAndTheLogMatched) {
    const struct {
        const char* what;
        uint32_t fdStart;
        uint16_t fdNode;
        size_t records;
        const char* sysop; // of the FD record's entry
    } cases[] = {
        {"same second", Jan4(10, 0, 0), 1, 1, "Bernd Hub"},
        {"two seconds later", Jan4(10, 0, 2), 1, 1, "Bernd Hub"},
        {"two seconds earlier", Jan4(9, 59, 58), 1, 1, "Bernd Hub"},
        {"three seconds later", Jan4(10, 0, 3), 1, 2, "Hub One"},
        {"another address", Jan4(10, 0, 0), 2, 2, "Hub One"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BinkdBbs sys;
        std::string text = "\n" + LogLine("04 Jan 10:00:00", 7, "incoming session with 10.0.0.1") +
                           LogLine("04 Jan 10:00:00", 7, "SYS Hub One") +
                           LogLine("04 Jan 10:00:00", 7, "ZYZ Bernd Hub") +
                           LogLine("04 Jan 10:00:00", 7, "LOC Hamburg") +
                           LogLine("04 Jan 10:00:00", 7, "addr: 2:240/1@fidonet") +
                           LogLine("04 Jan 10:02:00", 7,
                                   "done (from 2:240/1@fidonet, OK, S/R: 1/2 (10/20 bytes))");
        testkit::WriteFile(sys.log, text);
        Touch2027(sys.log);
        testkit::WriteFile(sys.in, FdBytes(c.fdNode, c.fdStart, c.fdStart + 150, "Hub One",
                                           "Hamburg", 1000, 2000));
        auto r = sys.Import();
        ASSERT_EQ(r.exitCode, 0) << r.out;
        auto in = sys.In();
        ASSERT_EQ(in.size(), c.records);
        const Record* fd = nullptr;
        for (const Record& e : in)
            if (e.bytes == 3000) fd = &e;
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->text3, c.sysop);
        EXPECT_EQ(fd->text4, "Hub One");
        EXPECT_EQ(fd->text2, "Hamburg");
        EXPECT_EQ(fd->minutes, 3); // 150 s, rounded
        EXPECT_EQ(fd->rate, 20);   // 3000 bytes in 150 s
        EXPECT_EQ(fd->date, "04-Jan-27");
        if (c.records == 2)
            for (const Record& e : in)
                if (&e != fd) {
                    EXPECT_EQ(e.text3, "Bernd Hub");
                    EXPECT_EQ(e.bytes, 30);
                    EXPECT_EQ(e.minutes, 2);
                    EXPECT_EQ(e.start, "10:00");
                }
    }
}

// The fields: the rate fixed or the bytes a second (never 0), minutes rounded, the
// day the session ended, a session still open waiting for the next run.
TEST(BinkdHist, FieldsAndOpenSessions) {
    BinkdBbs sys;
    sys.Sources({"BINKDLOG " + sys.log});
    std::string first =
        "\n" + LogLine("31 Dec 23:59:20", 7, "call to 2:240/1.3@fidonet") +
        LogLine("31 Dec 23:59:20", 7, "outgoing session with 10.0.0.1") +
        LogLine("31 Dec 23:59:20", 7, "SYS Point Three") +
        LogLine("01 Jan 00:00:50", 7, "done (to 2:240/1.3@fidonet, OK, S/R: 1/0 (90000/0 bytes))") +
        LogLine("01 Jan 00:05:00", 8, "incoming session with 10.0.0.2") +
        LogLine("01 Jan 00:05:00", 8, "LOC Kiel");
    testkit::WriteFile(sys.log, first);
    Touch2027(sys.log);
    ASSERT_EQ(sys.Import().exitCode, 0);
    auto out = sys.Out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text2, "2:240/1.3");
    EXPECT_EQ(out[0].text3, "Point Three"); // no sysop: the system's name
    EXPECT_EQ(out[0].start, "23:59");
    EXPECT_EQ(out[0].minutes, 2); // 90 s, rounded up
    EXPECT_EQ(out[0].rate, 1000);
    EXPECT_EQ(out[0].date, "01-Jan-27");
    EXPECT_FALSE(testkit::Exists(sys.inh)); // the open session waits

    sys.Append(sys.log, LogLine("01 Jan 00:05:10", 8,
                                "done (from 2:240/2@fidonet, failed, S/R: 0/0 (0/0 bytes))"));
    Touch2027(sys.log);
    sys.Sources({"BINKDLOG " + sys.log, "BINKDRATE 115200"});
    ASSERT_EQ(sys.Import().exitCode, 0);
    auto in = sys.In();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].text2, "Kiel");
    EXPECT_EQ(in[0].rate, 115200);
    EXPECT_EQ(in[0].minutes, 0);
    EXPECT_EQ(sys.Out().size(), 1u);
}

// A session open when the log is rotated ends in the new log: it goes in once, with
// what its lines in the old log said, and so does its FD record; a session that
// ended before the rotation and was imported stays imported once.
TEST(BinkdHist, SessionAcrossARotation) {
    BinkdBbs sys;
    std::string before =
        "\n" + LogLine("04 Jan 10:00:00", 7, "incoming session with 10.0.0.1") +
        LogLine("04 Jan 10:00:00", 7, "ZYZ Bernd Hub") +
        LogLine("04 Jan 10:00:00", 7, "addr: 2:240/1@fidonet") +
        LogLine("04 Jan 10:00:01", 8, "incoming session with 10.0.0.2") +
        LogLine("04 Jan 10:00:01", 8, "ZYZ Anna Berg") +
        LogLine("04 Jan 10:00:01", 8, "addr: 2:240/5@fidonet") +
        LogLine("04 Jan 10:00:30", 8, "done (from 2:240/5@fidonet, OK, S/R: 0/0 (1/1 bytes))");
    testkit::WriteFile(sys.log, before);
    Touch2027(sys.log);
    testkit::WriteFile(sys.in, FdBytes(5, Jan4(10, 0, 1), Jan4(10, 0, 30), "Five", "Bremen", 1, 1));
    ASSERT_EQ(sys.Import().exitCode, 0);
    auto in = sys.In();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].text3, "Anna Berg");

    ASSERT_EQ(std::rename(sys.log.c_str(), (sys.log + ".1").c_str()), 0);
    testkit::WriteFile(sys.log, LogLine("04 Jan 10:05:00", 7,
                                        "done (from 2:240/1@fidonet, OK, "
                                        "S/R: 0/0 (2/2 bytes))"));
    Touch2027(sys.log);
    sys.Append(sys.in, FdBytes(1, Jan4(10, 0, 0), Jan4(10, 5, 0), "Hub", "Hamburg", 20, 20));
    ASSERT_EQ(sys.Import().exitCode, 0);
    in = sys.In();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].text3, "Anna Berg");
    EXPECT_EQ(in[1].text3, "Bernd Hub");
    EXPECT_EQ(in[1].minutes, 5);
    EXPECT_EQ(in[1].bytes, 40);
    ASSERT_EQ(sys.Import().exitCode, 0);
    EXPECT_EQ(sys.In().size(), 2u);
}

// Without MAILER BINKD: told, nothing done, exit code 1. A history ending in a
// piece of a record gets nothing, and the sessions wait.
TEST(BinkdHist, RefusedRuns) {
    BinkdBbs sys;
    sys.StandardConfig("KORVEX1.CFG", {"BINKDLOG " + sys.log});
    testkit::WriteFile(
        sys.log,
        LogLine("04 Jan 10:00:00", 7, "incoming session with x") +
            LogLine("04 Jan 10:00:01", 7, "done (from 2:240/2@fidonet, OK, S/R: 0/0 (0/0 bytes))"));
    auto r = sys.Import();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(sys.Logged("/BINKDHIST needs MAILER BINKD in the mailer configuration; nothing "
                           "imported"));
    EXPECT_FALSE(testkit::Exists(sys.pos));

    sys.Sources({"BINKDLOG " + sys.log});
    testkit::WriteFile(sys.inh, std::string(300, 'x'));
    r = sys.Import();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(
        sys.Log("kvxut1.log").find("KORVEX1.INH ends in a partial record; no sessions imported"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(testkit::ReadFile(sys.inh).size(), 300u);
    EXPECT_FALSE(testkit::Exists(sys.pos));
    testkit::WriteFile(sys.inh, std::string(202, 'x'));
    ASSERT_EQ(sys.Import().exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(sys.inh).size(), 404u);
}

namespace {

constexpr unsigned kFirstDraw = 20270104;
constexpr int kRounds = 20;

// A log and an FD file of n sessions each, outgoing, numbered from first: session
// i calls 2:240/<i> with i bytes, so that each record tells which it is.
struct Scene {
    BinkdBbs sys;
    int next = 1;
    explicit Scene(int n) { More(n); }
    void More(int n) {
        std::string text, fd;
        for (int k = 0; k < n; ++k, ++next) {
            int i = next;
            unsigned pid = 1000 + static_cast<unsigned>(i % 50);
            int m = i % 60, h = 10 + i / 60 % 10;
            char when[32];
            std::snprintf(when, sizeof when, "04 Jan %02d:%02d:00", h, m);
            std::string addr = "2:240/" + std::to_string(i) + "@fidonet";
            text +=
                LogLine(when, pid, "call to " + addr) +
                LogLine(when, pid, "outgoing session with 10.0.0.1") +
                LogLine(when, pid, "ZYZ Sysop " + std::to_string(i)) +
                LogLine(when, pid, "addr: " + addr) +
                LogLine(when, pid,
                        "done (to " + addr + ", OK, S/R: 0/0 (" + std::to_string(i) + "/0 bytes))");
            fd += FdBytes(static_cast<uint16_t>(i), Jan4(h, m, 0), Jan4(h, m, 0), "Sys", "Loc", 0,
                          static_cast<uint32_t>(i));
        }
        sys.Append(sys.log, text);
        sys.Append(sys.out, fd);
        Touch2027(sys.log);
    }
    // every session once, each with its sysop from the log
    void ExpectOnce() const {
        std::set<int> seen;
        for (const Record& r : sys.Out()) {
            ASSERT_TRUE(seen.insert(r.bytes).second) << "twice: " << r.bytes;
            ASSERT_EQ(r.text3, "Sysop " + std::to_string(r.bytes));
        }
        ASSERT_EQ(seen.size(), static_cast<size_t>(next - 1));
    }
};

uint64_t MicrosSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

bool KilledRun(Scene& s, uint64_t delay, bool afterJournal) {
    testkit::WriteFile(s.sys.prog + "/KVXUTIL.CMP", CmpBytes(s.sys.cmp));
    testkit::RunOptions o;
    o.cwd = s.sys.work;
    o.env = {
        {"KVXUTIL_DIR", s.sys.prog}, {"KVX_DRIVE_C", s.sys.drive}, {"TZ", "UTC"}, {"RA", "C:\\RA"}};
    o.unsetEnv = {"TASK", "KVX"};
    testkit::Process run({KVX_BIN_KVXUTIL, "/BINKDHIST"}, o, s.sys.work + "/killed");
    if (afterJournal)
        while (run.Running() && !testkit::Exists(s.sys.journal)) {}
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (run.Running()) kill(run.pid, SIGKILL);
    run.Wait(10000);
    return testkit::Exists(s.sys.journal);
}

} // namespace

// Killed anywhere: the next run completes what was begun; every session goes in
// once, across more sessions and a rotation of the log, killed again.
TEST(BinkdHist, KilledRunImportsEverySessionOnce) {
    std::mt19937 rng(kFirstDraw);
    uint64_t whole = 0;
    {
        Scene s(150);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(s.sys.Import().exitCode, 0);
        whole = MicrosSince(t0);
        s.ExpectOnce();
    }
    std::uniform_int_distribution<uint64_t> moment(0, whole);
    int leftJournal = 0;
    for (int round = 0; round < kRounds; ++round) {
        uint64_t delay = moment(rng) / (round % 2 ? 16 : 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) +
                     " us");
        Scene s(150);
        leftJournal += KilledRun(s, delay, round % 2);
        ASSERT_EQ(s.sys.Import().exitCode, 0);
        s.ExpectOnce();
        EXPECT_FALSE(testkit::Exists(s.sys.journal));
        for (const char* kept : {"/KVXBHIST.REC", "/KVXBHIST.RE!"}) // the records beside it
            EXPECT_FALSE(testkit::Exists(s.sys.prog + kept));

        s.More(20);
        ASSERT_EQ(std::rename(s.sys.log.c_str(), (s.sys.log + ".1").c_str()), 0);
        s.More(20);
        leftJournal += KilledRun(s, delay / 4, round % 2);
        ASSERT_EQ(s.sys.Import().exitCode, 0);
        s.ExpectOnce();
        ASSERT_EQ(s.sys.Import().exitCode, 0);
        s.ExpectOnce();
    }
    EXPECT_GE(leftJournal, 1);
}

// A full disk where the histories are: the run fails and leaves its journal; with
// room again the next run completes it, nothing lost, nothing twice. A piece of the
// records left in the history (as a run killed while it wrote them leaves one) is
// taken back first. Records of more than one block: those the disk took stay, a
// record someone else appended meanwhile stays behind them, the rest follow.
TEST(BinkdHist, FullDisk) {
    const struct {
        int sessions;
        uint64_t room;
        size_t piece;      // bytes of the records put in the history before the rerun
        bool otherRecord;  // a record of someone else's appended before the rerun
        size_t firstBlock; // bytes of records the full run leaves in the history
    } cases[] = {
        {200, 16384, 0, false, 0},
        {200, 16384, 1000, false, 0},
        {700, 100000, 0, true, 320 * 202},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sessions) + " sessions, a piece of " +
                     std::to_string(c.piece) + " bytes");
        std::string expected;
        {
            Scene whole(c.sessions);
            ASSERT_EQ(whole.sys.Import().exitCode, 0);
            expected = testkit::ReadFile(whole.sys.ouh);
            ASSERT_EQ(expected.size(), c.sessions * 202u);
        }
        Scene s(c.sessions);
        std::string cfg = testkit::ReadFile(s.sys.mailer + "/KORVEX1.CFG");
        testkit::FullDisk disk(s.sys.mailer, c.room);
        // the configuration and the status slots the run writes in place, there before
        testkit::WriteFile(s.sys.mailer + "/KORVEX1.CFG", cfg);
        testkit::WriteFile(s.sys.mailer + "/korvex.int", std::string(40, '\0'));
        auto env = disk.Env();
        env["RA"] = "C:\\RA";
        auto full = s.sys.Kvx({"/BINKDHIST"}, env);
        EXPECT_NE(full.exitCode, 0) << full.out;
        ASSERT_EQ(testkit::ReadFile(s.sys.ouh), expected.substr(0, c.firstBlock));
        ASSERT_TRUE(testkit::Exists(s.sys.journal)) << full.out << full.err;
        disk.MakeRoom();
        s.sys.Append(s.sys.ouh, expected.substr(c.firstBlock, c.piece));
        const std::string other = c.otherRecord ? std::string(202, 'o') : "";
        s.sys.Append(s.sys.ouh, other);
        auto r = s.sys.Kvx({"/BINKDHIST"}, disk.Env());
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(testkit::ReadFile(s.sys.ouh),
                  expected.substr(0, c.firstBlock) + other + expected.substr(c.firstBlock));
        EXPECT_FALSE(testkit::Exists(s.sys.journal));
    }
}

// The records kept beside the journal: left without a journal (a run killed before it
// placed one, or after it removed it) they stand for nothing and go; named by a
// journal but changed meanwhile, the journal is not taken for an intent and nothing
// is appended until the sysop looks.
TEST(BinkdHist, KeptRecordsBesideTheJournal) {
    {
        Scene s(20);
        for (int run = 0; run < 2; ++run) { // sessions to import, then none
            testkit::WriteFile(s.sys.prog + "/KVXBHIST.REC", std::string(404, 'x'));
            testkit::WriteFile(s.sys.prog + "/KVXBHIST.RE!", std::string(100, 'x'));
            ASSERT_EQ(s.sys.Import().exitCode, 0);
        }
        s.ExpectOnce();
        EXPECT_FALSE(testkit::Exists(s.sys.prog + "/KVXBHIST.REC"));
        EXPECT_FALSE(testkit::Exists(s.sys.prog + "/KVXBHIST.RE!"));
    }
    Scene s(200);
    std::string cfg = testkit::ReadFile(s.sys.mailer + "/KORVEX1.CFG");
    testkit::FullDisk disk(s.sys.mailer, 16384);
    testkit::WriteFile(s.sys.mailer + "/KORVEX1.CFG", cfg);
    testkit::WriteFile(s.sys.mailer + "/korvex.int", std::string(40, '\0'));
    auto env = disk.Env();
    env["RA"] = "C:\\RA";
    EXPECT_NE(s.sys.Kvx({"/BINKDHIST"}, env).exitCode, 0);
    ASSERT_TRUE(testkit::Exists(s.sys.journal));
    disk.MakeRoom();
    const std::string kept = s.sys.prog + "/KVXBHIST.REC";
    std::string records = testkit::ReadFile(kept);
    ASSERT_GT(records.size(), 0u);
    ASSERT_LT(records.size(), 200 * 202u); // packed: most of a record is zeros
    const size_t at = records.size() / 2;
    records[at] ^= 1;
    testkit::WriteFile(kept, records);
    const std::string before = testkit::ReadFile(s.sys.ouh);
    EXPECT_NE(s.sys.Kvx({"/BINKDHIST"}, disk.Env()).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(s.sys.ouh), before);
    records[at] ^= 1;
    testkit::WriteFile(kept, records);
    ASSERT_EQ(s.sys.Kvx({"/BINKDHIST"}, disk.Env()).exitCode, 0);
    s.ExpectOnce();
}
