// /DPOLL= end to end through kvxutil.
#include "netmail/toss_system.h"

#include <algorithm>
#include <gtest/gtest.h>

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

} // namespace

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
