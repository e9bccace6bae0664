// The run's log on a disk that fills up: a line the disk cuts short is taken back,
// so that the log, which other nodes append to as well, holds whole lines only.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

TEST(RunLogFullDisk, LineTheDiskCutsShortIsTakenBack) {
    System sys;
    const std::string log = sys.logs + "/KVXUT1.LOG";
    std::string before;
    for (int i = 0; i < 20; ++i) before += "+ 04 Jan 20:00:00 KvU  another node's line\r\n";
    testkit::WriteFile(log, before);

    // room for a piece of the next line, never a whole one
    sys.KvxLimited(static_cast<int64_t>(before.size()) + 10, {"/TOSS"});
    EXPECT_EQ(testkit::ReadFile(log), before);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    std::string after = testkit::ReadFile(log);
    ASSERT_TRUE(after.starts_with(before));
    std::vector<std::string> added = testkit::Lines(after.substr(before.size()));
    ASSERT_FALSE(added.empty());
    for (const std::string& line : added) EXPECT_NE(line.find(" KvU  "), std::string::npos) << line;
}
