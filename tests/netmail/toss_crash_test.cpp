// A toss killed with SIGKILL at reproducible moments (when its log reaches a line
// number drawn from a fixed start), each time followed by a normal toss: nothing is
// lost, no packet is left in pieces, no lock or flag stops the next run.
#include "netmail/toss_mishap_system.h"

#include <gtest/gtest.h>

#include <random>

using namespace tossfix;

namespace {

constexpr int kRounds = 20;
constexpr int kMessages = 240;
constexpr unsigned kFirstDraw = 20261220;

size_t LogLines(const System& sys) {
    std::string log = testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    size_t n = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++n;
    return n;
}

} // namespace

TEST(TossCrash, KilledTossLosesNothingAndStopsNothing) {
    std::mt19937 rng(kFirstDraw);
    // The run's first lines: the separator and "Converting NetMails in"; each
    // message adds at least one.
    std::uniform_int_distribution<size_t> moment(2, kMessages + 2);
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        size_t line = moment(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed at log line " +
                     std::to_string(line));
        System sys;
        std::vector<MixedMessage> msgs = PutMixedMail(sys, kMessages, 200);
        auto toss = sys.Start({"/TOSS"});
        while (toss->Running() && LogLines(sys) < line) {}
        if (toss->Running()) {
            kill(toss->pid, SIGKILL);
            ++killed;
        }
        toss->Wait(10000);

        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(sys.Logged("Other node is tossing already, exiting."));
        ExpectAllSentOnceOrTwice(sys, msgs);
        ExpectNoFlagsLeft(sys);
        // And the toss after that finds nothing left to do.
        std::map<std::string, int> before = PackedSubjects(sys);
        ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
        EXPECT_EQ(PackedSubjects(sys), before);
    }
    // The moments fall inside the runs, not after them.
    EXPECT_GE(killed, kRounds / 2);
}
