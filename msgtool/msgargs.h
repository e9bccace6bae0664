// kvxmsg's command line: the commands, their options, the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// The usage text on the stream.
void ShowMsgToolUsage(std::FILE* stream);
