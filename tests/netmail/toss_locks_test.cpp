// The toss beside the mailer and the other nodes: the toss lock, the routing
// semaphore, busy flags and outbound files that another program holds.
#include "netmail/toss_system.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace tossfix;

namespace {

size_t CountLogged(const System& sys, const std::string& text) {
    size_t n = 0;
    for (const auto& l : sys.Log()) n += l == text;
    return n;
}

Netmail CrashAttach() {
    Netmail m;
    m.attribute = kLocal | kAttach | kCrash;
    m.subject = "/f/a.zip";
    return m;
}

} // namespace

// Another node's KVUTOSS.NOW: nothing is tossed, and the lock stays its own.
TEST(TossLocks, OtherNodeTossing) {
    System sys;
    testkit::WriteFile(sys.sem + "/KVUTOSS.NOW", "");
    std::string msg = sys.Put(1, CrashAttach());
    std::string before = testkit::ReadFile(msg);
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sys.Logged("Other node is tossing already, exiting."));
    EXPECT_EQ(testkit::ReadFile(msg), before);
    EXPECT_TRUE(std::filesystem::is_empty(sys.out));
    EXPECT_TRUE(testkit::Exists(sys.sem + "/KVUTOSS.NOW"));
    EXPECT_FALSE(sys.Has("sem/KVXSCAN.ALL"));
}

// Several nodes start a toss at once while the mailer routes: exactly one takes
// the lock and waits, the others give up; once routing ends the one tosses.
TEST(TossLocks, OneNodeTossesAtATime) {
    System sys;
    testkit::WriteFile(sys.sem + "/KVXROUTE.NOW", "");
    sys.Put(1, CrashAttach());
    sys.Configure();
    std::vector<std::unique_ptr<testkit::Process>> tosses;
    for (int i = 0; i < 4; ++i)
        tosses.push_back(std::make_unique<testkit::Process>(
            sys.Argv({"/TOSS"}), sys.Options(), sys.work + "/toss" + std::to_string(i)));
    ASSERT_TRUE(WaitFor(
        [&] {
            return CountLogged(sys, "Other node is tossing already, exiting.") == 3 &&
                   CountLogged(sys, "KVX is routing mail, waiting...") == 1;
        },
        20000))
        << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    EXPECT_TRUE(sys.Has("sem/KVUTOSS.NOW"));
    EXPECT_TRUE(std::filesystem::is_empty(sys.out));
    std::filesystem::remove(sys.sem + "/KVXROUTE.NOW");
    for (auto& t : tosses) EXPECT_EQ(t->Wait(20000), 0);
    EXPECT_EQ(sys.File("out/00020003.clo"), "/f/a.zip\r\n");
    EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
}

// The toss waits while KVXROUTE.NOW exists and goes on once the mailer removes it.
TEST(TossLocks, WaitsWhileMailerRoutes) {
    System sys;
    testkit::WriteFile(sys.sem + "/KVXROUTE.NOW", "");
    sys.Put(1, CrashAttach());
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(WaitFor([&] { return sys.Logged("KVX is routing mail, waiting..."); }, 20000));
    EXPECT_TRUE(toss->Running());
    EXPECT_TRUE(std::filesystem::is_empty(sys.out));
    std::filesystem::remove(sys.sem + "/KVXROUTE.NOW");
    ASSERT_EQ(toss->Wait(20000), 0);
    EXPECT_EQ(sys.File("out/00020003.clo"), "/f/a.zip\r\n");
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
}

// The mailer holds the flow file exclusively: four attempts one second apart, then
// "Unable to update outbound !"; the message, the flow file and the packet stay as
// they were. Meanwhile the toss holds the node's busy flag, and removes it after.
TEST(TossLocks, FlowFileHeldByMailer) {
    System sys;
    std::string msg = sys.Put(1, CrashAttach());
    std::string before = testkit::ReadFile(msg);
    auto hold = sys.Hold(sys.out + "/00020003.clo", "--exclusive");
    ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();

    auto toss = sys.Start({"/TOSS"});
    EXPECT_TRUE(WaitFor([&] { return testkit::Exists(sys.out + "/00020003.bsy"); }, 10000));
    ASSERT_EQ(toss->Wait(30000), 0) << toss->Err();
    std::string screen = toss->Out();
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(screen.find("Waiting for outbound... [" + std::to_string(n) + "]"),
                  std::string::npos)
            << n;
    EXPECT_EQ(screen.find("Waiting for outbound... [5]"), std::string::npos);
    EXPECT_TRUE(sys.Logged("Unable to update outbound !"));
    EXPECT_EQ(testkit::ReadFile(msg), before);
    EXPECT_EQ(testkit::ReadFile(sys.out + "/00020003.clo"), "");
    EXPECT_FALSE(sys.Has("out/00020003.cut"));
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));

    // Once the mailer lets go, the next toss (the stamp did not pass the message)
    // adds the entry to what the flow file holds.
    testkit::WriteFile(sys.out + "/00020003.clo", "/f/old.zip\r\n");
    hold->Stop();
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(sys.out + "/00020003.clo"), "/f/old.zip\r\n/f/a.zip\r\n");
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
}

// A bit another program sets in the message while the toss waits for the packet the
// mailer holds is still there when the toss marks the message sent.
TEST(TossLocks, BitsSetWhileTheTossWaitedStayWhenMarked) {
    constexpr uint16_t kReceived = 0x0004;
    System sys;
    std::string msg = sys.Put(1, CrashAttach());
    auto hold = sys.Hold(sys.out + "/00020003.cut", "--exclusive");
    ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(WaitForScreen(*toss, "Waiting for outbound... [1]"));
    {
        std::fstream f(msg, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(186);
        uint16_t word = static_cast<uint16_t>(kLocal | kCrash | kAttach | kReceived);
        const char bytes[2] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
        f.write(bytes, 2);
    }
    hold->Stop();
    ASSERT_EQ(toss->Wait(30000), 0) << toss->Err();
    EXPECT_EQ(netmailfix::WordAt(testkit::ReadFile(msg), 186),
              kLocal | kCrash | kAttach | kReceived | kSent);
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
}

// A run ended by a signal (Ctrl-C, a scheduler's SIGTERM, a hang-up) takes its toss
// lock and the busy flag it holds with it: a flag left behind would keep the mailer
// from calling that system, and every later toss would skip it.
TEST(TossLocks, SignalEndingTheRunReleasesLocks) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        System sys;
        sys.Put(1, CrashAttach());
        auto hold = sys.Hold(sys.out + "/00020003.clo", "--exclusive");
        ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();
        auto toss = sys.Start({"/TOSS"});
        ASSERT_TRUE(WaitForScreen(*toss, "Waiting for outbound... [1]"));
        ASSERT_TRUE(sys.Has("out/00020003.bsy"));
        ASSERT_TRUE(sys.Has("sem/KVUTOSS.NOW"));
        kill(toss->pid, sig);
        EXPECT_EQ(toss->Wait(10000), 128 + sig);
        EXPECT_FALSE(sys.Has("out/00020003.bsy"));
        EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
    }
}

// A run that ends through the runtime's error exit releases its toss lock and the
// node's busy flag on the way out.
TEST(TossLocks, ErrorExitReleasesLocks) {
    System sys;
    Netmail m = CrashAttach();
    m.body = std::string(40000, 'x') + "\r"; // the packet cannot be written whole
    std::string msg = sys.Put(1, m);
    std::string before = testkit::ReadFile(msg);
    auto r = sys.KvxLimited(16384, {"/TOSS"});
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_NE(r.err.find("Runtime error 101"), std::string::npos) << r.err;
    EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));
    EXPECT_EQ(testkit::ReadFile(msg), before);
}

// A message held open exclusively by another program cannot be read: it is left,
// the others are tossed.
TEST(TossLocks, MessageHeldByAnotherProgram) {
    System sys;
    std::string held = sys.Put(1, CrashAttach());
    Netmail m;
    m.attribute = kLocal | kCrash;
    m.dest = "1:2/4.0";
    sys.Put(2, m);
    auto hold = sys.Hold(held, "--exclusive");
    ASSERT_TRUE(hold->Running());
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Logged(sys.netmail + "/1.MSG can't be read, left in place"));
    EXPECT_FALSE(sys.Has("out/00020003.clo"));
    EXPECT_EQ(Packed(sys.File("out/00020004.cut")).size(), 1u);
}

// A message that another program holds against writing is still read and packed;
// its sent bit cannot be set, and the run ends through the runtime's error exit with
// the message unchanged and the locks released, as a read or write error on a
// stored message does.
TEST(TossLocks, MessageHeldAgainstWriting) {
    System sys;
    Netmail m;
    m.attribute = kLocal | kCrash;
    std::string msg = sys.Put(1, m);
    std::string before = testkit::ReadFile(msg);
    auto hold = sys.Hold(msg, "--deny-write");
    ASSERT_TRUE(hold->Running());
    auto r = sys.Kvx({"/TOSS"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos) << r.err;
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
    EXPECT_EQ(testkit::ReadFile(msg), before);
    EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));
}

// A message that another program holds open cannot be deleted: each way of deleting
// logs its refusal, the message stays, and the toss goes on.
TEST(TossLocks, DeletionRefusedWhileHeld) {
    struct Case {
        uint16_t options, attribute;
        std::string dest;
        std::vector<std::string> logged; // @ stands for the message's path
    } cases[] = {
        {kDelExported, kLocal | kCrash, "1:2/3.0", {"Can't delete @"}},
        {kDelMineEmpty,
         kLocal | kAttach,
         "0:0/0.0",
         {"Erasing a 0-Msg for me: @", "Access denied for @"}},
        {kDelAllSent,
         kLocal | kAttach | kSent,
         "1:2/3.0",
         {"Erasing: @", "Error , access denied for : @"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.back());
        System sys;
        sys.options = c.options;
        Netmail m;
        m.attribute = c.attribute;
        m.dest = c.dest;
        m.kludges = false; // the zone is 0: 0:0/0.0 matches the AKA entries left empty
        m.body = "";
        std::string msg = sys.Put(1, m);
        m.attribute = kLocal | kCrash;
        m.dest = "1:2/4.0";
        sys.Put(2, m);
        auto hold = sys.Hold(msg, "--deny-none");
        ASSERT_TRUE(hold->Running());
        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (std::string line : c.logged) {
            line.replace(line.find('@'), 1, sys.netmail + "/1.MSG");
            EXPECT_TRUE(sys.Logged(line)) << line;
        }
        EXPECT_TRUE(testkit::Exists(msg));
        EXPECT_EQ(Packed(sys.File("out/00020004.cut")).size(), 1u);
    }
}
