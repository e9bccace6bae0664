// Run flags: whole when they appear, busy while their run lives, stale once it has
// died however it died, and never mistaken for somebody else's file.
#include "platform/runflags.h"
#include "testkit/testkit.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that takes the flag and then either dies at once, as SIGKILL would
// leave it (no destructor, no signal handler), or waits to be killed.
pid_t TakeInChild(const std::string& path, bool dieAtOnce) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        static plat::RunFlag flag;
        if (plat::CreateRunFlag(path, flag) != plat::kOk) _exit(2);
        if (dieAtOnce) _exit(0);
        if (write(ready[1], "x", 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    char c;
    if (!dieAtOnce && read(ready[0], &c, 1) != 1) pid = -1;
    close(ready[0]);
    if (dieAtOnce) waitpid(pid, nullptr, 0);
    return pid;
}

size_t Entries(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += !e.path().empty();
    return n;
}

} // namespace

TEST(RunFlags, WholeWhenTheyAppearAndGoneWhenReleased) {
    testkit::ScratchDir dir;
    {
        plat::RunFlag flag;
        ASSERT_EQ(plat::CreateRunFlag(dir / "00020003.bsy", flag), plat::kOk);
        EXPECT_EQ(testkit::ReadFile(dir / "00020003.bsy"),
                  "kvxutil " + std::to_string(getpid()) + "\r\n");
        EXPECT_EQ(Entries(dir.path), 1u); // no temporary name beside it
        EXPECT_FALSE(plat::IsStaleRunFlag(dir / "00020003.bsy"));
        // The name is taken, in any spelling.
        plat::RunFlag second;
        EXPECT_EQ(plat::CreateRunFlag(dir / "00020003.bsy", second), plat::kAccessDenied);
        EXPECT_EQ(plat::CreateRunFlag(dir / "00020003.BSY", second), plat::kAccessDenied);
        EXPECT_FALSE(second.Held());
    }
    EXPECT_FALSE(testkit::Exists(dir / "00020003.bsy"));
    plat::RunFlag flag;
    EXPECT_EQ(plat::CreateRunFlag(dir / "missing/00020003.bsy", flag), plat::kPathNotFound);
}

TEST(RunFlags, StaleOnlyOnceItsRunIsDead) {
    testkit::ScratchDir dir;
    std::string path = dir / "kvutoss.now";
    pid_t live = TakeInChild(path, false);
    ASSERT_GT(live, 0);
    EXPECT_FALSE(plat::IsStaleRunFlag(path));
    EXPECT_FALSE(plat::RemoveStaleRunFlag(path)); // put back where it was
    EXPECT_TRUE(testkit::Exists(path));
    EXPECT_EQ(Entries(dir.path), 1u);
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    EXPECT_TRUE(plat::IsStaleRunFlag(path));
    EXPECT_TRUE(plat::RemoveStaleRunFlag(path));
    EXPECT_EQ(Entries(dir.path), 0u);

    ASSERT_GT(TakeInChild(path, true), 0);
    EXPECT_TRUE(plat::IsStaleRunFlag(path));
    plat::RunFlag flag;
    EXPECT_EQ(plat::CreateRunFlag(path, flag), plat::kAccessDenied); // stale still takes the name
    ASSERT_TRUE(plat::RemoveStaleRunFlag(path));
    EXPECT_EQ(plat::CreateRunFlag(path, flag), plat::kOk);
}

TEST(RunFlags, OtherFilesAreNeverStale) {
    testkit::ScratchDir dir;
    for (const std::string& content :
         {std::string(), std::string("12345\n"), std::string("kvxutil\r\n"),
          std::string("kvxutil 1a\r\n"), std::string("KVXUTIL 1\r\n"), std::string("hold\r\n")}) {
        SCOPED_TRACE(content);
        testkit::WriteFile(dir / "00020003.bsy", content);
        EXPECT_FALSE(plat::IsStaleRunFlag(dir / "00020003.bsy"));
        EXPECT_FALSE(plat::RemoveStaleRunFlag(dir / "00020003.bsy"));
        EXPECT_EQ(testkit::ReadFile(dir / "00020003.bsy"), content);
    }
    // A link never counts, whatever it points to.
    testkit::WriteFile(dir / "target", "kvxutil 1\r\n");
    EXPECT_TRUE(plat::IsStaleRunFlag(dir / "target"));
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "kvutoss.now").c_str()), 0);
    EXPECT_FALSE(plat::IsStaleRunFlag(dir / "kvutoss.now"));
}
