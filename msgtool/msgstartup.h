// kvxmsg's start-up: the system it works on, as kvxutil finds it.
#pragma once

#include <string>

// The first word of the PID kludge of the messages it writes.
constexpr const char* kMsgToolPidName = "KVXMSG";

// The start-up of a run that needs the system: program directory, node, KVXUTIL.CMP
// (exit code 2 without it), the mailer configuration, the log; the netmail folder
// of new messages is --folder or the mailer's.
void SetUpMsgTool(const char* argv0);
// The folder the command works on: --folder, else the mailer's netmail folder.
std::string MsgToolFolder();
