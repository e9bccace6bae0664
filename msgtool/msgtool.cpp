/*
 * Converts the command line to code page 437, has it parsed into gMsgToolArgs and carries out the
 * command found there. The work runs inside plat::RunGuarded, whose result becomes the exit code,
 * and the log is closed after it.
 */
#include "msgtool/msgtool.h"

#include "core/log.h"
#include "core/version.h"
#include "msgtool/msgargs.h"
#include "msgtool/msgoutput.h"
#include "msgtool/msgread.h"
#include "msgtool/msgstartup.h"
#include "msgtool/msgwrite.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include <cstdio>
#include <string>
#include <vector>

int MsgToolMain(int argc, char** argv) {
    int code = plat::RunGuarded([&] {
        std::vector<std::string> args;
        bool lost = false;
        for (int i = 1; i < argc; ++i) {
            args.push_back(plat::Utf8ToCp437(argv[i]));
            lost = lost || LostCharacters(argv[i], args.back());
        }
        ParseMsgToolArguments(args, lost);
        const MsgToolArgs& a = gMsgToolArgs;
        // With argc 0 argv[0] is a null pointer, so an empty string stands in.
        const char* argv0 = argc > 0 ? argv[0] : "";
        switch (a.command) {
        case MsgToolCommand::Help:
            ShowMsgToolUsage(stdout);
            break;
        case MsgToolCommand::Version:
            PrintLine(std::string(kMsgToolName) + " (" + kProgramName + " " + kProgramVersion +
                      ")");
            break;
        case MsgToolCommand::Write:
            SetUpMsgTool(argv0);
            WriteNetmail();
            break;
        case MsgToolCommand::List:
            if (!a.folder) SetUpMsgTool(argv0);
            ListNetmail();
            break;
        case MsgToolCommand::Show:
            // Only a bare number has to be looked up in the mailer's folder; a path, or a number
            // with --folder, needs no configuration.
            if (!a.folder && IsMessageNumber(a.showTarget)) SetUpMsgTool(argv0);
            ShowNetmail();
            break;
        case MsgToolCommand::None:
            break;
        }
        std::fflush(stdout);
        return 0;
    });
    CloseLog();
    return code;
}
