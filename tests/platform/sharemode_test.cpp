// Share modes between processes: kvxhold plays the mailer holding a file.
#include "platform/files.h"
#include "testkit/testkit.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A running kvxhold; it holds its file until its standard input is closed.
struct Holder {
    testkit::Process process;
    pid_t& pid = process.pid;
    std::string answer;

    explicit Holder(const std::vector<std::string>& args, bool awaitAnswer = true)
        : process(KvxholdArgv(args), {}, "", true) {
        if (awaitAnswer) answer = ReadLine();
    }
    static std::vector<std::string> KvxholdArgv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KVX_BIN_KVXHOLD};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The first line kvxhold prints: "held", or the result code of its open.
    std::string ReadLine() { return process.ReadLine(); }
    // Ends the hold the way a test ends it: standard input closes. The exit status.
    int Release() {
        process.CloseInput();
        return Wait();
    }
    int Wait() { return process.Wait(20000); }
};

struct ShareModeTest : ::testing::Test {
    testkit::ScratchDir dir;
    std::string file = dir / "00f00005.out";
    void SetUp() override { testkit::WriteFile(file, "packet"); }

    int OpenAs(plat::Access access, plat::Share share) {
        plat::File f;
        return plat::Open(f, file, access, share);
    }
};

// What a holder's share mode lets our opens do while it holds the file; a held
// file is never deleted or renamed under its holder, and once the holder ends,
// everything may.
TEST_F(ShareModeTest, HolderModesDecideWhichOpensGoIn) {
    using plat::Access;
    using plat::Share;
    constexpr size_t kOpens = 5;
    const std::pair<Access, Share> opens[kOpens] = {
        {Access::Read, Share::DenyNone},  {Access::Read, Share::DenyWrite},
        {Access::Write, Share::DenyNone}, {Access::ReadWrite, Share::DenyNone},
        {Access::Read, Share::Exclusive},
    };
    constexpr int ok = plat::kOk, no = plat::kAccessDenied;
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> holders;
        int results[kOpens];
    } cases[] = {
        {"exclusive", {{}}, {no, no, no, no, no}},
        {"read, deny write", {{"--read", "--deny-write"}}, {ok, ok, no, no, no}},
        // Two processes' deny-none opens coexist; an open that denies what they do is refused.
        {"two deny none", {{"--deny-none"}, {"--write", "--deny-none"}}, {ok, no, ok, ok, no}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Holder>> held;
        for (std::vector<std::string> args : c.holders) {
            args.push_back(file);
            held.push_back(std::make_unique<Holder>(args));
            ASSERT_EQ(held.back()->answer, "held");
        }
        for (size_t i = 0; i < kOpens; ++i)
            EXPECT_EQ(OpenAs(opens[i].first, opens[i].second), c.results[i]) << i;
        EXPECT_EQ(plat::DeleteFile(file), plat::kAccessDenied);
        EXPECT_EQ(plat::Rename(file, dir / "moved.out"), plat::kAccessDenied);
        EXPECT_EQ(testkit::ReadFile(file), "packet");

        for (auto& h : held) EXPECT_EQ(h->Release(), 0);
        EXPECT_EQ(OpenAs(Access::ReadWrite, Share::Exclusive), plat::kOk);
        EXPECT_EQ(plat::Rename(file, dir / "moved.out"), plat::kOk);
        EXPECT_EQ(plat::Rename(dir / "moved.out", file), plat::kOk);
    }
}

TEST_F(ShareModeTest, HolderIsRefusedWhenWeHoldTheFile) {
    plat::File ours;
    ASSERT_EQ(plat::Open(ours, file, plat::Access::Read, plat::Share::DenyWrite), plat::kOk);
    Holder writer({"--write", "--deny-none", file});
    EXPECT_EQ(writer.answer, "5");
    EXPECT_EQ(writer.Wait(), 1);
    Holder reader({"--read", "--deny-none", file});
    EXPECT_EQ(reader.answer, "held");
}

TEST_F(ShareModeTest, TerminatedHolderLeavesNoLock) {
    Holder h({file});
    ASSERT_EQ(h.answer, "held");
    ASSERT_EQ(kill(h.pid, SIGTERM), 0);
    EXPECT_EQ(h.Wait(), 128 + SIGTERM);
    EXPECT_EQ(OpenAs(plat::Access::ReadWrite, plat::Share::Exclusive), plat::kOk);
}

TEST_F(ShareModeTest, OfManyExclusiveOpensAtOnceExactlyOneWins) {
    std::vector<std::unique_ptr<Holder>> holders;
    // all started before any answer is read, so that their opens overlap
    for (int i = 0; i < 8; ++i)
        holders.push_back(
            std::make_unique<Holder>(std::vector<std::string>{"--exclusive", file}, false));
    int held = 0;
    for (auto& h : holders) {
        std::string answer = h->ReadLine();
        EXPECT_TRUE(answer == "held" || answer == "5") << answer;
        held += answer == "held" ? 1 : 0;
    }
    EXPECT_EQ(held, 1);
}

// A running program cannot be opened for writing, not even by root: its opens take
// the read-only way, which still sees and sets share modes.
// A busy flag made and kept open by us: another process that holds it keeps it
// from being removed, as for any file; once it lets go the flag goes.
TEST_F(ShareModeTest, OwnNewFileIsRemovedOnlyWhenNobodyElseHoldsIt) {
    std::string flag = dir / "00f00005.bsy";
    plat::File f;
    ASSERT_EQ(plat::CreateNewFile(flag, f), plat::kOk);
    EXPECT_EQ(plat::CreateNewFile(flag), plat::kAccessDenied);
    {
        Holder h({"--read", "--deny-none", flag});
        ASSERT_EQ(h.answer, "held");
        EXPECT_EQ(plat::DeleteOpenFile(f), plat::kAccessDenied);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(testkit::Exists(flag));
    }
    std::filesystem::remove(flag);
    ASSERT_EQ(plat::CreateNewFile(flag, f), plat::kOk);
    EXPECT_EQ(plat::DeleteOpenFile(f), plat::kOk);
    EXPECT_FALSE(testkit::Exists(flag));
    EXPECT_EQ(plat::DeleteOpenFile(f), plat::kFileNotOpen);
}

TEST(ShareModeReadOnlyDescriptor, SeesAndSetsShareModes) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string exe(self, static_cast<size_t>(n));
    plat::File first, second, third;
    ASSERT_EQ(plat::Open(first, exe, plat::Access::Read, plat::Share::DenyWrite), plat::kOk);
    EXPECT_EQ(plat::Open(second, exe, plat::Access::Read, plat::Share::DenyNone), plat::kOk);
    EXPECT_EQ(plat::Open(third, exe, plat::Access::Read, plat::Share::Exclusive),
              plat::kAccessDenied);
    Holder reader({"--read", "--deny-none", exe});
    EXPECT_EQ(reader.answer, "held");
    Holder denier({"--read", "--deny-read", exe});
    EXPECT_EQ(denier.answer, "5");
}

// A sysop's script may start the helper with SIGTERM ignored (nohup-like wrappers,
// daemons): it must still end on SIGTERM and drop its lock.
TEST_F(ShareModeTest, TerminationEndsTheHoldAlsoWhenTheParentIgnoredIt) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
    Holder h({file});
    sigaction(SIGTERM, &old, nullptr);
    ASSERT_EQ(h.answer, "held");
    ASSERT_EQ(kill(h.pid, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(h.pid, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    ASSERT_EQ(ended, h.pid) << "kvxhold ignored SIGTERM"; // the holder's end closes its input
    h.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(OpenAs(plat::Access::ReadWrite, plat::Share::Exclusive), plat::kOk);
}

// The path comes from a UTF-8 command line, as in the programs: a name with a PC
// character is the file on disk, not a second file under a doubly converted name.
TEST_F(ShareModeTest, HolderTakesItsPathFromUtf8) {
    const std::string onDisk = dir / "kvxut\u00A1l.err";
    testkit::WriteFile(onDisk, "early log");
    Holder h({onDisk});
    ASSERT_EQ(h.answer, "held");
    EXPECT_EQ(plat::DeleteFile(dir / "kvxut\xADl.err"), plat::kAccessDenied);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 2); // the packet and the log, nothing more
}

// A writer makes a missing file, a reader only holds what is there: a test that
// plays the mailer reading a flow file must not leave an empty one behind.
TEST(Kvxhold, OnlyAWriterCreatesAMissingFile) {
    testkit::ScratchDir dir;
    {
        Holder h({"--write", "--deny-none", dir / "new.bsy"});
        EXPECT_EQ(h.answer, "held");
    }
    EXPECT_TRUE(testkit::Exists(dir / "new.bsy"));
    {
        Holder h({"--read", "--deny-none", dir / "00f00005.flo"});
        EXPECT_EQ(h.answer, "2");
        EXPECT_EQ(h.Wait(), 1);
    }
    EXPECT_FALSE(testkit::Exists(dir / "00f00005.flo"));
}

TEST(Kvxhold, RejectsBadArguments) {
    testkit::ScratchDir dir;
    for (const char* option : {"--sideways", "-r", "-", "--"}) {
        SCOPED_TRACE(option);
        auto bad = testkit::Run({KVX_BIN_KVXHOLD, option, dir / "x"});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_NE(bad.err.find("usage"), std::string::npos);
        EXPECT_EQ(bad.out, "");
    }
    EXPECT_FALSE(testkit::Exists(dir / "x"));
    EXPECT_EQ(testkit::Run({KVX_BIN_KVXHOLD}).exitCode, 2);
    auto missing = testkit::Run({KVX_BIN_KVXHOLD, dir / "nodir/x"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "3\n");
}

} // namespace
