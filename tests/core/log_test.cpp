// Log line forms, log file names, semaphores and the status slots.
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/console.h"

#include "testkit/testkit.h"

#include <filesystem>
#include <gtest/gtest.h>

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

// Several nodes (or two runs of one node) log into one file at once, as they do into
// the early error log of a shared directory: no line may land on top of another.
TEST_F(LogServices, NodesLoggingAtOnceLoseNoLine) {
    constexpr int kWriters = 4;
    constexpr int kLines = 400;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) LogLine("writer " + std::to_string(w));
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = testkit::ReadFile(dir / "kvxut1.log");
    size_t lines = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kWriters * kLines));
}

// Outside texts lose every control byte; a line keeps only the program's own 0x10
// (the arrow), whatever a caller put into it.
TEST_F(LogServices, ControlBytesNeverReachTheLog) {
    EXPECT_EQ(OutsideText("a\x1b[2J\x10\x01\x7f\xcd"), "a?[2J??\x7f\xcd");
    LogLine("FAtt : 1:2/3 \xcd\xcd\x10 1:2/4  \x1b]0;x\x07\r\n");
    std::string log = testkit::ReadFile(dir / "kvxut1.log");
    EXPECT_NE(log.find("KvU  FAtt : 1:2/3 \xcd\xcd\x10 1:2/4  ?]0;x???\r\n"), std::string::npos)
        << log;
}

TEST_F(LogServices, UnwritableLogLosesTheLineQuietly) {
    SetLogFileName(dir / "missing/dir/kvxut1.log");
    LogLine("lost");
    EXPECT_FALSE(testkit::Exists(dir / "missing"));
    EXPECT_EQ(plat::ScreenRowText(WhereY()).find("lost"), std::string::npos);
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
