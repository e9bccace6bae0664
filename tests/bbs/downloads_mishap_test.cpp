// /DLC stopped half-way: killed at reproducible moments, or out of room for its
// journal or for its marker. The run after it, with room, leaves every download
// counter raised by exactly the number of its file's SENT- lines.
#include "bbs/ra_system.h"
#include "support/journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

using namespace rafix;

namespace {

constexpr int kRounds = 20;
constexpr unsigned kFirstDraw = 20260305;
// The file base and the log: by default small; long enough that a run counts in
// several steps when large.
struct Size {
    int areas = 20;
    int files = 50;
    int sentLines = 2000;
};
constexpr Size kLarge{10, 700, 14000};

uint16_t Initial(int area, int file) {
    return static_cast<uint16_t>((area * 7 + file) % 100);
}

std::string FileName(int file) {
    return "F" + std::to_string(file) + ".ZIP";
}

// Areas of files with counters of their own, and a mailer log whose SENT- lines
// behind its last marker name them at random (before the marker: counted before).
struct Scene {
    Size size;
    const int kAreas = size.areas, kFiles = size.files, kSentLines = size.sentLines;
    RaSystem sys;
    std::vector<std::vector<int>> sent = std::vector<std::vector<int>>(
        kAreas + 1, std::vector<int>(kFiles, 0)); // SENT- lines behind the marker
    std::string log;
    std::string journal = sys.prog + "/KVXDLC.JNL";

    explicit Scene(std::mt19937& rng, Size size_ = {}) : size(size_) {
        std::vector<std::string> areas;
        for (int a = 1; a <= kAreas; ++a) {
            areas.push_back(AreaRecord(0, "D:\\AREA" + std::to_string(a)));
            std::vector<std::string> files;
            for (int f = 0; f < kFiles; ++f)
                files.push_back(FileRecord(FileName(f), Initial(a, f)));
            sys.Header(static_cast<uint16_t>(a), files);
        }
        sys.Areas(areas);
        sys.Configure();
        std::uniform_int_distribution<int> area(1, kAreas), file(0, kFiles - 1);
        auto sentLine = [&](int a, int f) {
            return MailerLine("Sent-D:\\AREA" + std::to_string(a) + "\\" + FileName(f) + " 10 cps");
        };
        for (int i = 0; i < 100; ++i) log += sentLine(area(rng), file(rng));
        log += "+ 05 Mar 06:00:00 KvU  DLC lastread\r\n";
        for (int i = 0; i < kSentLines; ++i) {
            int a = area(rng), f = file(rng);
            log += sentLine(a, f) + MailerLine("Session with 2:240/" + std::to_string(i));
            ++sent[a][f];
        }
    }
    void WriteLog() const { testkit::WriteFile(sys.mailerLog, log); }

    void ExpectCountedOnce() const {
        for (int a = 1; a <= kAreas; ++a) {
            std::string header = testkit::ReadFile(sys.HeaderPath(static_cast<uint16_t>(a)));
            ASSERT_EQ(header.size(), size_t(kFiles) * 194);
            for (int f = 0; f < kFiles; ++f)
                ASSERT_EQ(WordAt(header, size_t(f) * 194 + 69), Initial(a, f) + sent[a][f])
                    << "area " << a << ", " << FileName(f);
        }
    }
    void ExpectNothingCounted() const {
        for (int a = 1; a <= kAreas; ++a)
            for (int f = 0; f < kFiles; ++f)
                ASSERT_EQ(sys.Downloads(static_cast<uint16_t>(a), static_cast<size_t>(f)),
                          Initial(a, f));
    }
    size_t Markers() const {
        std::string all = testkit::ReadFile(sys.mailerLog);
        size_t n = 0;
        for (size_t at = all.find("KvU  DLC lastread\r\n"); at != std::string::npos;
             at = all.find("KvU  DLC lastread\r\n", at + 1))
            ++n;
        return n;
    }
};

uint64_t MicrosSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

} // namespace

// Rounds of a run killed at a drawn moment, then a run to complete it and one more.
void KillRounds(Size size, int rounds) {
    std::mt19937 rng(kFirstDraw);
    uint64_t whole = 0;
    {
        Scene s(rng, size);
        s.WriteLog();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(s.sys.Run({"/DLC"}).exitCode, 0);
        whole = MicrosSince(t0);
        s.ExpectCountedOnce();
        EXPECT_FALSE(testkit::Exists(s.journal));
    }
    // Even rounds: a moment of the whole run; odd rounds: a moment soon after the
    // journal appeared.
    std::uniform_int_distribution<uint64_t> moment(0, whole);
    int leftJournal = 0;
    for (int round = 0; round < rounds; ++round) {
        uint64_t delay = moment(rng) / (round % 2 ? 16 : 1);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) +
                     " us after " + (round % 2 ? "its journal appeared" : "its start"));
        Scene s(rng, size);
        s.WriteLog();
        auto run = s.sys.Start({"/DLC"}, s.sys.Env());
        if (round % 2)
            while (run->Running() && !testkit::Exists(s.journal)) {}
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (run->Running()) kill(run->pid, SIGKILL);
        run->Wait(10000);
        leftJournal += testkit::Exists(s.journal);

        auto r = s.sys.Run({"/DLC"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        s.ExpectCountedOnce();
        EXPECT_FALSE(testkit::Exists(s.journal));
        EXPECT_FALSE(testkit::Exists(s.sys.prog + "/KVXDLC.JN!"));
        size_t markers = s.Markers();
        ASSERT_EQ(s.sys.Run({"/DLC"}).exitCode, 0);
        s.ExpectCountedOnce();
        EXPECT_EQ(s.Markers(), markers + 1);
    }
    // Some of the moments fall where a journal was left to complete.
    EXPECT_GE(leftJournal, 1);
}

// Killed anywhere: before its journal, while it is written, with some or all
// counters raised, after the marker. The next run completes what was begun and
// counts nothing twice; the run after that finds nothing left.
TEST(DlcMishap, KilledRunCountsEverySentLineOnce) {
    KillRounds({}, kRounds);
}

// The same for a run long enough to count in steps, each done before the next is
// gathered: killed between two steps or inside one, the next run goes on from the
// last step done.
TEST(DlcMishap, KilledRunOfSeveralStepsCountsEverySentLineOnce) {
    KillRounds(kLarge, kRounds / 2);
}

// The program directory full: the journal cannot be written, so nothing changes
// and the run says so; with room again, everything is counted once.
TEST(DlcMishap, NoRoomForTheJournalChangesNothing) {
    std::mt19937 rng(kFirstDraw + 1);
    Scene s(rng);
    s.WriteLog();
    testkit::FullDisk disk(s.sys.prog, 16 * 1024);
    s.sys.Configure(); // KVXUTIL.CMP onto the small disk
    auto full = s.sys.Run({"/DLC"}, NoRoomLeft(disk));
    EXPECT_EQ(full.exitCode, 101) << full.out;
    EXPECT_NE(full.err.find("Runtime error 101"), std::string::npos) << full.err;
    s.ExpectNothingCounted();
    EXPECT_TRUE(testkit::ReadFile(s.sys.mailerLog) == s.log);
    EXPECT_FALSE(testkit::Exists(s.journal));
    EXPECT_FALSE(testkit::Exists(s.sys.prog + "/KVXDLC.JN!"));

    RoomAgain(disk);
    auto r = s.sys.Run({"/DLC"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    s.ExpectCountedOnce();
    EXPECT_EQ(s.Markers(), 2u);
}

// The log's disk full: the counters are raised but the marker cannot be appended.
// The run ends with the error code and leaves its journal; the runs before room is
// made fail the same way without raising anything again; the run with room appends
// the marker and counts nothing twice.
TEST(DlcMishap, NoRoomForTheMarkerCountsOnceLater) {
    std::mt19937 rng(kFirstDraw + 2);
    Scene s(rng);
    // a log that ends on a page's end, so that no room is left behind it either
    const size_t kPage = 4096;
    size_t pad = kPage - (s.log.size() + 4) % kPage;
    s.log += "+ " + std::string(pad, 'x') + "\r\n";
    ASSERT_EQ(s.log.size() % kPage, 0u);
    testkit::FullDisk disk(s.sys.logs, 16 * 1024 + s.log.size());
    s.WriteLog();
    auto env = NoRoomLeft(disk);
    for (int run = 0; run < 2; ++run) {
        auto full = s.sys.Run({"/DLC"}, env);
        EXPECT_EQ(full.exitCode, 101) << full.err;
        EXPECT_NE(full.out.find("Error writing lastread to log!"), std::string::npos) << full.out;
        EXPECT_TRUE(testkit::ReadFile(s.sys.mailerLog) == s.log); // not a piece of a marker
        EXPECT_TRUE(testkit::Exists(s.journal));
        s.ExpectCountedOnce();
    }

    RoomAgain(disk);
    auto r = s.sys.Run({"/DLC"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    s.ExpectCountedOnce();
    EXPECT_FALSE(testkit::Exists(s.journal));
    // the marker completed, then the run's own
    EXPECT_EQ(s.Markers(), 3u);
    std::string all = testkit::ReadFile(s.sys.mailerLog);
    EXPECT_TRUE(all.substr(0, s.log.size()) == s.log);
}

// A journal left by a run stopped after some of its counters: the next run completes
// it before anything else. A counter already raised is not raised again, one still
// at its old value is raised, one the BBS changed meanwhile is left with a log line;
// the marker goes behind the lines the mailer added since, and those are counted
// once too.
TEST(DlcMishap, LeftJournalIsCompletedFirst) {
    RaSystem sys;
    sys.Areas({AreaRecord(0, "D:\\FILES")});
    sys.Header(1, {FileRecord("A.ZIP", 7), FileRecord("B.ZIP", 0), FileRecord("C.ZIP", 7),
                   FileRecord("D.ZIP", 9)});
    std::string counted = MailerLine("SENT-D:\\FILES\\A.ZIP") +
                          MailerLine("SENT-D:\\FILES\\A.ZIP") +
                          MailerLine("SENT-D:\\FILES\\B.ZIP") + MailerLine("SENT-D:\\FILES\\D.ZIP");
    std::string later = MailerLine("SENT-D:\\FILES\\C.ZIP");
    testkit::WriteFile(sys.mailerLog, counted + later);
    sys.Configure();
    std::string header = sys.files + "/HDR\\FDB1.HDR";
    auto field = [](uint16_t count) { return Long(0x12345678) + Word(count); };
    auto raised = [](uint16_t count) { return Long(0x5A5A5A5A) + Word(count); };
    const std::string marker = "+ 05 Mar 07:09:00 KvU  DLC lastread\r\n";
    Journal left;
    left.writes = {{header, 0 * 194 + 65, field(5), raised(7)},
                   {header, 1 * 194 + 65, field(0), raised(1)},
                   {header, 3 * 194 + 65, field(3), raised(4)}};
    left.appends = {{sys.mailerLog, static_cast<int64_t>(counted.size()), marker}};
    ASSERT_EQ(PlaceJournal(sys.prog + "/KVXDLC.JNL", left), 0);
    // the first write was made before the stop
    std::string h = testkit::ReadFile(sys.HeaderPath(1));
    h.replace(65, 6, raised(7));
    testkit::WriteFile(sys.HeaderPath(1), h);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto r = sys.Run({"/DLC"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(sys.Downloads(1, 0), 7);
        EXPECT_EQ(sys.Downloads(1, 1), 1);
        EXPECT_EQ(sys.Downloads(1, 2), 8);
        EXPECT_EQ(sys.Downloads(1, 3), 9);
        EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXDLC.JNL"));
        std::string log = testkit::ReadFile(sys.mailerLog);
        ASSERT_EQ(log.substr(0, counted.size() + later.size() + marker.size()),
                  counted + later + marker);
    }
    EXPECT_TRUE(sys.Logged("Completing the run left unfinished in " + sys.prog + "/KVXDLC.JNL"));
    EXPECT_TRUE(sys.Logged("Record 3 of " + header +
                           " was changed meanwhile; its downloads of this run are not counted"));
}
