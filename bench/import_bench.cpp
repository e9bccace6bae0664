// Speed and memory of /IMPORT, beside crashmail TOSS of the same packets into a *.msg
// netmail area on the same machine: 10,000 netmails of about 600 bytes in 100
// packets from the boss. crashmail syncs nothing; /IMPORT makes each packet's
// messages lasting on the disk before the packet goes. So each /IMPORT also runs
// once under strace, which stops the program only at its sync calls
// (--seccomp-bpf) and times them: the time the syncs take, given apart, and the
// import's time without them. Each figure is the median of three runs on fresh
// copies of the packets.
//
// Usage: import_bench [packets messages-a-packet]   (default 100 100)
#include "benchkit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace benchkit;

namespace {

const char* const kCrashmail = "/usr/bin/crashmail";
constexpr int kRuns = 3;

std::string Field(const std::string& text, size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

// A type 2+ packet from 2:240/1 to 2:240/100, the system the bench imports on.
std::string PacketHeader() {
    std::string h = Word(1) + Word(100) + Word(2027) + Word(0) + Word(4) + Word(10) + Word(20) +
                    Word(30) + Word(0) + Word(2) + Word(240) + Word(240);
    h += std::string("\xFE\x01", 2) + Field("", 8);
    h += Word(2) + Word(2) + Word(0) + Word(0x0100) + std::string("\x00\x01", 2) + Word(0x0001);
    h += Word(2) + Word(2) + Word(0) + Word(0) + std::string(4, '\0');
    return h;
}

// Netmail n of the boss, with INTL and a MSGID of its own.
std::string PackedMessage(int n) {
    std::string m = Word(2) + Word(1) + Word(100) + Word(240) + Word(240) + Word(0x0001) + Word(0);
    m += Field("03 Jan 27  10:20:30", 20);
    m += "Point Sysop" + std::string(1, '\0') + "Boss Sysop" + std::string(1, '\0') + "Netmail " +
         std::to_string(n) + std::string(1, '\0');
    m += "\x01INTL 2:240/100 2:240/1\r\x01MSGID: 2:240/1 " + std::to_string(10000000 + n) + "\r";
    for (int i = 0; i < 7; ++i)
        m += "A line of a netmail that the bench imports, some seventy chars\r";
    return m + std::string(1, '\0');
}

void MakePackets(const std::string& dir, int packets, int each) {
    fs::create_directories(dir);
    for (int p = 0; p < packets; ++p) {
        std::string bytes = PacketHeader();
        for (int m = 0; m < each; ++m) bytes += PackedMessage(p * each + m);
        char name[16];
        std::snprintf(name, sizeof name, "%08x.pkt", 0xa0000000u + static_cast<unsigned>(p));
        WriteFile(dir + "/" + name, bytes + Word(0));
    }
}

size_t Count(const std::string& dir, const std::string& ext) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string x = e.path().extension().string();
        for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        n += x == ext;
    }
    return n;
}

// The seconds strace's -T gave the calls of a trace.
double SecondsIn(const std::string& trace) {
    std::istringstream lines(ReadFile(trace));
    std::string line;
    double total = 0;
    while (std::getline(lines, line)) {
        size_t open = line.rfind('<');
        if (open != std::string::npos && line.back() == '>')
            total += std::atof(line.c_str() + open + 1);
    }
    return total;
}

struct Bench {
    std::string root, kvxutil;
    int count = 0;

    // A fresh system around a copy of the packets; with trace, the syncs timed into it.
    Measure Import(const std::string& packets, const std::string& trace = "") {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        MakeSystem(sys, 0);
        std::string cfg = sys + "/mailer/KORVEX1.CFG";
        WriteFile(cfg, ReadFile(cfg) + "MAILER BINKD\r\nINBOUND " + sys + "/in\r\n");
        fs::copy(packets, sys + "/in");
        // what the last run left is on the disk first, outside the measured run
        sync();
        std::vector<std::string> argv = {kvxutil, "/IMPORT"};
        if (!trace.empty())
            argv.insert(argv.begin(), {kStrace, "--seccomp-bpf", "-f", "-T", "-o", trace, "-e",
                                       "trace=fsync,fdatasync,sync_file_range,syncfs,sync"});
        Measure m = Run(argv, {"KVXUTIL_DIR=" + sys + "/prog", "TASK=1"}, sys + "/work");
        size_t stored = Count(sys + "/netmail", ".msg"), left = Count(sys + "/in", ".pkt");
        if (m.status != 0 || stored != static_cast<size_t>(count) || left != 0) {
            std::fprintf(stderr, "kvxutil /IMPORT: exit %d, %zu stored of %d, %zu packets left\n",
                         m.status, stored, count, left);
            m.status = m.status ? m.status : 1;
        }
        return m;
    }

    Measure Toss(const std::string& packets) {
        std::string cm = root + "/crashmail";
        fs::remove_all(cm);
        std::string prefs = CrashmailPrefs(cm, 1);
        fs::create_directories(cm + "/netmail");
        WriteFile(cm + "/crashmail.prefs", prefs);
        fs::remove(cm + "/in");
        fs::copy(packets, cm + "/in");
        sync();
        Measure m = Run({kCrashmail, "SETTINGS", cm + "/crashmail.prefs", "TOSS"}, {}, cm);
        size_t stored = Count(cm + "/netmail", ".msg"), left = Count(cm + "/in", ".pkt");
        if (m.status != 0 || stored != static_cast<size_t>(count) || left != 0) {
            std::fprintf(stderr, "crashmail TOSS: exit %d, %zu stored of %d, %zu packets left\n",
                         m.status, stored, count, left);
            m.status = m.status ? m.status : 1;
        }
        return m;
    }
};

} // namespace

int main(int argc, char** argv) {
    int packets = argc > 2 ? std::atoi(argv[1]) : 100;
    int each = argc > 2 ? std::atoi(argv[2]) : 100;
    Bench b;
    b.kvxutil = KVX_BIN_KVXUTIL;
    b.count = packets * each;
    b.root = (fs::temp_directory_path() / ("import_bench." + std::to_string(getpid()))).string();
    std::string source = b.root + "/packets";
    if (!bench::InChildProcess([&] { MakePackets(source, packets, each); })) return 1;
    bool haveCrashmail = access(kCrashmail, X_OK) == 0;
    bool haveStrace = access(kStrace, X_OK) == 0;
    std::vector<Measure> imports, tosses, traced;
    std::vector<double> syncs;
    std::string trace = b.root + "/syncs.txt";
    for (int i = 0; i < kRuns; ++i) {
        imports.push_back(b.Import(source));
        if (haveCrashmail) tosses.push_back(b.Toss(source));
        if (haveStrace) {
            traced.push_back(b.Import(source, trace));
            syncs.push_back(SecondsIn(trace));
        }
    }
    std::printf("%d netmails of about %zu bytes in %d packets, median of %d runs:\n", b.count,
                PackedMessage(0).size(), packets, kRuns);
    Measure imp = Median(imports);
    Report("kvxutil /IMPORT", b.count, "msgs", imp);
    Measure toss;
    if (haveCrashmail) {
        toss = Median(tosses);
        Report("crashmail TOSS, the same packets", b.count, "msgs", toss);
        std::printf("import time / crashmail TOSS time, syncs included: %.2f\n",
                    imp.seconds / toss.seconds);
    } else {
        std::printf("crashmail TOSS: %s not found\n", kCrashmail);
    }
    if (haveStrace) {
        std::sort(syncs.begin(), syncs.end());
        double sync = syncs[syncs.size() / 2];
        std::printf("of which the syncs (one step a packet, timed by strace): %.3f s\n", sync);
        if (haveCrashmail && imp.seconds > sync)
            std::printf("import time without the syncs / crashmail TOSS time: %.2f"
                        " (target: at most 1.5)\n",
                        (imp.seconds - sync) / toss.seconds);
    } else {
        std::printf("syncs: %s not found\n", kStrace);
    }
    std::printf("peak memory of the import: %.1f MB\n", static_cast<double>(imp.peakKb) / 1024.0);
    fs::remove_all(b.root);
    bool failed = imp.status || (haveCrashmail && toss.status);
    for (const Measure& t : traced) failed = failed || t.status;
    return failed ? 1 : 0;
}
