// Helpers for tests: scratch directories, whole files as bytes, running programs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

// A fresh directory under the system's temporary directory, removed with its contents.
struct ScratchDir {
    std::string path; // ends without '/'
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& bytes); // creates directories
std::string ReadFile(const std::string& path);                     // empty when missing
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

struct RunResult {
    int exitCode = -1; // the exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;                        // empty: the test's own
    std::map<std::string, std::string> env; // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;      // removed from the environment
    std::string input;                      // standard input (a pipe)
    int timeoutSeconds = 60;                // killed after this; exitCode then 128 + 9
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Polls every 10 ms until the condition holds (true) or the time is up (false).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// A program running beside the test (the mailer, a second node, kvxhold). Its standard
// output and error go to outputBase + ".out" and ".err" (files of its own scratch
// directory when outputBase is empty); its standard input is a pipe kept open until
// CloseInput when keepInput is set (kvxhold holds its file while it is), else
// /dev/null. It runs in a process group of its own and is stopped when the object
// goes, however the test ends.
struct Process {
    pid_t pid = -1;
    int status = -1; // once it ended: its exit status, or 128 + signal
    std::string outFile, errFile;

    Process(const std::vector<std::string>& argv, const RunOptions& options = {},
            const std::string& outputBase = "", bool keepInput = false);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    bool Running();
    // The exit status, or -1 when it did not end in time.
    int Wait(int timeoutMs);
    // Its standard input ends (and with it kvxhold's hold).
    void CloseInput();
    // Input closed, then SIGTERM to its group after 3 s, then SIGKILL.
    void Stop();
    std::string Out() const;
    std::string Err() const;
    // The next line of its standard output, without the newline; what came of it with
    // "<timeout>" when none is complete in time.
    std::string ReadLine(int timeoutMs = 20000);

  private:
    int input_ = -1;      // the write end of its standard input
    size_t lineFrom_ = 0; // where ReadLine goes on in its output
    std::string ownDir_;  // its scratch directory when it has one, removed with it
};

// A small disk over dir for the test's time: a tmpfs mounted there and filled up to
// room free bytes (to the page), or, where mounting is refused, the platform layer's
// stand-in (KVX_DISK_ROOM in Env(), to be passed to every program run meanwhile).
// MakeRoom frees the disk for the rerun (16 MB then). KVX_TEST_NO_MOUNT set in the
// test's environment forces the stand-in.
inline const char* const kFillerName = ".filler"; // fills the tmpfs
struct FullDisk {
    std::string dir;
    bool mounted = false;
    FullDisk(const std::string& dir, uint64_t room);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    std::map<std::string, std::string> Env() const;
    void MakeRoom();

  private:
    uint64_t room_ = 0;
    bool full_ = true;
};

// The lines of a text without their CR LF; a last line without CR LF is kept.
std::vector<std::string> Lines(const std::string& text);

} // namespace testkit
