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
    MsgToolCommand command = MsgToolCommand::None;
    std::optional<std::string> to, from, subject, dest, orig;
    char flavour = 0; // C, H, D or I; 0 = normal
    std::vector<std::string> attach;
    std::vector<std::string> request; // FILE or FILE!PASSWORD
    bool kfs = false;
    bool tfs = false;
    bool isPrivate = false;
    bool noCheck = false;
    std::optional<std::string> folder;
    std::optional<std::string> config;
    std::optional<uint16_t> node;
    std::string showTarget;      // show: a message number or a path
    bool lostCharacters = false; // an argument had characters that code page 437 lacks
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
