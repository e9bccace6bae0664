// /DLC while the BBS rewrites a file base header in place during the run.
#include "bbs/ra_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

using namespace rafix;

namespace {

std::string Counted(const std::string& path, int from, int to) {
    return path + " [" + std::to_string(from) + "] -\x10 [" + std::to_string(to) + "]";
}

// A run of /DLC stopped among the 100,000 downloads of an area whose header the BBS
// holds (area 2), after the downloads of area 1 in `before` and ahead of those in
// `after`: time for a test to change area 1's header. `early` says whether the run had
// planned its counters by then.
struct StoppedRun {
    std::unique_ptr<testkit::Process> held, run;
    bool early = false;
};

StoppedRun StopAmongHeldDownloads(RaSystem& sys, const std::string& before,
                                  const std::string& after) {
    sys.Header(2, {FileRecord("X.ZIP", 0)});
    std::string log = before;
    for (int i = 0; i < 100000; ++i) log += MailerLine("SENT-D:\\HELD\\X.ZIP");
    log += after;
    testkit::WriteFile(sys.mailerLog, log);
    sys.Configure();
    StoppedRun r;
    r.held = sys.Hold(sys.HeaderPath(2), "--exclusive");
    EXPECT_TRUE(r.held->Running());
    r.run = sys.Start({"/DLC"}, sys.Env());
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return r.run->Out().find("X.ZIP not in filebase [Hdr]") != std::string::npos; },
        20000));
    kill(r.run->pid, SIGSTOP);
    r.early = testkit::Exists(sys.prog + "/KVXDLC.JNL");
    return r;
}

} // namespace

// The BBS sorts an area anew while the run reads the log: the same records in
// another order, so the header keeps its size. The later download of that area is
// counted in the record that holds the file now, and the earlier one goes with its
// file to where it is now; no other record changes. Between the two downloads the run goes through
// many of an area whose header the BBS holds, which gives the test time to stop it and rewrite the
// header before the run has planned its counters.
TEST(DlcRewrite, HeaderRewrittenAtTheSameSizeDuringTheRun) {
    RaSystem sys;
    sys.Areas({AreaRecord(0, "D:\\FILES"), AreaRecord(0, "D:\\HELD")});
    std::string a = FileRecord("A.ZIP", 5, 0x40), b = FileRecord("B.ZIP", 7, 0x50);
    sys.Header(1, {a, b});
    // past A, among the downloads of the held area; the counters are planned in a
    // journal before any is written
    StoppedRun r = StopAmongHeldDownloads(sys, MailerLine("SENT-D:\\FILES\\A.ZIP"),
                                          MailerLine("SENT-D:\\FILES\\B.ZIP"));
    sys.Header(1, {b, a}); // in place, as the BBS writes it
    kill(r.run->pid, SIGCONT);
    ASSERT_FALSE(r.early) << "the run had planned its counters before the header was rewritten";
    ASSERT_EQ(r.run->Wait(30000), 0) << r.run->Err();

    EXPECT_TRUE(sys.Logged(Counted("D:\\FILES\\A.ZIP", 5, 6)));
    EXPECT_TRUE(sys.Logged(Counted("D:\\FILES\\B.ZIP", 7, 8)));
    EXPECT_EQ(sys.Downloads(1, 0), 8);
    EXPECT_EQ(sys.Downloads(1, 1), 6);
    EXPECT_EQ(sys.HeaderRecord(1, 0).substr(71), b.substr(71));
    EXPECT_EQ(sys.HeaderRecord(1, 1).substr(71), a.substr(71));
}

// The BBS changes a counted file's header after the run counted the file and before
// the run writes the counter back: a download on the BBS raises the counter in place,
// a maintenance tool puts a new header in the old one's place (the file written beside
// it and renamed over it; the file's record carries a new description behind the
// counter). The run's count goes on top of what the header holds when the run writes,
// in the file that has the name then, and only the counter's bytes change.
TEST(DlcRewrite, HeaderChangedAfterTheCount) {
    struct Case {
        const char* what;
        bool putAnew; // else written in place
        uint16_t downloads;
    };
    const Case cases[] = {
        {"a download on the BBS", false, 9},
        {"a new header in the old one's place", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RaSystem sys;
        sys.Areas({AreaRecord(0, "D:\\FILES"), AreaRecord(0, "D:\\HELD")});
        sys.Header(1, {FileRecord("A.ZIP", 5, 0x40), FileRecord("B.ZIP", 7, 0x50)});
        StoppedRun r = StopAmongHeldDownloads(sys, MailerLine("SENT-D:\\FILES\\A.ZIP"), "");
        std::string a = FileRecord("A.ZIP", c.downloads, 0x40);
        const std::string b = FileRecord("B.ZIP", 7, 0x50);
        if (c.putAnew) {
            a.replace(71, std::string::npos, FileRecord("A.ZIP", 0, 0x70).substr(71));
            const std::string beside = sys.HeaderPath(1) + ".new";
            testkit::WriteFile(beside, a + b);
            std::filesystem::rename(beside, sys.HeaderPath(1));
        } else {
            sys.Header(1, {a, b});
        }
        kill(r.run->pid, SIGCONT);
        ASSERT_FALSE(r.early) << "the run had planned its counters before the header changed";
        ASSERT_EQ(r.run->Wait(30000), 0) << r.run->Err();

        EXPECT_TRUE(sys.Logged(Counted("D:\\FILES\\A.ZIP", c.downloads, c.downloads + 1)));
        EXPECT_EQ(sys.Downloads(1, 0), c.downloads + 1)
            << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
        EXPECT_EQ(sys.HeaderRecord(1, 0).substr(71), a.substr(71));
        EXPECT_EQ(sys.HeaderRecord(1, 1), b);
    }
}
