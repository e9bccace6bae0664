/*
 * Gives tests their scratch directories, whole-file access, child programs and a nearly full disk.
 * Run starts a program, feeds and drains its pipes in one poll loop and returns when it has ended,
 * while Process leaves it running with its output in files that can be read meanwhile. Both fork
 * and let ExecProgram apply the options in the child. Waiting on a Process goes through WaitFor,
 * which polls Running, and Running is where the exit status is collected. FullDisk uses Run to
 * mount and unmount.
 */
#include "testkit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

ScratchDir::ScratchDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
    // tmpl holds the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvxtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

ScratchDir::~ScratchDir() {
    // The error code overloads are used because an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // read-only files and directories must not keep the scratch tree alive
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void MakeDirs(const std::string& p) {
    std::filesystem::create_directories(p);
}

void WriteFile(const std::string& p, const std::string& bytes) {
    auto parent = std::filesystem::path(p).parent_path();
    // A bare file name has an empty parent, for which there is no directory to create.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p);
}

std::string ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

namespace {

// In the child: its directory and environment from the options, then the program.
[[noreturn]] void ExecProgram(const std::vector<std::string>& argv, const RunOptions& o) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    // Removal comes first, so a name found in both lists ends up set.
    for (const auto& name : o.unsetEnv) unsetenv(name.c_str());
    for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. 127 here and 126 above let the caller tell a program that
    // could not be started from a directory that could not be entered.
    _exit(127);
}

} // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& o) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The originals go once they are duplicated. If the child kept the write end of its own
        // input, it would not see end of file there.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        ExecProgram(argv, o);
    }
    // The parent drops the child's ends. With its own copies of the write ends open, the output
    // pipes would not reach end of file and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Writing to a program that has already quit then returns an error instead of killing the
    // test. The setting holds for the whole process from here on.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (o.input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // A blocking write of a large input could wait for a child that is itself stuck on a full
        // output pipe, with nobody draining it.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    RunResult r;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool outOpen = true, errOpen = true, killed = false;
    while (outOpen || errOpen) {
        struct pollfd fds[3];
        int n = 0;
        // Finished pipes are left out of the array, so positions shift from round to round; -1
        // means not polled this time.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inPipe[1] >= 0) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        // The 200 ms limit brings the loop round to the time check even when the program is
        // silent.
        int ready = poll(fds, static_cast<nfds_t>(n), 200);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared, so with 60 a start at 100.9 is cut off from 161.0 on, after
        // 60.1 s. The loop goes on after the kill to collect the remaining output.
        if (!killed && now.tv_sec - start.tv_sec > o.timeoutSeconds) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (ready <= 0) continue;
        char buf[65536];
        // A hang-up is read as well, since the last bytes can still be in the pipe then; a read of
        // 0 bytes marks the end. An interrupted read leaves the pipe open for another round.
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                open = false;
        };
        drain(outIdx, outPipe[0], r.out, outOpen);
        drain(errIdx, errPipe[0], r.err, errOpen);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inPipe[1], o.input.data() + written, o.input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Closing after the last byte gives the program its end of input; without it, one that
            // reads to the end would wait on.
            if (w < 0 || written == o.input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by the time limit gives 128 + 9 = 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Process::Process(const std::vector<std::string>& argv, const RunOptions& o,
                 const std::string& outputBase, bool keepInput) {
    std::string base = outputBase;
    if (base.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvxproc.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        ownDir_ = tmpl;
        base = ownDir_ + "/process";
    }
    outFile = base + ".out";
    errFile = base + ".err";
    int fds[2] = {-1, -1};
    // Close-on-exec, so that a later child does not keep this one's input open.
    if (keepInput && pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
        // The child becomes leader of a group numbered like its pid, so Stop can signal -pid and
        // reach the programs it started too.
        setpgid(0, 0);
        int in = keepInput ? fds[0] : open("/dev/null", O_RDONLY);
        if (keepInput) close(fds[1]);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        ExecProgram(argv, o);
    }
    if (keepInput) {
        close(fds[0]);
        input_ = fds[1];
    }
}

bool Process::Running() {
    // A collected status is kept, because waitpid reports an ended child once. A pid of -1 means
    // nothing was started.
    if (pid <= 0 || status >= 0) return false;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Process::Wait(int timeoutMs) {
    // The result of WaitFor is not needed: status is still -1 if the time ran out.
    WaitFor([&] { return !Running(); }, timeoutMs);
    return status;
}

void Process::CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void Process::Stop() {
    // A program that ends with its input gets 3 s to do so by itself before signals are used.
    if (input_ >= 0) {
        CloseInput();
        Wait(3000);
    }
    if (Running()) {
        kill(-pid, SIGTERM);
        if (Wait(3000) < 0) {
            kill(-pid, SIGKILL);
            Wait(3000);
        }
    }
    // Output files in the own directory go with it, so Out and Err give empty text after this.
    // Clearing the name lets the destructor call Stop again without harm.
    if (!ownDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(ownDir_, ec);
        ownDir_.clear();
    }
}

std::string Process::Out() const {
    return ReadFile(outFile);
}

std::string Process::Err() const {
    return ReadFile(errFile);
}

std::string Process::ReadLine(int timeoutMs) {
    std::string out;
    size_t end = std::string::npos;
    // A line is complete at its newline, or when the program ended without one.
    bool ended = false;
    WaitFor(
        [&] {
            // Asked before the file is read: a program found ended has written its output already,
            // so the read below sees the complete text. In the other order a last line could be
            // missed.
            ended = !Running();
            out = ReadFile(outFile);
            end = out.find('\n', lineFrom_);
            return end != std::string::npos || ended;
        },
        timeoutMs);
    std::string line = out.size() > lineFrom_ ? out.substr(lineFrom_) : std::string();
    if (end != std::string::npos) {
        line = out.substr(lineFrom_, end - lineFrom_);
        // With "ab\ncd" the first call returns "ab" and moves on to offset 3, where "cd" begins.
        lineFrom_ = end + 1;
        return line;
    }
    // Text returned as incomplete counts as consumed, so the next call starts behind it.
    lineFrom_ = out.size();
    return ended ? line : line + "<timeout>";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    // Only the CR LF pair separates, so a lone LF stays inside its line. "a\r\nb" is cut at 1 and
    // goes on at 3.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

FullDisk::FullDisk(const std::string& d, uint64_t room) : dir(d), room_(room) {
    MakeDirs(dir);
    // Room for the rerun once the filler is gone.
    std::string size = std::to_string(room + 16 * 1024 * 1024);
    // KVX_TEST_NO_MOUNT: the stand-in, as where mounting is refused.
    mounted = !std::getenv("KVX_TEST_NO_MOUNT") &&
              Run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}).exitCode == 0;
    // full_ stays true, so Env then passes the limit to the programs instead.
    if (!mounted) return;
    struct statvfs st {};
    statvfs(dir.c_str(), &st);
    uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
    // With room for 1 MB the tmpfs has 17 MB and the filler takes about 16. The comparison also
    // keeps the unsigned subtraction from wrapping round when less than room is free.
    if (free > room) WriteFile(dir + "/" + kFillerName, std::string(free - room, 'f'));
}

FullDisk::~FullDisk() {
    // The lazy unmount detaches the directory even while some program still has a file open there.
    if (mounted) Run({"umount", "-l", dir});
}

std::map<std::string, std::string> FullDisk::Env() const {
    if (mounted || !full_) return {};
    return {{"KVX_DISK_ROOM", dir + ":" + std::to_string(room_)}};
}

void FullDisk::MakeRoom() {
    // This is what lifts the limit without a mount: Env returns nothing from now on, so a rerun
    // must fetch it again.
    full_ = false;
    if (mounted) std::filesystem::remove(dir + "/" + kFillerName);
}

} // namespace testkit
