// Screen output as a process of its own writes it: to a file (cron, a batch file's
// redirection) in blocks that still reach the file before the program waits, before
// standard error and when a signal ends the run; to a terminal at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <new>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/runtime.h"
#include "testkit/testkit.h"

namespace {

// The console's program in a child process: standard output (and with errorsToo
// standard error) on outFd, input from /dev/null, the ending signals at their
// defaults, the console started inline. body gets the fd on which it says it is
// ready; the child ends with 0 after ConsoleDone.
struct ConsoleChild {
    pid_t pid = -1;
    int ready = -1;

    ConsoleChild(int outFd, bool errorsToo, const char* term,
                 const std::function<void(int ready)>& body) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(outFd, 1);
            if (errorsToo) dup2(outFd, 2);
            if (term) setenv("TERM", term, 1);
            plat::ConsoleInit(plat::ConsoleMode::Inline);
            body(fds[1]);
            plat::ConsoleDone();
            _exit(0);
        }
        close(fds[1]);
        ready = fds[0];
    }
    ~ConsoleChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (ready >= 0) close(ready);
    }
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;

    bool Ready() const {
        char c = 0;
        return read(ready, &c, 1) == 1;
    }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

void SayReady(int fd) {
    if (write(fd, "x", 1) != 1) _exit(3);
}

void Lines(std::initializer_list<const char*> lines) {
    for (const char* l : lines) {
        WriteText(l);
        NewLine();
    }
}

struct OutputFile : ::testing::Test {
    testkit::ScratchDir dir;
    std::string path = dir / "screen.txt";
    int fd = -1;
    void SetUp() override { Empty(); }
    void TearDown() override { close(fd); }
    // The file anew, empty, for the next child.
    void Empty() {
        if (fd >= 0) close(fd);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::string Text() const { return testkit::ReadFile(path); }
};

// Many lines of every length, box characters among them (three bytes in UTF-8), so
// that lines and characters straddle the blocks: each arrives once, whole, in order.
TEST_F(OutputFile, EveryLineArrivesOnceInOrder) {
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        expected += std::to_string(i) + ":";
        for (int k = 0; k < i % 70; ++k) expected += "\xE2\x94\x80";
        expected += "\n";
    }
    ConsoleChild child(fd, false, nullptr, [](int) {
        for (int i = 0; i < 2000; ++i) {
            WriteText(std::to_string(i) + ":" + std::string(i % 70, '\xC4'));
            NewLine();
        }
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.Wait(), 0);
    std::string text = Text();
    EXPECT_GT(text.size(), 16384u);
    auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_TRUE(text == expected) << "sizes " << text.size() << " and " << expected.size()
                                  << ", first difference at " << differ.first - text.begin();
}

// The lines are gathered, not written one by one; a signal that ends the run writes
// them all the same.
TEST_F(OutputFile, EndingSignalWritesTheGatheredLines) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Empty();
        ConsoleChild child(fd, false, nullptr, [](int ready) {
            Lines({"one", "two", "three"});
            SayReady(ready);
            for (;;) pause();
        });
        ASSERT_TRUE(child.Ready());
        EXPECT_EQ(Text(), "");
        kill(child.pid, sig);
        EXPECT_EQ(child.Wait(), 128 + sig);
        EXPECT_EQ(Text(), "one\ntwo\nthree\n");
    }
}

// Whoever follows the output (a tail -f, a test waiting for "Waiting for outbound")
// sees the lines before the program sleeps or waits for a key; SIGKILL afterwards
// proves that nothing but that wait wrote them.
TEST_F(OutputFile, LinesGoOutBeforeTheProgramWaits) {
    struct Case {
        const char* what;
        void (*wait)();
    };
    const Case cases[] = {
        {"sleeping", [] { plat::SleepMs(60000); }},
        {"waiting for a key",
         [] {
             ReadKey(); // no keyboard: Enter at once
             for (;;) pause();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Empty();
        ConsoleChild child(fd, false, nullptr, [&c](int) {
            Lines({"Waiting for outbound... [1]"});
            c.wait();
        });
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(
            testkit::WaitFor([&] { return Text() == "Waiting for outbound... [1]\n"; }, 10000))
            << Text();
        kill(child.pid, SIGKILL);
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    }
}

// Standard output and standard error in one file keep the order they were written
// in: the screen lines before a runtime error's report, the notes for standard
// error after the console's last line.
TEST_F(OutputFile, StandardErrorKeepsItsPlaceAmongTheLines) {
    ConsoleChild child(fd, true, nullptr, [](int) {
        Lines({"one", "two"});
        plat::RunGuarded([]() -> int { throw std::bad_alloc(); });
        plat::NoteOnStandardError("note");
        Lines({"three"});
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(Text(), "one\ntwo\nRuntime error 203\nthree\nnote\n");
}

// A terminal that terminfo does not know gets plain lines, each as soon as it is
// finished, as before.
TEST(ConsoleOutput, TerminalWithoutTerminfoGetsEachLineAtOnce) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    {
        ConsoleChild child(slave, false, "kvx-unknown-terminal", [](int ready) {
            Lines({"at once"});
            SayReady(ready);
            for (;;) pause();
        });
        ASSERT_TRUE(child.Ready());
        std::string seen;
        testkit::WaitFor(
            [&] {
                pollfd p{master, POLLIN, 0};
                char buf[256];
                if (poll(&p, 1, 0) == 1) {
                    ssize_t n = read(master, buf, sizeof buf);
                    if (n > 0) seen.append(buf, static_cast<size_t>(n));
                }
                return seen.find("at once") != std::string::npos;
            },
            10000);
        EXPECT_NE(seen.find("at once"), std::string::npos) << seen;
        EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
    }
    close(slave);
    close(master);
}

} // namespace
