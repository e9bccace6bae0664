// The semaphores shared with the mailer and the other nodes, in the mailer's
// semaphore directory.
#pragma once

#include <string>

constexpr const char* kRouteSemaphore = "KVXROUTE.NOW"; // the mailer is routing
constexpr const char* kScanSemaphore = "KVXSCAN.ALL";   // asks the mailer to rescan
constexpr const char* kWohSemaphore = "KVXWOH.ALL";     // asks for a new KORVEX.WOH
constexpr const char* kTossSemaphore = "KVUTOSS.NOW";   // one node is tossing

// Returns once KVXROUTE.NOW is gone (polled every 10 ms, no time limit).
void WaitWhileRouting();
// KVXSCAN.ALL and KVXWOH.ALL (not the latter where /WOH reads the outbound itself);
// errors are ignored.
void SignalRescan();
// Files in SemaphoreDir. A stale flag of ours (left by a killed run) counts as absent.
std::string SemaphorePath(const std::string& name);
bool SemaphoreExists(const std::string& name);
void CreateSemaphore(const std::string& name); // a failure ends the run (runtime error)
void DeleteSemaphore(const std::string& name); // errors are ignored
