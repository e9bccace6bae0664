/*
 * Fills the globals the commands work with, each step using what an earlier one set. The run
 * context comes first, because the path of the mailer configuration is derived from its override
 * and node number. The loaded configuration then gives the log its name and the message context
 * its folder. A mailer configuration that cannot be read is reported and the exit exception passed
 * on.
 */
#include "msgtool/msgstartup.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/startup.h"
#include "core/version.h"
#include "msgtool/msgargs.h"
#include "msgtool/msgoutput.h"
#include "netmail/message.h"
#include "platform/files.h"
#include "platform/runtime.h"

std::string MsgToolFolder() {
    return gMsgToolArgs.folder ? *gMsgToolArgs.folder : gMailerConfig.NetmailDir;
}

void SetUpMsgTool(const char* argv0) {
    const MsgToolArgs& a = gMsgToolArgs;
    RunContext& rc = MutableRunContext();
    rc.StartDate = plat::Now();
    rc.ProgramDir = ProgramDirOf(argv0);
    std::string task = plat::GetEnv("TASK");
    if (!task.empty()) rc.NodeNumber = NodeNumberOf(task);
    // Set after TASK, so a node given in the arguments overrides the environment.
    if (a.node) rc.NodeNumber = *a.node;
    if (a.config) rc.ConfigOverride = *a.config;
    // The lines kvxutil shows on its screen and standard error, all on standard error.
    auto toStandardError = [](const std::string& line) {
        PrintTo(stderr, plat::Cp437ToUtf8(line));
    };
    LoadUtilConfig(toStandardError, toStandardError);
    rc.MailerCfgPath = MailerCfgPathFor(rc.ConfigOverride, rc.NodeNumber);
    try {
        LoadMailerConfig(rc.MailerCfgPath, "");
    } catch (const plat::ProgramExit&) {
        // The reader logs why in the early error log, as for kvxutil.
        PrintError("the mailer configuration " + rc.MailerCfgPath +
                   " or a file it includes cannot be read; " + EarlyErrorLogName() + " says why");
        throw;
    }
    SetLogFileName(RunLogName(gMailerConfig.LogFile, rc.NodeNumber));
    MessageContext& mc = MutableMessageContext();
    mc.PidName = kMsgToolPidName;
    mc.PidVersion = kProgramVersion;
    // Without --folder this is gMailerConfig.NetmailDir, which holds the configured folder only
    // once the load above is done.
    mc.NetmailFolder = MsgToolFolder();
}
