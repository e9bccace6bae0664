// The log, the semaphores shared with the mailer and the other nodes, the mailer's
// status slots in KORVEX.INT and the version banner.
#pragma once

#include "platform/runflags.h"
#include "platform/runtime.h"

#include <string>

constexpr const char* kRouteSemaphore = "KVXROUTE.NOW"; // the mailer is routing
constexpr const char* kScanSemaphore = "KVXSCAN.ALL";   // asks the mailer to rescan
constexpr const char* kWohSemaphore = "KVXWOH.ALL";     // asks for a new KORVEX.WOH
constexpr const char* kTossSemaphore = "KVUTOSS.NOW";   // one node is tossing

// The early error log, "KVXUT" 0xAD "L.ERR" in the current directory.
std::string EarlyErrorLogName();
// The run log beside the mailer's log: KVXUTIL.LOG for node 0, else KVXUT<n>.LOG.
std::string RunLogName(const std::string& mailerLogFile, unsigned nodeNumber);
// The file LogLine appends to; the early error log until start-up names the run log.
// Empty: lines are not written. The log is opened at the first line after the name
// is set and stays open (share mode deny none) until the name is set again or
// CloseLog; a sysop who renames or removes it meanwhile has the rest of the run's
// lines go to the file as it was opened.
extern const std::string& gLogFileName;
void SetLogFileName(const std::string& name);
// Back to the early error log.
void ResetLogFileName();
// Closes the log; a later line opens it again. The run's end calls it; a signal that
// ends the run leaves the closing to the system, which loses nothing, since every
// line is written whole as it is logged.
void CloseLog();

// "u 05 Mar 07:08:09 KvU  text", or with the short log "u 07:08:09 text".
std::string FormatLogLine(const std::string& message, const plat::DateTime& when, bool shortLog);
// A text from outside the program (messages, packets, names and paths from the
// mailer's and the BBS's files, flow entries) as it goes into the log: bytes below
// 0x20 become '?', so that a terminal showing the log (tail -f) runs none of its
// escape sequences.
std::string OutsideText(const std::string& text);
// Appends the line to the log file (silently lost when it cannot be written) and
// shows it, cut to 79 characters, on a new screen line. Control bytes other than
// the program's own 0x10 (the arrow of the separator) are logged as '?' whatever
// the caller passed.
void LogLine(const std::string& message);
// The same line on screen only.
void StatusLine(const std::string& message);

// Returns once KVXROUTE.NOW is gone (polled every 10 ms, no time limit).
void WaitWhileRouting();
// KVXSCAN.ALL and KVXWOH.ALL; errors are ignored.
void SignalRescan();
// Files in SemaphoreDir. A stale flag of ours (left by a killed run) counts as absent.
std::string SemaphorePath(const std::string& name);
bool SemaphoreExists(const std::string& name);
void CreateSemaphore(const std::string& name); // a failure ends the run (runtime error)
void DeleteSemaphore(const std::string& name); // errors are ignored

// Takes a flag of ours (the toss lock, a busy flag) for the run: made whole and
// linked into place only where no file of that name exists. A flag of ours left by
// a run that was killed is taken over ("Removing stale <path>"); any other file of
// the name stays and means busy (5). Other codes: the flag could not be made.
// listed: as for plat::CreateRunFlag.
int TakeRunFlag(plat::RunFlag& flag, const std::string& path, bool listed = false);
// Removes the file when it is a stale flag of ours ("Removing stale <path>").
bool RemoveIfStale(const std::string& path);
// A file of that name exists and is not a stale flag of ours.
bool RunFlagPresent(const std::string& path);

// This node's 40-byte record of MailerDir\KORVEX.INT; the text is cut to 39
// characters. Node 0 has no record: nothing is written.
void PutIntText(const std::string& text);

// Logo, version and notice, for the usage screen.
void ShowBanner();
