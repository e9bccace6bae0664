// The run's log: its name beside the mailer's log, the lines in the mailer's form,
// shown on screen as they are written.
#pragma once

#include "platform/runtime.h"

#include <string>
#include <vector>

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
// Lines of one step logged together, in as few writes as whole lines allow, each
// shown as LogLine shows it.
void LogLines(const std::vector<std::string>& messages);
// The same line on screen only.
void StatusLine(const std::string& message);
