// /CLEAN end to end through kvxutil.
#include "netmail/peers.h"
#include "netmail/toss_system.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tossfix;

namespace {

constexpr uint16_t kObDirsUntouched = 0x0100;

struct Outbound : System {
    std::string files = root + "/files"; // attached files, also as drive C:

    Outbound() { testkit::MakeDirs(files); }
    testkit::RunResult Clean(const std::map<std::string, std::string>& env = {}) const {
        return Kvx({"/CLEAN"}, env);
    }
    std::map<std::string, std::string> DriveC() const { return {{"KVX_DRIVE_C", files}}; }
    std::vector<std::string> Names(const std::string& folder) const { return NamesIn(folder); }
};

} // namespace

// Zero-length files: busy flags, the mailer's working files and poll markers (with
// their extension right after an 8-character node part) stay, others go.
TEST(Clean, ZeroLengthFiles) {
    Outbound o;
    const std::vector<std::string> kept = {
        "00f00001.clo", "00f00001.ILO", "00F00001.BSY", "00f00001.$$a", "00f00001.-x",
        "00f00001.#1",  "00f00001.~~",  "00f00001.pkt", "ro.flo",       "00f00002.hlo.bak"};
    const std::vector<std::string> erased = {"00f00001.flo", "00f00001.hlo", "abc.bsy",
                                             "00f00001.req", "00f00001.out", "1234567.clo"};
    for (const auto& n : kept) testkit::WriteFile(o.out + "/" + n, "");
    for (const auto& n : erased) testkit::WriteFile(o.out + "/" + n, "");
    chmod((o.out + "/ro.flo").c_str(), 0444);
    // "00f00002.hlo.bak" ends in neither LO nor holds a kept extension: erased
    std::vector<std::string> left = kept;
    left.erase(std::find(left.begin(), left.end(), "00f00002.hlo.bak"));
    auto r = o.Clean();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(o.Names(o.out), left);
    for (const auto& n : erased) EXPECT_TRUE(o.Logged("Erasing " + o.out + "/" + n)) << n;
    EXPECT_TRUE(o.Logged("Erasing " + o.out + "/00f00002.hlo.bak"));
    EXPECT_TRUE(o.Logged("Scanning Outbound"));
    EXPECT_EQ(o.File("mailer/KORVEX.INT").substr(1, 19), "KVXUTiL was here ;)");
}

// Beside binkd (MAILER BINKD) every empty flow file is a poll and stays, and so do
// binkd's own files whatever their size; a point directory holding only such files
// is kept. Without the switch an empty .flo, .hlo or .dlo is erased as before.
TEST(Clean, BinkdPollsAndFilesStay) {
    const std::vector<std::string> binkdKept = {"00f00001.flo",
                                                "00f00001.HLO",
                                                "00f00001.dlo",
                                                "00f00001.clo",
                                                "00f00001.ilo",
                                                "00f00002.csy",
                                                "00f00002.hld",
                                                "00f00002.try",
                                                "00f00002.stc",
                                                "00f00003.pnt/00000001.dlo",
                                                "00f00003.pnt/00000002.hld"};
    const std::vector<std::string> erased = {"00f00001.req", "00f00001.out", "1234567.dlo"};
    for (bool binkd : {true, false}) {
        SCOPED_TRACE(binkd ? "MAILER BINKD" : "Korvex");
        Outbound o;
        if (binkd) o.extraConfig = {"MAILER BINKD"};
        for (const auto& n : binkdKept) testkit::WriteFile(o.out + "/" + n, "");
        for (const auto& n : erased) testkit::WriteFile(o.out + "/" + n, "");
        auto r = o.Clean();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& n : binkdKept) {
            // the Korvex mailer keeps its crash and immediate polls only
            bool korvexKeeps = n == "00f00001.clo" || n == "00f00001.ilo";
            EXPECT_EQ(testkit::Exists(o.out + "/" + n), binkd || korvexKeeps) << n;
        }
        EXPECT_EQ(testkit::Exists(o.out + "/00f00003.pnt"), binkd);
        for (const auto& n : erased) EXPECT_FALSE(testkit::Exists(o.out + "/" + n)) << n;
    }
}

// The poll binkd makes with -n -P survives /CLEAN beside binkd, and binkd then calls.
TEST(Clean, RealBinkdPollSurvives) {
    ASSERT_TRUE(testkit::Exists(peerfix::kBinkd)) << "binkd is needed (tools/install-deps)";
    Outbound o;
    o.akas = {"2:240/5"};
    o.extraConfig = {"MAILER BINKD"};
    peerfix::Binkd boss(o.root + "/boss", o.root + "/boss/out", "2:240/1", "2:240/5", 0);
    peerfix::Binkd here(o.root + "/binkd", o.out, "2:240/5", "2:240/1", boss.port);
    auto server = boss.Serve();
    ASSERT_TRUE(server->Running()) << boss.Log();
    testkit::Process poll({peerfix::kBinkd, "-n", "-P", "2:240/1", here.config},
                          testkit::RunOptions{}, o.root + "/poll");
    poll.Wait(peerfix::kSessionMs);
    ASSERT_TRUE(testkit::Exists(o.out + "/00f00001.dlo")) << here.Log();

    auto r = o.Clean();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testkit::Exists(o.out + "/00f00001.dlo"));
    here.Poll();
    EXPECT_NE(here.Log().find("call to 2:240/1"), std::string::npos) << here.Log();
    EXPECT_NE(here.Log().find("done (to 2:240/1@fidonet, OK"), std::string::npos) << here.Log();
}

// Duplicates and missing files are marked with "~" over the first byte of their
// line; existing entries keep the flow file.
TEST(Clean, FlowFileEntries) {
    Outbound o;
    testkit::WriteFile(o.files + "/A.ZIP", "a");
    testkit::WriteFile(o.files + "/b.txt", "b");
    std::string flow = "^C:\\A.ZIP\r\nc:\\a.zip \r\n#" + o.files + "/b.txt\r\n" + o.files +
                       "/gone.txt\r\nC:\\GONE.ZIP\r\n~C:\\OLD.ZIP\r\n\r\n" + o.files + "/b.txt\r\n";
    testkit::WriteFile(o.out + "/00f00005.flo", flow);
    ASSERT_EQ(o.Clean(o.DriveC()).exitCode, 0);
    std::string want = "^C:\\A.ZIP\r\n~:\\a.zip \r\n#" + o.files + "/b.txt\r\n~" +
                       o.files.substr(1) + "/gone.txt\r\n~:\\GONE.ZIP\r\n~C:\\OLD.ZIP\r\n\r\n~" +
                       o.files.substr(1) + "/b.txt\r\n";
    EXPECT_EQ(o.File("out/00f00005.flo"), want);
    std::string path = o.out + "/00f00005.flo";
    auto log = o.Log();
    auto after = [&](const std::string& line) {
        auto it = std::find(log.begin(), log.end(), line);
        return it != log.begin() && it != log.end() && *(it - 1) == path;
    };
    EXPECT_TRUE(after("Dupe file entry C:\\A.ZIP"));
    EXPECT_TRUE(after("Dupe file entry " + o.files + "/b.txt"));
    EXPECT_TRUE(after("Invalid file entry " + o.files + "/gone.txt"));
    EXPECT_TRUE(after("Invalid file entry C:\\GONE.ZIP"));
    EXPECT_FALSE(o.Has("out/00f00005.bsy"));
}

// With KVX_FLOW_PATHS=host the toss writes an attached file's host path, which
// binkd reads; the same file's DOS-form line from before the variable was set is
// the same entry, and the later line is the duplicate. Without it they are two.
TEST(Clean, DosAndHostFormOfOneFileAreDuplicates) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "KVX_FLOW_PATHS=host" : "without KVX_FLOW_PATHS");
        Outbound o;
        testkit::WriteFile(o.files + "/A.ZIP", "a");
        testkit::WriteFile(o.out + "/00f00005.flo", "^C:\\A.ZIP\r\n^" + o.files + "/A.ZIP\r\n");
        std::map<std::string, std::string> env = o.DriveC();
        if (host) env["KVX_FLOW_PATHS"] = "host";
        ASSERT_EQ(o.Clean(env).exitCode, 0);
        // the mark goes over the line's first byte, its "^"
        std::string second = (host ? "~" : "^") + o.files;
        EXPECT_EQ(o.File("out/00f00005.flo"), "^C:\\A.ZIP\r\n" + second + "/A.ZIP\r\n");
        EXPECT_EQ(o.Logged("Dupe file entry " + o.files + "/A.ZIP"), host);
    }
}

// A line is marked where it really starts: behind a line longer than 255
// characters, a line ended by LF alone, and on a last line without a line end.
TEST(Clean, LinesMarkedWhereTheyStart) {
    Outbound o;
    testkit::WriteFile(o.files + "/there.zip", "x");
    std::string there = o.files + "/there.zip";
    std::string longMissing = o.files + "/" + std::string(300, 'm');
    std::string flow = longMissing + "\r\n" + there + "\n" + o.files + "/gone1\n" + there + "\r\n" +
                       o.files + "/gone2";
    testkit::WriteFile(o.out + "/00f00005.hlo", flow);
    ASSERT_EQ(o.Clean().exitCode, 0);
    std::string want = flow;
    for (size_t at : {size_t(0), flow.find(o.files + "/gone1"), flow.find(there + "\r\n"),
                      flow.find(o.files + "/gone2")})
        want[at] = '~';
    EXPECT_EQ(o.File("out/00f00005.hlo"), want);
}

// Only a file that is not there makes an entry invalid: one held by another
// program, or one this run may not read, is still to be sent.
TEST(Clean, EntriesThatCannotBeOpenedStay) {
    struct Case {
        std::string how; // the share mode kvxhold holds the file in, "" for an unreadable file
    } cases[] = {{"--exclusive"}, {"--deny-read"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how.empty() ? "unreadable" : c.how);
        Outbound o;
        std::string file = o.files + "/busy.zip";
        testkit::WriteFile(file, "being written");
        std::string flow = "^" + file + "\r\n";
        testkit::WriteFile(o.out + "/00f00005.flo", flow);
        std::unique_ptr<testkit::Process> holder;
        if (c.how.empty()) {
            chmod(file.c_str(), 0); // root reads it all the same
        } else {
            holder = o.Hold(file, c.how);
            ASSERT_TRUE(holder->Running()) << holder->Out();
        }
        ASSERT_EQ(o.Clean().exitCode, 0);
        EXPECT_EQ(o.File("out/00f00005.flo"), flow);
        EXPECT_FALSE(o.Logged("Invalid file entry " + file));
    }
}

// A flow file without a valid entry is erased; one that cannot be erased is reported.
TEST(Clean, FlowFileWithoutValidEntry) {
    Outbound o;
    testkit::WriteFile(o.out + "/00f00005.flo", "~C:\\A.ZIP\r\n~C:\\B.ZIP\r\n");
    testkit::WriteFile(o.out + "/00f00006.clo", o.files + "/gone\r\n");
    ASSERT_EQ(o.Clean().exitCode, 0);
    EXPECT_FALSE(o.Has("out/00f00005.flo"));
    EXPECT_FALSE(o.Has("out/00f00006.clo"));
    EXPECT_TRUE(o.Logged(o.out + "/00f00005.flo is empty, deleting it."));
    EXPECT_TRUE(o.Logged(o.out + "/00f00006.clo is empty, deleting it."));

    Outbound h;
    testkit::WriteFile(h.out + "/00f00005.flo", "~C:\\A.ZIP\r\n");
    auto holder = h.Hold(h.out + "/00f00005.flo", "--deny-none");
    ASSERT_EQ(h.Clean().exitCode, 0);
    EXPECT_TRUE(h.Logged("Error while erasing empty " + h.out + "/00f00005.flo"));
    EXPECT_TRUE(h.Has("out/00f00005.flo"));
}

// The mailer's busy flag keeps a system's flow file as it is; the next system is
// cleaned, and no flag of the run is left behind.
TEST(Clean, BusySystemUntouched) {
    struct Case {
        std::string flow, flag;
    } cases[] = {
        {"out/00f00005.flo", "out/00f00005.bsy"},
        {"out/00f00005.pnt/00000007.hlo", "out/00f00005.pnt/00000007.BSY"},
        {"out.001/00020003.clo", "out.001/00020003.bsy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        Outbound o;
        std::string dupes = o.files + "/gone\r\n" + o.files + "/gone\r\n";
        testkit::WriteFile(o.root + "/" + c.flow, dupes);
        testkit::WriteFile(o.root + "/" + c.flag, "binkd 1234");
        testkit::WriteFile(o.out + "/00f00009.flo", dupes);
        ASSERT_EQ(o.Clean().exitCode, 0);
        EXPECT_EQ(testkit::ReadFile(o.root + "/" + c.flow), dupes);
        EXPECT_EQ(testkit::ReadFile(o.root + "/" + c.flag), "binkd 1234");
        EXPECT_TRUE(o.Logged("Node busy for " + o.root + "/" + c.flow));
        EXPECT_FALSE(o.Has("out/00f00009.flo"));
        EXPECT_FALSE(o.Has("out/00f00009.bsy"));
    }
}

// An entry on a drive that this run has no mapping for may well exist: it is kept,
// and the drive is named once in the log.
TEST(Clean, UnmappedDriveIsNotMissing) {
    Outbound o;
    testkit::WriteFile(o.out + "/00f00005.flo", "^D:\\FILES\\A.ZIP\r\nd:\\files\\a.zip\r\n");
    testkit::WriteFile(o.out + "/00f00006.flo", "D:\\FILES\\B.ZIP\r\n");
    auto r = o.Clean({{"KVX_DRIVE_C", o.files}});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(o.File("out/00f00005.flo"), "^D:\\FILES\\A.ZIP\r\n~:\\files\\a.zip\r\n");
    EXPECT_EQ(o.File("out/00f00006.flo"), "D:\\FILES\\B.ZIP\r\n");
    auto log = o.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Drive D: has no KVX_DRIVE_D in this run, its flow-file entries are kept"),
              1);
}

// Empty zone and point directories are removed; the main outbound never, zone
// directories not with "(O)B dirs untouched"; only names of zone directories count,
// and only beside the configured outbound, never in the current directory.
TEST(Clean, OutboundDirectories) {
    for (bool untouched : {false, true}) {
        SCOPED_TRACE(untouched);
        Outbound o;
        if (untouched) o.options |= kObDirsUntouched;
        for (const char* d :
             {"out.002", "out.ABC", "out.0021", "out/00f00001.pnt", "out.003/00010002.PNT",
              "out.xyz", "out.02", "out.0002", "out.002x", "work/out.004"})
            testkit::MakeDirs(o.root + "/" + d);
        for (const char* f :
             {"out.xyz/00f00001.flo", "out.02/00f00001.flo", "out.0002/00f00001.flo",
              "work/out.004/00f00001.flo", "out.003/00010002.PNT/00000001.flo"})
            testkit::WriteFile(o.root + "/" + f, "");
        ASSERT_EQ(o.Clean().exitCode, 0);
        EXPECT_TRUE(o.Has("out"));
        // of a longer extension only the first three characters count
        for (const char* d : {"out.002", "out.ABC", "out.0021", "out.002x", "out.003"}) {
            EXPECT_EQ(o.Has(d), untouched) << d;
            EXPECT_EQ(o.Logged("Removing Outbound " + o.root + "/" + d), !untouched) << d;
        }
        // point directories are not protected by the option
        EXPECT_FALSE(o.Has("out/00f00001.pnt"));
        EXPECT_FALSE(o.Has("out.003/00010002.PNT"));
        EXPECT_TRUE(o.Logged("Removing Outbound " + o.out + "/00f00001.pnt"));
        EXPECT_TRUE(o.Logged("Erasing " + o.root + "/out.003/00010002.PNT/00000001.flo"));
        for (const char* f : {"out.xyz/00f00001.flo", "out.02/00f00001.flo",
                              "out.0002/00f00001.flo", "work/out.004/00f00001.flo"})
            EXPECT_TRUE(o.Has(f)) << f;
    }
}

// A DOS-form outbound on a mapped drive: the base is the drive's directory.
TEST(Clean, DosFormOutbound) {
    Outbound o;
    o.extraConfig = {"OUTBOUND C:\\OUT"};
    testkit::MakeDirs(o.files + "/out.001");
    testkit::WriteFile(o.files + "/out/00f00005.flo", "");
    ASSERT_EQ(o.Clean(o.DriveC()).exitCode, 0);
    EXPECT_FALSE(testkit::Exists(o.files + "/out/00f00005.flo"));
    EXPECT_FALSE(testkit::Exists(o.files + "/out.001"));
    // names as they lie on disk
    EXPECT_TRUE(o.Logged("Erasing C:\\out\\00f00005.flo"));
    EXPECT_TRUE(o.Logged("Removing Outbound C:\\out.001"));
}

TEST(Clean, TossLockStopsIt) {
    Outbound o;
    testkit::WriteFile(o.out + "/00f00005.flo", "");
    testkit::WriteFile(o.sem + "/KVUTOSS.NOW", "");
    ASSERT_EQ(o.Clean().exitCode, 0);
    EXPECT_TRUE(o.Logged("Other node is tossing, aborting outbound clean!"));
    EXPECT_TRUE(o.Has("out/00f00005.flo"));
    EXPECT_TRUE(o.Has("sem/KVUTOSS.NOW"));
}

// Without an outbound in the configuration nothing passes for one.
TEST(Clean, NoOutboundConfigured) {
    Outbound o;
    o.extraConfig = {"OUTBOUND"};
    testkit::WriteFile(o.work + "/.abc/00f00001.flo", "");
    ASSERT_EQ(o.Clean().exitCode, 0);
    EXPECT_TRUE(o.Logged("No OUTBOUND in the mailer configuration, nothing to clean"));
    EXPECT_TRUE(testkit::Exists(o.work + "/.abc/00f00001.flo"));
}
