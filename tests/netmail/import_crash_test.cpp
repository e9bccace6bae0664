// /IMPORT killed with SIGKILL at reproducible moments (when its log reaches a line
// number drawn from a fixed start), then run again: every message of the packets
// stands in the folder exactly once, messages without a MSGID too, and no packet,
// journal or lock is left behind. Then the same on a full netmail disk, and the
// order in which the messages reach the disk as strace sees it.
#include "netmail/inbound_fixture.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>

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

// others: messages of the folder that were there before the import
void ExpectEachOnce(const ImportSystem& sys, size_t others = 0) {
    std::map<std::string, int> n = Subjects(sys);
    EXPECT_EQ(n.size(), static_cast<size_t>(kPackets * kPerPacket) + others);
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

const char* const kStrace = "/usr/bin/strace";

// What strace saw of the calls that put files on the disk, in their order: a name
// given to a file, a file or directory synced, a name removed.
struct DiskCall {
    char what = 0; // 'n' named, 's' synced, 'r' removed
    std::string path;
};

std::vector<DiskCall> DiskCalls(const std::string& trace) {
    // a nameless file keeps showing its first place once linked: known by its descriptor
    static const std::regex linked(
        R"re(^linkat\(.*"/proc/self/fd/(\d+)", .*"([^"]+)", \w+\)\s+= 0)re");
    static const std::regex renamed(R"re(^rename\w*\(.*"([^"]+)"(?:, \w+)?\)\s+= 0)re");
    static const std::regex synced(R"re(^(?:fsync|fdatasync)\((\d+)<([^>]+)>.*\)\s+= 0)re");
    static const std::regex removed(R"re(^unlink(?:at\([^,]+,)? ?\(?"([^"]+)".*\)\s+= 0)re");
    static const std::regex closed(R"re(^close\((\d+)<.*\)\s+= 0)re");
    std::map<std::string, std::string> byDescriptor;
    std::vector<DiskCall> calls;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, linked)) {
            byDescriptor[m[1]] = m[2];
            calls.push_back({'n', m[2]});
        } else if (std::regex_search(line, m, renamed)) {
            calls.push_back({'n', m[1]});
        } else if (std::regex_search(line, m, synced)) {
            auto known = byDescriptor.find(m[1]);
            calls.push_back({'s', known != byDescriptor.end() ? known->second : m[2].str()});
        } else if (std::regex_search(line, m, removed)) {
            calls.push_back({'r', m[1]});
        } else if (std::regex_search(line, m, closed)) {
            byDescriptor.erase(m[1]);
        }
    }
    return calls;
}

// kvxutil run under strace, which writes its trace to the file trace; with kill, the
// run is killed at its first sync_file_range call.
testkit::RunResult Traced(const ImportSystem& sys, const std::string& trace, bool kill) {
    sys.Configure();
    std::vector<std::string> argv = {kStrace,
                                     "-qq",
                                     "-y",
                                     "-o",
                                     trace,
                                     "-e",
                                     "trace=fsync,fdatasync,sync_file_range,linkat,link,"
                                     "rename,renameat,renameat2,unlink,unlinkat,close"};
    if (kill) argv.insert(argv.end(), {"-e", "inject=sync_file_range:signal=KILL:when=1"});
    for (const std::string& a : sys.Argv({"/IMPORT"})) argv.push_back(a);
    // a sanitizer build's leak check cannot run under strace
    return testkit::Run(argv, sys.Options({{"ASAN_OPTIONS", "detect_leaks=0"}}));
}

bool IsMessage(const std::string& path, const ImportSystem& sys) {
    return path.rfind(sys.netmail + "/", 0) == 0 && path.size() > 4 &&
           path.compare(path.size() - 4, 4, ".MSG") == 0;
}

// For every packet removed: each message named since the packet before it was synced
// after the last of them got its name and before the packet went, and so was the
// folder; found holds messages a killed run named, which the first packet's sync
// must take too.
void ExpectSyncedOncePerPacket(const ImportSystem& sys, const std::vector<DiskCall>& calls,
                               std::vector<std::string> found = {}) {
    std::vector<std::string> named = found;
    std::set<std::string> synced;
    bool folderSynced = false;
    size_t packets = 0;
    for (const DiskCall& c : calls) {
        if (c.what == 'n' && IsMessage(c.path, sys)) {
            EXPECT_TRUE(synced.empty()) << c.path << " named after a sync of its packet began";
            named.push_back(c.path);
        } else if (c.what == 's' && IsMessage(c.path, sys)) {
            synced.insert(c.path);
        } else if (c.what == 's' && c.path == sys.netmail) {
            folderSynced = true;
        } else if (c.what == 'r' && c.path.rfind(sys.inbound + "/", 0) == 0) {
            SCOPED_TRACE(c.path);
            ++packets;
            EXPECT_FALSE(named.empty());
            for (const std::string& n : named) EXPECT_TRUE(synced.count(n)) << n;
            EXPECT_TRUE(folderSynced);
            named.clear();
            synced.clear();
            folderSynced = false;
        }
    }
    EXPECT_EQ(packets, static_cast<size_t>(kPackets));
    EXPECT_TRUE(named.empty());
}

TEST(ImportCrash, MessagesOnTheDiskOncePerPacketBeforeThePacketGoes) {
    ASSERT_TRUE(testkit::Exists(kStrace)) << "strace is needed (tools/install-deps)";
    ImportSystem sys;
    PutPackets(sys);
    auto r = Traced(sys, sys.root + "/trace", false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectEachOnce(sys);
    std::vector<DiskCall> calls = DiskCalls(testkit::ReadFile(sys.root + "/trace"));
    ExpectSyncedOncePerPacket(sys, calls);
    // one sync step a packet, not one a message
    size_t folderSyncs = 0;
    for (const DiskCall& c : calls) folderSyncs += c.what == 's' && c.path == sys.netmail;
    EXPECT_EQ(folderSyncs, static_cast<size_t>(kPackets));
}

// Killed in the moment between naming a packet's messages and syncing them: the next
// run finds them whole, names none of them again and syncs them before the packet goes;
// also where the numbers went round past 65535 within the packet.
TEST(ImportCrash, KilledBeforeTheSyncTheNextRunSyncsWhatItFinds) {
    ASSERT_TRUE(testkit::Exists(kStrace)) << "strace is needed (tools/install-deps)";
    struct Case {
        const char* what;
        int highest; // the number of a message there before, 0 for none
    };
    for (const Case& c : {Case{"empty folder", 0}, Case{"numbers going round", 65530}}) {
        SCOPED_TRACE(c.what);
        ImportSystem sys;
        PutPackets(sys);
        size_t others = 0;
        if (c.highest) {
            netmailfix::StoredMessage old;
            old.subject = "There before";
            testkit::WriteFile(sys.netmail + "/" + std::to_string(c.highest) + ".MSG",
                               netmailfix::StoredMessageBytes(old));
            others = 1;
        }
        auto r = Traced(sys, sys.root + "/killed", true);
        ASSERT_EQ(r.exitCode, 128 + SIGKILL) << r.err;
        std::vector<std::string> found;
        for (const std::string& n : NamesIn(sys.netmail))
            if (n != std::to_string(c.highest) + ".MSG") found.push_back(sys.netmail + "/" + n);
        ASSERT_EQ(found.size(), static_cast<size_t>(kPerPacket));
        EXPECT_TRUE(sys.Has("prog/KVXIMP.JNL"));
        EXPECT_EQ(NamesIn(sys.inbound).size(), static_cast<size_t>(kPackets));

        r = Traced(sys, sys.root + "/trace", false);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectEachOnce(sys, others);
        std::vector<DiskCall> calls = DiskCalls(testkit::ReadFile(sys.root + "/trace"));
        for (const DiskCall& d : calls) {
            if (d.what == 'n') {
                EXPECT_EQ(std::find(found.begin(), found.end(), d.path), found.end()) << d.path;
            }
        }
        ExpectSyncedOncePerPacket(sys, calls, found);
    }
}

} // namespace
