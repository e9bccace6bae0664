// A small Korvex system around a folder for kvxutil to work on, and crashmail's
// settings beside it, on top of the process runner every benchmark shares.
#pragma once

#include "benchrun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace benchkit {

// The process runner and the median are the ones every benchmark uses.
using bench::Measure;
using bench::Median;
using bench::PutText;
using bench::Run;
using bench::Word;
using bench::WriteFile;

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void Report(const char* what, int count, const char* unit, const Measure& m) {
    std::printf("%-52s %7.3f s  %9.0f %s/s  peak %6.1f MB%s\n", what, m.seconds, count / m.seconds,
                unit, static_cast<double>(m.peakKb) / 1024.0, m.status == 0 ? "" : "  (FAILED)");
}

// A node-1 Korvex system in dir: KVXUTIL.CMP in prog/, KORVEX1.CFG naming the
// netmail folder, the outbound, the log and the semaphores, with AKA 2:240/100.
inline void MakeSystem(const std::string& dir, uint16_t options) {
    for (const char* d : {"prog", "mailer", "netmail", "out", "sem", "log", "work"})
        std::filesystem::create_directories(dir + "/" + d);
    std::string cmp(3221, '\0');
    std::string mailer = dir + "/mailer";
    cmp[0] = static_cast<char>(mailer.size());
    cmp.replace(1, mailer.size(), mailer);
    cmp.replace(1795, 2, Word(options));
    WriteFile(dir + "/prog/KVXUTIL.CMP", cmp);
    WriteFile(mailer + "/KORVEX1.CFG",
              "NETMAIL " + dir + "/netmail\r\nOUTBOUND " + dir + "/out\r\nLOGFILE " + dir +
                  "/log/korvex.log\r\nSEMAPHOR " + dir + "/sem\r\nAKA 2:240/100\r\n");
}

inline const char* const kStrace = "/usr/bin/strace";

// argv run under strace into trace, when one is named.
inline std::vector<std::string> Traced(std::vector<std::string> argv, const std::string& trace) {
    if (!trace.empty()) argv.insert(argv.begin(), {kStrace, "-f", "-o", trace});
    return argv;
}

// kvxutil with one option on the system in dir; under strace into trace when named.
inline Measure Kvxutil(const std::string& kvxutil, const std::string& dir,
                       const std::vector<std::string>& args, const std::string& trace = "") {
    std::vector<std::string> argv = {kvxutil};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(Traced(argv, trace), {"KVXUTIL_DIR=" + dir + "/prog", "TASK=1"}, dir + "/work");
}

// crashmail's settings for a system 2:240/100 in dir (its directories made there):
// the NETMAIL area is the *.msg folder dir/netmail, which the caller fills.
inline std::string CrashmailPrefs(const std::string& dir, int logLevel) {
    for (const char* d : {"in", "out", "tmp", "pkt", "bad"})
        std::filesystem::create_directories(dir + "/" + d);
    std::string q = "\"";
    return "SYSOP \"Bench\"\nLOGFILE " + q + dir + "/crashmail.log\"\nLOGLEVEL " +
           std::to_string(logLevel) + "\nDUPEFILE " + q + dir +
           "/dupes\" 200\nDUPEMODE IGNORE\nSTATSFILE " + q + dir +
           "/stats\"\nDEFAULTZONE 2\nINBOUND " + q + dir + "/in\"\nOUTBOUND " + q + dir +
           "/out\"\nTEMPDIR " + q + dir + "/tmp\"\nCREATEPKTDIR " + q + dir + "/tmp\"\nPACKETDIR " +
           q + dir +
           "/pkt\"\nAKA 2:240/100.0\nDOMAIN \"FidoNet\"\nNETMAIL \"NETMAIL\" 2:240/100.0 MSG " + q +
           dir + "/netmail\"\nAREA \"BAD\" 2:240/100.0 MSG " + q + dir + "/bad\"\n";
}

// The system calls of a strace log, each name with its count, most frequent first,
// the total last. Counted line by line rather than by strace -c, which leaves out
// the calls it has no name for (getxattrat on an older strace).
inline std::vector<std::pair<std::string, long>> Syscalls(const std::string& trace) {
    std::map<std::string, long> counts;
    long total = 0;
    std::istringstream in(ReadFile(trace));
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of("0123456789 ");
        // "<... read resumed>" finishes a call already counted; "+++" and "---" are events
        if (at == std::string::npos || line[at] == '<' || line[at] == '+' || line[at] == '-')
            continue;
        size_t paren = line.find('(', at);
        if (paren == std::string::npos) continue;
        std::string name = line.substr(at, paren - at);
        if (name == "syscall_0x1d0") name = "getxattrat";
        ++counts[name];
        ++total;
    }
    std::vector<std::pair<std::string, long>> calls(counts.begin(), counts.end());
    std::sort(calls.begin(), calls.end(),
              [](const auto& x, const auto& y) { return x.second > y.second; });
    calls.emplace_back("total", total);
    return calls;
}

// "12.3 system calls a message: newfstatat 2.00 ..." for a traced run; 0 when the
// run failed or strace counted nothing.
inline double ReportSyscalls(const std::string& trace, int status, int count, const char* what,
                             double budget) {
    auto calls = Syscalls(trace);
    if (status != 0 || calls.size() < 2) {
        std::printf("%s: no system call count (exit %d)\n", what, status);
        return 0;
    }
    double perMessage = static_cast<double>(calls.back().second) / count;
    std::printf("%s: %.1f system calls a message", what, perMessage);
    if (budget > 0) std::printf(" (target: at most %.0f)", budget);
    std::printf(":");
    for (size_t i = 0; i + 1 < calls.size() && i < 8; ++i)
        std::printf(" %s %.2f", calls[i].first.c_str(),
                    static_cast<double>(calls[i].second) / count);
    std::printf("\n");
    return perMessage;
}

} // namespace benchkit
