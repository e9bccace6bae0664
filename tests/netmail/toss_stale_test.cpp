// Flags left by a run that was killed (SIGKILL, a power loss): the toss lock and a
// busy flag of ours never stop the next run; every other file of those names (the
// mailer's flag, one a sysop made by hand) still means busy and stays.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

namespace {

Netmail CrashAttach() {
    Netmail m;
    m.attribute = kLocal | kAttach | kCrash;
    m.subject = "/f/a.zip";
    return m;
}

// A toss killed while it waits for the mailer to finish routing: it holds the lock.
void KillTossHoldingLock(const System& sys) {
    testkit::WriteFile(sys.sem + "/KVXROUTE.NOW", "");
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(WaitFor([&] { return sys.Logged("KVX is routing mail, waiting..."); }, 20000));
    kill(toss->pid, SIGKILL);
    ASSERT_EQ(toss->Wait(10000), 128 + SIGKILL);
    std::filesystem::remove(sys.sem + "/KVXROUTE.NOW");
}

// A toss killed while it holds 1:2/3's busy flag (the mailer holds the flow file).
void KillTossHoldingFlag(const System& sys) {
    auto hold = sys.Hold(sys.out + "/00020003.clo", "--exclusive");
    ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(WaitForScreen(*toss, "Waiting for outbound... [1]"));
    kill(toss->pid, SIGKILL);
    ASSERT_EQ(toss->Wait(10000), 128 + SIGKILL);
}

} // namespace

TEST(StaleFlags, KilledTossLeavesNoLockBehind) {
    System sys;
    sys.Put(1, CrashAttach());
    KillTossHoldingLock(sys);
    ASSERT_TRUE(sys.Has("sem/kvutoss.now"));

    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Logged("Removing stale " + sys.sem + "/kvutoss.now"));
    EXPECT_FALSE(sys.Logged("Other node is tossing already, exiting."));
    EXPECT_EQ(sys.File("out/00020003.clo"), "/f/a.zip\r\n");
    EXPECT_FALSE(sys.Has("sem/kvutoss.now"));
}

// The busy flag a killed toss held: the next toss, /SEND and /POLL take it over.
TEST(StaleFlags, KilledTossLeavesNoBusyFlagBehind) {
    struct Case {
        std::vector<std::string> args;
        std::string flowFile, content;
    };
    const Case cases[] = {
        {{"/TOSS"}, "out/00020003.clo", "/f/a.zip\r\n"},
        {{"/SEND", "1:2/3", "/f/b.zip", "C"}, "out/00020003.clo", "/f/b.zip\r\n"},
        {{"/POLL", "1:2/3"}, "out/00020003.ilo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        System sys;
        sys.Put(1, CrashAttach());
        KillTossHoldingFlag(sys);
        ASSERT_TRUE(sys.Has("out/00020003.bsy"));
        std::string flag = sys.Path("out/00020003.bsy");
        EXPECT_EQ(testkit::ReadFile(flag).rfind("kvxutil ", 0), 0u) << testkit::ReadFile(flag);

        auto r = sys.Kvx(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(sys.Logged("Removing stale " + flag));
        EXPECT_EQ(sys.File(c.flowFile), c.content);
        EXPECT_FALSE(sys.Has("out/00020003.bsy"));
        // The stale toss lock stays until the next toss takes it over; meanwhile
        // it keeps nobody away.
    }
}

// What is not a flag of ours is never removed: the mailer's and binkd's flags, an
// empty one, one a sysop made to stop the toss, a line that only looks like ours.
TEST(StaleFlags, OtherFilesStillMeanBusy) {
    const std::string contents[] = {
        "", "12345\n", "kvxutil\r\n", "kvxutil 12x\r\n", "Kvxutil 77\r\n", "stop tossing\r\n"};
    // Where the file lies, and what the toss then logs.
    const std::pair<std::string, std::string> places[] = {
        {"sem/kvutoss.now", "Other node is tossing already, exiting."},
        {"out/00020003.bsy", "CvtMail for 1:2/3.0 [Node is busy!]"},
    };
    for (const std::string& content : contents) {
        for (const auto& [file, logged] : places) {
            SCOPED_TRACE(file + ": " + content);
            System sys;
            testkit::WriteFile(sys.root + "/" + file, content);
            sys.Put(1, CrashAttach());
            ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
            EXPECT_TRUE(sys.Logged(logged));
            EXPECT_EQ(testkit::ReadFile(sys.root + "/" + file), content);
            EXPECT_FALSE(sys.Has("out/00020003.clo"));
        }
    }
}

// A flag of ours is whole from the moment it appears: its one line names the run.
TEST(StaleFlags, LiveFlagNamesItsRun) {
    System sys;
    sys.Put(1, CrashAttach());
    auto hold = sys.Hold(sys.out + "/00020003.clo", "--exclusive");
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(WaitForScreen(*toss, "Waiting for outbound... [1]"));
    std::string line = "kvxutil " + std::to_string(toss->pid) + "\r\n";
    EXPECT_EQ(testkit::ReadFile(sys.out + "/00020003.bsy"), line);
    EXPECT_EQ(testkit::ReadFile(sys.sem + "/kvutoss.now"), line);
    // Another node's toss meanwhile sees a live lock and leaves it.
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Other node is tossing already, exiting."));
    EXPECT_TRUE(sys.Has("sem/kvutoss.now"));
    ASSERT_EQ(toss->Wait(30000), 0);
    EXPECT_FALSE(sys.Has("sem/kvutoss.now"));
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));
    // No temporary name is left beside the flags.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sys.sem),
                            std::filesystem::directory_iterator()),
              2); // KVXSCAN.ALL and KVXWOH.ALL
}

// A lived-in outbound: several point directories in the main and in zone outbounds,
// each with a stale flag of ours, beside the mailer's and binkd's files. The toss
// sweeps every one of them and then tosses.
TEST(StaleFlags, SweptFromEveryPointDirectory) {
    System sys;
    const std::string stale = "kvxutil 123\r\n";
    const std::vector<std::string> flags = {
        "out/00010001.pnt/00000001.bsy",     "out/00010002.pnt/00000005.bsy",
        "out/00020003.pnt/00000007.bsy",     "out.002/00f000f0.pnt/00000002.bsy",
        "out.002/00f000f1.pnt/00000003.bsy", "out.003/00000001.bsy",
    };
    for (const std::string& f : flags) testkit::WriteFile(sys.root + "/" + f, stale);
    // Left alone: binkd's flags and a point's packet.
    testkit::WriteFile(sys.root + "/out/00010001.pnt/00000004.bsy", "4711\n");
    testkit::WriteFile(sys.root + "/out.002/00f000f0.pnt/00000009.try", std::string(5, '\0'));
    testkit::WriteFile(sys.root + "/out/00010002.pnt/00000006.out", std::string(60, '\0'));
    sys.Put(1, CrashAttach());

    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& f : flags) {
        EXPECT_TRUE(sys.Logged("Removing stale " + sys.root + "/" + f)) << f;
        EXPECT_FALSE(sys.Has(f)) << f;
    }
    EXPECT_EQ(sys.File("out/00010001.pnt/00000004.bsy"), "4711\n");
    EXPECT_TRUE(sys.Has("out.002/00f000f0.pnt/00000009.try"));
    EXPECT_EQ(sys.File("out/00020003.clo"), "/f/a.zip\r\n");
}
