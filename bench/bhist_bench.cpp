// Speed and memory of /BINKDHIST over a large binkd text log, beside grep -c 'done ('
// over the same log on the same machine, in turns: a log of 1,000,000 lines holding
// 20,000 sessions of 50 lines each, four at a time with their lines mixed, all into
// the histories of one node. Each run starts without KVXBHIST.POS and without the
// histories. Figures: the median of five runs after a warm-up.
//
// Usage: bhist_bench [sessions [keep]]   (default 20000; keep: the files stay, for a profile)
#include "benchrun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Measure;
using bench::WriteFile;

namespace {

const char* const kGrep = "/usr/bin/grep";
// Measured runs only: the loop in main makes one more pair, and Median takes the third fastest of
// these five.
constexpr int kRuns = 5;
constexpr int kLinesPerSession = 50;
constexpr int kTogether = 4;

// A session's lines; n its number, its time of day from it.
std::vector<std::string> SessionLines(long n) {
    // Sessions written together have consecutive numbers and so different pids, which tells their
    // mixed lines apart. A pid comes back only after 30000 sessions.
    unsigned pid = 10000 + static_cast<unsigned>(n % 30000);
    // Sessions start four seconds apart, and every line of one bears the same time: session 19999
    // gets 79996 s, or 22:13:16. From session 21600 on the clock starts again at 00:00:00 under
    // the same date.
    long t = n * 4;
    char when[32];
    std::snprintf(when, sizeof when, "04 Jan %02ld:%02ld:%02ld", t / 3600 % 24, t / 60 % 60,
                  t % 60);
    std::string stamp = std::string(when) + " [" + std::to_string(pid) + "] ";
    // Session 1234 gets 2:274/238: net 240 + 34, node 237 + 1.
    std::string addr = "2:" + std::to_string(240 + n % 50) + "/" + std::to_string(n % 997 + 1);
    // Even sessions are outgoing and odd ones incoming, so the log feeds both histories.
    bool out = n % 2 == 0;
    std::vector<std::string> l;
    if (out) {
        l.push_back("+ " + stamp + "call to " + addr + "@fidonet");
        l.push_back("  " + stamp + "trying 127.0.0.1 [127.0.0.1]:24554...");
        l.push_back("  " + stamp + "connected");
        l.push_back("+ " + stamp + "outgoing session with 127.0.0.1:24554");
    } else {
        l.push_back("+ " + stamp + "incoming session with 127.0.0.1");
    }
    l.push_back("- " + stamp + "SYS Some System " + std::to_string(n % 97));
    l.push_back("- " + stamp + "ZYZ Some Sysop " + std::to_string(n % 89));
    l.push_back("- " + stamp + "LOC Some Town");
    l.push_back("- " + stamp + "NDL 115200,TCP,BINKP");
    l.push_back("- " + stamp + "VER binkd/1.1a-115/Linux binkp/1.1");
    l.push_back("+ " + stamp + "addr: " + addr + "@fidonet");
    l.push_back("+ " + stamp + "pwd protected session (MD5)");
    // Fills up to 49 lines whichever opening was used: 38 of these for an outgoing session, 41 for
    // an incoming one. MakeLog indexes every session up to kLinesPerSession, so none may come out
    // shorter.
    while (l.size() < kLinesPerSession - 1)
        l.push_back("+ " + stamp + "sent: /srv/fido/files/file" + std::to_string(l.size()) +
                    ".zip (12345, 12345.00 CPS, " + addr + "@fidonet)");
    // The only line of a session that holds "done (", so grep's count must equal the number of
    // sessions.
    l.push_back("+ " + stamp + "done (" + (out ? "to " : "from ") + addr +
                "@fidonet, OK, S/R: 37/0 (456765/0 bytes))");
    return l;
}

// Writes the log and returns its size in bytes. The last group is smaller when sessions is no
// multiple of kTogether.
size_t MakeLog(const std::string& path, long sessions) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string block;
    for (long s = 0; s < sessions; s += kTogether) {
        std::vector<std::vector<std::string>> group;
        for (long k = s; k < s + kTogether && k < sessions; ++k) group.push_back(SessionLines(k));
        // Line i of each session in the group, then line i + 1: this is what mixes them.
        for (size_t i = 0; i < static_cast<size_t>(kLinesPerSession); ++i)
            for (const auto& g : group) block += g[i] + "\n";
        // Written out in pieces of about 1 MB, because a child process starts with this one's
        // memory in its peak and a whole log held here would show in the figures.
        if (block.size() > (1 << 20)) {
            f << block;
            block.clear();
        }
    }
    f << block;
    // Closed before the size is taken, since buffered bytes would not be counted yet.
    f.close();
    return static_cast<size_t>(fs::file_size(path));
}

// A file that can't be opened gives an empty text, which main's atol turns into 0 sessions.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    long sessions = argc > 1 ? std::atol(argv[1]) : 20000;
    // Also catches an argument that is no number, which atol makes 0.
    if (sessions < 100) sessions = 100;
    // An array, as mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/kvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string root = tmpl, prog = root + "/prog", mailer = root + "/mailer",
                logDir = root + "/log", work = root + "/work";
    for (const auto& d : {prog, mailer, logDir, work}) fs::create_directories(d);
    std::string cmp(3221, '\0');
    // The mailer directory as a Pascal text: length byte, then the characters.
    cmp[0] = static_cast<char>(mailer.size());
    cmp.replace(1, mailer.size(), mailer);
    WriteFile(prog + "/KVXUTIL.CMP", cmp);
    std::string log = root + "/binkd.log";
    WriteFile(mailer + "/KORVEX1.CFG", "LOGFILE " + logDir + "/korvex.log\r\nSEMAPHOR " + root +
                                           "/sem\r\nMAILER BINKD\r\nBINKDLOG " + log + "\r\n");
    size_t size = MakeLog(log, sessions);
    long lines = sessions * kLinesPerSession;

    std::vector<std::string> env = {"KVXUTIL_DIR=" + prog, "TASK=1"};
    std::vector<Measure> runs, greps;
    bool imported = true;
    for (int i = 0; i <= kRuns; ++i) { // the first pair warms up
        fs::remove(prog + "/KVXBHIST.POS");
        fs::remove(mailer + "/korvex1.inh");
        fs::remove(mailer + "/korvex1.ouh");
        Measure g = bench::Run({kGrep, "-c", "done (", log}, {}, work, work + "/grep.out");
        Measure d = bench::Run({KVX_BIN_KVXUTIL, "/BINKDHIST"}, env, work, work + "/bhist.out");
        // A wrong count fails the run even where grep itself exits with 0.
        if (std::atol(ReadFile(work + "/grep.out").c_str()) != sessions) g.status = 1;
        // Both histories together, a missing one counting as 0 bytes.
        uintmax_t records =
            (fs::exists(mailer + "/korvex1.inh") ? fs::file_size(mailer + "/korvex1.inh") : 0) +
            (fs::exists(mailer + "/korvex1.ouh") ? fs::file_size(mailer + "/korvex1.ouh") : 0);
        // One record of 202 bytes per session: 20000 sessions make 4,040,000 bytes. One mismatch
        // in any run, the warm-up included, leaves this false to the end.
        imported &= records == static_cast<uintmax_t>(sessions) * 202;
        if (i == 0) continue;
        greps.push_back(g);
        runs.push_back(d);
    }
    Measure d = bench::Median(runs), g = bench::Median(greps);
    std::printf("binkd log of %.0f MB, %ld lines, %ld sessions\n", static_cast<double>(size) / 1e6,
                lines, sessions);
    std::printf("median of %d runs:\n", kRuns);
    std::printf("  kvxutil /BINKDHIST    %7.3f s  peak %6.1f MB%s\n", d.seconds,
                static_cast<double>(d.peakKb) / 1024.0,
                d.status == 0 && imported ? "" : "  (FAILED)");
    std::printf("  grep -c 'done ('      %7.3f s  peak %6.1f MB%s\n", g.seconds,
                static_cast<double>(g.peakKb) / 1024.0, g.status == 0 ? "" : "  (FAILED)");
    // The ratio is only printed: missing the target does not change the exit code.
    std::printf("/BINKDHIST time / grep time: %.2f (target: at most 2)\n", d.seconds / g.seconds);
    if (argc > 2)
        std::printf("files kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    return d.status == 0 && g.status == 0 && imported ? 0 : 1;
}
