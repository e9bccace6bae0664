// Process services: the runtime's error exit, the program's end, environment,
// local time, sleeping, the program directory and the files removed when a run ends.
#pragma once

#include "platform/dostime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// Thrown by RuntimeErrorExit: an unexpected I/O error ends the run. Caught in main,
// so that every open file is closed on the way out.
struct RuntimeError {
    int code = 0;
};
// Thrown by ExitProgram: the run ends with this exit code.
struct ProgramExit {
    int code = 0;
};

[[noreturn]] void RuntimeErrorExit(int code);

// How a run that ends on purpose leaves the screen: Tidy runs the program's end
// handler first (the utility puts the cursor below its output there), AsItIs leaves
// the screen as the last lines left it.
enum class RunEnd { Tidy, AsItIs };
// The one way to end a run on purpose, from any layer: the run ends with this exit code.
[[noreturn]] void ExitProgram(int code, RunEnd end = RunEnd::Tidy);
// Installed by a program at start-up; empty: nothing to tidy.
using RunEndHandler = void (*)();
void SetRunEndHandler(RunEndHandler handler);
// An I/O result that no caller handles: anything but 0 ends the run.
void CheckIo(int code);

// Runs a program's body and turns the two ways out into an exit status; a runtime
// error writes "Runtime error <code>" to standard error.
int RunGuarded(const std::function<int()>& body);

// Files that must not outlive the run (the toss lock, busy flags): they are removed
// also when SIGINT, SIGTERM, SIGHUP or a crash ends the run, with or without the
// console, for a flag left behind keeps the mailer away from that system until the
// sysop deletes it. Gives a slot for ForgetRunFile, or -1 when none is free (the file
// is then only removed as usual).
int KeepUntilRunEnds(const std::string& hostPath);
void ForgetRunFile(int slot);

// --help or --version as the first argument: the help text or the version line
// (code page 437 texts) on standard output, as UTF-8, and true; the program then
// ends with 0 before it reads or writes anything.
bool AnswerInfoOption(int argc, char** argv, const std::string& versionLine,
                      const std::string& helpText);

// A variable's value as a text of the system (code page 437); empty when unset.
std::string GetEnv(const std::string& name);

DateTime Now();
// Screen output gathered for a file or a pipe goes out first (ConsoleFlush).
void SleepMs(unsigned ms);
// Milliseconds of a clock that only goes forward (not the time of day), for how
// long something took.
uint64_t ElapsedMs();
// How many files the process may hold open at once (its soft limit).
int OpenFilesLimit();

// Where `cmake --install` put the programs (baked in at build time), and the
// program directory of a copy that runs from there.
extern const char* const kInstalledBinDir;
constexpr const char* kInstalledProgramDir = "/var/lib/kvxutil/";

// The program directory: KVXUTIL_DIR when set and not empty; else, for a program
// started from installedBinDir, kInstalledProgramDir (a bin directory is no place
// for KVXUTIL.CMP and the toss stamp); else the directory of the program file as
// started, absolute, symlinks kept. Always ends with '/'.
std::string ProgramDirectory(const char* argv0,
                             const std::string& installedBinDir = kInstalledBinDir);

} // namespace plat
