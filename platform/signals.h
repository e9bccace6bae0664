// The signals that end a run (Ctrl-C, a scheduler's SIGTERM, a hang-up, a crash):
// the files the run keeps until its end go first, then the terminal is handed back,
// then the signal takes its default course.
#pragma once

#include <csignal>

namespace plat {

// Catches the signals that end a run, once for the process; a signal ignored by
// whoever started us (nohup, a background job) stays ignored. KeepUntilRunEnds does
// it, so a run is covered whether or not it started the console.
void CatchEndingSignals();
// What an ending signal does after removing the run's files (the console hands the
// terminal back there); it must be async-signal-safe. nullptr for nothing.
void SetEndingSignalHook(void (*hook)());

// Sets a signal's handler and gives the one it had in old; as above, a signal that
// is ignored stays ignored.
void SetSignalHandler(int sig, void (*handler)(int), struct sigaction& old);
// For a handler: delivers its signal with the default action now.
void RaiseDefault(int sig);

} // namespace plat
