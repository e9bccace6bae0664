// kvxutil end to end: start-up order, node selection, the command line, the usage
// screen, the INT slot and the exit codes, on small systems built per test.
#include "core/core_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using corefix::IntRecord;
using corefix::Lines;
using corefix::MiniSystem;

namespace {

// Compares byte by byte, with regard to case. An empty part is found in every text, so a check
// needs a part that is not empty.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(KvxutilRun, NodeFromCommandLineBeatsTask) {
    MiniSystem sys;
    sys.StandardConfig("korvex3.cfg");
    // The configuration that TASK=2 would select; it is there so that a wrong choice of node finds
    // a file and shows up in the log names below.
    sys.Config("korvex2.cfg", {"LOGFILE C:\\LOG\\WRONG.LOG"});
    // One record of 40 bytes, node 1's. Node n has its record at (n - 1) * 40, so node 3 begins at
    // 80 and the file must grow to 120.
    testkit::WriteFile(sys.mailer + "/korvex.int", std::string(40, '\0'));

    auto r = sys.Run({"/NODE3", "/PINT", "Node", "three"}, {{"TASK", "2"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_TRUE(testkit::Exists(sys.drive + "/log/kvxut3.log"));
    EXPECT_FALSE(testkit::Exists(sys.drive + "/log/kvxut2.log"));
    std::string intFile = sys.Int();
    ASSERT_EQ(intFile.size(), 120u); // grown from one record to node 3's
    EXPECT_EQ(IntRecord(intFile, 3), "Node three");
    EXPECT_EQ(intFile.substr(0, 40), std::string(40, '\0')); // node 1 untouched
}

// Without /NODE the value of TASK decides three things at once: the configuration read, the number
// in the log's name and the record written in the INT file.
TEST(KvxutilRun, TaskChoosesNodeAndSlot) {
    MiniSystem sys;
    sys.StandardConfig("korvex2.cfg");
    auto r = sys.Run({"/PINT", "x"}, {{"TASK", "2"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(testkit::Exists(sys.drive + "/log/kvxut2.log"));
    EXPECT_EQ(IntRecord(sys.Int(), 2), "x");
}

TEST(KvxutilRun, PintTextReplacesTheClosingText) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    auto r = sys.Run({"/PINT", "Hello", "world"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string intFile = sys.Int();
    ASSERT_EQ(intFile.size(), 40u);
    EXPECT_EQ(IntRecord(intFile, 1), "Hello world");
    // Looks through the whole file, so neither the default closing text nor a rest of it behind
    // the new text may be left.
    EXPECT_FALSE(Contains(intFile, "was here"));

    // The text is cut to 39 characters, raw case kept.
    r = sys.Run({"/PINT", std::string(30, 'a'), "BCDEFGHIJKLMN"});
    ASSERT_EQ(r.exitCode, 0);
    // 30 letters, the joining blank and the first 8 of the 13 letters make 39, one less than the
    // record's 40 bytes.
    EXPECT_EQ(IntRecord(sys.Int(), 1), std::string(30, 'a') + " BCDEFGHI");
}

// A command other than /PINT leaves no text of its own, so the slot ends up with the program's
// standard closing line.
TEST(KvxutilRun, OtherCommandsLeaveTheClosingText) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    auto r = sys.Run({"/SITE"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(IntRecord(sys.Int(), 1), "KVXUTiL was here ;)");
    // The run separator comes first in the run's log.
    auto lines = Lines(sys.Log("kvxut1.log"));
    // An ASSERT, because lines[0] is read next and must exist.
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "u ");
    // The 16 characters from column 2 to 17 are passed over, the fixed text starts again at 18. On
    // a shorter line substr throws, which fails the test as well.
    EXPECT_EQ(lines[0].substr(18), "KvU  ----------------");
}

TEST(KvxutilRun, NodeZeroLogsToKvxutilLogAndHasNoSlot) {
    MiniSystem sys;
    sys.StandardConfig("korvex0.cfg");
    // Filled with a letter and not with zeros, so that a record written or cleared by mistake
    // would be seen.
    testkit::WriteFile(sys.mailer + "/korvex.int", std::string(40, 'z'));
    auto r = sys.Run({"/NODE0", "/PINT", "hi"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Int(), std::string(40, 'z'));
    std::string log = sys.Log("kvxutil.log");
    EXPECT_TRUE(Contains(log, "Node 0 has no status line in KORVEX.INT")) << log;
    // A TASK that is not a number is node 0 too.
    r = sys.Run({"/PINT", "hi"}, {{"TASK", "abc"}});
    // Having no slot is no failure: the run logs it and still ends with 0.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Int(), std::string(40, 'z'));
}

TEST(KvxutilRun, ShortLogSeparatorCarriesTheDate) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg", {"SHORTLOG"});
    auto r = sys.Run({"/PINT", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto lines = Lines(sys.Log("kvxut1.log"));
    ASSERT_EQ(lines.size(), 1u);
    // u hh:mm:ss ----- [dd Mmm]
    EXPECT_EQ(lines[0].size(), std::string("u 07:08:09 ----- [05 Mar]").size()) << lines[0];
    // The clock differs from run to run, so just the length and the fixed middle are compared: the
    // time ends at column 9, then come a blank, five dashes, a blank and the bracket, 8
    // characters.
    EXPECT_EQ(lines[0].substr(10, 8), " ----- [");
}

// Standard error says where the record was looked for and how to point elsewhere:
// KVXUTIL_DIR, or the directory of a binary in the build tree.
TEST(KvxutilRun, MissingConfigurationRecord) {
    MiniSystem sys;
    // MiniSystem has put the record in place, so it is taken away again.
    std::remove((sys.prog + "/KVXUTIL.CMP").c_str());
    auto r = sys.Run({"/PINT", "x"});
    // The exit code is the number shown in the message, 2 being DOS's "file not found".
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.out, "Error (2) reading " + sys.prog + "/KVXUTIL.CMP.")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Please run KVUSETUP first !")) << r.out;
    EXPECT_EQ(r.err, "Looked for " + sys.prog +
                         "/KVXUTIL.CMP (the directory KVXUTIL_DIR names); set KVXUTIL_DIR to "
                         "the directory that holds KVXUTIL.CMP, or run kvusetup to make it "
                         "there.\n");

    // The second half starts the binary directly, with KVXUTIL_DIR removed from the environment,
    // so that the program has to fall back on the directory it was started from.
    testkit::RunOptions o;
    o.cwd = sys.work;
    o.unsetEnv = {"KVXUTIL_DIR", "TASK"};
    std::string bin = KVX_BIN_KVXUTIL;
    // Keeps the slash, so that the file name can be put right behind it: /build/kvxutil gives
    // /build/.
    std::string binDir = bin.substr(0, bin.rfind('/') + 1);
    r = testkit::Run({bin, "/PINT", "x"}, o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "Looked for " + binDir +
                                    "KVXUTIL.CMP (the directory the program was started from)"))
        << r.err;
}

// A copy run from the directory it was installed into keeps its files in
// /var/lib/kvxutil/. Played in a mount namespace of its own: a scratch directory
// stands over the installed bin directory, another over /var/lib.
TEST(KvxutilRun, InstalledCopyKeepsItsFilesInVarLib) {
    if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
    // A bind mount needs an existing directory to stand on, and the test does not create one in
    // the real system.
    if (!std::filesystem::is_directory(KVX_INSTALL_BINDIR))
        GTEST_SKIP() << KVX_INSTALL_BINDIR << " does not exist";
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    testkit::ScratchDir bin, varlib;
    // The binary is copied into the scratch directory because the mount hides what the installed
    // bin directory really holds.
    std::filesystem::copy_file(KVX_BIN_KVXUTIL, bin / "kvxutil");
    std::filesystem::permissions(bin / "kvxutil", std::filesystem::perms(0755));
    testkit::MakeDirs(varlib / "kvxutil");
    // Run twice with the same command line: first with /var/lib/kvxutil empty, to see where the
    // program looks, then with the record in it.
    auto run = [&] {
        testkit::RunOptions o;
        o.cwd = sys.work;
        // Maps drive C: to the test system's directory, so the paths in the configuration lead
        // there although the program's own directory is elsewhere.
        o.env = {{"KVX_DRIVE_C", sys.drive}, {"TZ", "UTC"}};
        // KVXUTIL_DIR would name the directory itself and so pass by the rule under test.
        o.unsetEnv = {"KVXUTIL_DIR", "TASK", "KVX", "RA"};
        // The "sh" behind the script becomes $0, then follow $1 the scratch bin, $2 the installed
        // bin directory and $3 the scratch /var/lib. The && chain starts the program only when
        // both mounts stand. They belong to the namespace that unshare made and go with it, so
        // nothing has to be unmounted.
        return testkit::Run({"unshare", "-m", "sh", "-c",
                             "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" /var/lib && "
                             "exec \"$2/kvxutil\" /NODE1 /PINT installed",
                             "sh", bin.path, KVX_INSTALL_BINDIR, varlib.path},
                            o);
    };
    auto r = run();
    // A refused mount is told from a failing program by the tool's name in its error text, and
    // skips the test. The message expected from the program below holds neither word.
    if (Contains(r.err, "mount") || Contains(r.err, "unshare"))
        GTEST_SKIP() << "no mount namespace here: " << r.err;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "Looked for /var/lib/kvxutil/KVXUTIL.CMP (the program directory "
                                "of an installed copy)"))
        << r.err;

    std::filesystem::copy_file(sys.prog + "/KVXUTIL.CMP", varlib / "kvxutil/KVXUTIL.CMP");
    r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The status file lies in the mailer directory, which the record names, and not beside the
    // record.
    EXPECT_EQ(IntRecord(sys.Int(), 1), "installed");
}

// --help and --version are answered before anything is read or written, by every
// program; kvusetup answers them also without a terminal.
TEST(KvxutilRun, EveryProgramAnswersHelpAndVersion) {
    // The version is compared as a whole, the usage text just by its start. \xC2\xB2 is the
    // superscript two in UTF-8.
    struct Case {
        std::string program, version, usage;
    } cases[] = {
        {KVX_BIN_KVXUTIL, "KVXUTiL 1.0g13\xC2\xB2\n", "Usage: kvxutil [/NODE<nr>]"},
        {KVX_BIN_KVUSETUP, "KVXUtil Setup 1.0g13\xC2\xB2\n", "Usage: kvusetup"},
        {KVX_BIN_KVUPHONE, "KVUPHONE 1.02\xC2\xB2\n", "Usage: kvuphone <MODE> <Dir>"},
        {KVX_BIN_KVXHOLD, "kvxhold (KVXUTiL 1.0g13\xC2\xB2)\n", "usage: kvxhold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        testkit::ScratchDir work;
        testkit::RunOptions o;
        o.cwd = work.path;
        // KVXUTIL_DIR names a directory that does not exist, so a program that looked for its
        // record before answering would fail here.
        o.env = {{"KVXUTIL_DIR", work / "nowhere"}, {"TERM", "dumb"}};
        auto r = testkit::Run({c.program, "--version"}, o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.version);
        EXPECT_EQ(r.err, "");
        r = testkit::Run({c.program, "--help"}, o);
        EXPECT_EQ(r.exitCode, 0);
        // rfind with position 0 can match only at the very start, so this asks whether the output
        // begins with the usage line.
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::is_empty(work.path)); // no log, no BBSDATA.CFG
    }
    testkit::ScratchDir work;
    testkit::RunOptions o;
    o.cwd = work.path;
    auto r = testkit::Run({KVX_BIN_KVXUTIL, "--help"}, o);
    EXPECT_TRUE(Contains(r.out, "  /TOSS [<netmail-dir>]              Toss *.MSG")) << r.out;
    EXPECT_TRUE(Contains(r.out, "KVXUTIL_DIR")) << r.out;
}

TEST(KvxutilRun, ShortRecordTakesDefaultsForTheRest) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    // Leaves the first 300 bytes of the record. The run must go on with them and reach its slot,
    // not stop at the early end of the file.
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", corefix::CmpBytes("C:\\MAILER").substr(0, 300));
    auto r = sys.Run({"/PINT", "short"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(IntRecord(sys.Int(), 1), "short");
}

TEST(KvxutilRun, MailerCfgFileAndOverride) {
    MiniSystem sys;
    // Each configuration sends its log to a folder of its own, so the place of the log tells which
    // of them was read.
    sys.StandardConfig("other.cfg", {"LOGFILE C:\\LOG\\OTHER\\KORVEX.LOG"});
    sys.StandardConfig("third.cfg", {"LOGFILE C:\\LOG\\THIRD\\KORVEX.LOG"});
    testkit::MakeDirs(sys.drive + "/log/other");
    testkit::MakeDirs(sys.drive + "/log/third");
    // The second text names a configuration file outright; it is used in place of the numbered
    // korvex1.cfg.
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP",
                       corefix::CmpBytes("C:\\MAILER", "C:\\MAILER\\OTHER.CFG"));
    auto r = sys.Run({"/PINT", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(testkit::Exists(sys.drive + "/log/other/kvxut1.log"));
    // The record still names OTHER.CFG, so a log under third proves that the switch goes before
    // the record.
    r = sys.Run({"/c:c:\\mailer\\third.cfg", "/PINT", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(testkit::Exists(sys.drive + "/log/third/kvxut1.log"));
}

TEST(KvxutilRun, MissingMailerConfiguration) {
    MiniSystem sys;
    auto r = sys.Run({"/PINT", "x"});
    EXPECT_EQ(r.exitCode, 2);
    // The log's folder is set in the configuration that was not found, so the line goes to the
    // early log in the working directory.
    std::string early = sys.EarlyLog();
    EXPECT_TRUE(Contains(early, "KvU  C:\\MAILER\\KORVEX1.CFG not found\r\n")) << early;
    EXPECT_TRUE(Contains(r.out, "Please configure KORVEX correctly!")) << r.out;
    // The run ended before it touched the status file.
    EXPECT_FALSE(testkit::Exists(sys.mailer + "/korvex.int"));

    // A directory that does not exist: code 3.
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", corefix::CmpBytes("C:\\NOWHERE"));
    r = sys.Run({"/PINT", "x"});
    // 3 is DOS's "path not found", apart from the 2 for a file missing in a directory that exists.
    EXPECT_EQ(r.exitCode, 3);

    // A drive that is not mapped: the line says which variable maps it.
    std::remove((sys.work + "/" + corefix::kEarlyLog).c_str());
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", corefix::CmpBytes("Q:\\KORVEX"));
    r = sys.Run({"/PINT", "x"});
    EXPECT_EQ(r.exitCode, 3);
    early = sys.EarlyLog();
    EXPECT_TRUE(Contains(early, "KvU  Q:\\KORVEX\\KORVEX1.CFG not found (drive Q: is not "
                                "mapped; set KVX_DRIVE_Q)\r\n"))
        << early;
}

TEST(KvxutilRun, UsageScreen) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    struct Case {
        std::vector<std::string> args;
        bool wrongParameterLine;
    } cases[] = {
        {{}, false},
        {{"/SEND", "1:2/3", "X.ZIP", "X"}, true}, // not a flavour letter
        {{"/SEND", "1:2/3", "X.ZIP", "CC"}, true},
        {{"/SEND", "1:2/3", "X.ZIP"}, true},
        {{"/REQ", "1:2/3"}, true}, // no file
        {{"/POLL"}, true},         // no address
        {{"/TOSSS"}, true},
        {{"/SLOW"}, true}, // only after /TOSS
        {{"/BOGUS"}, true},
        {{"/S:X"}, true},
        {{"--helpme"}, true}, // only --help and --version are answered apart
        {{"-h"}, true},
    };
    for (const Case& c : cases) {
        std::remove((sys.work + "/" + corefix::kEarlyLog).c_str());
        auto r = sys.Run(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0] + " ...";
        // the usage asked for ends with 0, a refused command line with 1
        EXPECT_EQ(r.exitCode, c.wrongParameterLine ? 1 : 0) << what;
        EXPECT_TRUE(Contains(r.out, "Usage : KVXUTIL.EXE [/NODE<nr>] [/C:<KVX-Config>] <Option>"))
            << what << r.out;
        // The first page's prompt is erased, the second one stays below the last line.
        EXPECT_TRUE(Contains(r.out, "/MOVESNT [<netmail-dir>]           Move sent netmails\n"
                                    "/MULTILC  "))
            << what << r.out;
        EXPECT_TRUE(Contains(r.out, "/IMPORT [<inbound>]                Import netmail packets "
                                    "from binkd's inbound\n"
                                    "/BINKDHIST                         Import binkd's sessions "
                                    "into the histories\n" +
                                        std::string(72, ' ') + "[Enter]\n"))
            << what << r.out;
        std::string early = sys.EarlyLog();
        if (c.wrongParameterLine) {
            std::string expected = "Wrong paramter : ";
            for (const auto& a : c.args) expected += a + " ";
            EXPECT_TRUE(Contains(early, "KvU  " + expected + "\r\n")) << what << early;
            // and on standard error, where the usage screen does not scroll it away
            EXPECT_EQ(r.err, expected + "\n") << what;
        } else {
            EXPECT_EQ(early, "") << what;
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

TEST(KvxutilRun, DriveReplacementAloneShowsUsageAfterStart) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    auto r = sys.Run({"/DRVREP=C:D"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.out, "Usage : KVXUTIL.EXE")) << r.out;
    // The configuration was read by then, so the line lands in the node's log.
    EXPECT_TRUE(Contains(sys.Log("kvxut1.log"), "KvU  Wrong paramter : /DRVREP=C:D \r\n"));
}

// An address without a node number names no system: /SEND, /REQ and /POLL refuse
// it with a line that says so, make nothing in the outbound and end with 1. The
// net's host, asked for as such, is a system like any other.
TEST(KvxutilRun, AddressWithoutNodeNumberIsRefused) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    testkit::MakeDirs(sys.drive + "/out");
    testkit::WriteFile(sys.drive + "/x.zip", "zip");
    struct Case {
        std::vector<std::string> args;
        std::string made; // in the outbound; "" when refused
    } cases[] = {
        {{"/SEND", "2:240", "C:\\X.ZIP", "C"}, ""},
        {{"/SEND", "2:240/", "C:\\X.ZIP", "C"}, ""},
        {{"/POLL", "2:240"}, ""},
        {{"/POLL", "240/1"}, ""}, // zone 240, net 1: still no node
        {{"/REQ", "2:240", "FILES"}, ""},
        {{"/SEND", "2:240/0", "C:\\X.ZIP", "C"}, "00f00000.clo"},
        {{"/POLL", "2:240/0"}, "00f00000.ilo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::filesystem::remove_all(sys.drive + "/out");
        testkit::MakeDirs(sys.drive + "/out");
        std::remove((sys.work + "/" + corefix::kEarlyLog).c_str());
        auto r = sys.Run(c.args);
        std::vector<std::string> made;
        for (const auto& e : std::filesystem::directory_iterator(sys.drive + "/out"))
            made.push_back(e.path().filename().string());
        if (c.made.empty()) {
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            std::string line =
                "No node number in the address " + c.args[1] + " (a net's host is <zone>:<net>/0)";
            EXPECT_EQ(r.err, line + "\n");
            EXPECT_TRUE(Contains(sys.EarlyLog(), "KvU  " + line + "\r\n")) << sys.EarlyLog();
            EXPECT_TRUE(made.empty()) << made[0];
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(made, std::vector<std::string>{c.made});
        }
    }
}

// What a command does with a path from the command line, as it logs it: a DOS
// path and every other text in upper case, a POSIX path as typed.
TEST(KvxutilRun, PathArgumentsAsTheCommandsUseThem) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    std::string posix = sys.dir / "Fido";
    testkit::MakeDirs(sys.drive + "/mail");
    testkit::MakeDirs(sys.drive + "/out");
    testkit::MakeDirs(posix + "/Mail");
    struct Case {
        std::vector<std::string> args;
        std::string logged;
        std::string made; // a directory the command made, "" for none
    } cases[] = {
        {{"/DPOLL=abc"}, "Diskpolling ABC in dir C:\\DPOLL.KVU", sys.drive + "/dpoll.kvu"},
        {{"/dpoll=2:240/5,2:240/6;c:\\disk\\"},
         "Diskpolling 2:240/6 in dir C:\\DISK",
         sys.drive + "/disk"},
        {{"/DPOLL=2:240/5;" + posix + "/Poll"},
         "Diskpolling 2:240/5 in dir " + posix + "/Poll",
         posix + "/Poll"},
        {{"/RENUM", "c:\\mail\\"}, "No netmail found in C:\\MAIL", ""},
        {{"/RENUM", posix + "/Mail/"}, "No netmail found in " + posix + "/Mail", ""},
        {{"/tl=c:\\ra\\timelog.bbs"}, "Error reading C:\\RA\\TIMELOG.BBS", ""},
        {{"/TL=" + posix + "/Ra/TimeLog.bbs"}, "Error reading " + posix + "/Ra/TimeLog.bbs", ""},
        {{"/SEND", "2:240/5", "^c:\\files\\x.zip", "h"}, "2:240/5.0  ^C:\\FILES\\X.ZIP", ""},
        {{"/SEND", "2:240/5", posix + "/Files/X.zip", "h"},
         "2:240/5.0  " + posix + "/Files/X.zip",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = sys.Run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(sys.Log("kvxut1.log"), c.logged + "\r\n")) << sys.Log("kvxut1.log");
        if (!c.made.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.made));
        }
    }
    // the flow file holds what was logged
    EXPECT_EQ(testkit::ReadFile(sys.drive + "/out/00f00005.hlo"),
              "^C:\\FILES\\X.ZIP\r\n" + posix + "/Files/X.zip\r\n");
}

TEST(KvxutilRun, AcceptedForeignSwitches) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    // /S:5 is accepted and changes nothing for the command behind it, while /S:X in the usage test
    // is refused: the value has to be right even so.
    auto r = sys.Run({"/S:5", "/PINT", "ok"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_FALSE(Contains(r.out, "Usage :"));
    EXPECT_EQ(IntRecord(sys.Int(), 1), "ok");
}

TEST(KvxutilRun, LongWrongParameterIsWholeInLogAndCutOnScreen) {
    MiniSystem sys;
    std::string arg = "/X" + std::string(100, 'y');
    auto r = sys.Run({arg});
    EXPECT_EQ(r.exitCode, 1);
    auto lines = Lines(sys.EarlyLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(18), "KvU  Wrong paramter : " + arg + " ");
    // On screen the same line, cut to 79 characters.
    EXPECT_TRUE(Contains(r.out, lines[0].substr(0, 79) + "\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, lines[0].substr(0, 80)));
}

TEST(KvxutilRun, StartScreenShowsTheSystem) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    auto r = sys.Run({"/pint", "Screen", "test"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "KVXUTiL 1.0g13\xC2\xB2")) << r.out; // 0xFD is a superscript two
    EXPECT_TRUE(Contains(r.out, "NODE1")) << r.out;
    // \xE2\x94\x82 is the vertical frame line in UTF-8; the screen is drawn with line characters
    // and arrives here converted.
    EXPECT_TRUE(Contains(r.out, "NetMail \xE2\x94\x82 C:\\NETMAIL ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "OutBound\xE2\x94\x82 C:\\OUT ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Adress  \xE2\x94\x82 2:240/5.0 ")) << r.out;
    // The command line is shown in upper case although it was typed mixed, and ends right at the
    // frame's lower right corner, \xE2\x94\x98.
    EXPECT_TRUE(Contains(r.out, "/PINT SCREEN TEST\xE2\x94\x98")) << r.out;
    EXPECT_TRUE(Contains(r.out, "[OS\xC2\xB2] [SHARE]")) << r.out;
}

TEST(KvxutilRun, DamagedConfigurationRecord) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    std::string noise(3221, '\0');
    // A fixed seed gives the same noise in every run, so a failure can be repeated. The 32-bit
    // product is meant to wrap, which is defined for unsigned numbers; the byte is taken from bit
    // 16 up because the low bits of such a generator repeat after few steps.
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", noise);
    auto r = sys.Run({"/PINT", "x"});
    // The mailer configuration named by the noise cannot be found: a clear line, the
    // file's code, and the record left as it was.
    EXPECT_GT(r.exitCode, 0);
    // By shell convention 128 and more stands for an end by a signal, such as 139 for a
    // segmentation fault; below it the program ended by itself.
    EXPECT_LT(r.exitCode, 128) << r.err;
    EXPECT_FALSE(Contains(r.err, "Runtime error")) << r.err;
    std::string early = sys.EarlyLog();
    // One of three messages will do: what matters is that the failure is named in the log.
    EXPECT_TRUE(Contains(early, " not found\r\n") || Contains(early, "Unhandled error [") ||
                Contains(early, "File access denied for "))
        << early;
    EXPECT_EQ(testkit::ReadFile(sys.prog + "/KVXUTIL.CMP"), noise);
}

TEST(KvxutilRun, RuntimeErrorWhenTheStatusFileCannotBeWritten) {
    MiniSystem sys;
    sys.StandardConfig("korvex1.cfg");
    // Opening a directory for writing fails for root too, where a file without write permission
    // would not stop the run.
    testkit::MakeDirs(sys.mailer + "/korvex.int"); // a directory where the file should be
    auto r = sys.Run({"/PINT", "x"});
    // 5 is DOS's "access denied"; the exit code and the number in the message are the same.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err.rfind("Runtime error 5\nwhile opening " + sys.mailer +
                              "/korvex.int: Permission denied",
                          0),
              0u)
        << r.err;
}

// A directory the run may not write to, as a user who is not root: every runtime
// error names what failed on which file, whatever the operation (a busy flag or
// the toss lock made and linked into place).
TEST(KvxutilRun, RuntimeErrorInADirectoryWithoutWriteRight) {
    if (geteuid() != 0) GTEST_SKIP() << "setpriv needs root to become another user";
    struct Case {
        std::string readOnly; // under C:
        std::vector<std::string> args;
        std::string second; // under C:, after "while "
    } cases[] = {
        {"out", {"/SEND", "2:240/1", "C:\\X.ZIP", "C"}, "creating /out/00f00001.bsy"},
        {"out", {"/POLL", "2:240/1"}, "creating /out/00f00001.bsy"},
        {"out", {"/REQ", "2:240/1", "FILES"}, "creating /out/00f00001.bsy"},
        {"sem", {"/TOSS"}, "creating /sem/kvutoss.now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        MiniSystem sys;
        sys.StandardConfig("korvex1.cfg");
        for (const char* d : {"out", "sem", "netmail"}) testkit::MakeDirs(sys.drive + "/" + d);
        testkit::WriteFile(sys.drive + "/x.zip", "zip");
        namespace fs = std::filesystem;
        for (const auto& e : fs::recursive_directory_iterator(sys.dir.path))
            fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
        fs::permissions(sys.dir.path, fs::perms::all);
        fs::permissions(sys.drive + "/" + c.readOnly, fs::perms(0555));
        std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", KVX_BIN_KVXUTIL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testkit::RunOptions o;
        o.cwd = sys.work;
        o.env = {{"KVXUTIL_DIR", sys.prog}, {"KVX_DRIVE_C", sys.drive}, {"TZ", "UTC"}};
        o.unsetEnv = {"TASK", "KVX", "RA"};
        o.timeoutSeconds = 30;
        auto r = testkit::Run(args, o);
        EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
        EXPECT_EQ(r.err, "Runtime error 5\nwhile " + c.second.substr(0, c.second.find(' ')) + " " +
                             sys.drive + c.second.substr(c.second.find(' ') + 1) +
                             ": Permission denied, or held by another program\n");
        fs::permissions(sys.drive + "/" + c.readOnly, fs::perms::all);
    }
}
