/*
 * Exercises copying and moving of files against a real file system, checking both the returned
 * code and what is left on disk. Each test builds its files in the fixture's own scratch
 * directory, makes the call, then reads back source and target. A result of 0 means success, and
 * failures are compared with the platform layer's error codes. The shared theme is that a failed
 * call costs neither the source nor an existing target, and leaves no partial file behind.
 */
#include "support/filemover.h"

#include "platform/files.h"
#include "testkit/testkit.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileMoverTest : ::testing::Test {
    testkit::ScratchDir dir;

    void Age(const std::string& path, time_t when, long nsec) {
        // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
        // modification time, to the nanosecond.
        struct timespec times[2] = {{0, UTIME_OMIT}, {when, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    struct stat StatOf(const std::string& path) {
        // Zeroed first, so a failed stat yields empty fields instead of leftover stack bytes.
        struct stat st {};
        stat(path.c_str(), &st);
        return st;
    }
};

std::string Packet(size_t size) {
    std::string s;
    // 7 and 251 share no factor, so the pattern repeats only after 251 bytes: index 35 gives 245,
    // index 36 wraps to 1. A lost or repeated piece shifts the bytes and shows up in the
    // comparison, unless its length is a multiple of 251.
    for (size_t i = 0; i < size; ++i) s += static_cast<char>(i * 7 % 251);
    return s;
}

TEST_F(FileMoverTest, CopyKeepsDateAndTimeAndReplacesTheTarget) {
    // larger than the buffer, so that it takes several rounds
    const std::string data = Packet(3 * kMoverBufferSize + 17);
    testkit::WriteFile(dir / "00f00005.out", data);
    Age(dir / "00f00005.out", 800000000, 123456789);
    testkit::WriteFile(dir / "poll/0001.pkt", "an older, longer packet that must go entirely");

    ASSERT_EQ(CopyFile(dir / "00f00005.out", dir / "poll/0001.pkt"), 0);
    EXPECT_EQ(testkit::ReadFile(dir / "poll/0001.pkt"), data);
    EXPECT_EQ(testkit::ReadFile(dir / "00f00005.out"), data);
    struct stat st = StatOf(dir / "poll/0001.pkt");
    EXPECT_EQ(st.st_mtim.tv_sec, 800000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(FileMoverTest, CopyFailuresLeaveSourceAndNoHalfTarget) {
    testkit::WriteFile(dir / "a.zip", "attach");
    // The source is absent but the target's directory exists, so the code must name the file, not
    // the path; the next copy turns this round.
    EXPECT_EQ(CopyFile(dir / "missing.zip", dir / "b.zip"), plat::kFileNotFound);
    EXPECT_FALSE(testkit::Exists(dir / "b.zip"));
    EXPECT_EQ(CopyFile(dir / "a.zip", dir / "nodir/a.zip"), plat::kPathNotFound);
    // onto itself, also under another spelling: nothing is cut
    EXPECT_EQ(CopyFile(dir / "a.zip", dir / "A.ZIP"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "a.zip"), "attach");
    // a device is no file to replace, and stays what it is
    EXPECT_EQ(CopyFile(dir / "a.zip", "/dev/full"), plat::kAccessDenied);
    // S_ISCHR would be false had a regular file taken the device's name.
    struct stat st = StatOf("/dev/full");
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileMoverTest, MoveRenamesWhenItCan) {
    testkit::WriteFile(dir / "net/3.msg", "message");
    testkit::MakeDirs(dir / "rcvd");
    // Taken before the move, while the old name still exists. An equal inode afterwards proves a
    // rename, since a copy would be a second file with its own inode.
    ino_t inode = StatOf(dir / "net/3.msg").st_ino;
    ASSERT_EQ(MoveFile(dir / "net/3.msg", dir / "rcvd/1.msg"), 0);
    EXPECT_FALSE(testkit::Exists(dir / "net/3.msg"));
    EXPECT_EQ(StatOf(dir / "rcvd/1.msg").st_ino, inode);
}

TEST_F(FileMoverTest, MoveFallsBackToCopyAndEraseOntoAnExistingTarget) {
    testkit::WriteFile(dir / "00f00005.out", "new packet");
    testkit::WriteFile(dir / "poll/0001.pkt", "old");
    // A date far in the past, so a target stamped with the time of copying cannot pass by chance.
    Age(dir / "00f00005.out", 900000000, 0);
    ASSERT_EQ(MoveFile(dir / "00f00005.out", dir / "poll/0001.pkt"), 0);
    EXPECT_FALSE(testkit::Exists(dir / "00f00005.out"));
    EXPECT_EQ(testkit::ReadFile(dir / "poll/0001.pkt"), "new packet");
    EXPECT_EQ(StatOf(dir / "poll/0001.pkt").st_mtim.tv_sec, 900000000);
}

TEST_F(FileMoverTest, MoveAcrossFileSystemsCopiesAndErases) {
    // /dev/shm is another file system than the scratch directory
    std::string other = "/dev/shm/kvxmover." + std::to_string(getpid());
    testkit::WriteFile(dir / "a.pkt", "packet");
    ASSERT_EQ(MoveFile(dir / "a.pkt", other), 0);
    EXPECT_FALSE(testkit::Exists(dir / "a.pkt"));
    EXPECT_EQ(testkit::ReadFile(other), "packet");
    // The target lies outside the scratch directory, so the test removes it itself.
    unlink(other.c_str());
}

TEST_F(FileMoverTest, MoveThatCannotEraseTheSourceLeavesItInOnePlace) {
    testkit::WriteFile(dir / "held.pkt", "packet");
    testkit::MakeDirs(dir / "poll");
    plat::File mailer;
    // Stays open during the move. DenyNone lets others read the file, yet the move must still be
    // refused because the source cannot be erased.
    ASSERT_EQ(plat::Open(mailer, dir / "held.pkt", plat::Access::Read, plat::Share::DenyNone), 0);
    EXPECT_EQ(MoveFile(dir / "held.pkt", dir / "poll/0001.pkt"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "held.pkt"), "packet");
    EXPECT_FALSE(testkit::Exists(dir / "poll/0001.pkt"));
}

// A copy that meets a full disk leaves nothing under the target's name, nor anything
// else; one into a name that is taken leaves that file as it is.
TEST_F(FileMoverTest, CopyAppearsWholeOrNotAtAll) {
    testkit::FullDisk disk(dir / "disk", 16 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no small file system can be mounted here";
    testkit::WriteFile(dir / "a.zip", Packet(3 * kMoverBufferSize));
    EXPECT_EQ(CopyFileToNewName(dir / "a.zip", dir / "disk/a.zip"), plat::kWriteError);
    EXPECT_EQ(CopyFile(dir / "a.zip", dir / "disk/a.zip"), plat::kWriteError);
    EXPECT_EQ(MoveFile(dir / "a.zip", dir / "disk/a.zip"), plat::kWriteError);
    EXPECT_EQ(testkit::ReadFile(dir / "a.zip"), Packet(3 * kMoverBufferSize));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "disk"))
        names.push_back(e.path().filename().string());
    // The listing covers the whole directory, so a leftover under any temporary name fails too,
    // not just one called a.zip.
    EXPECT_EQ(names, std::vector<std::string>{testkit::kFillerName});

    testkit::WriteFile(dir / "disk/b.zip", "theirs");
    testkit::WriteFile(dir / "b.zip", "ours");
    // Differs from the existing b.zip only in case, and still counts as taken.
    EXPECT_EQ(CopyFileToNewName(dir / "b.zip", dir / "disk/B.ZIP"), plat::kAccessDenied);
    EXPECT_EQ(MoveFileToNewName(dir / "b.zip", dir / "disk/b.zip"), plat::kAccessDenied);
    EXPECT_EQ(testkit::ReadFile(dir / "disk/b.zip"), "theirs");
    EXPECT_EQ(testkit::ReadFile(dir / "b.zip"), "ours");
}

} // namespace

// A target that is a symbolic link is refused by copy and move alike: the file it
// points to, anywhere on the system, stays as it was.
TEST_F(FileMoverTest, NeverWritesThroughASymlinkedTarget) {
    testkit::WriteFile(dir / "elsewhere/passwd", "root:x:0:0\n");
    testkit::WriteFile(dir / "netmail/1.msg", "a message");
    testkit::MakeDirs(dir / "sent");
    // The first argument is what the link points to, the second the link itself.
    ASSERT_EQ(symlink((dir / "elsewhere/passwd").c_str(), (dir / "sent/1.msg").c_str()), 0);
    EXPECT_NE(CopyFile(dir / "netmail/1.msg", dir / "sent/1.msg"), 0);
    EXPECT_NE(MoveFile(dir / "netmail/1.msg", dir / "sent/1.msg"), 0);
    EXPECT_EQ(testkit::ReadFile(dir / "elsewhere/passwd"), "root:x:0:0\n");
    EXPECT_EQ(testkit::ReadFile(dir / "netmail/1.msg"), "a message");
}
