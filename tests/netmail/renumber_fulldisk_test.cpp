// /MOVESNT and /RENUM on a full disk (a small tmpfs, filled up, or the platform's
// stand-in): a message that cannot be moved stays and is renumbered with the rest;
// a LASTREAD that cannot be written is logged and still names its message, and the
// run after space is freed finishes the work.
#include "netmail/renumber_system.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace renumfix;

namespace {

const std::string kBig(20000, 'b'); // a body far larger than the room left

// The test's own files take room on a mounted disk and none on the stand-in: what
// is left after them is filled up, so that kvxutil finds no room either way.
std::map<std::string, std::string> NoRoomLeft(const testkit::FullDisk& disk) {
    if (!disk.mounted) return {{"KVX_DISK_ROOM", disk.dir + ":0"}};
    struct statvfs st {};
    statvfs(disk.dir.c_str(), &st);
    testkit::WriteFile(disk.dir + "/.test-filler",
                       std::string(uint64_t(st.f_bavail) * st.f_frsize, 'f'));
    return {};
}

void MakeRoom(testkit::FullDisk& disk) {
    disk.MakeRoom();
    std::remove((disk.dir + "/.test-filler").c_str());
}

// The names in a folder without the disk's fillers.
std::vector<std::string> MessagesIn(const std::string& dir) {
    std::vector<std::string> names = NamesIn(dir);
    std::erase_if(names, [](const std::string& n) { return n[0] == '.'; });
    return names;
}

} // namespace

// The sent folder on another file system, with room for a small message only: the
// big ones are copied in vain and stay, logged, and take their places among the
// rest; once there is room the next run moves them.
TEST(MoveFullDisk, FullTargetLeavesTheMessageAndTheRestGoesOn) {
    Folder f;
    setenv("TMPDIR", "/dev/shm", 1);
    testkit::ScratchDir shm;
    unsetenv("TMPDIR");
    f.sentDir = shm.path + "/sent";
    testkit::FullDisk disk(f.sentDir, 8192);
    f.Message("1.MSG", "one", kSent);
    f.Message("2.MSG", "two", kSent, kBig);
    f.Message("4.MSG", "four");
    f.Message("5.MSG", "five");
    f.Message("6.MSG", "six", kSent, kBig);
    f.Message("8.MSG", "eight");
    testkit::WriteFile(f.netmail + "/LASTREAD", Word(5));

    auto r = f.Run({"/MOVESNT"}, disk.Env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(f.Logged("Error [101] moving 2.MSG to " + f.sentDir));
    EXPECT_TRUE(f.Logged("Error [101] moving 6.MSG to " + f.sentDir));
    for (const std::string& line : f.Log())
        EXPECT_EQ(line.find("Aborting"), std::string::npos) << line;
    EXPECT_EQ(MessagesIn(f.sentDir), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/1.MSG"), "one");
    const char* order[] = {"two", "four", "five", "six", "eight"};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(f.SubjectOf(f.netmail + "/" + std::to_string(i + 1) + ".msg"), order[i]);
    EXPECT_EQ(f.LastReadSubject(), "five");

    MakeRoom(disk);
    ASSERT_EQ(f.Run({"/MOVESNT"}).exitCode, 0);
    EXPECT_EQ(MessagesIn(f.sentDir), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/2.MSG"), "two");
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/3.MSG"), "six");
    EXPECT_EQ(MessagesIn(f.netmail),
              (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "LASTREAD"}));
    EXPECT_EQ(f.LastReadSubject(), "five");
}

// No room in the netmail folder for LASTREAD: the renumbering stops before the
// message it names, which keeps its number and the pointer, and says so; a folder
// already in order keeps the pointer it had. The next run with room finishes.
TEST(RenumberFullDisk, FullFolderKeepsLastReadOnItsMessage) {
    struct Case {
        std::vector<int> numbers;
        int lastRead;
        std::string logged; // after "Error [101] writing <folder>/LASTREAD"
        int lastReadAfter;
    } cases[] = {
        {{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, 10, ", 10.MSG keeps its number. Aborting !", 5},
        {{1, 2, 3}, 2, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Folder f;
        testkit::FullDisk disk(f.netmail, 1024 * 1024);
        for (int n : c.numbers)
            f.Message(std::to_string(n) + ".MSG", "number " + std::to_string(n));
        // more than the pointer: LASTREAD is to be written again
        testkit::WriteFile(f.netmail + "/LASTREAD", Word(static_cast<uint16_t>(c.lastRead)) + "xy");
        std::string subject = "number " + std::to_string(c.lastRead);

        auto r = f.Run({"/RENUM"}, NoRoomLeft(disk));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(f.Logged("Error [101] writing " + f.netmail + "/LASTREAD" + c.logged));
        EXPECT_EQ(f.LastReadSubject(), subject);
        EXPECT_EQ(f.LastRead(), c.lastRead);

        MakeRoom(disk);
        ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
        EXPECT_EQ(MessagesIn(f.netmail).size(), c.numbers.size() + 1);
        for (size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(f.SubjectOf(Resolve(f.netmail, std::to_string(i + 1) + ".msg")),
                      "number " + std::to_string(c.numbers[i]));
        EXPECT_EQ(f.LastReadSubject(), subject);
        EXPECT_EQ(testkit::ReadFile(f.netmail + "/LASTREAD"),
                  Word(static_cast<uint16_t>(c.lastReadAfter)));
    }
}
