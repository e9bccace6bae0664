// Log line forms, log file names, semaphores and the status slots.
#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/semaphores.h"
#include "core/utilconfig.h"
#include "platform/console.h"

#include "testkit/testkit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

namespace {

plat::DateTime FifthOfMarch() {
    return {.year = 1997, .month = 3, .day = 5, .hour = 7, .minute = 8, .second = 9};
}

struct LogServices : ::testing::Test {
    testkit::ScratchDir dir;
    void SetUp() override {
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        ResetMailerConfig();
        MutableMailerConfig().SemaphoreDir = dir.path + "/";
        ResetRunContext();
        MutableUtilConfig() = UtilConfig{};
        MutableUtilConfig().MailerDir = dir.path;
        SetLogFileName(dir / "kvxut1.log");
    }
};

} // namespace

TEST(LogLineForm, NormalAndShort) {
    EXPECT_EQ(FormatLogLine("Erasing: X", FifthOfMarch(), false),
              "u 05 Mar 07:08:09 KvU  Erasing: X");
    EXPECT_EQ(FormatLogLine("Erasing: X", FifthOfMarch(), true), "u 07:08:09 Erasing: X");
    std::string hundred(100, 'm');
    EXPECT_EQ(FormatLogLine(hundred, FifthOfMarch(), false).size(), 123u);
    EXPECT_EQ(FormatLogLine(std::string(300, 'm'), FifthOfMarch(), false).size(), 255u);
}

TEST(LogLineForm, FileNames) {
    EXPECT_EQ(EarlyErrorLogName(), "KVXUT\xAD"
                                   "L.ERR");
    EXPECT_EQ(RunLogName("C:\\KVX\\LOG\\KORVEX.LOG", 2), "C:\\KVX\\LOG\\KVXUT2.LOG");
    EXPECT_EQ(RunLogName("C:\\KVX\\LOG\\KORVEX.LOG", 0), "C:\\KVX\\LOG\\KVXUTIL.LOG");
    EXPECT_EQ(RunLogName("", 12), "KVXUT12.LOG");
    EXPECT_EQ(RunLogName("KORVEX.LOG", 1), "KVXUT1.LOG");
    EXPECT_EQ(RunLogName("D:KORVEX.LOG", 1), "D:KVXUT1.LOG");
    EXPECT_EQ(RunLogName("/var/log/fido/korvex.log", 3), "/var/log/fido/KVXUT3.LOG");
}

TEST_F(LogServices, LinesAreAppendedWholeAndShownCut) {
    LogLine("first");
    std::string hundred(100, 'h');
    LogLine(hundred);
    std::string log = testkit::ReadFile(dir / "kvxut1.log");
    size_t cr = log.find("\r\n");
    ASSERT_NE(cr, std::string::npos);
    EXPECT_EQ(log.substr(cr - 10, 10), "KvU  first");
    EXPECT_EQ(log.substr(log.size() - 102), hundred + "\r\n");
    std::string row = plat::ScreenRowText(WhereY());
    EXPECT_EQ(row.substr(0, 79), log.substr(cr + 2, 79));
    EXPECT_EQ(row.find('h', 79), std::string::npos) << row;

    StatusLine("only on screen");
    EXPECT_EQ(testkit::ReadFile(dir / "kvxut1.log"), log);
    EXPECT_NE(plat::ScreenRowText(WhereY()).find("KvU  only on screen"), std::string::npos);
}

// The lines of a step logged together come out as each logged alone would: the
// same text behind the stamp, control bytes but the arrow as '?', cut to 255 in all,
// on screen cut to 79.
TEST_F(LogServices, LinesOfAStepAsEachAlone) {
    const std::vector<std::string> texts = {"plain",
                                            "",
                                            "bell\x07 arrow\x10 tab\t end",
                                            std::string(232, 'n') + "\x01xyz",
                                            "D:\\FILES\\A.ZIP [5] -\x10 [6]",
                                            std::string(300, 'm')};
    for (bool shortLog : {false, true}) {
        SCOPED_TRACE(shortLog ? "short log" : "long log");
        MutableMailerConfig().ShortLog = shortLog;
        const size_t stamp = shortLog ? 11 : 23;
        const std::string alone = dir / (shortLog ? "alone1.log" : "alone0.log");
        const std::string together = dir / (shortLog ? "step1.log" : "step0.log");
        SetLogFileName(alone);
        for (const std::string& t : texts) LogLine(t);
        SetLogFileName(together);
        LogLines(texts);
        const std::string row = plat::ScreenRowText(WhereY());
        CloseLog();
        std::string a = testkit::ReadFile(alone), b = testkit::ReadFile(together);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(row.substr(0, 79), b.substr(b.size() - 257, 79));
        for (size_t at = 0, line = 0; at < a.size(); ++line) {
            size_t end = a.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(b.compare(end, 2, "\r\n"), 0) << line;
            EXPECT_EQ(a.substr(at + stamp, end - at - stamp),
                      b.substr(at + stamp, end - at - stamp))
                << line;
            EXPECT_EQ(b.substr(at, 2), "u ") << line;
            at = end + 2;
        }
    }
}

// Several nodes (or two runs of one node) log into one file at once, as they do into
// the early error log of a shared directory, while this run holds the file open: no
// line may be cut by another or land on top of one.
TEST_F(LogServices, NodesLoggingAtOnceLoseNoLine) {
    constexpr int kWriters = 4;
    constexpr int kLines = 400;
    const std::string padding(150, '=');
    LogLine("writer 0 " + padding);
    std::vector<pid_t> children;
    for (int w = 1; w <= kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SetLogFileName(gLogFileName); // another node: an open of its own
            for (int i = 0; i < kLines; ++i) LogLine("writer " + std::to_string(w) + " " + padding);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (int i = 1; i < kLines; ++i) LogLine("writer 0 " + padding);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::regex whole("u \\d\\d \\w{3} \\d\\d:\\d\\d:\\d\\d KvU  writer (\\d) " + padding);
    std::map<std::string, int> perWriter;
    for (const std::string& line : testkit::Lines(testkit::ReadFile(dir / "kvxut1.log"))) {
        std::smatch m;
        if (std::regex_match(line, m, whole))
            ++perWriter[m[1]];
        else
            ADD_FAILURE() << "not a whole line: " << line;
    }
    EXPECT_EQ(perWriter.size(), static_cast<size_t>(kWriters + 1));
    for (const auto& [writer, lines] : perWriter) EXPECT_EQ(lines, kLines) << "writer " << writer;
}

// The log stays open between our lines: what another node appends meanwhile stays
// before our next line, and a log the sysop empties meanwhile goes on at its new end,
// with no hole where the old lines were.
TEST_F(LogServices, HeldLogGoesOnAtTheEndAsItIsThen) {
    const std::string log = dir / "kvxut1.log";
    LogLine("first");
    plat::File other;
    ASSERT_EQ(
        plat::Open(other, log, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Append),
        plat::kOk);
    std::string theirs = "u 05 Mar 07:08:09 KvU  another node\r\n";
    ASSERT_EQ(plat::Write(other, theirs.data(), theirs.size()), plat::kOk);
    LogLine("second");
    auto lines = testkit::Lines(testkit::ReadFile(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("KvU  first")) << lines[0];
    EXPECT_EQ(lines[1] + "\r\n", theirs);
    EXPECT_TRUE(lines[2].ends_with("KvU  second")) << lines[2];

    std::filesystem::resize_file(log, 0);
    LogLine("third");
    std::string emptied = testkit::ReadFile(log);
    EXPECT_EQ(emptied.substr(0, 2), "u ");
    EXPECT_TRUE(emptied.ends_with("KvU  third\r\n")) << emptied;
    EXPECT_EQ(emptied.find('\0'), std::string::npos);
}

// The log is held from its first line on, and let go of (no share-mode lock of ours
// left on it) when a name is set anew, when the early error log is named again, and
// at the run's end; the next line goes to the file named then.
TEST_F(LogServices, LogIsLetGoWhenItsNameChangesAndAtTheEnd) {
    struct Case {
        const char* what;
        void (*letGo)(const std::string& other);
        const char* nextLineIn; // nullptr: the early error log, in the test's own directory
    };
    const Case cases[] = {
        {"a new name", [](const std::string& other) { SetLogFileName(other); }, "kvxut2.log"},
        {"the run's end", [](const std::string&) { CloseLog(); }, "kvxut1.log"},
        {"the early error log", [](const std::string&) { ResetLogFileName(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ScratchDir logs;
        SetLogFileName(logs / "kvxut1.log");
        LogLine("before");
        plat::File sysop;
        EXPECT_EQ(
            plat::Open(sysop, logs / "kvxut1.log", plat::Access::ReadWrite, plat::Share::Exclusive),
            plat::kAccessDenied);
        c.letGo(logs / "kvxut2.log");
        EXPECT_EQ(
            plat::Open(sysop, logs / "kvxut1.log", plat::Access::ReadWrite, plat::Share::Exclusive),
            plat::kOk);
        EXPECT_EQ(plat::Close(sysop), plat::kOk);
        if (c.nextLineIn == nullptr) continue;
        LogLine("after");
        std::string both =
            testkit::ReadFile(logs / "kvxut1.log") + "|" + testkit::ReadFile(logs / "kvxut2.log");
        EXPECT_TRUE(testkit::ReadFile(logs / c.nextLineIn).ends_with("KvU  after\r\n")) << both;
        EXPECT_EQ(both.find("after"), both.rfind("after")) << both;
    }
    SetLogFileName(dir / "kvxut1.log");
}

// A log that cannot be opened loses the line (also on screen); the next line tries
// again, and once the directory is there, the log holds it.
TEST_F(LogServices, UnwritableLogLosesTheLineQuietly) {
    SetLogFileName(dir / "missing/dir/kvxut1.log");
    LogLine("lost");
    EXPECT_FALSE(testkit::Exists(dir / "missing"));
    EXPECT_EQ(plat::ScreenRowText(WhereY()).find("lost"), std::string::npos);
    testkit::MakeDirs(dir / "missing/dir");
    LogLine("kept");
    std::string log = testkit::ReadFile(dir / "missing/dir/kvxut1.log");
    EXPECT_TRUE(log.ends_with("KvU  kept\r\n")) << log;
    EXPECT_EQ(log.find("lost"), std::string::npos);
    SetLogFileName("");
    LogLine("also lost");
}

TEST_F(LogServices, Semaphores) {
    EXPECT_FALSE(SemaphoreExists(kTossSemaphore));
    CreateSemaphore(kTossSemaphore);
    EXPECT_TRUE(SemaphoreExists(kTossSemaphore));
    DeleteSemaphore(kTossSemaphore);
    EXPECT_FALSE(SemaphoreExists(kTossSemaphore));
    DeleteSemaphore(kTossSemaphore); // already gone: no error

    // The clean-up, renumber and move commands only look at the toss lock: one that
    // a killed toss left counts as absent, a live one or anybody else's as present.
    testkit::WriteFile(dir / "kvutoss.now", "kvxutil 4242\r\n");
    EXPECT_FALSE(SemaphoreExists(kTossSemaphore));
    {
        plat::RunFlag live;
        std::filesystem::remove(dir / "kvutoss.now");
        ASSERT_EQ(TakeRunFlag(live, SemaphorePath(kTossSemaphore)), plat::kOk);
        EXPECT_TRUE(SemaphoreExists(kTossSemaphore));
        plat::RunFlag second;
        EXPECT_EQ(TakeRunFlag(second, SemaphorePath(kTossSemaphore)), plat::kAccessDenied);
    }
    EXPECT_FALSE(testkit::Exists(dir / "kvutoss.now"));
    testkit::WriteFile(dir / "kvutoss.now", "hand made\r\n");
    EXPECT_TRUE(SemaphoreExists(kTossSemaphore));
    std::filesystem::remove(dir / "kvutoss.now");

    testkit::WriteFile(dir / "KVXSCAN.ALL", "old");
    SignalRescan();
    EXPECT_EQ(testkit::ReadFile(dir / "KVXSCAN.ALL"), "");
    EXPECT_TRUE(testkit::Exists(dir / "kvxwoh.all"));

    WaitWhileRouting();                      // no KVXROUTE.NOW: returns at once
    testkit::MakeDirs(dir / "KVXROUTE.NOW"); // a directory is no semaphore
    WaitWhileRouting();

    MutableMailerConfig().SemaphoreDir = dir / "nodir/";
    EXPECT_THROW(CreateSemaphore(kTossSemaphore), plat::RuntimeError);
}

TEST_F(LogServices, StatusSlots) {
    testkit::WriteFile(dir / "KORVEX.INT", std::string(40, 'a'));
    MutableRunContext().NodeNumber = 3;
    PutIntText("KVXUTiL /TOSS");
    std::string ints = testkit::ReadFile(dir / "KORVEX.INT");
    ASSERT_EQ(ints.size(), 120u);
    EXPECT_EQ(ints.substr(0, 40), std::string(40, 'a'));
    EXPECT_EQ(ints.substr(40, 40), std::string(40, '\0')); // node 2's record, never written
    EXPECT_EQ(ints.substr(80, 14), "\x0D"
                                   "KVXUTiL /TOSS");

    MutableRunContext().NodeNumber = 1;
    PutIntText(std::string(50, 'x')); // cut to 39, the record stays 40 bytes
    ints = testkit::ReadFile(dir / "KORVEX.INT");
    ASSERT_EQ(ints.size(), 120u);
    EXPECT_EQ(ints.substr(0, 40), "\x27" + std::string(39, 'x'));

    MutableRunContext().NodeNumber = 0; // no record
    PutIntText("zero");
    EXPECT_EQ(testkit::ReadFile(dir / "KORVEX.INT"), ints);
}
