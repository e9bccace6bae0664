// kvxmsg's output: standard output and error in UTF-8 from code page 437 texts,
// refusals with their exit codes, the texts of files made harmless for a terminal.
#pragma once

#include <cstdio>
#include <string>

// Exit codes beside 0 (done) and a runtime error's I/O code.
constexpr int kExitRefused = 1;      // refused input; the reason is on standard error
constexpr int kExitNoUtilConfig = 2; // KVXUTIL.CMP cannot be read, as for kvxutil
constexpr int kExitNoFolder = 3;     // a folder that does not exist
constexpr int kExitNoPermission = 5; // a file or folder that may not be written

constexpr const char* kMsgToolName = "kvxmsg";
// Standard output and error take UTF-8; the texts given are code page 437.
void PrintLine(const std::string& text);
void PrintError(const std::string& text); // "kvxmsg: " and the text
// The reason on standard error, and the run ends with that exit code.
[[noreturn]] void Refuse(int exitCode, const std::string& reason);
// A text of a file for the terminal: control characters as the glyphs a PC screen
// shows for them, so that no byte of a message can steer the terminal.
std::string Harmless(const std::string& text);

// A line of UTF-8 and its line end.
void PrintTo(std::FILE* stream, const std::string& utf8);
