// Running a program as a benchmark does: a fresh process, its wall time and its
// peak memory from the kernel's own accounting, the median of several runs; and a
// small Korvex system around a folder for kvxutil to work on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace benchkit {

inline std::string Word(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// argv[0] is the program's path; env entries are NAME=VALUE added to ours.
inline Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    Measure m;
    m.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// The run of median time; the largest peak memory and any failure of them all.
inline Measure Median(std::vector<Measure> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    Measure m = runs[runs.size() / 2];
    for (const auto& r : runs) {
        m.peakKb = std::max(m.peakKb, r.peakKb);
        if (r.status != 0) m.status = r.status;
    }
    return m;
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

// kvxutil with one option on the system in dir.
inline Measure Kvxutil(const std::string& kvxutil, const std::string& dir,
                       const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kvxutil};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, {"KVXUTIL_DIR=" + dir + "/prog", "TASK=1"}, dir + "/work");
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

} // namespace benchkit
