// kvxutil's command line: TASK and the arguments into gRunContext, and the usage screen.
#pragma once

#include "core/address.h"

#include <string>

// The exit code of a run whose command line was refused.
constexpr int kExitWrongParameter = 1;

// TASK and the arguments into gRunContext; shows the usage screen on an error.
void ParseArguments(int argc, char** argv);
// One argument; may consume the following ones by moving the shared index.
void ParseArgument(const std::string& argument);
[[noreturn]] void ShowUsage();
// The command parsers of the command table: each reads what follows its option.
// The next argument, as typed (code page 437); false when none is left.
bool NextArgument(std::string& raw);
// The address of /SEND, /REQ and /POLL; one without a node number ends the run
// with kExitWrongParameter and a line that says so.
FidoAddress SystemAddress(const std::string& raw);
// A path as typed: upper case in DOS form, a POSIX path keeps its spelling.
std::string PathArgument(const std::string& raw);
void ParseToss(const std::string& rest);
void ParseImport(const std::string& rest); // /IMPORT [<inbound>]
void ParseSend(const std::string& rest);
void ParseRequest(const std::string& rest);
void ParsePoll(const std::string& rest);
void ParsePint(const std::string& rest);
void ParseNetmailDir(const std::string& rest); // /RENUM, /MOVERVD, /MOVESNT [<folder>]
void ParseTimeLog(const std::string& rest);
void ParseDiskPoll(const std::string& rest);
// What --help and --version answer.
std::string HelpText();
std::string VersionLine();
