// The console on a real terminal: tmux runs this test program as a helper, sends it
// keys and signals, and shows what the terminal holds afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "testkit/testkit.h"

namespace {

// The helper: started by tmux with KVX_TMUX_SCENARIO set, it draws, reads keys until
// 'q' and writes down what it got.
void RunHelper(const std::string& scenario, const std::string& outPath) {
    bool inline_ = scenario == "inline";
    plat::ConsoleInit(inline_ ? plat::ConsoleMode::Inline : plat::ConsoleMode::FullScreen);
    // Written before anything is drawn, so once READY shows on the screen a test can rely on the
    // process id being there.
    testkit::WriteFile(outPath + ".pid", std::to_string(getpid()));
    if (inline_) {
        for (int i = 1; i <= 3; ++i) {
            WriteText("inline line " + std::to_string(i));
            NewLine();
        }
        plat::ConsoleDone();
        std::exit(0);
    }
    SetTextAttr(0x1E);
    // Box characters as code page 437 bytes; the tmux test expects them back from the pane as
    // UTF-8, 0xC9 as E2 95 94.
    WriteText("\xC9\xCD READY \xCD\xBB");
    SetTextAttr(0x07);
    std::string keys;
    for (;;) {
        int k = ReadKey();
        // Codes are kept in decimal, each followed by a space. An extended key takes two reads, so
        // Up is stored as "0 72 ".
        keys += std::to_string(k) + " ";
        testkit::WriteFile(outPath + ".tmp", keys);
        if (k == 'q') break;
    }
    // The final name appears only after 'q' and before the exit, so a test that sees DONE 0 finds
    // the complete list.
    testkit::WriteFile(outPath, keys);
    plat::ConsoleDone();
    std::exit(0);
}

// In an ordinary run the two variables are unset and this does nothing. With both set, RunHelper
// exits the process from SetUp, so no test body runs.
struct HelperEnvironment : ::testing::Environment {
    void SetUp() override {
        const char* scenario = std::getenv("KVX_TMUX_SCENARIO");
        const char* out = std::getenv("KVX_TMUX_OUT");
        if (scenario != nullptr && out != nullptr) RunHelper(scenario, out);
    }
};
// Registered during static initialisation, ahead of the test run; googletest owns the object and
// deletes it.
const auto* const gHelperEnv = ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

std::string SelfPath() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// One tmux server of our own, on a socket in a scratch directory.
struct Tmux {
    testkit::ScratchDir dir;
    std::string sock = dir / "tmux.sock";
    std::string out = dir / "keys";

    // Runs before the members are destroyed, so the socket's directory still exists; it also ends
    // the shell's remaining sleep.
    ~Tmux() { Cmd({"kill-server"}); }

    testkit::RunResult Cmd(std::vector<std::string> args) {
        // The private socket keeps other tmux sessions out of reach, and the empty configuration
        // keeps user settings from changing the result.
        args.insert(args.begin(), {"tmux", "-S", sock, "-f", "/dev/null"});
        testkit::RunOptions o;
        o.timeoutSeconds = 20;
        return testkit::Run(args, o);
    }

    // Ctrl-C on a terminal signals the whole foreground group. The no-op trap keeps the shell
    // alive to print the helper's exit status and the terminal modes, and the sleep holds the pane
    // open for reading.
    void Start(const std::string& scenario) {
        // The helper runs before any test (one must be chosen for that) and ends the
        // process; the terminal is its standard output.
        std::string cmd = "trap : INT; KVX_TMUX_SCENARIO=" + scenario + " KVX_TMUX_OUT='" + out +
                          "' '" + SelfPath() +
                          "' --gtest_filter=ConsoleTest.StartsAsABlankPcScreen; "
                          "echo \"DONE $?\"; stty -a | tr ' ;' '\\n\\n' | "
                          "grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; "
                          "echo; sleep 60";
        auto r = Cmd({"new-session", "-d", "-x", "80", "-y", "25", "sh", "-c", cmd});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::string Screen() { return Cmd({"capture-pane", "-p"}).out; }
    std::string Flag(const std::string& name) {
        std::string v = Cmd({"display-message", "-p", "#{" + name + "}"}).out;
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }

    // Polls up to 200 times with 50 ms between, so about ten seconds plus the time of the tmux
    // calls.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST(TerminalTmux, KeysFromTheTerminalAndTheScreenOnTheWayOut) {
    Tmux t;
    t.Start("keys");
    ASSERT_TRUE(t.WaitFor("READY")) << t.Screen();
    EXPECT_EQ(t.Flag("alternate_on"), "1");
    std::string screen = t.Screen();
    EXPECT_EQ(screen.substr(0, screen.find('\n')), "\xE2\x95\x94\xE2\x95\x90 READY "
                                                   "\xE2\x95\x90\xE2\x95\x97");
    for (const char* key : {"Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage", "IC",
                            "DC", "F2", "BSpace", "Enter", "C-Up"}) {
        t.Cmd({"send-keys", key});
    }
    // Sent literally, not as key names; the two UTF-8 bytes of ä must arrive as the single code
    // page 437 value 132.
    t.Cmd({"send-keys", "-l", "a\xC3\xA4"});
    t.Cmd({"send-keys", "Escape"});
    // Escape is also the first byte of many key sequences; the pause lets it count as a key of its
    // own, 27, before q gives 113.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    t.Cmd({"send-keys", "q"});
    ASSERT_TRUE(t.WaitFor("DONE 0")) << t.Screen();
    EXPECT_EQ(testkit::ReadFile(t.out),
              "0 72 0 80 0 75 0 77 0 71 0 79 0 73 0 81 0 82 0 83 0 60 8 13 0 72 97 132 27 113 ");
    EXPECT_EQ(t.Flag("alternate_on"), "0");
    EXPECT_EQ(t.Flag("cursor_flag"), "1");
    EXPECT_NE(t.Screen().find("icanon echo"), std::string::npos) << t.Screen();
}

TEST(TerminalTmux, SignalsHandTheTerminalBack) {
    struct Case {
        const char* how;
        int sig; // 0: Ctrl-C typed on the terminal
        int status;
    };
    // The expected statuses are 128 plus the signal number: 2 gives 130, 15 gives 143 and 1 gives
    // 129.
    for (const Case& c :
         {Case{"Ctrl-C", 0, 130}, Case{"SIGTERM", SIGTERM, 143}, Case{"SIGHUP", SIGHUP, 129}}) {
        Tmux t;
        t.Start("keys");
        ASSERT_TRUE(t.WaitFor("READY")) << c.how;
        if (c.sig == 0) {
            t.Cmd({"send-keys", "C-c"});
        } else {
            std::string pid = testkit::ReadFile(t.out + ".pid");
            ASSERT_FALSE(pid.empty());
            kill(std::stoi(pid), c.sig);
        }
        ASSERT_TRUE(t.WaitFor("DONE " + std::to_string(c.status))) << c.how << t.Screen();
        EXPECT_EQ(t.Flag("alternate_on"), "0") << c.how;
        EXPECT_EQ(t.Flag("cursor_flag"), "1") << c.how;
        EXPECT_NE(t.Screen().find("icanon echo"), std::string::npos) << c.how << t.Screen();
    }
}

TEST(TerminalTmux, InlineOutputStaysOnTheScreen) {
    Tmux t;
    t.Start("inline");
    ASSERT_TRUE(t.WaitFor("DONE 0")) << t.Screen();
    std::string screen = t.Screen();
    EXPECT_EQ(t.Flag("alternate_on"), "0");
    // Searching for the three lines as one string also proves that they are adjacent and start in
    // the first column.
    size_t first = screen.find("inline line 1\ninline line 2\ninline line 3\n");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_LT(first, screen.find("DONE 0"));
}

} // namespace
