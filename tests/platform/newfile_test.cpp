// New files that appear whole or not at all, without a name until they are placed
// or under a hidden temporary name where the file system makes no nameless files.
#include "platform/files.h"
#include "platform/files_internal.h"
#include "testkit/testkit.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsTemporary(const std::string& name) {
    return name.rfind(".kvxnew.", 0) == 0;
}

// The names a search of the system's files would meet: none of ours while writing.
std::vector<std::string> Visible(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& n : Names(dir))
        if (!IsTemporary(n)) names.push_back(n);
    return names;
}

struct NewFileTest : ::testing::TestWithParam<bool> {
    testkit::ScratchDir dir;
    void SetUp() override { plat::UseNamedNewFiles(GetParam()); }
    void TearDown() override { plat::UseNamedNewFiles(false); }
};

TEST_P(NewFileTest, AppearsOnlyWholeAndNeverReplaces) {
    std::string net = dir / "net";
    testkit::MakeDirs(net);
    testkit::WriteFile(net + "/2.msg", "the mailer's");
    plat::NewFile nf;
    ASSERT_EQ(plat::BeginNewFile(nf, net + "/1.MSG"), plat::kOk);
    ASSERT_EQ(plat::Write(nf.file, "whole message", 13), plat::kOk);
    EXPECT_EQ(Visible(net), std::vector<std::string>{"2.msg"});
    plat::Search s;
    plat::FindEntry e;
    EXPECT_EQ(plat::FindFirst(s, net + "/*.MSG", 0, e), plat::kOk);
    EXPECT_EQ(e.name, "2.msg");
    EXPECT_EQ(plat::FindNext(s, e), plat::kNoMoreFiles);

    // taken, also in another spelling: refused, and the file can go elsewhere
    EXPECT_EQ(plat::PlaceNewFile(nf, net + "/2.MSG"), plat::kAccessDenied);
    EXPECT_TRUE(nf.IsOpen());
    ASSERT_EQ(plat::PlaceNewFile(nf, net + "/3.MSG"), plat::kOk);
    EXPECT_FALSE(nf.IsOpen());
    EXPECT_EQ(Names(net), (std::vector<std::string>{"2.msg", "3.MSG"}));
    EXPECT_EQ(testkit::ReadFile(net + "/3.MSG"), "whole message");
    EXPECT_EQ(testkit::ReadFile(net + "/2.msg"), "the mailer's");

    // one that is thrown away leaves nothing
    ASSERT_EQ(plat::BeginNewFile(nf, net + "/4.MSG"), plat::kOk);
    ASSERT_EQ(plat::Write(nf.file, "cut", 3), plat::kOk);
    plat::DiscardNewFile(nf);
    EXPECT_EQ(Names(net), (std::vector<std::string>{"2.msg", "3.MSG"}));
    EXPECT_EQ(plat::BeginNewFile(nf, dir / "missing/1.MSG"), plat::kPathNotFound);
}

TEST_P(NewFileTest, ReplacingPutsItInPlaceInOneStep) {
    testkit::WriteFile(dir / "poll/0001.pkt", "an older, longer packet");
    testkit::WriteFile(dir / "elsewhere", "not ours");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "poll/link.pkt").c_str()), 0);
    plat::NewFile nf;
    ASSERT_EQ(plat::BeginNewFile(nf, dir / "poll/0001.pkt"), plat::kOk);
    ASSERT_EQ(plat::Write(nf.file, "new", 3), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "poll/0001.pkt"), "an older, longer packet");
    // never through a link, nor over a device
    EXPECT_EQ(plat::PlaceNewFileReplacing(nf, dir / "poll/link.pkt"), plat::kAccessDenied);
    EXPECT_EQ(plat::PlaceNewFileReplacing(nf, dir / "poll"), plat::kAccessDenied);
    ASSERT_EQ(plat::PlaceNewFileReplacing(nf, dir / "poll/0001.pkt"), plat::kOk);
    EXPECT_EQ(testkit::ReadFile(dir / "poll/0001.pkt"), "new");
    EXPECT_EQ(testkit::ReadFile(dir / "elsewhere"), "not ours");
    EXPECT_EQ(Names(dir / "poll"), (std::vector<std::string>{"0001.pkt", "link.pkt"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFileTest, ::testing::Values(false, true),
                         [](const auto& way) { return way.param ? "Named" : "Nameless"; });

} // namespace

// A run killed while it wrote a new file under a temporary name leaves that name; the
// next run that makes a file there removes it, but not one that a live run is writing.
TEST(NewFileLeft, KilledRunsTemporaryIsSweptLiveOnesStay) {
    testkit::ScratchDir dir;
    plat::UseNamedNewFiles(true);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto writeAndStop = [&](const std::string& name, bool killed) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            plat::NewFile nf;
            if (plat::BeginNewFile(nf, dir / name) != plat::kOk) _exit(1);
            if (plat::Write(nf.file, "half", 4) != plat::kOk) _exit(1);
            if (killed) raise(SIGKILL);
            char c = 0;
            ssize_t got = read(go[0], &c, 1); // until the test lets go
            _exit(got == 1 && plat::PlaceNewFile(nf, dir / name) == plat::kOk ? 0 : 1);
        }
        return pid;
    };
    pid_t live = writeAndStop("2.MSG", false);
    struct LetGo {
        int fd;
        pid_t pid;
        ~LetGo() {
            if (fd >= 0) close(fd); // the live run reads the end and gives up
            int status = 0;
            if (pid > 0) waitpid(pid, &status, 0);
        }
    } letGo{go[1], live};
    close(go[0]);
    ASSERT_TRUE(testkit::WaitFor([&] { return Names(dir.path).size() == 1; }, 10000));
    std::string writing = Names(dir.path)[0];
    EXPECT_TRUE(IsTemporary(writing)) << writing;

    pid_t killed = writeAndStop("1.MSG", true);
    int status = 0;
    waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> names = Names(dir.path);
    ASSERT_EQ(names.size(), 2u); // the live one stayed through the killed one's sweep
    std::string left = names[0] == writing ? names[1] : names[0];
    EXPECT_TRUE(IsTemporary(left)) << left;

    plat::NewFile nf;
    ASSERT_EQ(plat::BeginNewFile(nf, dir / "3.MSG"), plat::kOk);
    names = Names(dir.path);
    EXPECT_EQ(std::count(names.begin(), names.end(), left), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), writing), 1);
    ASSERT_EQ(plat::PlaceNewFile(nf, dir / "3.MSG"), plat::kOk);

    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    letGo.fd = -1;
    waitpid(live, &status, 0);
    letGo.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"2.MSG", "3.MSG"}));
    EXPECT_EQ(testkit::ReadFile(dir / "2.MSG"), "half");
    plat::UseNamedNewFiles(false);
}
