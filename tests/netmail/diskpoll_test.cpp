// /DPOLL= end to end through kvxutil.
#include "netmail/toss_system.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace tossfix;

namespace {

// Main zone 2: this system is 2:240/1; drive C: is the scratch directory.
struct Poller : System {
    std::string c = root + "/c";
    std::string files = root + "/c/files";

    Poller() {
        akas = {"2:240/1"};
        testkit::MakeDirs(files);
    }
    testkit::RunResult Poll(const std::string& arg) const {
        return Kvx({"/DPOLL=" + arg}, {{"KVX_DRIVE_C", c}});
    }
    std::vector<std::string> Names(const std::string& folder) const { return NamesIn(folder); }
};

// Mail for a disk poll of 2:240/5 and 2:240/6: two packets and a flow file each, whose
// lines list files to delete (^), to cut (#) and to leave after sending.
struct PollMail {
    struct Listed {
        std::string path, data;
        char prefix = ' ';
        time_t time = 0;
    };
    std::vector<Listed> files;
    std::vector<std::string> packets;
    std::vector<std::string> flows;
    std::string targetArg;

    std::string Line(const Listed& l) const {
        return l.prefix == ' ' ? l.path : std::string(1, l.prefix) + l.path;
    }
};

const time_t kListedTime = LocalTime(2026, 11, 3, 10, 20, 30);

PollMail PutPollMail(const Poller& p, int perSystem, size_t size) {
    PollMail m;
    int n = 0;
    for (const char* node : {"00f00005", "00f00006"}) {
        std::string flow;
        for (int i = 0; i < perSystem; ++i, ++n) {
            PollMail::Listed l;
            l.path = p.files + "/f" + std::to_string(n) + ".zip";
            l.data = std::string(size + static_cast<size_t>(n), static_cast<char>('a' + n % 26));
            l.prefix = " ^#"[n % 3];
            testkit::WriteFile(l.path, l.data);
            l.time = kListedTime + n * 2;
            SetTime(l.path, l.time);
            flow += m.Line(l) + "\r\n";
            m.files.push_back(l);
        }
        std::string flowPath = p.out + "/" + node + ".flo";
        testkit::WriteFile(flowPath, flow);
        m.flows.push_back(flowPath);
        for (const char* ext : {".out", ".cut"}) {
            std::string packet = std::string("packet ") + node + ext + std::string(size, 'p');
            testkit::WriteFile(p.out + "/" + node + ext, packet);
            m.packets.push_back(packet);
        }
    }
    return m;
}

bool IsPacketName(const std::string& name) {
    return name.size() == 8 && name.substr(4) == ".pkt";
}

// What a run left, killed or not: every file in the target is whole (no cut copy, no
// temporary), a marked line's file is whole there, and no packet is lost.
void ExpectNothingCut(const Poller& p, const PollMail& m, const std::string& target) {
    std::map<std::string, std::string> want;
    for (const auto& l : m.files) want[l.path.substr(l.path.rfind('/') + 1)] = l.data;
    std::multiset<std::string> packets;
    for (const std::string& name : NamesIn(target)) {
        if (name == testkit::kFillerName) continue;
        std::string data = testkit::ReadFile(target + "/" + name);
        if (IsPacketName(name)) {
            packets.insert(data);
            continue;
        }
        ASSERT_TRUE(want.count(name)) << "an unknown file in the target: " << name;
        EXPECT_EQ(data, want[name]) << name << " is not whole";
    }
    for (const std::string& packet : m.packets) {
        bool inOutbound = false;
        for (const std::string& name : NamesIn(p.out))
            inOutbound |= testkit::ReadFile(p.out + "/" + name) == packet;
        EXPECT_TRUE(inOutbound || packets.count(packet) == 1) << "a packet lost or doubled";
    }
    std::string flows;
    for (const std::string& f : m.flows) flows += testkit::ReadFile(f);
    for (const auto& l : m.files) {
        std::string name = l.path.substr(l.path.rfind('/') + 1);
        // the mark takes the place of the line's first character
        bool marked = flows.find(std::string("~").append(m.Line(l).substr(1))) != std::string::npos;
        bool copied = testkit::ReadFile(target + "/" + name) == l.data;
        EXPECT_TRUE(!marked || copied) << name << " marked without its copy";
        // the source goes only once its line is marked
        if (!marked) {
            EXPECT_EQ(testkit::ReadFile(l.path), l.data) << name;
        }
    }
}

// After a run that had room: everything handed over once, every line marked, the
// sources deleted or cut as their lines say (a run killed between marking a line and
// deleting or cutting its file may have left that one file as it was).
void ExpectAllHandedOver(const Poller& p, const PollMail& m, const std::string& target,
                         bool killed) {
    ExpectNothingCut(p, m, target);
    std::multiset<std::string> packets;
    std::set<std::string> names;
    for (const std::string& name : NamesIn(target)) {
        if (name == testkit::kFillerName) continue;
        if (IsPacketName(name))
            packets.insert(testkit::ReadFile(target + "/" + name));
        else
            names.insert(name);
    }
    EXPECT_EQ(packets, std::multiset<std::string>(m.packets.begin(), m.packets.end()));
    for (const auto& l : m.files) {
        std::string name = l.path.substr(l.path.rfind('/') + 1);
        EXPECT_TRUE(names.count(name)) << name;
        EXPECT_EQ(FileTime(target + "/" + name), l.time) << name;
        std::string left = testkit::ReadFile(l.path);
        bool asItWas = killed && left == l.data;
        if (l.prefix == '^') {
            EXPECT_TRUE(!testkit::Exists(l.path) || asItWas) << name;
        } else if (l.prefix == '#') {
            EXPECT_TRUE((testkit::Exists(l.path) && left.empty()) || asItWas) << name;
        } else {
            EXPECT_EQ(left, l.data) << name;
        }
    }
    EXPECT_EQ(names.size(), m.files.size());
    for (const std::string& f : m.flows)
        for (const std::string& line : Lines(testkit::ReadFile(f))) EXPECT_EQ(line[0], '~') << line;
    for (const std::string& name : NamesIn(p.out))
        EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".flo") << name;
}

} // namespace

// A poll killed with SIGKILL at reproducible moments (when the target holds a drawn
// number of files, and a drawn number of microseconds after that), each time followed
// by a normal poll: no cut copy, nothing lost or handed over twice, and every line is
// marked exactly when its file is whole in the target. The target lies on another
// file system than the outbound, so packets are copied too.
TEST(DiskPollCrash, KilledPollLosesNothingAndCutsNothing) {
    constexpr int kRounds = 20;
    constexpr int kPerSystem = 12;
    std::mt19937 rng(20270105);
    std::uniform_int_distribution<size_t> files(0, 2 * kPerSystem + 4);
    std::uniform_int_distribution<int> after(0, 3000);
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        size_t point = files(rng);
        int us = after(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed at " + std::to_string(point) +
                     " files + " + std::to_string(us) + " us");
        Poller p;
        std::string target =
            "/dev/shm/kvxpoll." + std::to_string(getpid()) + "." + std::to_string(round);
        std::filesystem::remove_all(target);
        struct Gone {
            std::string dir;
            ~Gone() { std::filesystem::remove_all(dir); }
        } gone{target};
        PollMail m = PutPollMail(p, kPerSystem, 96 * 1024);
        p.Configure();
        std::string arg = "/DPOLL=2:240/5,2:240/6;" + target;
        testkit::Process poll(p.Argv({arg}), p.Options({{"KVX_DRIVE_C", p.c}}));
        while (poll.Running() && NamesIn(target).size() < point) {}
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        if (poll.Running()) {
            kill(poll.pid, SIGKILL);
            ++killed;
        }
        poll.Wait(10000);
        ExpectNothingCut(p, m, target);

        auto r = p.Poll("2:240/5,2:240/6;" + target);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectAllHandedOver(p, m, target, true);
    }
    EXPECT_GE(killed, kRounds / 2);
}

// The target's disk fills up: the poll of a system stops with "Disk full, aborting
// diskpoll", leaving no cut copy and no line marked whose file is not whole there;
// with room again the next poll hands over the rest, every line marked.
TEST(DiskPollCrash, FullTargetThenRerunHandsOverEverything) {
    Poller p;
    std::string target = p.root + "/poll";
    PollMail m = PutPollMail(p, 15, 64 * 1024);
    testkit::FullDisk disk(target, 900 * 1024);
    auto full = p.Kvx({"/DPOLL=2:240/5,2:240/6;" + target}, disk.Env());
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_TRUE(p.Logged("Disk full, aborting diskpoll"));
    ExpectNothingCut(p, m, target);
    size_t marked = 0;
    for (const std::string& f : m.flows)
        for (const std::string& line : Lines(testkit::ReadFile(f))) marked += line[0] == '~';
    EXPECT_GT(marked, 0u);
    EXPECT_LT(marked, m.files.size());

    disk.MakeRoom();
    auto r = p.Kvx({"/DPOLL=2:240/5,2:240/6;" + target}, disk.Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectAllHandedOver(p, m, target, false);
    EXPECT_FALSE(p.Logged("f0.zip is already in " + target + ", left for the next poll"));
}

// A copy an earlier poll left whole (it ended before marking the line) is taken for
// that line's copy: the line is marked and the file deleted as it says, and a packet
// whose whole copy is there is erased, not handed over again. A file that only has the
// name and the bytes, not the time, is someone else's and stays.
TEST(DiskPoll, WholeCopyOfAnEarlierPollIsRecognised) {
    struct Case {
        const char* what;
        time_t copyTime; // 0: the source's
        const char* copyData;
        bool taken;
    };
    const Case cases[] = {
        {"whole copy", 0, "the attach", true},
        {"other time", kListedTime + 60, "the attach", false},
        {"other bytes", 0, "the attacH", false},
        {"cut copy", 0, "the att", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poller p;
        std::string t = p.root + "/poll";
        testkit::WriteFile(p.files + "/a.zip", "the attach");
        SetTime(p.files + "/a.zip", kListedTime);
        testkit::WriteFile(t + "/a.zip", c.copyData);
        SetTime(t + "/a.zip", c.copyTime ? c.copyTime : kListedTime);
        testkit::WriteFile(p.out + "/00f00005.flo", "^" + p.files + "/a.zip\r\n");
        testkit::WriteFile(p.out + "/00f00005.out", "packet");
        SetTime(p.out + "/00f00005.out", c.copyTime ? c.copyTime : kListedTime);
        testkit::WriteFile(t + "/0001.pkt", "packet");
        SetTime(t + "/0001.pkt", kListedTime);
        ASSERT_EQ(p.Poll("2:240/5;" + t).exitCode, 0);
        EXPECT_EQ(p.Logged("a.zip is already in " + t + ", left for the next poll"), !c.taken);
        EXPECT_EQ(p.File("out/00f00005.flo"),
                  std::string(c.taken ? "~" : "^") + p.files + "/a.zip\r\n");
        EXPECT_EQ(testkit::Exists(p.files + "/a.zip"), !c.taken);
        EXPECT_EQ(testkit::ReadFile(t + "/a.zip"), c.copyData);
        EXPECT_EQ(p.Names(t), c.copyTime
                                  ? (std::vector<std::string>{"0001.pkt", "0002.pkt", "a.zip"})
                                  : (std::vector<std::string>{"0001.pkt", "a.zip"}));
        EXPECT_FALSE(p.Has("out/00f00005.out"));
    }
}

// Packets move into the poll directory as 0001.pkt onwards, skipping names that are
// there; the second system's packets follow the first's.
TEST(DiskPoll, PacketsNumberedInTarget) {
    Poller p;
    testkit::WriteFile(p.out + "/00f00005.out", "packet 5");
    testkit::WriteFile(p.out + "/00f00005.cut", "crash 5");
    testkit::WriteFile(p.out + "/00f00006.hut", "hold 6");
    testkit::WriteFile(p.c + "/dpoll.kvu/0001.pkt", "old");
    auto r = p.Poll("2:240/5, 2:240/6");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(p.Logged("Diskpolling 2:240/5 in dir C:\\DPOLL.KVU"));
    EXPECT_TRUE(p.Logged("Diskpolling 2:240/6 in dir C:\\DPOLL.KVU"));
    EXPECT_EQ(p.Names(p.c + "/dpoll.kvu"),
              (std::vector<std::string>{"0001.pkt", "0002.pkt", "0003.pkt", "0004.pkt"}));
    std::vector<std::string> got;
    for (const char* n : {"0002.pkt", "0003.pkt"})
        got.push_back(testkit::ReadFile(p.c + "/dpoll.kvu/" + n));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"crash 5", "packet 5"}));
    EXPECT_EQ(testkit::ReadFile(p.c + "/dpoll.kvu/0001.pkt"), "old");
    EXPECT_EQ(testkit::ReadFile(p.c + "/dpoll.kvu/0004.pkt"), "hold 6");
    EXPECT_EQ(p.Names(p.out), std::vector<std::string>{});
}

// A flow file's files are copied; "^" ones deleted, "#" ones cut to nothing, the
// others left; every handled line marked where it starts; the flow file stays.
TEST(DiskPoll, FlowFileLines) {
    Poller p;
    for (const char* n : {"A.ZIP", "b.txt", "keep.dat", "old.zip"})
        testkit::WriteFile(p.files + "/" + n, std::string("data of ") + n);
    // a line longer than 255 characters is one entry
    std::string longName =
        p.files + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/long.zip";
    testkit::WriteFile(longName, "data of long.zip");
    std::string flow = "^C:\\FILES\\A.ZIP\r\n#" + p.files + "/b.txt\n~C:\\FILES\\OLD.ZIP\r\n\r\n" +
                       longName + "\r\n" + p.files + "/keep.dat";
    testkit::WriteFile(p.out + "/00f00005.pnt/00000007.hlo", flow);
    testkit::WriteFile(p.out + "/00f00005.pnt/00000007.out", "point packet");
    auto r = p.Poll("2:240/5.7;" + p.root + "/poll/");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string t = p.root + "/poll";
    EXPECT_TRUE(p.Logged("Diskpolling 2:240/5.7 in dir " + t));
    EXPECT_EQ(p.Names(t),
              (std::vector<std::string>{"0001.pkt", "A.ZIP", "b.txt", "keep.dat", "long.zip"}));
    EXPECT_EQ(testkit::ReadFile(t + "/A.ZIP"), "data of A.ZIP");
    EXPECT_EQ(testkit::ReadFile(t + "/0001.pkt"), "point packet");
    EXPECT_FALSE(testkit::Exists(p.files + "/A.ZIP"));
    EXPECT_TRUE(testkit::Exists(p.files + "/b.txt"));
    EXPECT_EQ(testkit::ReadFile(p.files + "/b.txt"), "");
    EXPECT_EQ(testkit::ReadFile(p.files + "/keep.dat"), "data of keep.dat");
    EXPECT_EQ(testkit::ReadFile(p.files + "/old.zip"), "data of old.zip");
    std::string want = flow;
    for (size_t at :
         {size_t(0), flow.find("#"), flow.find(longName), flow.find(p.files + "/keep.dat")})
        want[at] = '~';
    EXPECT_EQ(testkit::ReadFile(t + "/long.zip"), "data of long.zip");
    EXPECT_EQ(p.File("out/00f00005.pnt/00000007.hlo"), want);
}

// The mailer's busy flag keeps a system's files where they are; the next system
// is polled, and no flag of the run is left.
TEST(DiskPoll, BusySystemSkipped) {
    Poller p;
    testkit::WriteFile(p.out + "/00f00005.out", "packet 5");
    testkit::WriteFile(p.out + "/00f00005.flo", "^C:\\FILES\\A.ZIP\r\n");
    testkit::WriteFile(p.files + "/A.ZIP", "a");
    testkit::WriteFile(p.out + "/00f00005.bsy", "binkd 99");
    testkit::WriteFile(p.out + "/00f00006.out", "packet 6");
    ASSERT_EQ(p.Poll("2:240/5,2:240/6").exitCode, 0);
    EXPECT_TRUE(p.Logged("2:240/5 is busy, skipped"));
    EXPECT_EQ(p.File("out/00f00005.out"), "packet 5");
    EXPECT_EQ(p.File("out/00f00005.flo"), "^C:\\FILES\\A.ZIP\r\n");
    EXPECT_EQ(p.File("out/00f00005.bsy"), "binkd 99");
    EXPECT_TRUE(testkit::Exists(p.files + "/A.ZIP"));
    EXPECT_EQ(p.Names(p.c + "/dpoll.kvu"), std::vector<std::string>{"0001.pkt"});
    EXPECT_EQ(testkit::ReadFile(p.c + "/dpoll.kvu/0001.pkt"), "packet 6");
    EXPECT_FALSE(p.Has("out/00f00006.bsy"));
}

// Nothing is lost: a file that cannot be copied, or whose name is already in the
// target, stays with its line unmarked, and the poll goes on.
TEST(DiskPoll, FilesThatCannotGoStay) {
    Poller p;
    std::string t = p.root + "/poll";
    testkit::WriteFile(p.files + "/a.zip", "new a");
    testkit::WriteFile(t + "/A.ZIP", "earlier a");
    testkit::WriteFile(p.files + "/b.zip", "b");
    std::string flow =
        "^" + p.files + "/a.zip\r\n^" + p.files + "/gone.zip\r\n#" + p.files + "/b.zip\r\n";
    testkit::WriteFile(p.out + "/00f00005.flo", flow);
    testkit::WriteFile(p.out + "/00f00006.clo", p.files + "/b.zip\r\n");
    ASSERT_EQ(p.Poll("2:240/5,2:240/6;" + t).exitCode, 0);
    EXPECT_TRUE(p.Logged("a.zip is already in " + t + ", left for the next poll"));
    EXPECT_TRUE(p.Logged("Error [2] copying " + p.files + "/gone.zip to " + t +
                         ", left for the next poll"));
    EXPECT_EQ(testkit::ReadFile(p.files + "/a.zip"), "new a");
    EXPECT_EQ(testkit::ReadFile(t + "/A.ZIP"), "earlier a");
    std::string want = flow;
    want[flow.find("#")] = '~';
    EXPECT_EQ(p.File("out/00f00005.flo"), want);
    // b.zip of the second system is in the target now, from the first
    EXPECT_TRUE(p.Logged("b.zip is already in " + t + ", left for the next poll"));
    EXPECT_EQ(p.File("out/00f00006.clo"), p.files + "/b.zip\r\n");
}

// The zone directories as the mailer names them, whatever Use Zones says; with
// Use Zones off a foreign zone's mail lies in the main outbound under names
// without a zone, and the main zone's address polls it.
TEST(DiskPoll, ZoneDirectories) {
    Poller p;
    testkit::WriteFile(p.out + ".001/00020003.out", "zone 1");
    testkit::WriteFile(p.out + "/00020003.hut", "no zone");
    ASSERT_EQ(p.Poll("1:2/3;" + p.root + "/z1").exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(p.root + "/z1/0001.pkt"), "zone 1");
    EXPECT_EQ(p.Names(p.root + "/z1"), std::vector<std::string>{"0001.pkt"});
    ASSERT_EQ(p.Poll("2:2/3;" + p.root + "/z2").exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(p.root + "/z2/0001.pkt"), "no zone");
}

TEST(DiskPoll, Refusals) {
    {
        Poller p;
        testkit::WriteFile(p.out + "/00f00005.out", "packet");
        auto r = p.Poll("2:240/5;Q:\\POLL");
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(p.Logged("ERROR creating DPollDir Q:\\POLL"));
        EXPECT_NE(r.out.find("Aborting."), std::string::npos);
        EXPECT_FALSE(p.Logged("Aborting."));
        EXPECT_TRUE(p.Has("out/00f00005.out"));
    }
    {
        // a packet larger than the target's free space: nothing of that system
        // moves, the next system is tried
        Poller p;
        std::string big = p.out + "/00f00005.out";
        testkit::WriteFile(big, "");
        ASSERT_EQ(truncate(big.c_str(), int64_t(10) << 40), 0);
        testkit::WriteFile(p.out + "/00f00005.flo", p.files + "/x\r\n");
        testkit::WriteFile(p.files + "/x", "x");
        testkit::WriteFile(p.out + "/00f00006.out", "packet 6");
        ASSERT_EQ(p.Poll("2:240/5,2:240/6;" + p.root + "/t").exitCode, 0);
        EXPECT_TRUE(p.Logged("Disk full, aborting diskpoll"));
        EXPECT_TRUE(p.Has("out/00f00005.out"));
        EXPECT_EQ(p.File("out/00f00005.flo"), p.files + "/x\r\n");
        EXPECT_EQ(p.Names(p.root + "/t"), std::vector<std::string>{"0001.pkt"});
        EXPECT_EQ(testkit::ReadFile(p.root + "/t/0001.pkt"), "packet 6");
    }
}
