// kvusetup in a real terminal: tmux runs it in a detached 80x25 session, send-keys
// types, capture-pane reads the screen; and kvusetup without a terminal.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const std::string kBin = KVX_BIN_KVUSETUP;

// A tmux server of its own (private socket) with one 80x25 session. The server
// goes when the test ends, whether it passed or not.
class Tmux {
  public:
    explicit Tmux(const std::string& socket) : socket_(socket) {}
    ~Tmux() { Cmd({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    testkit::RunResult Cmd(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
        testkit::RunOptions options;
        options.timeoutSeconds = 20;
        return testkit::Run(args, options);
    }
    void Start(const std::string& script) {
        auto r = Cmd({"new-session", "-d", "-s", "kvu", "-x", "80", "-y", "25", "sh", script});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::vector<std::string> Screen() {
        std::string text = Cmd({"capture-pane", "-p", "-t", "kvu"}).out;
        std::vector<std::string> rows;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            rows.push_back(text.substr(start, nl - start));
        rows.resize(25);
        return rows;
    }
    std::string Row(int y) { return Screen()[static_cast<size_t>(y - 1)]; }
    std::string Format(const std::string& format) {
        std::string out = Cmd({"display-message", "-p", "-t", "kvu", format}).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "kvu"};
        args.insert(args.end(), keys.begin(), keys.end());
        Cmd(args);
    }
    void Type(const std::string& text) { Cmd({"send-keys", "-t", "kvu", "-l", text}); }

  private:
    std::string socket_;
};

// Polls until the condition holds, for at most ten seconds.
bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

bool ScreenHas(Tmux& tmux, const std::string& text) {
    for (const std::string& row : tmux.Screen())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class SetupTerminal : public ::testing::Test {
  protected:
    testkit::ScratchDir dir;
    std::string prog = dir / "prog";
    std::unique_ptr<Tmux> server;
    int servers = 0;

    SetupTerminal() { testkit::MakeDirs(prog); }

    // The pane's script: the terminal settings before and after kvusetup, and how it
    // ended. The pid file holds kvusetup's own process id (the inner shell execs it).
    // The pane then stays for a minute, so that the screen after kvusetup can be read
    // (and a server left behind by an aborted test ends by itself).
    // Each start has a server of its own; the one before is gone by then.
    // launcher: what starts the inner shell ("setsid -w"); with su, "su <user> -c".
    void Start(const std::string& redirect = "", const std::string& launcher = "") {
        server.reset();
        server = std::make_unique<Tmux>(dir / ("tmux" + std::to_string(++servers) + ".sock"));
        std::filesystem::remove(dir / "stty.after");
        std::filesystem::remove(dir / "pid");
        testkit::WriteFile(dir / "inner.sh",
                           "echo $$ > '" + dir.path + "/pid'\nexec '" + kBin + "'\n");
        std::string inner = "sh '" + dir.path + "/inner.sh'";
        if (launcher.rfind("su ", 0) == 0)
            inner = launcher + " \"" + inner + "\"";
        else if (!launcher.empty())
            inner = launcher + " " + inner;
        std::string script = "D='" + dir.path + "'\n" +
                             "trap ':' INT\n"
                             "stty -g > \"$D/stty.before\"\n"
                             "TERM=xterm-256color KVXUTIL_DIR=\"$D/prog\" " +
                             inner + " " + redirect +
                             "\n"
                             "echo \"kvusetup ended: $?\"\n"
                             "stty -g > \"$D/stty.tmp\"; mv \"$D/stty.tmp\" \"$D/stty.after\"\n"
                             "exec sleep 60\n";
        testkit::WriteFile(dir / "run.sh", script);
        server->Start(dir / "run.sh");
    }
    bool Ended() { return testkit::Exists(dir / "stty.after"); }
    std::string Cfg() { return testkit::ReadFile(prog + "/KVXUTIL.CMP"); }

    // The terminal is as it was: same settings, normal screen, cursor visible.
    void ExpectTerminalRestored() {
        ASSERT_TRUE(WaitUntil([&] { return Ended(); })) << "kvusetup did not end";
        EXPECT_EQ(testkit::ReadFile(dir / "stty.after"), testkit::ReadFile(dir / "stty.before"));
        EXPECT_EQ(server->Format("#{alternate_on}"), "0");
        EXPECT_EQ(server->Format("#{cursor_flag}"), "1");
        EXPECT_FALSE(ScreenHas(*server, "KVXUtil Setup"));
    }
};

TEST_F(SetupTerminal, DrawsTheScreensSavesWithF2AndRestoresTheTerminal) {
    Start();
    ASSERT_TRUE(
        WaitUntil([&] { return ScreenHas(*server, "KVXUTIL.CMP not found. Create it ?"); }));
    EXPECT_EQ(server->Format("#{alternate_on}"), "1");
    EXPECT_FALSE(testkit::Exists(prog + "/KVXUTIL.CMP"));
    server->Keys({"Enter"});
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, " Options "); }));
    EXPECT_EQ(Cfg().size(), 3221u);

    const std::string side = Repeat("▓", 7);
    auto inside = [&](const std::string& text, size_t width) {
        return side + "│" + text + std::string(64 - width, ' ') + "│" + side;
    };
    std::vector<std::string> s = server->Screen();
    EXPECT_EQ(s[0], std::string(25, ' ') + "─═■ KVXUtil Setup 1.0g13² ■═─");
    EXPECT_EQ(s[1], Repeat("▓", 80));
    EXPECT_EQ(s[5], side + "╒═╡ Configurations ╞" + Repeat("═", 45) + "╕" + side);
    EXPECT_EQ(s[7], inside("  KVX Directory : ", 18));
    EXPECT_EQ(s[8], inside("  KORVEX.CFG    : ", 18));
    EXPECT_EQ(s[9], inside("  Rcvd Mail Dir : ", 18));
    EXPECT_EQ(s[10], inside("  Sent Mail Dir : ", 18));
    EXPECT_EQ(s[11], inside("", 0));
    EXPECT_EQ(s[12], inside("  ANSi Setup   ", 15));
    EXPECT_EQ(s[13], inside("  Options      ", 15));
    EXPECT_EQ(s[15], side + "╘" + Repeat("═", 64) + "╛" + side);
    EXPECT_EQ(s[23], Repeat("▓", 80));
    EXPECT_EQ(s[24], std::string(14, ' ') + "│ F2 : Save Cfg │ ESC / - Exit │ [OS²] │ [SHARE] │");

    // The colours, as tmux gives them back: bright yellow on blue for the title, light
    // grey on black for the background, black on light grey for the highlighted label.
    std::string colours =
        server->Cmd({"capture-pane", "-p", "-e", "-t", "kvu", "-S", "0", "-E", "7"}).out;
    EXPECT_EQ(colours.find("\x1b[93m\x1b[44m "), 0u) << colours;
    EXPECT_NE(colours.find("\x1b[37m\x1b[40m▓"), std::string::npos) << colours;
    EXPECT_NE(colours.find("\x1b[30m\x1b[47m KVX Directory"), std::string::npos) << colours;
    EXPECT_NE(colours.find("\x1b[97m\x1b[44m╒"), std::string::npos) << colours;

    // An edit of "KORVEX.CFG", then an option, then F2.
    server->Keys({"Down", "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return server->Row(9).find("▒▒▒") != std::string::npos; }));
    server->Type("ALT.CFG");
    server->Keys({"Enter"});
    ASSERT_TRUE(WaitUntil([&] { return server->Row(9).find(": ALT.CFG ") != std::string::npos; }));
    server->Keys({"End", "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "(N)otify DIRect     [ ]"); }));
    server->Keys({"n"});
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "(N)otify DIRect     [■]"); }));
    server->Keys({"Escape"});
    ASSERT_TRUE(WaitUntil([&] { return !ScreenHas(*server, "(N)otify DIRect"); }));
    server->Keys({"F2"});
    // F2 returns before the screen shows anything: wait until the new record is in place.
    const std::string altCfg = std::string(1, '\x07') + "ALT.CFG";
    ASSERT_TRUE(WaitUntil([&] {
        std::string cfg = Cfg();
        return cfg.size() == 3221 && cfg.compare(2965, 8, altCfg) == 0;
    }));
    std::string saved = Cfg();
    EXPECT_EQ(saved.size(), 3221u);
    EXPECT_EQ(saved[1795], 0x08); // OptNotifyDirect
    EXPECT_EQ(saved[1796], 0x00);

    server->Keys({"Escape"});
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "Save Configurations ?"); }));
    server->Keys({"n"});
    ExpectTerminalRestored();
    EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: 0"));
    EXPECT_EQ(Cfg(), saved);
}

TEST_F(SetupTerminal, ASignalRestoresTheTerminal) {
    struct Case {
        const char* name;
        std::function<void()> send;
        int status;
    };
    auto killWith = [this](int sig) {
        return [this, sig] {
            std::string pid = testkit::ReadFile(dir / "pid");
            ASSERT_FALSE(pid.empty());
            ASSERT_EQ(kill(std::stoi(pid), sig), 0);
        };
    };
    const std::vector<Case> cases = {
        {"SIGTERM", killWith(SIGTERM), 128 + SIGTERM},
        {"SIGHUP", killWith(SIGHUP), 128 + SIGHUP},
        {"Ctrl-C", [this] { server->Keys({"C-c"}); }, 128 + SIGINT},
    };
    testkit::WriteFile(prog + "/KVXUTIL.CMP", std::string(3221, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "KVX Directory"); }));
        c.send();
        ExpectTerminalRestored();
        EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: " + std::to_string(c.status)));
    }
    EXPECT_EQ(testkit::ReadFile(prog + "/KVXUTIL.CMP"), std::string(3221, '\0'));
}

// A terminal on standard input and output that is not the process's controlling
// terminal (su user -c kvusetup, setsid): it works as on its own terminal, and
// Ctrl-C, which that terminal does not turn into a signal for it, still ends it.
TEST_F(SetupTerminal, WorksOnATerminalThatIsNotItsControllingOne) {
    struct Case {
        std::string launcher;
        bool ctrlC; // else Escape and no
        int status;
    };
    std::vector<Case> cases = {{"setsid -w", false, 0}, {"setsid -w", true, 128 + SIGINT}};
    if (geteuid() == 0) {
        // another user: the files of the scratch directory are open to it
        std::filesystem::permissions(dir.path, std::filesystem::perms::all);
        std::filesystem::permissions(prog, std::filesystem::perms::all);
        cases.push_back({"su nobody -s /bin/sh -c", false, 0});
        cases.push_back({"su nobody -s /bin/sh -c", true, 128 + SIGINT});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher + (c.ctrlC ? ", Ctrl-C" : ""));
        std::filesystem::remove(prog + "/KVXUTIL.CMP");
        Start("", c.launcher);
        ASSERT_TRUE(WaitUntil([&] {
            return ScreenHas(*server, "KVXUTIL.CMP not found. Create it ?");
        })) << server->Row(1);
        server->Keys({"Enter"});
        ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "KVX Directory"); }));
        EXPECT_EQ(Cfg().size(), 3221u);
        if (c.ctrlC) {
            server->Keys({"C-c"});
        } else {
            server->Keys({"Escape"});
            ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "Save Configurations ?"); }));
            server->Keys({"n"});
        }
        ExpectTerminalRestored();
        EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: " + std::to_string(c.status)))
            << server->Row(1);
    }
}

TEST_F(SetupTerminal, AFailedSaveIsReportedOnTheNormalScreen) {
    testkit::WriteFile(prog + "/KVXUTIL.CMP", std::string(3221, '\0'));
    std::filesystem::permissions(prog + "/KVXUTIL.CMP", std::filesystem::perms::owner_read);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas(*server, "KVX Directory"); }));
    server->Keys({"F2"});
    ExpectTerminalRestored();
    EXPECT_EQ(server->Row(1), "Runtime error 5");
    // then what failed, on which file (the line wraps at the terminal's width)
    EXPECT_EQ(
        server->Row(2).rfind("while replacing " + prog + "/KVXUTIL.CMP: Permission denied", 0), 0u)
        << server->Row(2);
    EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: 5"));
}

TEST_F(SetupTerminal, WithoutATerminalItRefusesInOneLine) {
    // Output on the terminal but input from /dev/null, then the other way round.
    Start("< /dev/null");
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: 1"));
    EXPECT_EQ(testkit::ReadFile(dir / "stty.after"), testkit::ReadFile(dir / "stty.before"));
    Start("> '" + dir.path + "/out' 2> '" + dir.path + "/err'");
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_TRUE(ScreenHas(*server, "kvusetup ended: 1"));
    EXPECT_EQ(testkit::ReadFile(dir / "out"), "");
    std::string err = testkit::ReadFile(dir / "err");
    // one line that says what is missing and how to start it
    EXPECT_EQ(err, "kvusetup needs a terminal for its standard input and output: standard output "
                   "is not a terminal (run it in a terminal, without redirecting its output).\n");
    Start("< /dev/null 2> '" + dir.path + "/err'");
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_EQ(testkit::ReadFile(dir / "err"),
              "kvusetup needs a terminal for its standard input and output: standard input is "
              "not a terminal (run it in a terminal, without redirecting its input).\n");
    Start("2> '" + dir.path + "/err'", "env TERM=nosuch");
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_EQ(testkit::ReadFile(dir / "err"),
              "kvusetup needs a terminal for its standard input and output: the terminal type "
              "TERM=nosuch is not known to terminfo (set TERM, such as TERM=xterm).\n");

    // Pipes on both sides, as from a batch file.
    testkit::RunOptions options;
    options.env["KVXUTIL_DIR"] = prog;
    options.input = "\r\r\x1b";
    auto r = testkit::Run({kBin}, options);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(std::filesystem::is_empty(prog));
}

} // namespace
