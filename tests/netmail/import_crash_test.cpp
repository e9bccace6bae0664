// /IMPORT killed with SIGKILL at reproducible moments (when its log reaches a line
// number drawn from a fixed start), then run again: every message of the packets
// stands in the folder exactly once, messages without a MSGID too, and no packet,
// journal or lock is left behind. Then the same on a full netmail disk.
#include "netmail/inbound_fixture.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>
#include <random>

using namespace tossfix;
namespace ifx = inboundfix;

namespace {

constexpr int kRounds = 20;
constexpr int kPackets = 6;
constexpr int kPerPacket = 20;
constexpr unsigned kFirstDraw = 20260104;

struct ImportSystem : System {
    std::string inbound = root + "/inbound";
    ImportSystem() {
        testkit::MakeDirs(inbound);
        akas = {"2:240/1.7"};
        extraConfig = {"MAILER BINKD", "INBOUND " + inbound};
    }
};

void PutPackets(const ImportSystem& sys) {
    std::string h = ifx::Header({2, 240, 1, 0}, {2, 240, 1, 7});
    for (int p = 0; p < kPackets; ++p) {
        std::vector<ifx::Packed> msgs;
        for (int m = 0; m < kPerPacket; ++m) {
            ifx::Packed pm;
            pm.origNet = pm.destNet = 240;
            pm.origNode = pm.destNode = 1;
            pm.subject =
                std::string("P").append(std::to_string(p)).append("M").append(std::to_string(m));
            // every other one without a MSGID: only the journal keeps it single
            pm.text.clear();
            if (m % 2)
                pm.text.append("\x01MSGID: 2:240/1 ")
                    .append(std::to_string(10000 + p * 100 + m))
                    .append("\r");
            pm.text.append("Text of ").append(pm.subject).append("\r");
            msgs.push_back(pm);
        }
        std::string name = std::string(8, static_cast<char>('a' + p)) + ".pkt";
        testkit::WriteFile(sys.inbound + "/" + name, ifx::Packet(h, msgs));
        SetTime(sys.inbound + "/" + name, time(nullptr) - 100 + p);
    }
}

std::map<std::string, int> Subjects(const ImportSystem& sys) {
    std::map<std::string, int> n;
    for (const auto& name : NamesIn(sys.netmail)) {
        std::string m = testkit::ReadFile(sys.netmail + "/" + name);
        std::string s = m.size() >= 190 ? m.substr(72, 72) : "(cut) " + name;
        ++n[s.substr(0, s.find('\0'))];
    }
    return n;
}

void ExpectEachOnce(const ImportSystem& sys) {
    std::map<std::string, int> n = Subjects(sys);
    EXPECT_EQ(n.size(), static_cast<size_t>(kPackets * kPerPacket));
    for (const auto& [s, count] : n) EXPECT_EQ(count, 1) << s;
    EXPECT_EQ(NamesIn(sys.inbound), std::vector<std::string>{});
    EXPECT_FALSE(sys.Has("prog/KVXIMP.JNL"));
    EXPECT_FALSE(sys.Has("prog/KVXIMP.NOW"));
}

size_t LogLines(const System& sys) {
    std::string log = testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    size_t n = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++n;
    return n;
}

TEST(ImportCrash, KilledImportLosesNothingAndDoublesNothing) {
    std::mt19937 rng(kFirstDraw);
    std::uniform_int_distribution<size_t> moment(2, kPackets * (kPerPacket + 1) + 2);
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        size_t line = moment(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed at log line " +
                     std::to_string(line));
        ImportSystem sys;
        PutPackets(sys);
        auto run = sys.Start({"/IMPORT"});
        while (run->Running() && LogLines(sys) < line) {}
        if (run->Running()) {
            kill(run->pid, SIGKILL);
            ++killed;
        }
        run->Wait(10000);
        auto r = sys.Kvx({"/IMPORT"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(sys.Logged("Other node is importing already, exiting."));
        ExpectEachOnce(sys);
    }
    EXPECT_GE(killed, kRounds / 2);
}

TEST(ImportCrash, FullNetmailDiskThenRoomAgain) {
    ImportSystem sys;
    testkit::FullDisk disk(sys.netmail, 3000);
    PutPackets(sys);
    auto r = sys.Kvx({"/IMPORT"}, disk.Env());
    EXPECT_NE(r.exitCode, 0);
    for (const auto& [s, count] : Subjects(sys)) {
        EXPECT_EQ(count, 1) << s;
        EXPECT_EQ(s.rfind("(cut)", 0), std::string::npos) << s;
    }
    EXPECT_FALSE(NamesIn(sys.inbound).empty());
    disk.MakeRoom();
    r = sys.Kvx({"/IMPORT"}, disk.Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectEachOnce(sys);
}

} // namespace
