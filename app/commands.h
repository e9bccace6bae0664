// From the command of the run to the procedure that carries it out.
#pragma once

#include "core/runcontext.h"

using CommandProc = void (*)();

struct CommandEntry {
    RunCommand Command;
    const char* Option; // as the sysop types it
    CommandProc Proc;
};

// The option text of a command ("/TOSS"); empty for none.
std::string CommandOption(RunCommand command);
// Runs the procedure of gRunContext.Command.
void DispatchCommand();
// /PINT: PintText into this node's slot of KORVEX.INT.
void PutPintText();
