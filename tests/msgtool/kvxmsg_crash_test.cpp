// kvxmsg write killed with SIGKILL at reproducible moments, and on a full netmail
// folder: a message is in the folder whole or not at all, so the toss never packs a
// cut one.
#include "msgtool/msgtool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

using namespace msgfix;

namespace {

constexpr int kRounds = 20;
constexpr unsigned kFirstDraw = 20270104;
const std::string kLastLine = "the last line of the message";

// A long text, so that writing it takes a while.
std::string LongBody() {
    std::string body;
    for (int i = 0; i < 40000; ++i) body += "line " + std::to_string(i) + " of a long message\n";
    return body + kLastLine + "\n";
}

std::vector<std::string> WriteArgv(const MsgSystem& sys) {
    sys.Configure();
    return {"/bin/sh", "-c",           "exec \"$@\" < " + sys.root + "/body.txt",
            "sh",      KVX_BIN_KVXMSG, "write",
            "--to",    "Boss",         "--dest",
            "2:240/1", "--subject",    "long"};
}

// Every entry of the folder is a message, and each ends with the text's last line.
void ExpectOnlyWholeMessages(const MsgSystem& sys, size_t wholeSize) {
    for (const std::string& name : tossfix::NamesIn(sys.netmail)) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".MSG");
        std::string m = testkit::ReadFile(sys.netmail + "/" + name);
        EXPECT_EQ(m.size(), wholeSize);
        EXPECT_TRUE(m.size() > kLastLine.size() + 2 &&
                    m.substr(m.size() - kLastLine.size() - 2) == kLastLine + "\r\n");
    }
}

} // namespace

TEST(KvxmsgCrash, KilledWriteLeavesNoCutMessage) {
    MsgSystem sys;
    testkit::WriteFile(sys.root + "/body.txt", LongBody());
    // Whole runs first: the message's size, and how long a run takes, so that the
    // moments drawn fall over the whole of it. The quickest of three: a first run of a
    // cold or busy machine would put most moments after the end of the later ones.
    constexpr int kWholeRuns = 3;
    long took = 0;
    for (int i = 0; i < kWholeRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto whole = testkit::Run(WriteArgv(sys), sys.Options());
        long t = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        took = i == 0 ? t : std::min(took, t);
    }
    size_t wholeSize = testkit::ReadFile(sys.MessagePath(1)).size();
    ASSERT_GT(wholeSize, 190u);

    std::mt19937 rng(kFirstDraw);
    std::uniform_int_distribution<long> moment(0, took);
    size_t atMost = kWholeRuns;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        long delay = moment(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) +
                     " us");
        testkit::Process write(WriteArgv(sys), sys.Options());
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (write.Running()) {
            kill(write.pid, SIGKILL);
            ++killed;
        }
        write.Wait(10000);
        ExpectOnlyWholeMessages(sys, wholeSize);

        // The next write is not stopped by what the killed one left.
        auto rerun = testkit::Run(WriteArgv(sys), sys.Options());
        ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
        atMost += 2;
        ExpectOnlyWholeMessages(sys, wholeSize);
        EXPECT_GE(sys.MessageCount(), static_cast<size_t>(round + kWholeRuns) + 1);
        EXPECT_LE(sys.MessageCount(), atMost);
    }
    EXPECT_GE(killed, kRounds / 2);
}

// A netmail folder without room for the message: a clear error, an exit code that
// is not 0, nothing in the folder; with room again the message is written whole.
TEST(KvxmsgCrash, FullFolderLeavesNoCutMessage) {
    MsgSystem sys;
    testkit::WriteFile(sys.root + "/body.txt", LongBody());
    testkit::FullDisk disk(sys.netmail, 64 * 1024);
    auto full = testkit::Run(WriteArgv(sys), sys.Options(disk.Env()));
    EXPECT_NE(full.exitCode, 0);
    EXPECT_TRUE(Contains(full.err, "no message could be written in " + sys.netmail)) << full.err;
    EXPECT_TRUE(Contains(full.err, "the disk may be full")) << full.err;
    for (const std::string& name : tossfix::NamesIn(sys.netmail))
        EXPECT_EQ(name, testkit::kFillerName);

    disk.MakeRoom();
    auto r = testkit::Run(WriteArgv(sys), sys.Options(disk.Env()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, sys.MessagePath(1) + "\n");
    std::string m = sys.Message(1);
    EXPECT_EQ(m.substr(m.size() - kLastLine.size() - 2), kLastLine + "\r\n");
}
