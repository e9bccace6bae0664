// Helpers for tests: scratch directories, whole files as bytes, running programs.
#pragma once

#include <map>
#include <string>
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

} // namespace testkit
