/*
 * Leads from the run's command to the procedure that carries it out, through one table searched
 * from top to bottom. DispatchCommand calls the matching row's procedure and CommandOption gives
 * its option text, so both follow from the same row.
 */
#include "app/commands.h"

#include "app/arguments.h"
#include "bbs/bulletins.h"
#include "bbs/downloads.h"
#include "bbs/lastcaller.h"
#include "bbs/site.h"
#include "bbs/timelog.h"
#include "bbs/woh.h"
#include "core/log.h"
#include "netmail/clean.h"
#include "netmail/diskpoll.h"
#include "netmail/renumber.h"
#include "netmail/sendreq.h"
#include "netmail/toss.h"
#include "nodes/notify.h"

namespace {

// One line per command.
const CommandEntry kCommands[] = {
    {RunCommand::Toss, "/TOSS", TossNetmail},
    {RunCommand::Send, "/SEND", SendCommand},
    {RunCommand::Req, "/REQ", RequestCommand},
    {RunCommand::Poll, "/POLL", PollCommand},
    {RunCommand::Clean, "/CLEAN", CleanOutbound},
    {RunCommand::Renum, "/RENUM", RenumberNetmail},
    {RunCommand::MoveRvd, "/MOVERVD", MoveReceivedNetmail},
    {RunCommand::MoveSnt, "/MOVESNT", MoveSentNetmail},
    {RunCommand::Dpoll, "/DPOLL=", DiskPoll},
    {RunCommand::Notify, "/NOTIFY", NotifySysops},
    {RunCommand::Inh, "/INH", InhCommand},
    {RunCommand::MultiLc, "/MULTILC", MultiLcCommand},
    {RunCommand::Out, "/OUT", OutCommand},
    {RunCommand::Woh, "/WOH", WohCommand},
    {RunCommand::Dlc, "/DLC", UpdateDownloadCounters},
    {RunCommand::Tl, "/TL=", UpdateTimeLog},
    {RunCommand::Site, "/SITE", RotateSiteInfo},
    {RunCommand::Pint, "/PINT", PutPintText},
};

} // namespace

std::string CommandOption(RunCommand command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.Command == command) return entry.Option;
    return "";
}

void DispatchCommand() {
    for (const CommandEntry& entry : kCommands)
        if (entry.Command == gRunContext.Command) return entry.Proc();
    // Reached when no row matches, as with RunCommand::None after a line that held just /NODE2:
    // the argument parsed well, but without a command the run ends in the usage screen.
    ShowUsage();
}

// Node 0 is turned away with a log line before anything is written; other nodes pass on the text
// that ParsePint has joined and cut.
void PutPintText() {
    // The mailer shows record n - 1 of KORVEX.INT for node n; node 0 has none.
    if (gRunContext.NodeNumber == 0) {
        LogLine("Node 0 has no status line in KORVEX.INT; \"" + gRunContext.PintText +
                "\" was not written");
        return;
    }
    PutIntText(gRunContext.PintText);
}
