// kvxmsg: writes, lists and shows stored netmail (*.MSG) from the command line, with
// the message code of the utility, so that what it writes is what the toss and the
// mailer expect. This file holds its command line, its start-up and its output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Exit codes beside 0 (done) and a runtime error's I/O code.
constexpr int kExitRefused = 1;      // refused input; the reason is on standard error
constexpr int kExitNoUtilConfig = 2; // KVXUTIL.CMP cannot be read, as for kvxutil
constexpr int kExitNoFolder = 3;     // a folder that does not exist
constexpr int kExitNoPermission = 5; // a file or folder that may not be written

constexpr const char* kMsgToolName = "kvxmsg";
// The first word of the PID kludge of the messages it writes.
constexpr const char* kMsgToolPidName = "KVXMSG";

enum class MsgToolCommand { None, Write, List, Show, Help, Version };

// The command line of one run; texts are code page 437.
struct MsgToolArgs {
    MsgToolCommand Command = MsgToolCommand::None;
    std::optional<std::string> To, From, Subject, Dest, Orig;
    char Flavour = 0; // C, H, D or I; 0 = normal
    std::vector<std::string> Attach;
    std::vector<std::string> Request; // FILE or FILE!PASSWORD
    bool Kfs = false;
    bool Tfs = false;
    bool Private = false;
    bool NoCheck = false;
    std::optional<std::string> Folder;
    std::optional<std::string> Config;
    std::optional<uint16_t> Node;
    std::string ShowTarget;      // show: a message number or a path
    bool LostCharacters = false; // an argument had characters that code page 437 lacks
};

// Read by the commands; written only by ParseMsgToolArguments.
extern const MsgToolArgs& gMsgToolArgs;
// Back to an empty command line (tests).
void ResetMsgToolArgs();

// The arguments (without the program name, converted to code page 437) into
// gMsgToolArgs; refuses what it does not understand with exit code 1.
void ParseMsgToolArguments(const std::vector<std::string>& args, bool lostCharacters = false);
// A UTF-8 text lost characters in its conversion: those that code page 437 lacks
// come out as '?'.
bool LostCharacters(const std::string& utf8, const std::string& cp437);

// The start-up of a run that needs the system: program directory, node, KVXUTIL.CMP
// (exit code 2 without it), the mailer configuration, the log; the netmail folder
// of new messages is --folder or the mailer's.
void SetUpMsgTool(const char* argv0);
// The folder the command works on: --folder, else the mailer's netmail folder.
std::string MsgToolFolder();

// Standard output and error take UTF-8; the texts given are code page 437.
void PrintLine(const std::string& text);
void PrintError(const std::string& text); // "kvxmsg: " and the text
// The reason on standard error, and the run ends with that exit code.
[[noreturn]] void Refuse(int exitCode, const std::string& reason);
// A text of a file for the terminal: control characters as the glyphs a PC screen
// shows for them, so that no byte of a message can steer the terminal.
std::string Harmless(const std::string& text);

// The whole run; gives the exit code.
int MsgToolMain(int argc, char** argv);
