// What the benchmarks share: a program run as a whole process, timed from outside,
// with its peak memory, and the median of several runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline std::string Word(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A Pascal text (length byte, then the characters) at offset at of a record.
inline void PutText(std::string& record, size_t at, const std::string& text) {
    record[at] = static_cast<char>(text.size());
    record.replace(at + 1, text.size(), text);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// out: the file standard output goes to (GNU grep stops at the first match when it
// writes to /dev/null).
inline Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& out = "/dev/null") {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(to, 1);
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

// Runs make in a child process and waits for it; false when it failed. A forked
// process starts with its parent's memory in its peak, and Linux carries that peak
// into the program it executes: a benchmark that builds large inputs builds them
// here, so that it stays small where it starts the program it measures.
template <class Make> bool InChildProcess(Make&& make) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            make();
            rc = 0;
        } catch (...) {}
        _exit(rc);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The median time; the largest peak memory and any failure of all the runs.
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

} // namespace bench
