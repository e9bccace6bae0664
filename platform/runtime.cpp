#include "platform/runtime.h"

#include "platform/console.h"
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef KVX_INSTALL_BINDIR
#define KVX_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace plat {

const char* const kInstalledBinDir = KVX_INSTALL_BINDIR;

void RuntimeErrorExit(int code) {
    throw RuntimeError{code};
}

namespace {
RunEndHandler gRunEndHandler = nullptr;
} // namespace

void SetRunEndHandler(RunEndHandler handler) {
    gRunEndHandler = handler;
}

void ExitProgram(int code, RunEnd end) {
    if (end == RunEnd::Tidy && gRunEndHandler) gRunEndHandler();
    throw ProgramExit{code};
}

void CheckIo(int code) {
    if (code != 0) RuntimeErrorExit(code);
}

namespace {

// "Runtime error <code>", then, when this layer saw the failure, what failed on
// which file: the sysop learns which path to look at.
int ReportRuntimeError(int code, bool fromIo) {
    ConsoleFlush(); // the screen's lines come before the error in a file that gets both
    std::fflush(stdout);
    std::fprintf(stderr, "Runtime error %d\n", code);
    const FailedOperation& failure = LastFailureOf(code);
    if (fromIo && failure.code == code)
        std::fprintf(stderr, "%s\n", DescribeFailure(failure).c_str());
    std::fflush(stderr);
    return code;
}

} // namespace

int RunGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const RuntimeError& e) {
        return ReportRuntimeError(e.code, true);
    } catch (const ProgramExit& e) {
        std::fflush(stdout);
        return e.code;
    } catch (const std::bad_alloc&) {
        // the heap ran out: the old runtime's heap overflow
        return ReportRuntimeError(203, false);
    } catch (const std::exception&) {
        return ReportRuntimeError(217, false);
    }
}

bool AnswerInfoOption(int argc, char** argv, const std::string& versionLine,
                      const std::string& helpText) {
    if (argc < 2 || !argv[1]) return false;
    std::string arg = argv[1];
    if (arg != "--help" && arg != "--version") return false;
    std::string text = arg == "--help" ? helpText : versionLine;
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fputs(Cp437ToUtf8(text).c_str(), stdout);
    std::fflush(stdout);
    return true;
}

std::string GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? Utf8ToCp437(v) : std::string();
}

DateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local time of the second asked for last, while TZ stays as it was: a toss
    // asks for the time several times a message.
    static time_t lastSecond = -1;
    static tm lt{};
    static std::string lastZone;
    static bool lastZoneSet = false;
    const char* zone = std::getenv("TZ");
    if (ts.tv_sec != lastSecond || lastZoneSet != (zone != nullptr) || (zone && lastZone != zone)) {
        localtime_r(&ts.tv_sec, &lt);
        lastSecond = ts.tv_sec;
        lastZoneSet = zone != nullptr;
        lastZone = zone ? zone : "";
    }
    DateTime t;
    t.year = static_cast<uint16_t>(lt.tm_year + 1900);
    t.month = static_cast<uint8_t>(lt.tm_mon + 1);
    t.day = static_cast<uint8_t>(lt.tm_mday);
    t.hour = static_cast<uint8_t>(lt.tm_hour);
    t.minute = static_cast<uint8_t>(lt.tm_min);
    t.second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);
    t.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    t.weekday = static_cast<uint8_t>(lt.tm_wday);
    return t;
}

void SleepMs(unsigned ms) {
    ConsoleFlush(); // whoever reads the output (a tail -f, a test) sees what we wait on
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint64_t ElapsedMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

int OpenFilesLimit() {
    struct rlimit l {};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY || l.rlim_cur > INT_MAX)
        return INT_MAX;
    return static_cast<int>(l.rlim_cur);
}

namespace {

// Drops "." and empty components; ".." is kept, since resolving it without
// looking at symlinks could name another directory.
std::string CleanAbsolute(const std::string& path) {
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        if (!comp.empty() && comp != ".") out += "/" + comp;
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

std::string DirectoryOf(const std::string& file) {
    size_t slash = file.rfind('/');
    if (slash == 0) return "/";
    std::string dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    if (dir[0] == '/') return CleanAbsolute(dir);
    std::string absolute = HostCurrentDir();
    absolute += '/';
    absolute += dir;
    return CleanAbsolute(absolute);
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string HostEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The directory as a path text of the programs (code page 437), ending with '/'.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return Utf8ToCp437(dir);
}

// The directory the program was started from, absolute, symlinks kept.
std::string StartedFrom(const char* argv0) {
    std::string name = argv0 ? argv0 : "";
    if (name.find('/') != std::string::npos) return DirectoryOf(name);
    if (!name.empty()) {
        std::string path = HostEnv("PATH");
        size_t i = 0;
        while (i <= path.size()) {
            size_t j = path.find(':', i);
            if (j == std::string::npos) j = path.size();
            // an empty entry is the current directory
            std::string dir = j > i ? path.substr(i, j - i) : std::string(".");
            if (IsExecutableFile(dir + "/" + name)) return DirectoryOf(dir + "/" + name);
            i = j + 1;
        }
    }
    // started without a usable name: the kernel still knows the binary
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n > 0) return DirectoryOf(std::string(buf.data(), static_cast<size_t>(n)));
    return HostCurrentDir();
}

// The same directory, also under another name (/bin and /usr/bin on a merged /usr).
bool SameDirectory(const std::string& a, const std::string& b) {
    if (CleanAbsolute(a) == CleanAbsolute(b)) return true;
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

std::string ProgramDirectory(const char* argv0, const std::string& installedBinDir) {
    std::string env = HostEnv("KVXUTIL_DIR");
    if (!env.empty()) return WithSlash(env);
    std::string dir = StartedFrom(argv0);
    if (!installedBinDir.empty() && installedBinDir[0] == '/' &&
        SameDirectory(dir, installedBinDir))
        return kInstalledProgramDir;
    return WithSlash(dir);
}

} // namespace plat
