// Speed and memory of /TOSS on a large netmail folder, beside crashmail SCAN of
// the same messages on the same machine:
//   - 10,000 crash netmails of about 1 KB to 5 systems,
//   - 10,000 file attaches to the same 5 systems,
//   - a folder a tenth of the size, to show that the peak memory does not grow with it,
//   - the same number of crash netmails to 1,000 systems (more than the toss keeps
//     flags of at once), and ten times as many, to show that the time stays linear
//     and the peak memory flat.
// Each figure is the median of three runs on a fresh copy of the folder, except the
// largest toss, which runs once. Then one run each of the crash netmails, the attaches
// and crashmail SCAN under strace: the system calls a message costs. Last, the calls
// that the toss's rules add, timed alone over the same messages (share modes,
// attributes, the log line, the packet written message by message).
//
// Usage: toss_bench [messages] [--five]   (default 10000; --five: only the runs to
// 5 systems, the call counts and the calls' costs)
#include "benchkit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::Measure;
using bench::Median;
using bench::Run;
using bench::Word;
using bench::WriteFile;
using benchkit::kStrace;
using benchkit::ReadFile;
using benchkit::Traced;

namespace {

const char* const kCrashmail = "/usr/bin/crashmail";
constexpr int kSystems = 5;
constexpr int kManySystems = 1000;
constexpr int kRuns = 3;
constexpr uint16_t kCrash = 0x0002, kSent = 0x0008, kAttach = 0x0010, kLocal = 0x0100;
constexpr uint16_t kOptSetSendFlag = 0x0004;

std::string Field(const std::string& text, size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

// A stored message from 2:240/100 to 2:240/<node>, with INTL and MSGID kludges.
std::string Message(int n, uint16_t node, uint16_t attribute, const std::string& subject,
                    size_t textLines) {
    std::string m = Field("Bench Sysop", 36) + Field("Sysop " + std::to_string(node), 36) +
                    Field(subject, 72) + Field("02 Mar 26  10:00:00", 20);
    m += Word(0) + Word(node) + Word(100) + Word(0) + Word(240) + Word(240) + Word(2) + Word(2) +
         Word(0) + Word(0) + Word(0) + Word(attribute) + Word(0);
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08x", n);
    m += "\x01INTL 2:240/" + std::to_string(node) + " 2:240/100\r";
    m += std::string("\x01MSGID: 2:240/100 ") + serial + "\r";
    for (size_t i = 0; i < textLines; ++i)
        m += "Line " + std::to_string(i) +
             " of a netmail that the bench tosses, about seventy"
             " characters\r";
    return m;
}

// Message files 2.msg to (count + 1).msg: crashmail takes 1.msg for the area's
// high-water mark and does not export it. Lower-case names, which crashmail needs.
// One message after the other goes to the next of the systems, round; node 100 is
// this system's own.
void MakeFolder(const std::string& dir, int count, bool attaches, const std::string& files,
                int systems = kSystems) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        int n = i + 2;
        uint16_t node = static_cast<uint16_t>(1 + i % systems);
        if (node >= 100) ++node;
        std::string m =
            attaches
                ? Message(n, node, kLocal | kAttach, files + "/f" + std::to_string(n) + ".zip", 2)
                : Message(n, node, kLocal | kCrash, "Crash netmail " + std::to_string(n), 12);
        WriteFile(dir + "/" + std::to_string(n) + ".msg", m);
    }
}

// Packed messages in the packets of a directory (type 2 packets: 58-byte header,
// messages starting with the word 2).
int CountPacked(const std::string& dir, const std::string& extension) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name.size() < 4 || name.substr(name.size() - 4) != extension) continue;
        std::string p = ReadFile(e.path().string());
        size_t pos = 58;
        while (pos + 34 <= p.size() && p[pos] == 2 && p[pos + 1] == 0) {
            ++n;
            pos += 34;
            for (int field = 0; field < 4 && pos < p.size(); ++field) {
                size_t z = p.find('\0', pos);
                pos = z == std::string::npos ? p.size() : z + 1;
            }
        }
    }
    return n;
}

int CountSent(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string m = ReadFile(e.path().string());
        if (m.size() >= 190 && (static_cast<uint8_t>(m[186]) & kSent)) ++n;
    }
    return n;
}

struct Bench {
    std::string root, kvxutil;

    // A fresh system around a copy of the folder; gives the measured toss.
    Measure Toss(const std::string& folder, int count, const char* what, bool attaches,
                 const std::string& trace = "") {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        benchkit::MakeSystem(sys, kOptSetSendFlag);
        fs::copy(folder, sys + "/netmail");
        // What the last run removed and this one copied is on disk first, so that
        // the file system's writeback does not fall into the measured run.
        sync();
        Measure m = Run(Traced({kvxutil, "/TOSS"}, trace),
                        {"KVXUTIL_DIR=" + sys + "/prog", "TASK=1"}, sys + "/work");
        int packed = CountPacked(sys + "/out", attaches ? ".out" : ".cut");
        int sent = CountSent(sys + "/netmail");
        if (m.status != 0 || packed != count || sent != count) {
            std::fprintf(stderr, "%s: exit %d, %d packed, %d marked sent of %d\n", what, m.status,
                         packed, sent, count);
            m.status = m.status ? m.status : 1;
        }
        return m;
    }

    Measure Crashmail(const std::string& folder, int count, const std::string& trace = "") {
        std::string cm = root + "/crashmail";
        fs::remove_all(cm);
        std::string prefs = benchkit::CrashmailPrefs(cm, 3);
        fs::copy(folder, cm + "/netmail");
        for (int node = 1; node <= kSystems; ++node)
            prefs += "ROUTE \"2:240/" + std::to_string(node) + ".0\" \"2:240/" +
                     std::to_string(node) + ".0\" 2:240/100.0\n";
        WriteFile(cm + "/crashmail.prefs", prefs);
        sync();
        Measure m =
            Run(Traced({kCrashmail, "SETTINGS", cm + "/crashmail.prefs", "SCAN"}, trace), {}, cm);
        int packed = CountPacked(cm + "/out", ".cut");
        if (m.status != 0 || packed != count) {
            std::fprintf(stderr, "crashmail SCAN: exit %d, %d packed of %d\n", m.status, packed,
                         count);
            m.status = m.status ? m.status : 1;
        }
        return m;
    }
};

// The system calls a message cost in the traced run, the most frequent named; 0
// when the run failed or strace counted nothing.
double ReportSyscalls(const std::string& trace, const Measure& m, int count, const char* what,
                      double budget) {
    return benchkit::ReportSyscalls(trace, m.status, count, what, budget);
}

// The calls a rule of the toss adds, timed alone: a loop over the folder lists it and
// looks at, opens, reads and closes every message as the toss does (the bare loop),
// with or without one rule's calls; the difference is what the rule costs a message.
enum CallSet : unsigned {
    kBare = 0,
    kShareModes = 1,  // own locks taken shared, then a test of the others' denials
    kAttributes = 2,  // user.DOSATTRIB of the entry, for hidden and system
    kLogLine = 4,     // one appended line a message
    kPacketEach = 8,  // the packed message in one write before the mark
    kPacketBlock = 16 // the same bytes gathered and written 32 KB at a time
};

// The share-mode sentinel bytes, as the platform layer places them.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

// Seconds a message of the loop over dir with the calls of set.
double CallLoop(const std::string& dir, const std::string& scratch, unsigned set) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    int dfd = dirfd(d);
    int log = open((scratch + "/calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
    int pkt = open((scratch + "/calls.pkt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const std::string line(86, 'l'), packed(995, 'p');
    std::string gathered, bytes(4096, '\0');
    off_t at = 0;
    int n = 0;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (dirent* e = readdir(d)) {
        if (!std::strstr(e->d_name, ".msg")) continue;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, 0) != 0) continue;
        if (set & kAttributes) {
            char value[256];
#ifdef SYS_getxattrat
            struct {
                uint64_t value;
                uint32_t size, flags;
            } args{reinterpret_cast<uintptr_t>(value), sizeof value, 0};
            syscall(SYS_getxattrat, dfd, e->d_name, 0, "user.DOSATTRIB", &args, sizeof args);
#else
            lgetxattr((dir + "/" + e->d_name).c_str(), "user.DOSATTRIB", value, sizeof value);
#endif
        }
        int fd = openat(dfd, e->d_name,
                        O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME);
        if (fd < 0) continue;
        if (set & kShareModes) {
            struct flock own {};
            own.l_type = F_RDLCK;
            own.l_start = kLockBase + 1;
            own.l_len = 2;
            fcntl(fd, F_OFD_SETLK, &own);
            struct flock test {};
            test.l_type = F_WRLCK;
            test.l_start = kLockBase + 3;
            test.l_len = 2;
            fcntl(fd, F_OFD_GETLK, &test);
        }
        if (read(fd, bytes.data(), static_cast<size_t>(st.st_size) + 1) < 0) {}
        if (set & kLogLine)
            if (write(log, line.data(), line.size()) < 0) {}
        if (set & kPacketEach) {
            if (pwrite(pkt, packed.data(), packed.size(), at) < 0) {}
            at += static_cast<off_t>(packed.size());
        }
        if (set & kPacketBlock) {
            gathered += packed;
            if (gathered.size() >= 32768) {
                if (write(pkt, gathered.data(), gathered.size()) < 0) {}
                gathered.clear();
            }
        }
        close(fd);
        ++n;
    }
    if (!gathered.empty())
        if (write(pkt, gathered.data(), gathered.size()) < 0) {}
    clock_gettime(CLOCK_MONOTONIC, &end);
    closedir(d);
    close(log);
    close(pkt);
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    return n > 0 ? seconds / n : 0;
}

// Each rule's calls against the bare loop, in microseconds a message, the median of
// five rounds that take every loop in turn; beside crashmail's whole message.
void ReportCallCosts(const std::string& folder, const std::string& scratch, double crashmailUs) {
    const std::pair<unsigned, const char*> sets[] = {
        {kBare, "the bare loop (look, open, read, close)"},
        {kShareModes, "share modes (two fcntl)"},
        {kAttributes, "attributes (getxattrat)"},
        {kLogLine, "the log line (write)"},
        {kPacketEach, "the packet, one pwrite a message"},
        {kPacketBlock, "the packet gathered, 32 KB a write"},
    };
    std::map<unsigned, std::vector<double>> times;
    for (int round = 0; round < 5; ++round)
        for (const auto& [set, what] : sets) times[set].push_back(CallLoop(folder, scratch, set));
    auto median = [&](unsigned set) {
        std::vector<double> t = times[set];
        std::sort(t.begin(), t.end());
        return t[t.size() / 2] * 1e6;
    };
    double bare = median(kBare);
    std::printf("The calls of the toss's rules alone, microseconds a message (median of 5):\n");
    std::printf("  %-44s %6.2f\n", sets[0].second, bare);
    double rules = 0;
    for (size_t i = 1; i < std::size(sets); ++i) {
        double extra = median(sets[i].first) - bare;
        std::printf("  %-44s %+6.2f", sets[i].second, extra);
        if (crashmailUs > 0) std::printf("  (%.2f of crashmail's message)", extra / crashmailUs);
        std::printf("\n");
        if (sets[i].first != kPacketBlock) rules += extra;
    }
    double packetRule = median(kPacketEach) - median(kPacketBlock);
    rules -= median(kPacketBlock) - bare; // the packet's bytes go out either way
    if (crashmailUs > 0)
        std::printf("  crashmail SCAN, a whole message: %.2f; the rules' calls (the packet's"
                    " one write a message counted as %.2f beyond gathered writes): %.2f,"
                    " %.2f of it\n",
                    crashmailUs, packetRule, rules, rules / crashmailUs);
}

void Report(const char* what, int count, const Measure& m) {
    std::printf("%-48s %7.3f s  %8.0f msgs/s  peak %6.1f MB%s\n", what, m.seconds,
                count / m.seconds, static_cast<double>(m.peakKb) / 1024.0,
                m.status == 0 ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    int count = 10000;
    bool five = false; // only the runs to 5 systems, the call counts and the calls' costs
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--five") == 0)
            five = true;
        else
            count = std::atoi(argv[i]);
    }
    if (count < 10) count = 10;
    char tmpl[] = "/tmp/kvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    Bench b{tmpl, KVX_BIN_KVXUTIL};
    std::string crashFolder = b.root + "/crash", attachFolder = b.root + "/attach",
                smallFolder = b.root + "/small";
    MakeFolder(crashFolder, count, false, "");
    MakeFolder(attachFolder, count, true, b.root + "/files");
    int large = 10 * count;
    std::string manyFolder = b.root + "/many", largeFolder = b.root + "/large";
    if (!five) {
        MakeFolder(smallFolder, count / 10, false, "");
        MakeFolder(manyFolder, count, false, "", kManySystems);
        MakeFolder(largeFolder, large, false, "", kManySystems);
    }
    bool haveCrashmail = access(kCrashmail, X_OK) == 0;

    std::vector<Measure> toss, scan, attach, small, many;
    for (int i = 0; i < kRuns; ++i) {
        toss.push_back(b.Toss(crashFolder, count, "toss of crash netmails", false));
        if (haveCrashmail) scan.push_back(b.Crashmail(crashFolder, count));
        attach.push_back(b.Toss(attachFolder, count, "toss of file attaches", true));
        if (five) continue;
        small.push_back(b.Toss(smallFolder, count / 10, "toss of the small folder", false));
        many.push_back(b.Toss(manyFolder, count, "toss to many systems", false));
    }
    // One run: it takes ten times as long as the others, and its length evens out the
    // noise a median would.
    Measure l;
    if (!five) l = b.Toss(largeFolder, large, "large toss to many systems", false);
    fs::remove_all(largeFolder);
    std::printf("%d messages of about %zu bytes to %d systems, median of %d runs:\n", count,
                Message(10000, 1, kLocal | kCrash, "Crash netmail 10000", 12).size(), kSystems,
                kRuns);
    Measure t = Median(toss), a = Median(attach);
    Measure s = five ? t : Median(small), w = five ? t : Median(many);
    Report("kvxutil /TOSS, crash netmails", count, t);
    Measure c;
    if (haveCrashmail) {
        c = Median(scan);
        Report("crashmail SCAN, the same crash netmails", count, c);
    } else {
        std::printf("crashmail SCAN: %s not found\n", kCrashmail);
    }
    Report("kvxutil /TOSS, file attaches", count, a);
    std::string smallWhat = "kvxutil /TOSS, " + std::to_string(count / 10) + " crash netmails";
    if (!five) Report(smallWhat.c_str(), count / 10, s);
    if (haveCrashmail)
        std::printf("toss time / crashmail SCAN time: %.2f (target: at most 0.7)\n",
                    t.seconds / c.seconds);
    if (!five) {
        std::printf("The same crash netmails to %d systems, and ten times as many:\n",
                    kManySystems);
        std::string manyWhat = "kvxutil /TOSS, " + std::to_string(count) + " crash netmails";
        std::string largeWhat =
            "kvxutil /TOSS, " + std::to_string(large) + " crash netmails, one run";
        Report(manyWhat.c_str(), count, w);
        Report(largeWhat.c_str(), large, l);
        std::printf("time a message at %d / at %d: %.2f (linear: about 1)\n", large, count,
                    (l.seconds / large) / (w.seconds / count));
        std::printf("peak memory of the toss: %.1f MB at %d messages, %.1f MB at %d"
                    " (target: under 16 MB)\n",
                    static_cast<double>(std::max({t.peakKb, a.peakKb, w.peakKb})) / 1024.0, count,
                    static_cast<double>(l.peakKb) / 1024.0, large);
    }
    if (access(kStrace, X_OK) == 0) {
        std::string trace = b.root + "/strace.txt";
        const char* crash = "crash netmails";
        double ours =
            ReportSyscalls(trace, b.Toss(crashFolder, count, crash, false, trace), count, crash, 9);
        const char* attaches = "file attaches";
        ReportSyscalls(trace, b.Toss(attachFolder, count, attaches, true, trace), count, attaches,
                       10);
        if (haveCrashmail) {
            const char* theirs = "crashmail SCAN, crash netmails";
            double cm =
                ReportSyscalls(trace, b.Crashmail(crashFolder, count, trace), count, theirs, 0);
            if (ours > 0 && cm > 0)
                std::printf("system calls of the toss / of crashmail SCAN: %.2f\n", ours / cm);
        }
    } else {
        std::printf("system calls: %s not found\n", kStrace);
    }
    ReportCallCosts(crashFolder, b.root, haveCrashmail ? c.seconds / count * 1e6 : 0);
    fs::remove_all(b.root);
    bool failed = t.status || a.status || s.status || w.status || (!five && l.status) ||
                  (haveCrashmail && c.status);
    return failed ? 1 : 0;
}
