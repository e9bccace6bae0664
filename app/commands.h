// The commands of the utility, one row each: the option the sysop types, what reads
// the arguments that follow it, the procedure that carries it out, and its lines
// of the usage screen. The only place that knows every command.
#pragma once

#include <string>

using CommandProc = void (*)();
// Reads what follows the option: rest is the argument behind a prefix option, as
// typed; later arguments are taken with NextArgument.
using CommandParser = void (*)(const std::string& rest);

struct CommandEntry {
    const char* option;  // as the sysop types it, upper case
    bool prefix;         // the argument only starts with it (/TL=<file>)
    CommandParser parse; // nullptr: the option alone
    CommandProc proc;
    int page;          // of the usage screen, 1 or 2
    const char* usage; // its lines there, separated by '\n'
};

// The rows, in the order of the usage screen.
const CommandEntry* CommandsBegin();
const CommandEntry* CommandsEnd();
// The row whose option the argument (upper case) is; nullptr for none.
const CommandEntry* FindCommand(const std::string& arg);
// Runs the procedure of gRunContext.Command.
void DispatchCommand();
// /PINT: PintText into this node's slot of KORVEX.INT.
void PutPintText();
