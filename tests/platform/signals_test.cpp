// A run ended by a signal takes the files it keeps until its end with it, also a
// run that never started the console (a tosser's helper, a cron job's step).
#include "platform/files.h"
#include "platform/runtime.h"
#include "testkit/testkit.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct RunFiles {
    std::vector<std::string> kept;      // kept until the run ends
    std::vector<std::string> forgotten; // kept, then handed back to their owner
    bool hangUpIgnored = false;         // started the way nohup starts a job
};

// A process that makes the files, keeps them and waits to be ended; -1 when it
// could not be started. It never starts the console.
pid_t StartRun(const RunFiles& files) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (files.hangUpIgnored) signal(SIGHUP, SIG_IGN);
        auto make = [](const std::string& path) {
            plat::File f;
            if (plat::CreateNewFile(path, f) != plat::kOk) _exit(2);
            return plat::KeepUntilRunEnds(f.hostPath);
        };
        for (const std::string& path : files.kept)
            if (make(path) < 0) _exit(3);
        for (const std::string& path : files.forgotten) plat::ForgetRunFile(make(path));
        if (write(ready[1], "x", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    bool started = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started && pid > 0) waitpid(pid, nullptr, 0);
    return started ? pid : -1;
}

// The signal that ended the process, 0 when it ended otherwise.
int EndingSignal(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) return 0;
    return WTERMSIG(status);
}

TEST(RunFiles, EndingSignalRemovesThemWithoutConsole) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        testkit::ScratchDir dir;
        pid_t pid = StartRun({{dir / "kvutoss.now", dir / "00020003.bsy"}, {dir / "own.flg"}});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(EndingSignal(pid), sig);
        EXPECT_FALSE(testkit::Exists(dir / "kvutoss.now"));
        EXPECT_FALSE(testkit::Exists(dir / "00020003.bsy"));
        // a file handed back is its owner's to remove
        EXPECT_TRUE(testkit::Exists(dir / "own.flg"));
    }
}

// A toss keeps its lock and as many as 64 busy flags: every one goes with the run.
TEST(RunFiles, EndingSignalRemovesAsManyAsATossKeeps) {
    testkit::ScratchDir dir;
    RunFiles files;
    files.kept.push_back(dir / "kvutoss.now");
    for (int node = 1; node <= 64; ++node) {
        char name[16];
        std::snprintf(name, sizeof name, "00f0%04x.bsy", node);
        files.kept.push_back(dir / name);
    }
    pid_t pid = StartRun(files);
    ASSERT_GT(pid, 0) << "the run could not keep them all";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(EndingSignal(pid), SIGTERM);
    for (const std::string& path : files.kept) EXPECT_FALSE(testkit::Exists(path)) << path;
}

// A hang-up that whoever started the run ignores does not end it; what ends it
// later still takes the flag with it.
TEST(RunFiles, IgnoredHangUpStaysIgnored) {
    testkit::ScratchDir dir;
    RunFiles files{{dir / "00020003.bsy"}, {}, true};
    pid_t pid = StartRun(files);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(EndingSignal(pid), SIGTERM);
    EXPECT_FALSE(testkit::Exists(dir / "00020003.bsy"));
}

} // namespace
