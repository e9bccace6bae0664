// /DLC end to end: the mailer's log, the file areas and the file base headers of a
// RemoteAccess tree, and the mailer and the BBS holding their files.
#include "bbs/downloads.h"

#include "bbs/ra_system.h"
#include "core/runcontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace rafix;

namespace {

const std::string kArrow = " -\x10 ";

std::string Counted(const std::string& path, int from, int to) {
    return path + " [" + std::to_string(from) + "]" + kArrow + "[" + std::to_string(to) + "]";
}

// Two areas: 1 D:\FILES\ with A.ZIP and B.ZIP, 2 D:\UTIL\ with TOOL.ARJ; and area 3,
// D:\NOHDR\, without a header.
void TwoAreas(const RaSystem& sys) {
    sys.Areas(
        {AreaRecord(0, "D:\\FILES"), AreaRecord(0, "d:\\util\\"), AreaRecord(0, "D:\\NOHDR")});
    sys.Header(1, {FileRecord("A.ZIP", 5, 0x40), FileRecord("b.zip", 0, 0x50)});
    sys.Header(2, {FileRecord("TOOL.ARJ", 65534, 0x60)});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

// The main path: every SENT- line since the start of a log without a marker, each
// counted file's counter and last-download time written back and nothing else of
// its record; the status lines for what is not in the file base; the marker last.
TEST(Dlc, CountsSentFilesAndAppendsMarker) {
    RaSystem sys;
    TwoAreas(sys);
    std::string log = MailerLine("Begin, Korvex") + MailerLine("Sent-D:\\FILES\\A.ZIP 1234 bytes") +
                      MailerLine("SENT-  D:\\FILES\\B.ZIP") +
                      MailerLine("SENT-D:\\UTIL\\TOOL.ARJ") + MailerLine("SENT-D:\\FILES\\A.ZIP") +
                      MailerLine("sent-d:\\files\\a.zip") + MailerLine("SENT-D:\\OTHER\\X.ZIP") +
                      MailerLine("SENT-D:\\FILES\\NONE.ZIP") + MailerLine("SENT-NODRIVE.ZIP") +
                      MailerLine("SENT-D:\\UTIL\\TOOL.ARJ") + MailerLine("SENT-D:\\NOHDR\\A.ZIP") +
                      MailerLine("End");
    testkit::WriteFile(sys.mailerLog, log);
    std::string b0 = sys.HeaderRecord(1, 1);
    sys.Configure();
    auto r = sys.Run({"/DLC"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> expected = {
        "Updating DLCs",
        Counted("D:\\FILES\\A.ZIP", 5, 6),
        Counted("D:\\FILES\\B.ZIP", 0, 1),
        Counted("D:\\UTIL\\TOOL.ARJ", 65534, 65535),
        Counted("D:\\FILES\\A.ZIP", 6, 7),
        // a full counter stays full
        Counted("D:\\UTIL\\TOOL.ARJ", 65535, 65535),
    };
    std::vector<std::string> logged = sys.Log();
    logged.erase(logged.begin()); // the run separator
    EXPECT_EQ(logged, expected);
    EXPECT_NE(r.out.find("d:\\files\\a.zip not in filebase [Dir]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("D:\\OTHER\\X.ZIP not in filebase [Dir]"), std::string::npos);
    EXPECT_NE(r.out.find("D:\\FILES\\NONE.ZIP not in filebase [Name]"), std::string::npos);
    EXPECT_NE(r.out.find("SENT-NODRIVE.ZIP not in filebase [Dir]"), std::string::npos);
    EXPECT_NE(r.out.find("D:\\NOHDR\\A.ZIP not in filebase [Hdr]"), std::string::npos);
    EXPECT_NE(r.out.find("Scanning for lastread-pointer"), std::string::npos);

    EXPECT_EQ(sys.Downloads(1, 0), 7);
    EXPECT_EQ(sys.Downloads(1, 1), 1);
    EXPECT_EQ(sys.Downloads(2, 0), 65535);
    // only the counter and the time changed
    std::string a = sys.HeaderRecord(1, 0), expectA = FileRecord("A.ZIP", 7, 0x40);
    EXPECT_TRUE(IsToday(LongAt(a, 65)));
    EXPECT_EQ(a.substr(0, 65) + a.substr(69), expectA.substr(0, 65) + expectA.substr(69));
    std::string b = sys.HeaderRecord(1, 1);
    EXPECT_EQ(b.substr(0, 65), b0.substr(0, 65));
    EXPECT_EQ(b.substr(71), b0.substr(71));
    EXPECT_EQ(testkit::ReadFile(sys.HeaderPath(1)).size(), 2u * 194);

    std::string after = testkit::ReadFile(sys.mailerLog);
    ASSERT_EQ(after.substr(0, log.size()), log);
    std::string marker = after.substr(log.size());
    EXPECT_EQ(AfterStamp(marker, false), "KvU  DLC lastread\r\n");

    // Nothing new: nothing counted, a second marker.
    auto again = sys.Run({"/DLC"});
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 7);
    std::string twice = testkit::ReadFile(sys.mailerLog);
    EXPECT_EQ(twice.substr(0, after.size()), after);
    EXPECT_EQ(Count(twice, "KvU  DLC lastread\r\n"), 2u);

    // New lines after the marker are counted once.
    testkit::WriteFile(sys.mailerLog, twice + MailerLine("SENT-D:\\FILES\\B.ZIP"));
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 1), 2);
    EXPECT_EQ(sys.Downloads(1, 0), 7);
}

// The short log form of the marker, a marker without a line end at the end of the
// log (nothing behind it is counted twice), LF-only lines, and a marker text inside
// a longer line.
TEST(Dlc, MarkerFormsAndLineEnds) {
    RaSystem sys;
    TwoAreas(sys);
    sys.extraConfig = {"SHORTLOG"};
    sys.Configure();
    std::string log = "+ 01:02:03 SENT-D:\\FILES\\A.ZIP\n+ 01:02:04 KvU  DLC lastread\n"
                      "+ 01:02:05 SENT-D:\\FILES\\B.ZIP\n+ 01:02:06 SENT-D:\\FILES\\B.ZIP";
    testkit::WriteFile(sys.mailerLog, log);
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 5); // before the marker
    EXPECT_EQ(sys.Downloads(1, 1), 2); // both, the last one without a line end
    std::string after = testkit::ReadFile(sys.mailerLog);
    std::string marker = after.substr(log.size());
    EXPECT_EQ(AfterStamp(marker, true), "KvU  DLC lastread\r\n");

    // A marker that ends the log without its line end: counting starts behind it.
    testkit::WriteFile(sys.mailerLog,
                       MailerLine("SENT-D:\\FILES\\A.ZIP") + "+ 01:02:04 KvU  DLC lastread");
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 5);

    // The marker text anywhere in a line counts as the marker, as the log's last one.
    testkit::WriteFile(sys.mailerLog,
                       MailerLine("SENT-D:\\FILES\\A.ZIP") +
                           MailerLine("note KvU  DLC lastread here SENT-D:\\FILES\\A.ZIP") +
                           MailerLine("SENT-D:\\FILES\\A.ZIP"));
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 6);
}

// /DRVREP= maps the drives of the areas and of the sent paths alike; FILES.RDX makes
// the stored area numbers count.
TEST(Dlc, DriveMapAndStoredAreaNumbers) {
    RaSystem sys;
    sys.Areas({AreaRecord(7, "G:\\FILES\\"), AreaRecord(9, "H:\\UTIL")});
    sys.Header(1, {FileRecord("A.ZIP", 0)});
    sys.Header(7, {FileRecord("A.ZIP", 10)});
    sys.Header(2, {FileRecord("T.ARJ", 0)});
    sys.Header(9, {FileRecord("T.ARJ", 20)});
    testkit::WriteFile(sys.ra + "/FILES.RDX", "");
    testkit::WriteFile(sys.mailerLog, MailerLine("SENT-D:\\FILES\\A.ZIP") +
                                          MailerLine("SENT-e:\\UTIL\\T.ARJ") +
                                          MailerLine("SENT-G:\\FILES\\A.ZIP"));
    sys.Configure();
    ASSERT_EQ(sys.Run({"/DLC", "/DRVREP=de:gh"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(7, 0), 12); // D: mapped to G:, and G: itself
    EXPECT_EQ(sys.Downloads(9, 0), 21);
    EXPECT_EQ(sys.Downloads(1, 0), 0);
    EXPECT_TRUE(sys.Logged(Counted("H:\\UTIL\\T.ARJ", 20, 21)));

    // Without FILES.RDX the record's position is the area number.
    std::filesystem::remove(sys.ra + "/FILES.RDX");
    testkit::WriteFile(sys.mailerLog,
                       MailerLine("SENT-G:\\FILES\\A.ZIP") + MailerLine("SENT-H:\\UTIL\\T.ARJ"));
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 1);
    EXPECT_EQ(sys.Downloads(2, 0), 1);
    EXPECT_EQ(sys.Downloads(7, 0), 12);
}

// /NOEEP: a file another program announced with "  Found " is not counted when sent
// later; without /NOEEP it is.
TEST(Dlc, NoEepLeavesOutFoundFiles) {
    RaSystem sys;
    TwoAreas(sys);
    std::string log = MailerLine("SENT-D:\\FILES\\B.ZIP") +
                      MailerLine("EEP  Found  D:\\FILES\\B.ZIP  ") +
                      MailerLine("SENT-D:\\FILES\\B.ZIP") + MailerLine("SENT-D:\\FILES\\A.ZIP");
    testkit::WriteFile(sys.mailerLog, log);
    sys.Configure();
    ASSERT_EQ(sys.Run({"/DLC", "/NOEEP"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 1), 1); // the one before the Found line
    EXPECT_EQ(sys.Downloads(1, 0), 6);
    EXPECT_TRUE(sys.Logged("D:\\FILES\\B.ZIP [EEP!]"));

    testkit::WriteFile(sys.mailerLog, log);
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 1), 3);
}

// What stops the run before anything is counted, and leaves the log as it was.
TEST(Dlc, FailuresLeaveTheLogAlone) {
    RaSystem sys;
    sys.Configure();
    auto r = sys.Run({"/DLC"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sys.Logged("Error [2] opening " + sys.mailerLog));

    std::string log = MailerLine("SENT-D:\\FILES\\A.ZIP");
    testkit::WriteFile(sys.mailerLog, log);
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Error opening " + sys.ra + "/FILES.RA"));
    EXPECT_EQ(testkit::ReadFile(sys.mailerLog), log);

    sys.Areas({});
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("No entries in FILES.RA"));
    EXPECT_EQ(testkit::ReadFile(sys.mailerLog), log);

    // A FILES.RA cut inside its only record holds no area either.
    testkit::WriteFile(sys.ra + "/FILES.RA", AreaRecord(1, "D:\\FILES").substr(0, 100));
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged(
        sys.ra + "/FILES.RA ends in a record cut short; its last 100 bytes are not used"));
    EXPECT_EQ(testkit::ReadFile(sys.mailerLog), log);
}

// Damaged records and logs: a header cut inside a record, a name whose length byte
// is beyond its field, an area directory longer than its field, garbage and NUL
// bytes in the log. The run ends normally, writes only whole records that were
// there, and appends its marker.
TEST(Dlc, DamagedRecordsAndLogs) {
    RaSystem sys;
    std::string longDir = "D:\\" + std::string(45, 'L');
    std::string area = AreaRecord(0, "D:\\FILES");
    std::string area2 = AreaRecord(0, "");
    area2[46] = static_cast<char>(200); // a length byte beyond the field
    area2.replace(47, 40, longDir.substr(0, 40));
    sys.Areas({area, area2});
    std::string bad = FileRecord("X", 1);
    bad[0] = static_cast<char>(250); // reads as the 64 bytes before the time field
    std::string cut = FileRecord("C.ZIP", 3).substr(0, 150);
    sys.Header(1, {bad, FileRecord("A.ZIP", 1), cut});
    sys.Header(2, {FileRecord("F.ZIP", 0)});
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 37) % 256);
    std::string log = garbage + "\r\n" + MailerLine("SENT-D:\\FILES\\A.ZIP") +
                      std::string(3, '\0') + MailerLine("SENT-D:\\FILES\\C.ZIP") +
                      MailerLine("SENT-" + longDir.substr(0, 40) + "\\F.ZIP") +
                      "SENT-D:\\FILES\\A.ZIP" + std::string(70000, 'x') + "\n" + garbage;
    testkit::WriteFile(sys.mailerLog, log);
    std::string before = testkit::ReadFile(sys.HeaderPath(1));
    sys.Configure();
    auto r = sys.Run({"/DLC"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.Downloads(1, 1), 2);
    EXPECT_NE(r.out.find("D:\\FILES\\C.ZIP not in filebase [Name]"), std::string::npos);
    EXPECT_EQ(sys.Downloads(2, 0), 1); // the directory cut to its field
    std::string after = testkit::ReadFile(sys.HeaderPath(1));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 194), before.substr(0, 194));
    EXPECT_EQ(after.substr(388), before.substr(388));
    std::string grown = testkit::ReadFile(sys.mailerLog);
    EXPECT_EQ(grown.substr(0, log.size()), log);
    EXPECT_EQ(Count(grown.substr(log.size()), "KvU  DLC lastread\r\n"), 1u);
}

// The file base path of CONFIG.RA in DOS form, on a mapped drive.
TEST(Dlc, DosFileBasePath) {
    RaSystem sys;
    testkit::WriteFile(sys.ra + "/CONFIG.RA", ConfigRa("C:\\RA\\FILES"));
    sys.Areas({AreaRecord(0, "D:\\FILES")});
    sys.Header(1, {FileRecord("A.ZIP", 1)});
    testkit::WriteFile(sys.mailerLog, MailerLine("SENT-D:\\FILES\\A.ZIP"));
    sys.Configure();
    auto env = sys.Env();
    env["KVX_DRIVE_C"] = sys.root;
    ASSERT_EQ(testkit::Run(sys.Argv({"/DLC"}), sys.Options(env)).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 2);
}

// The mailer holding its log: nothing done. The BBS holding a header: deny none
// lets the counter through, a denial is "[Hdr]".
TEST(Dlc, SharedWithMailerAndBbs) {
    RaSystem sys;
    TwoAreas(sys);
    std::string log = MailerLine("SENT-D:\\FILES\\A.ZIP") + MailerLine("SENT-D:\\UTIL\\TOOL.ARJ");
    testkit::WriteFile(sys.mailerLog, log);
    sys.Configure();
    {
        auto hold = sys.Hold(sys.mailerLog, "--deny-none");
        ASSERT_TRUE(hold->Running());
        ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged("File access denied for " + sys.mailerLog));
        EXPECT_EQ(testkit::ReadFile(sys.mailerLog), log);
        EXPECT_EQ(sys.Downloads(1, 0), 5);
    }
    {
        auto reader = sys.Hold(sys.HeaderPath(1), "--deny-none");
        auto locked = sys.Hold(sys.HeaderPath(2), "--exclusive");
        ASSERT_TRUE(reader->Running() && locked->Running());
        auto r = sys.Run({"/DLC"});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(sys.Downloads(1, 0), 6);
        EXPECT_NE(r.out.find("D:\\UTIL\\TOOL.ARJ not in filebase [Hdr]"), std::string::npos);
    }
    EXPECT_EQ(sys.Downloads(2, 0), 65534);
}

// A mailer that takes no share-mode locks appends SENT- lines all through two runs:
// every line before a run's marker is counted by that run or an earlier one, none
// twice, none lost, also those that arrived while the run read the log.
TEST(Dlc, LinesAppendedDuringTheRunAreCountedOnce) {
    RaSystem sys;
    sys.Areas({AreaRecord(0, "D:\\FILES")});
    sys.Header(1, {FileRecord("A.ZIP", 0)});
    std::string filler;
    for (int i = 0; i < 300000; ++i)
        filler += MailerLine("Session with 2:240/" + std::to_string(i));
    testkit::WriteFile(sys.mailerLog, filler);
    sys.Configure();
    std::atomic<bool> stop{false};
    std::thread mailer([&] {
        int fd = open(sys.mailerLog.c_str(), O_WRONLY | O_APPEND);
        std::string line = MailerLine("SENT-D:\\FILES\\A.ZIP");
        while (!stop) {
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
            usleep(200);
        }
        close(fd);
    });
    for (int run = 0; run < 2; ++run) ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    stop = true;
    mailer.join();
    std::string all = testkit::ReadFile(sys.mailerLog);
    size_t lastMarker = all.rfind("KvU  DLC lastread");
    ASSERT_NE(lastMarker, std::string::npos);
    size_t sent = Count(all.substr(0, lastMarker), "SENT-");
    ASSERT_GT(sent, 0u);
    EXPECT_EQ(sys.Downloads(1, 0), sent);
    EXPECT_EQ(Count(all, "KvU  DLC lastread\r\n"), 2u);
}

// The /DRVREP= map: letters at corresponding places, in any case; a letter not in the
// map or without a counterpart stays.
TEST(Dlc, MapDrive) {
    MutableRunContext().DriveFrom = "DE";
    MutableRunContext().DriveTo = "gH";
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\A.ZIP", "G:\\A.ZIP"}, {"e:\\A.ZIP", "H:\\A.ZIP"},
        {"F:\\A.ZIP", "F:\\A.ZIP"}, {"D", "D"},
        {"\\D:", "\\D:"},           {"", ""},
    };
    for (const auto& [from, to] : cases) {
        std::string path = from;
        MapDrive(path);
        EXPECT_EQ(path, to) << from;
    }
    MutableRunContext().DriveTo = "G";
    std::string path = "E:\\X";
    MapDrive(path);
    EXPECT_EQ(path, "E:\\X");
    MutableRunContext().DriveFrom.clear();
    MutableRunContext().DriveTo.clear();
}

// A log larger than the blocks it is read in: the marker and a SENT- line that lie
// across a block's edge are found whole (blocks of 1 MB, from the end backwards for
// the marker and from the marker's next line forwards for the counting).
TEST(Dlc, MarkerAndLinesAcrossReadBlocks) {
    RaSystem sys;
    sys.Areas({AreaRecord(0, "D:\\FILES")});
    sys.Header(1, {FileRecord("A.ZIP", 0), FileRecord("B.ZIP", 0)});
    const size_t kBlock = 1 << 20;
    auto pad = [](std::string& s, size_t size) {
        while (s.size() + 202 < size) s += std::string(98, 'x') + "\r\n";
        s += std::string(size - s.size() - 2, 'y') + "\r\n";
    };
    std::string log = MailerLine("SENT-D:\\FILES\\A.ZIP");
    pad(log, 3000000);
    std::string markerLine = "+ 01:02:04 KvU  DLC lastread\r\n";
    size_t marker = log.size() + 11;
    log += markerLine;
    size_t restart = log.size();
    // a SENT- line across the first forward block's end
    std::string after;
    pad(after, kBlock - 10);
    after += MailerLine("SENT-D:\\FILES\\B.ZIP");
    // the end such that the marker crosses the start of the second block from the end
    size_t end = marker + 5 + 2 * kBlock;
    ASSERT_GT(end, restart + after.size() + 300);
    pad(after, end - restart);
    log += after;
    ASSERT_EQ(log.size(), end);
    testkit::WriteFile(sys.mailerLog, log);
    sys.Configure();
    ASSERT_EQ(sys.Run({"/DLC"}).exitCode, 0);
    EXPECT_EQ(sys.Downloads(1, 0), 0); // before the marker
    EXPECT_EQ(sys.Downloads(1, 1), 1);
}

// Many areas, and few descriptors: the headers are not all held open at once, and
// every file is counted; a header opened again finds its names.
TEST(Dlc, ManyAreasFewDescriptors) {
    RaSystem sys;
    const int kAreaCount = 300;
    std::vector<std::string> areas;
    std::string log;
    for (int a = 1; a <= kAreaCount; ++a) {
        std::string dir = "D:\\AREA" + std::to_string(a);
        areas.push_back(AreaRecord(0, dir));
        sys.Header(static_cast<uint16_t>(a), {FileRecord("X.ZIP", 0), FileRecord("F.ZIP", 10)});
    }
    for (int round = 0; round < 2; ++round)
        for (int a = 1; a <= kAreaCount; ++a)
            log += MailerLine("SENT-D:\\AREA" + std::to_string(a) + "\\F.ZIP");
    sys.Areas(areas);
    sys.Configure();
    const std::string limits[] = {"ulimit -n 48", "true"};
    for (size_t run = 0; run < 2; ++run) {
        testkit::WriteFile(sys.mailerLog, log);
        std::vector<std::string> argv = {"/bin/sh", "-c", limits[run] + " && exec \"$0\" \"$@\"",
                                         KVX_BIN_KVXUTIL, "/DLC"};
        auto r = testkit::Run(argv, sys.Options(sys.Env()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (int a = 1; a <= kAreaCount; ++a)
            ASSERT_EQ(sys.Downloads(static_cast<uint16_t>(a), 1), 12 + 2 * run) << "area " << a;
        EXPECT_EQ(r.out.find("[Hdr]"), std::string::npos) << limits[run];
    }
}
