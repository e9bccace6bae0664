// The toss stamp: a plain toss takes every message that came after the last toss
// listed the folder, also one of the same two-second slot as the newest message
// that toss saw, and none twice.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tossfix;

namespace {

const time_t kMonday = LocalTime(2026, 3, 2, 10, 0, 0);

size_t PackedFor(const System& sys, const std::string& packet) {
    return sys.Has(packet) ? Packed(sys.File(packet)).size() : 0;
}

Netmail Crash(const std::string& dest) {
    Netmail m;
    m.attribute = kLocal | kCrash;
    m.dest = dest;
    return m;
}

// Writes a message the way the netmail tool does: under a name the toss does not
// look at, then put in place, given its time as it is put there.
void PutInPlace(const System& sys, int n, const Netmail& m) {
    std::string temp = sys.netmail + "/" + std::to_string(n) + ".$$$";
    testkit::WriteFile(temp, NetmailBytes(m));
    SetTime(temp, time(nullptr) - 60);
    std::string path = sys.netmail + "/" + std::to_string(n) + ".MSG";
    std::filesystem::rename(temp, path);
    SetTime(path, time(nullptr));
}

// Six turns of writing a crash netmail and a plain toss: after each, every message
// so far is packed once. Unsent messages stay in the folder (a second toss of one
// would pack it again); with "Delete exported" each new one takes the name the
// last one left free.
void WriteAndTossInQuickTurns(System& sys) {
    const uint16_t optionSets[] = {0, kSetSendFlag, kDelExported};
    for (uint16_t options : optionSets) {
        SCOPED_TRACE("options " + std::to_string(options));
        std::filesystem::remove_all(sys.netmail);
        std::filesystem::remove_all(sys.out);
        std::filesystem::remove(sys.prog + "/KVXUTIL.TOS");
        testkit::MakeDirs(sys.netmail);
        testkit::MakeDirs(sys.out);
        sys.options = options;
        // made anew, not written over: fusefat refuses to write over a file
        std::filesystem::remove(sys.prog + "/KVXUTIL.CMP");
        sys.Configure();
        for (int turn = 1; turn <= 6; ++turn) {
            PutInPlace(sys, options == kDelExported ? 1 : turn, Crash("1:2/3"));
            ASSERT_EQ(testkit::Run(sys.Argv({"/TOSS"}), sys.Options()).exitCode, 0);
            EXPECT_EQ(PackedFor(sys, "out/00020003.cut"), static_cast<size_t>(turn))
                << "turn " << turn;
        }
    }
}

} // namespace

// A message written after a toss in the same slot as the newest message that toss
// saw is tossed by the next plain toss; the one seen is not tossed again. A message
// that the toss deleted leaves its name free: a new one under it is tossed too.
TEST(TossStamp, SameSlotAfterTheToss) {
    struct Case {
        std::string name;
        uint16_t options;
        int second; // the second message's number
    } cases[] = {
        {"a new name", 0, 2},
        {"the name of a deleted message", kDelExported, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        System sys;
        sys.options = c.options;
        sys.Put(1, Crash("1:2/3"), kMonday);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(PackedFor(sys, "out/00020003.cut"), 1u);
        EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday);

        sys.Put(c.second, Crash("1:2/4"), kMonday + 1); // the same two seconds
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(PackedFor(sys, "out/00020004.cut"), 1u);
        EXPECT_EQ(PackedFor(sys, "out/00020003.cut"), 1u);

        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(PackedFor(sys, "out/00020004.cut"), 1u);
        EXPECT_EQ(PackedFor(sys, "out/00020003.cut"), 1u);
        EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday);
    }
}

// A stamp that cannot be put in place stays as it was, and nothing is left beside it.
TEST(TossStamp, NotWritableStaysAsItWas) {
    System sys;
    testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
    SetTime(sys.prog + "/KVXUTIL.TOS", kMonday);
    testkit::MakeDirs(sys.prog + "/KVXUTIL.TO!");
    sys.Put(1, Crash("1:2/3"), kMonday + 10);
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(PackedFor(sys, "out/00020003.cut"), 1u);
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday);
    EXPECT_EQ(testkit::ReadFile(sys.prog + "/KVXUTIL.TOS"), "");
}

TEST(TossStamp, WriteAndTossInQuickTurns) {
    System sys;
    WriteAndTossInQuickTurns(sys);
}

// The same on a file system that keeps file times in two-second steps: the
// netmail folder and the stamp on a FAT disk, the kernel's or, where the kernel
// has none, fusefat's.
TEST(TossStamp, WriteAndTossInQuickTurnsOnFat) {
    System sys;
    std::string image = sys.root + "/fat.img";
    std::string disk = sys.root + "/fat";
    testkit::MakeDirs(disk);
    bool made = testkit::Run({"truncate", "-s", "8M", image}).exitCode == 0 &&
                testkit::Run({"mkfs.vfat", image}).exitCode == 0;
    if (!made) GTEST_SKIP() << "no FAT disk: mkfs.vfat missing (tools/install-deps installs it)";
    bool mounted =
        !std::getenv("KVX_TEST_NO_MOUNT") &&
        (testkit::Run({"mount", "-o", "loop", image, disk}).exitCode == 0 ||
         testkit::Run({"sh", "-c", "setsid fusefat -o rw+ \"$0\" \"$1\" </dev/null >/dev/null 2>&1",
                       image, disk})
                 .exitCode == 0);
    if (!mounted)
        GTEST_SKIP() << "mounting a FAT disk is refused here (neither mount -o loop nor fusefat); "
                        "the two-second file times were not tried";
    struct Unmount {
        std::string dir;
        ~Unmount() { testkit::Run({"umount", "-l", dir}); }
    } unmount{disk};
    sys.netmail = disk + "/netmail";
    sys.prog = disk + "/prog";
    testkit::MakeDirs(sys.prog);
    WriteAndTossInQuickTurns(sys);
    // the times there are in two-second steps indeed
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS") % 2, 0);
}
