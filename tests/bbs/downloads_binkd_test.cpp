// /DLC beside binkd: the files binkd's log names as sent, its paths host paths
// matched against the file areas' directories, and where counting stopped kept in
// KVXDLC.POS instead of a marker in binkd's log: across runs, across a rotation of
// the log, and across runs killed at reproducible moments.
#include "bbs/ra_system.h"
#include "netmail/peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

using namespace rafix;

namespace {

const std::string kArrow = " -\x10 ";

std::string Counted(const std::string& path, int from, int to) {
    return path + " [" + std::to_string(from) + "]" + kArrow + "[" + std::to_string(to) + "]";
}

std::string SentLine(const std::string& path, int pid = 25469) {
    return "+ 04 Jan 17:21:49 [" + std::to_string(pid) + "] sent: " + path +
           " (300000, 300000.00 CPS, 2:240/1@fidonet)\n";
}

// A system whose mailer is binkd: areas on drive D:, which is <root>/d, in
// directories the host spells in mixed case.
struct BinkdSystem : RaSystem {
    std::string drive = root + "/d";
    std::string binkdLog = root + "/binkd/binkd.log";
    std::string pos = prog + "/KVXDLC.POS";

    BinkdSystem() {
        extraConfig = {"MAILER BINKD", "BINKDLOG " + binkdLog};
        testkit::MakeDirs(root + "/binkd");
    }
    // Area n in D:\AREA<n>, on the host <root>/d/Area<n>.
    std::string AreaDir(int n) const { return drive + "/Area" + std::to_string(n); }
    testkit::RunResult Dlc(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"/DLC"};
        args.insert(args.end(), more.begin(), more.end());
        Configure();
        return Run(args, {{"KVX_DRIVE_D", drive}});
    }
    void AppendLog(const std::string& text) const {
        testkit::WriteFile(binkdLog, testkit::ReadFile(binkdLog) + text);
    }
    void Rotate() const { ASSERT_EQ(std::rename(binkdLog.c_str(), (binkdLog + ".1").c_str()), 0); }
};

// Two areas with files, their directories on the host.
void TwoAreas(BinkdSystem& sys) {
    sys.Areas({AreaRecord(0, "D:\\AREA1"), AreaRecord(0, "D:\\AREA2")});
    sys.Header(1, {FileRecord("BIG.ZIP", 5), FileRecord("SMALL.TXT", 0)});
    sys.Header(2, {FileRecord("MY FILE.ZIP", 9)});
    testkit::MakeDirs(sys.AreaDir(1));
    testkit::MakeDirs(sys.AreaDir(2));
}

} // namespace

// binkd itself sends files of two areas, a packet and a file outside the areas to a
// second binkd on loopback; /DLC counts what its log names, once. The log rotated
// as logrotate does it between two calls: the rest of the old log and the new one
// are counted, nothing twice.
TEST(DlcBinkd, CountsWhatTheRealBinkdSent) {
    ASSERT_TRUE(testkit::Exists(peerfix::kBinkd)) << "binkd is needed (tools/install-deps)";
    BinkdSystem sys;
    TwoAreas(sys);
    sys.akas = {"2:240/5"};
    peerfix::Binkd there(sys.root + "/remote", sys.root + "/remote/out", "2:240/1", "2:240/5", 0);
    peerfix::Binkd here(sys.root + "/binkd", sys.out, "2:240/5", "2:240/1", there.port);
    sys.binkdLog = here.log;
    sys.extraConfig = {"MAILER BINKD", "BINKDLOG " + here.log};
    auto server = there.Serve();
    ASSERT_TRUE(server->Running()) << there.Log();

    std::string big = sys.AreaDir(1) + "/big.zip", small = sys.AreaDir(1) + "/SMALL.TXT",
                other = sys.root + "/elsewhere/x.zip";
    testkit::WriteFile(big, std::string(3000, 'b'));
    testkit::WriteFile(small, "small");
    testkit::WriteFile(other, "x");
    auto call = [&](const std::vector<std::string>& files) {
        std::string flow;
        for (const auto& f : files) flow += f + "\n";
        testkit::WriteFile(sys.out + "/00f00001.flo", flow);
        testkit::WriteFile(sys.out + "/00f00001.out", std::string(400, '\0'));
        ASSERT_EQ(here.Poll(), 0) << here.Log();
    };
    call({big, small, other});
    ASSERT_NE(here.Log().find("sent: " + big + " (3000"), std::string::npos) << here.Log();
    ASSERT_NE(here.Log().find("sent: " + sys.out + "/00f00001.out"), std::string::npos);

    auto r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.Downloads(1, 0), 6);
    EXPECT_EQ(sys.Downloads(1, 1), 1);
    EXPECT_TRUE(IsToday(LongAt(sys.HeaderRecord(1, 0), 65)));
    EXPECT_TRUE(sys.Logged(Counted(big, 5, 6))) << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    EXPECT_NE(r.out.find(other + " not in filebase [D"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("00f00001.out"), std::string::npos) << r.out; // a packet: no line
    EXPECT_TRUE(testkit::Exists(sys.pos));
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXDLC.JNL"));
    std::string logAfter = here.Log();

    // nothing new: nothing counted, binkd's log untouched
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 6);
    EXPECT_EQ(sys.Downloads(1, 1), 1);
    EXPECT_TRUE(here.Log() == logAfter);

    // a call into the old log, rotated, a call into the new one
    call({big});
    sys.Rotate();
    call({big, small});
    ASSERT_TRUE(testkit::Exists(here.log)) << "binkd made no new log";
    r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.Downloads(1, 0), 8);
    EXPECT_EQ(sys.Downloads(1, 1), 2);
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 8);
    EXPECT_EQ(sys.Downloads(1, 1), 2);
    server->Stop();
}

// Paths as binkd writes them: blanks, any case of directory and name, the outbound's
// packets and requests passed over without a line, other files of the outbound and
// files of no area shown (the screen cuts the lines); a line cut at the log's end waits for the
// next run.
TEST(DlcBinkd, PathsOfTheLog) {
    BinkdSystem sys;
    TwoAreas(sys);
    sys.AppendLog("\n" + SentLine(sys.AreaDir(1) + "/big.zip") +
                  SentLine(sys.drive + "/AREA1/Big.Zip") +
                  SentLine(sys.AreaDir(2) + "/my file.zip") + SentLine(sys.out + "/00f00001.cut") +
                  SentLine(sys.out + "/00f00001.req") + SentLine(sys.out + ".003/00030001.pkt") +
                  SentLine(sys.out + "/00f00001.mo0") + SentLine(sys.AreaDir(1) + "/none.zip") +
                  "+ 04 Jan 17:21:49 [1] done (to 2:240/1@fidonet, OK, S/R: 8/0 (1/0 bytes))\n" +
                  "+ 04 Jan 17:21:49 [1] sent: " + sys.AreaDir(1) + "/small.txt (5, 5.0");
    auto r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.Downloads(1, 0), 7);
    EXPECT_EQ(sys.Downloads(1, 1), 0);
    EXPECT_EQ(sys.Downloads(2, 0), 10);
    EXPECT_TRUE(sys.Logged(Counted(sys.AreaDir(2) + "/my file.zip", 9, 10)));
    EXPECT_EQ(r.out.find("00f00001.cut"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".req"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".pkt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(sys.out + "/00f00001.mo0 not in filebase [D"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("none.zip not in filebase [N"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::ReadFile(sys.binkdLog).find("KvU"), std::string::npos);

    sys.AppendLog("0 CPS, 2:240/1@fidonet)\n");
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 7);
    EXPECT_EQ(sys.Downloads(1, 1), 1);
}

// Without BINKDLOG binkd's log is taken from binkd's configuration; with neither, the
// run says so and counts nothing: the Korvex mailer's log with its SENT- lines is
// neither read nor given a marker.
TEST(DlcBinkd, WhichLog) {
    BinkdSystem sys;
    TwoAreas(sys);
    std::string korvexLog = MailerLine("SENT-D:\\AREA1\\BIG.ZIP");
    testkit::WriteFile(sys.mailerLog, korvexLog);
    sys.extraConfig = {"MAILER BINKD"};
    auto r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Logged(
        "MAILER BINKD without BINKDLOG: binkd's log is not known, no downloads counted"));
    EXPECT_EQ(sys.Downloads(1, 0), 5);
    EXPECT_TRUE(testkit::ReadFile(sys.mailerLog) == korvexLog);
    EXPECT_FALSE(testkit::Exists(sys.pos));

    std::string cfg = sys.root + "/binkd/binkd.cfg";
    testkit::WriteFile(cfg, "address 2:240/5@fidonet\nlog " + sys.binkdLog + "\n");
    sys.extraConfig = {"MAILER BINKD", "BINKDCFG " + cfg};
    sys.AppendLog(SentLine(sys.AreaDir(1) + "/BIG.ZIP"));
    r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.Downloads(1, 0), 6);
    EXPECT_TRUE(testkit::ReadFile(sys.mailerLog) == korvexLog);

    // binkd has not written its log yet
    std::remove(sys.binkdLog.c_str());
    std::remove(sys.pos.c_str());
    r = sys.Dlc();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Logged(sys.binkdLog + " not found; no downloads counted"));
}

// A position file that is no state of ours stops the run before anything is counted;
// a log cut below the position read is read again from its start, and said so.
TEST(DlcBinkd, DamagedPositionOrCutLog) {
    BinkdSystem sys;
    TwoAreas(sys);
    sys.AppendLog(SentLine(sys.AreaDir(1) + "/BIG.ZIP") + SentLine(sys.AreaDir(1) + "/BIG.ZIP"));
    testkit::WriteFile(sys.pos, "garbage");
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 5);
    EXPECT_TRUE(sys.Logged(sys.pos + " is damaged; no downloads counted (without it " +
                           sys.binkdLog + " is counted from its start)"));
    std::remove(sys.pos.c_str());
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 7);

    testkit::WriteFile(sys.binkdLog, SentLine(sys.AreaDir(1) + "/SMALL.TXT"));
    ASSERT_EQ(sys.Dlc().exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 1), 1);
    EXPECT_TRUE(sys.Logged(sys.binkdLog + " no longer holds what was read of it up to " +
                           std::to_string(2 * SentLine(sys.AreaDir(1) + "/BIG.ZIP").size()) +
                           "; read again from its start"));
}

namespace {

constexpr int kRounds = 20;
constexpr unsigned kFirstDraw = 20270104;
// The file base and the log: by default small; when large, long enough that a run
// counts in several steps, before the rotation and after it.
struct Size {
    int areas = 10;
    int files = 40;
    int sentLines = 2000;
    int aroundRotation = 50; // lines before it and after it
};
constexpr Size kLarge{10, 700, 14000, 9000};

uint16_t Initial(int area, int file) {
    return static_cast<uint16_t>((area * 7 + file) % 100);
}

std::string FileName(int file) {
    return "F" + std::to_string(file) + ".ZIP";
}

// Areas of files and a binkd log naming them at random; more lines and a rotation
// to come.
struct Scene {
    Size size;
    const int kAreas = size.areas, kFiles = size.files;
    BinkdSystem sys;
    std::mt19937& rng;
    std::vector<std::vector<int>> sent =
        std::vector<std::vector<int>>(kAreas + 1, std::vector<int>(kFiles, 0));
    std::string journal = sys.prog + "/KVXDLC.JNL";

    explicit Scene(std::mt19937& r, Size size_ = {}) : size(size_), rng(r) {
        std::vector<std::string> areas;
        for (int a = 1; a <= kAreas; ++a) {
            areas.push_back(AreaRecord(0, "D:\\AREA" + std::to_string(a)));
            testkit::MakeDirs(sys.AreaDir(a));
            std::vector<std::string> files;
            for (int f = 0; f < kFiles; ++f)
                files.push_back(FileRecord(FileName(f), Initial(a, f)));
            sys.Header(static_cast<uint16_t>(a), files);
        }
        sys.Areas(areas);
        sys.Configure();
        Lines(size.sentLines);
    }
    void Lines(int n) {
        std::uniform_int_distribution<int> area(1, kAreas), file(0, kFiles - 1);
        std::string text;
        for (int i = 0; i < n; ++i) {
            int a = area(rng), f = file(rng);
            text += SentLine(sys.AreaDir(a) + "/" + FileName(f), i) + "+ 04 Jan 17:21:49 [" +
                    std::to_string(i) + "] done (to 2:240/1@fidonet)\n";
            ++sent[a][f];
        }
        sys.AppendLog(text);
    }
    void ExpectCountedOnce() const {
        for (int a = 1; a <= kAreas; ++a) {
            std::string header = testkit::ReadFile(sys.HeaderPath(static_cast<uint16_t>(a)));
            ASSERT_EQ(header.size(), size_t(kFiles) * 194);
            for (int f = 0; f < kFiles; ++f)
                ASSERT_EQ(WordAt(header, size_t(f) * 194 + 69), Initial(a, f) + sent[a][f])
                    << "area " << a << ", " << FileName(f);
        }
    }
};

uint64_t MicrosSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

// /DLC started and killed after delay microseconds (after its journal appeared
// when afterJournal); true when it left its journal.
bool KilledRun(Scene& s, uint64_t delay, bool afterJournal) {
    s.sys.Configure();
    auto run = s.sys.Start({"/DLC"}, {{"RA", s.sys.ra}, {"KVX_DRIVE_D", s.sys.drive}});
    if (afterJournal)
        while (run->Running() && !testkit::Exists(s.journal)) {}
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (run->Running()) kill(run->pid, SIGKILL);
    run->Wait(10000);
    return testkit::Exists(s.journal);
}

} // namespace

// Rounds of a run killed at a drawn moment, then runs to complete it; then lines
// on both sides of a rotation, killed again.
void KillRounds(Size size, int rounds) {
    std::mt19937 rng(kFirstDraw);
    uint64_t whole = 0;
    {
        Scene s(rng, size);
        auto t0 = std::chrono::steady_clock::now();
        auto r = s.sys.Dlc();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        whole = MicrosSince(t0);
        s.ExpectCountedOnce();
    }
    std::uniform_int_distribution<uint64_t> moment(0, whole);
    int leftJournal = 0;
    for (int round = 0; round < rounds; ++round) {
        uint64_t delay = moment(rng) / (round % 2 ? 16 : 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) +
                     " us after " + (round % 2 ? "its journal appeared" : "its start"));
        Scene s(rng, size);
        leftJournal += KilledRun(s, delay, round % 2);
        auto r = s.sys.Dlc();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        s.ExpectCountedOnce();
        EXPECT_FALSE(testkit::Exists(s.journal));

        // lines into the old log, rotated, lines into the new one; killed again
        s.Lines(size.aroundRotation);
        s.sys.Rotate();
        s.Lines(size.aroundRotation);
        leftJournal += KilledRun(s, delay / 4, round % 2);
        r = s.sys.Dlc();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        s.ExpectCountedOnce();
        ASSERT_EQ(s.sys.Dlc().exitCode, 0);
        s.ExpectCountedOnce();
    }
    EXPECT_GE(leftJournal, 1);
}

// Killed anywhere: before its journal, with some or all counters raised and the
// position not yet, or both. The next run completes what was begun and counts
// nothing twice; so across a rotation that comes with more lines before and after.
TEST(DlcBinkd, KilledRunCountsEverySentLineOnce) {
    KillRounds({}, kRounds);
}

// The same for runs long enough to count in steps, each step's position put in
// place with its counters: killed between steps or inside one, in the rotated log
// or in the new one, the next run goes on from the last step done.
TEST(DlcBinkd, KilledRunOfSeveralStepsCountsEverySentLineOnce) {
    KillRounds(kLarge, 6);
}
