// kvxutil's command line: TASK and the arguments into gRunContext, and the usage screen.
#pragma once

#include <string>

// TASK and the arguments into gRunContext; shows the usage screen on an error.
void ParseArguments(int argc, char** argv);
// One argument; may consume the following ones by moving the shared index.
void ParseArgument(const std::string& argument);
[[noreturn]] void ShowUsage();
// What --help and --version answer.
std::string HelpText();
std::string VersionLine();
