// /TL= end to end: the mailer's call histories and the BBS's TIMELOG.BBS, laid out
// byte by byte, the state file beside the time log, and the BBS holding the log.
#include "bbs/ra_system.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace rafix;

namespace {

// One 202-byte history record: connect rate at 2, texts (40) at 14, 55, 96 and
// 137, start time (5) at 178, minutes at 184, date (11) at 190; the unused bytes
// a pattern of the record's own.
struct Call {
    std::string start = "10:00";
    uint16_t minutes = 5;
    std::string text2 = "2:240/1";
    std::string text3 = "Sysop A";
    std::string date = "05-Mar-26";
};

std::string CallBytes(const Call& c) {
    std::string r(202, '\0');
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(0x21 + i % 90);
    r.replace(2, 4, Long(2400));
    r.replace(14, 41, Pascal("Handle", 40));
    r.replace(55, 41, Pascal(c.text2, 40));
    r.replace(96, 41, Pascal(c.text3, 40));
    r.replace(137, 41, Pascal(c.text3 + " (h)", 40));
    r.replace(178, 6, Pascal(c.start, 5));
    r.replace(184, 2, Word(c.minutes));
    r.replace(190, 12, Pascal(c.date, 11));
    return r;
}

std::string Calls(const std::vector<Call>& calls) {
    std::string s;
    for (const auto& c : calls) s += CallBytes(c);
    return s;
}

// TIMELOG.BBS: one 71-byte record, the minutes of hour h at 9 + 2h; every other
// byte a pattern that no run may change.
std::string TimeLogBytes(const std::array<uint16_t, 24>& hours) {
    std::string r(71, '\0');
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(0xA0 + i);
    for (size_t h = 0; h < 24; ++h) r.replace(9 + 2 * h, 2, Word(hours[h]));
    return r;
}

std::array<uint16_t, 24> Hours(const std::string& log) {
    std::array<uint16_t, 24> h{};
    for (size_t i = 0; i < 24; ++i) h[i] = WordAt(log, 9 + 2 * i);
    return h;
}

struct TlSystem : RaSystem {
    std::string timeLog = ra + "/TIMELOG.BBS";
    std::string state = ra + "/TIMELOG.KVU";
    std::string inbound = mailer + "/korvex1.inh";
    std::string outbound = mailer + "/korvex1.ouh";

    TlSystem() {
        testkit::MakeDirs(ra);
        testkit::WriteFile(timeLog, TimeLogBytes({}));
        Configure();
    }
    void In(const std::vector<Call>& calls) const { testkit::WriteFile(inbound, Calls(calls)); }
    void Out(const std::vector<Call>& calls) const { testkit::WriteFile(outbound, Calls(calls)); }
    testkit::RunResult Tl() const { return Run({"/TL=" + timeLog}); }
    std::array<uint16_t, 24> Now() const { return Hours(testkit::ReadFile(timeLog)); }
    bool Earned(unsigned minutes) const {
        return Logged("Earned " + std::to_string(minutes) + " mins from mailer ! ;)");
    }
};

// The bytes of the time log apart from its counters stay as they were.
void ExpectFrameKept(const TlSystem& sys) {
    std::string now = testkit::ReadFile(sys.timeLog), was = TimeLogBytes({});
    ASSERT_EQ(now.size(), 71u);
    EXPECT_EQ(now.substr(0, 9), was.substr(0, 9));
    EXPECT_EQ(now.substr(57), was.substr(57));
}

} // namespace

// The main path: calls of both directions spread over the hours they ran in (past
// the hour, past midnight, over several hours), a full counter wrapping, BBS
// callers and calls of no minutes left out; the newest call of each direction
// remembered, so that a second run adds nothing and a third only the new call.
TEST(TimeLog, AddsMailerCallsPerHourOnce) {
    TlSystem sys;
    std::array<uint16_t, 24> start{};
    start[10] = 65530;
    start[3] = 7;
    testkit::WriteFile(sys.timeLog, TimeLogBytes(start));
    std::vector<Call> in = {{"10:50", 25}, {"23:40", 45, "2:240/2", "Sysop B"}};
    Call bbs{"12:00", 30, "[BBS] 2400 bps", "Berlin"};
    Call hidden{"13:00", 30, "[bbs] 2400 bps", "Bonn"};
    Call mixed{"13:30", 30, "[Bbs] 2400 bps", "Kiel"};
    Call none{"05:00", 0};
    in.insert(in.begin() + 1, {bbs, hidden, mixed, none});
    sys.In(in);
    std::vector<Call> out = {{"14:00", 130, "2:240/3", "Sysop C", "06-Mar-26"}};
    sys.Out(out);

    auto r = sys.Tl();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::array<uint16_t, 24> want = start;
    want[10] = 4; // 65530 + 10 wraps
    want[11] = 15;
    want[23] = 20;
    want[0] = 25;
    want[14] = 60;
    want[15] = 60;
    want[16] = 10;
    EXPECT_EQ(sys.Now(), want);
    ExpectFrameKept(sys);
    EXPECT_TRUE(sys.Logged("Putting mailer onlinetimes to BBS."));
    EXPECT_TRUE(sys.Earned(200));
    EXPECT_EQ(testkit::ReadFile(sys.state), CallBytes(in.back()) + CallBytes(out.back()));
    EXPECT_FALSE(testkit::Exists(sys.ra + "/TIMELOG.KV!"));

    ASSERT_EQ(sys.Tl().exitCode, 0);
    EXPECT_EQ(sys.Now(), want);
    EXPECT_TRUE(sys.Earned(0));

    in.push_back({"08:15", 3, "2:240/4", "Sysop D", "07-Mar-26"});
    sys.In(in);
    ASSERT_EQ(sys.Tl().exitCode, 0);
    want[8] = 3;
    EXPECT_EQ(sys.Now(), want);
    EXPECT_TRUE(sys.Earned(3));
}

// The stop rule compares start time, date and text field 3: a call that differs
// in any of them is new. A history the mailer rewrote so that the remembered call
// is gone is counted again in full; a record cut short at the end is not read.
TEST(TimeLog, StopRuleAndRewrittenHistory) {
    TlSystem sys;
    std::vector<Call> in = {{"01:00", 1, "a", "Sysop A", "05-Mar-26"}};
    sys.In(in);
    ASSERT_EQ(sys.Tl().exitCode, 0);
    EXPECT_EQ(sys.Now()[1], 1);

    in.push_back({"01:00", 2, "a", "Sysop A", "06-Mar-26"}); // other date
    in.push_back({"01:00", 4, "a", "Sysop B", "06-Mar-26"}); // other sysop
    in.push_back({"01:10", 8, "a", "Sysop B", "06-Mar-26"}); // other time
    sys.In(in);
    ASSERT_EQ(sys.Tl().exitCode, 0);
    EXPECT_EQ(sys.Now()[1], 15);
    EXPECT_TRUE(sys.Earned(14));

    // rewritten: the remembered call is gone, both left are counted, the cut record not
    testkit::WriteFile(sys.inbound,
                       Calls({{"02:00", 5, "a", "New A"}, {"02:30", 6, "a", "New B"}}) +
                           CallBytes({"03:00", 50}).substr(0, 150));
    ASSERT_EQ(sys.Tl().exitCode, 0);
    EXPECT_EQ(sys.Now()[2], 11);
    EXPECT_EQ(sys.Now()[3], 0);
    EXPECT_TRUE(sys.Earned(11));
}

// What the run does where a file is missing or not what it should be.
TEST(TimeLog, FailureTable) {
    struct Case {
        const char* what;
        std::string timeLog; // bytes of TIMELOG.BBS; "-" for none
        std::string state;   // bytes of TIMELOG.KVU; "-" for none
        bool histories;
        bool emptyArgument;
        std::vector<std::string> logged;
        std::array<uint16_t, 24> hours;
        bool stateWritten;
    };
    std::array<uint16_t, 24> counted{};
    counted[9] = 5;
    counted[10] = 5;
    const std::string kLog = TimeLogBytes({});
    std::vector<Case> cases = {
        {"no value", kLog, "-", true, true, {}, {}, false},
        {"no time log", "-", "-", true, false, {"Error reading "}, {}, false},
        {"time log cut short", kLog.substr(0, 70), "-", true, false, {"Error reading "}, {}, false},
        {"no histories", kLog, "-", false, false, {"Earned 0 mins from mailer ! ;)"}, {}, true},
        {"state cut short",
         kLog,
         std::string(100, 'x'),
         true,
         false,
         {"Earned 10 mins from mailer ! ;)"},
         counted,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlSystem sys;
        if (c.timeLog == "-")
            std::remove(sys.timeLog.c_str());
        else
            testkit::WriteFile(sys.timeLog, c.timeLog);
        if (c.state != "-") testkit::WriteFile(sys.state, c.state);
        if (c.histories) {
            sys.In({{"09:00", 5}});
            sys.Out({{"10:00", 5}});
        }
        auto r = sys.Run({c.emptyArgument ? "/TL=" : "/TL=" + sys.timeLog});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& l : c.logged) {
            std::string text = l == "Error reading " ? l + sys.timeLog : l;
            EXPECT_TRUE(sys.Logged(text)) << text;
        }
        EXPECT_EQ(sys.Logged("Putting mailer onlinetimes to BBS."), !c.emptyArgument);
        if (c.timeLog == "-")
            EXPECT_FALSE(testkit::Exists(sys.timeLog));
        else if (c.timeLog.size() == 71)
            EXPECT_EQ(sys.Now(), c.hours);
        else
            EXPECT_EQ(testkit::ReadFile(sys.timeLog), c.timeLog);
        if (c.stateWritten) {
            std::string s = testkit::ReadFile(sys.state);
            EXPECT_EQ(s, c.histories ? CallBytes({"09:00", 5}) + CallBytes({"10:00", 5})
                                     : std::string(404, '\0'));
        } else {
            EXPECT_EQ(testkit::Exists(sys.state), c.state != "-");
        }
    }
}

// A direction whose history is missing adds nothing and keeps what it remembered.
TEST(TimeLog, MissingHistoryKeepsItsState) {
    TlSystem sys;
    sys.In({{"09:00", 5}});
    sys.Out({{"10:00", 5}});
    ASSERT_EQ(sys.Tl().exitCode, 0);
    std::remove(sys.outbound.c_str());
    sys.In({{"09:00", 5}, {"11:00", 7, "x", "Sysop X"}});
    ASSERT_EQ(sys.Tl().exitCode, 0);
    EXPECT_TRUE(sys.Earned(7));
    EXPECT_EQ(testkit::ReadFile(sys.state),
              CallBytes({"11:00", 7, "x", "Sysop X"}) + CallBytes({"10:00", 5}));
}

// A state that cannot be written, its name or the name of the file written beside
// it taken by a directory: the run ends with an error before the time log changes,
// and once the place is free the next run counts the calls, once.
TEST(TimeLog, StateNotWritableChangesNothing) {
    for (const char* taken : {"TIMELOG.KVU", "TIMELOG.KV!"}) {
        SCOPED_TRACE(taken);
        TlSystem sys;
        sys.In({{"09:00", 5}});
        std::string dir = sys.ra + "/" + taken;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        auto r = sys.Tl();
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(testkit::ReadFile(sys.timeLog), TimeLogBytes({}));
        EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXTL.JNL"));

        ASSERT_EQ(rmdir(dir.c_str()), 0);
        for (unsigned earned : {5u, 0u}) {
            ASSERT_EQ(sys.Tl().exitCode, 0);
            EXPECT_EQ(sys.Now()[9], 5);
            EXPECT_TRUE(sys.Earned(earned));
        }
    }
}

// Start times that are no time of day (a damaged record) are skipped with a log
// line each and never count into an hour; the other calls count. A length byte
// larger than its field is cut to the field.
TEST(TimeLog, StartTimesOutOfRangeAreSkipped) {
    TlSystem sys;
    std::vector<Call> bad = {{"24:00", 1}, {"12:60", 1}, {"ab:cd", 1},
                             {"", 1},      {"1200", 1},  {"-1:30", 1}};
    std::vector<Call> in = bad;
    in.push_back({"9:05", 10, "x", "One digit"});
    sys.In(in);
    std::string oversized = CallBytes({"22:30", 20, "x", "Long"});
    oversized[178] = '\xFF'; // start time: 5 characters at most
    oversized[96] = '\xFF';  // text field 3: 40 at most
    sys.Out({{"01:00", 1}});
    testkit::WriteFile(sys.outbound, testkit::ReadFile(sys.outbound) + oversized);

    auto r = sys.Tl();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::array<uint16_t, 24> want{};
    want[9] = 10;
    want[22] = 20;
    want[1] = 1;
    EXPECT_EQ(sys.Now(), want);
    ExpectFrameKept(sys);
    EXPECT_TRUE(sys.Earned(31));
    for (const auto& c : bad)
        EXPECT_TRUE(sys.Logged("Call at \"" + c.start + "\" in " + sys.inbound +
                               " has no time of day, not counted"))
            << c.start;
}

// The BBS holding its time log: shared, the counters go in in place; held
// exclusively, the run says it cannot read it and changes nothing.
TEST(TimeLog, HeldByTheBbs) {
    TlSystem sys;
    sys.In({{"09:00", 5}});
    {
        auto hold = sys.Hold(sys.timeLog, "--exclusive");
        ASSERT_TRUE(hold->Running());
        ASSERT_EQ(sys.Tl().exitCode, 0);
        EXPECT_TRUE(sys.Logged("Error reading " + sys.timeLog));
        EXPECT_FALSE(testkit::Exists(sys.state));
    }
    {
        auto hold = sys.Hold(sys.timeLog, "--deny-none");
        ASSERT_TRUE(hold->Running());
        ASSERT_EQ(sys.Tl().exitCode, 0);
        EXPECT_EQ(sys.Now()[9], 5);
        EXPECT_TRUE(sys.Earned(5));
    }
}

namespace {

// Many calls of both directions, each within one hour, and the hours they make.
struct ManyCalls {
    std::vector<Call> in, out;
    std::array<uint16_t, 24> hours{};
    explicit ManyCalls(int perDirection) {
        for (int i = 0; i < perDirection; ++i)
            for (auto* calls : {&in, &out}) {
                int hour = (i * 5 + (calls == &in ? 0 : 3)) % 24;
                Call c{std::string(hour < 10 ? "0" : "").append(std::to_string(hour)).append(":05"),
                       static_cast<uint16_t>(1 + i % 9), "2:240/1",
                       std::string("Sysop ").append(std::to_string(i))};
                calls->push_back(c);
                hours[static_cast<size_t>(hour)] += c.minutes;
            }
    }
    void Put(const TlSystem& sys) const {
        sys.In(in);
        sys.Out(out);
    }
    void ExpectCountedOnce(const TlSystem& sys) const {
        EXPECT_EQ(sys.Now(), hours);
        ExpectFrameKept(sys);
        EXPECT_EQ(testkit::ReadFile(sys.state), CallBytes(in.back()) + CallBytes(out.back()));
        EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXTL.JNL"));
        // and nothing is left to count
        ASSERT_EQ(sys.Tl().exitCode, 0);
        EXPECT_EQ(sys.Now(), hours);
        EXPECT_TRUE(sys.Earned(0));
    }
};

} // namespace

// Killed at reproducible moments: before its journal, with the state written but
// not the minutes, with both, before the journal is gone. After the next run every
// call's minutes are in the time log once.
TEST(TimeLogMishap, KilledRunCountsEveryCallOnce) {
    constexpr int kRounds = 20;
    std::mt19937 rng(20260306);
    ManyCalls calls(3000);
    uint64_t whole = 0;
    {
        TlSystem sys;
        calls.Put(sys);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(sys.Tl().exitCode, 0);
        whole = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count());
        calls.ExpectCountedOnce(sys);
    }
    // Even rounds: a moment of the whole run; odd rounds: a moment soon after the
    // journal appeared.
    std::uniform_int_distribution<uint64_t> moment(0, whole);
    int leftJournal = 0;
    for (int round = 0; round < kRounds; ++round) {
        uint64_t delay = moment(rng) / (round % 2 ? 16 : 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) +
                     " us after " + (round % 2 ? "its journal appeared" : "its start"));
        TlSystem sys;
        calls.Put(sys);
        std::string journal = sys.prog + "/KVXTL.JNL";
        auto run = sys.Start({"/TL=" + sys.timeLog}, sys.Env());
        if (round % 2)
            while (run->Running() && !testkit::Exists(journal)) {}
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (run->Running()) kill(run->pid, SIGKILL);
        run->Wait(10000);
        leftJournal += testkit::Exists(journal);

        auto r = sys.Tl();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(testkit::Exists(sys.ra + "/TIMELOG.KV!"));
        calls.ExpectCountedOnce(sys);
    }
    EXPECT_GE(leftJournal, 1);
}

// Out of room in the program directory (for the journal) or in the time log's
// (for the state): the run ends with the error code and the time log as it was,
// also when it is run again meanwhile; with room again, every call counts once.
TEST(TimeLogMishap, NoRoomCountsOnceLater) {
    for (bool programDir : {true, false}) {
        SCOPED_TRACE(programDir ? "program directory full" : "time log's directory full");
        TlSystem sys;
        ManyCalls calls(50);
        calls.Put(sys);
        std::string dir = programDir ? sys.prog : sys.ra;
        testkit::FullDisk disk(dir, 64 * 1024);
        // what the mount hid, written again onto the small disk
        sys.Configure();
        if (!programDir) {
            testkit::WriteFile(sys.timeLog, TimeLogBytes({}));
            testkit::WriteFile(sys.ra + "/CONFIG.RA", ConfigRa(sys.files + "/"));
        }
        auto env = NoRoomLeft(disk);
        for (int run = 0; run < 2; ++run) {
            auto full = sys.Run({"/TL=" + sys.timeLog}, env);
            EXPECT_EQ(full.exitCode, 101) << full.out;
            EXPECT_NE(full.err.find("Runtime error 101"), std::string::npos) << full.err;
            EXPECT_EQ(testkit::ReadFile(sys.timeLog), TimeLogBytes({}));
            EXPECT_FALSE(testkit::Exists(sys.state));
            EXPECT_EQ(testkit::Exists(sys.prog + "/KVXTL.JNL"), !programDir);
        }
        RoomAgain(disk);
        auto r = sys.Tl();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        calls.ExpectCountedOnce(sys);
    }
}
