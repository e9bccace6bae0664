/*
 * Looks up and runs commands from one constant table that is consulted at two stages of a run.
 * While the arguments are parsed, ParseArgument finds a row with FindCommand, stores its option in
 * the run context and calls its parser, if it has one. After the start-up, DispatchCommand finds
 * the row again by that stored text and runs its procedure. The usage screen walks the same rows.
 */
#include "app/commands.h"

#include "app/arguments.h"
#include "bbs/binkdhist.h"
#include "bbs/bulletins.h"
#include "bbs/downloads.h"
#include "bbs/lastcaller.h"
#include "bbs/site.h"
#include "bbs/timelog.h"
#include "bbs/woh.h"
#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "netmail/clean.h"
#include "netmail/diskpoll.h"
#include "netmail/import.h"
#include "netmail/renumber.h"
#include "netmail/sendreq.h"
#include "netmail/toss.h"
#include "nodes/notify.h"
#include "support/text.h"

#include <iterator>

namespace {

// One row per command, in the order of the usage screen; a new command's lines
// follow the existing ones.
const CommandEntry kCommands[] = {
    {"/CLEAN", false, nullptr, CleanOutbound, 1,
     "/CLEAN                             Enhanced outbound cleanup"},
    {"/DLC", false, nullptr, UpdateDownloadCounters, 1,
     "/DLC [/NOEEP]                      Update DownLoadCounters in RA2-FileBase\n"
     "                                   /NOEEP= Ignore outgoing files via EEP."},
    {"/DPOLL=", true, ParseDiskPoll, DiskPoll, 1,
     "/DPOLL=<adr1>,<adr2>;<OB>          Disk poll, system has the adresses adr1,adr2\n"
     "                                   Directory OB will hold the diskpoll after"},
    {"/INH", false, nullptr, InhCommand, 1,
     "/INH [/ANS /NS]                    Puts LASTCALL.BBS to inbound history\n"
     "                                   /ANS  = Create LASTCALL.ANS/ASC\n"
     "                                   /NS   = Don't sort LASTCALL.ANS"},
    {"/MOVERVD", false, ParseNetmailDir, MoveReceivedNetmail, 1,
     "/MOVERVD [<netmail-dir>]           Move received netmails"},
    {"/MOVESNT", false, ParseNetmailDir, MoveSentNetmail, 1,
     "/MOVESNT [<netmail-dir>]           Move sent netmails"},
    {"/MULTILC", false, nullptr, MultiLcCommand, 2,
     "/MULTILC                           Creates multinode lastcaller"},
    {"/NOTIFY", true, nullptr, NotifySysops, 2,
     "/NOTIFY                            Notify NodeData Sysops w/o N capability"},
    {"/OUT", false, nullptr, OutCommand, 2,
     "/OUT                               Create outmail ANSi/ASC"},
    {"/PINT", false, ParsePint, PutPintText, 2,
     "/PINT <Text>                       Put Text to KORVEX.INT"},
    {"/POLL", false, ParsePoll, PollCommand, 2,
     "/POLL <address>                    Poll address immidiate"},
    {"/RENUM", false, ParseNetmailDir, RenumberNetmail, 2,
     "/RENUM [<netmail-dir>]             Renumbers the netmails"},
    {"/REQ", false, ParseRequest, RequestCommand, 2,
     "/REQ  <address> <file>             Request file from address"},
    {"/SEND", false, ParseSend, SendCommand, 2,
     "/SEND <address> [^|#]<file> <Flo>  Send file to address,\n"
     "                                   ^=KFS / #=TFS / Flo = I,C,D,F,H"},
    {"/SITE", false, nullptr, RotateSiteInfo, 2,
     "/SITE                              Random siteinfo/location change"},
    {"/TL=", true, ParseTimeLog, UpdateTimeLog, 2,
     "/TL=<Dir+Name of TIMELOG.BBS>      Updates RA TIMELOG.BBS with Mailer times"},
    {"/TOSS", false, ParseToss, TossNetmail, 2,
     "/TOSS [<netmail-dir>]              Toss *.MSG with file-attaches/requests"},
    {"/WOH", false, nullptr, WohCommand, 2,
     "/WOH                               Create WOH.ANS/ASC"},
    {"/IMPORT", false, ParseImport, ImportNetmail, 2,
     "/IMPORT [<inbound>]                Import netmail packets from binkd's inbound"},
    {"/BINKDHIST", false, nullptr, ImportBinkdHistories, 2,
     "/BINKDHIST                         Import binkd's sessions into the histories"},
};

} // namespace

// The table is static, so pointers to its rows stay valid for the whole run.
const CommandEntry* CommandsBegin() {
    return std::begin(kCommands);
}

const CommandEntry* CommandsEnd() {
    return std::end(kCommands);
}

// Matching is case-sensitive, so ParseArgument passes upper case. The first match wins: a prefix
// row would hide a later row whose option begins with the same text.
const CommandEntry* FindCommand(const std::string& arg) {
    for (const CommandEntry& entry : kCommands) {
        // /TL=TIMELOG.BBS matches the prefix row /TL=, but /TOSS2 does not match the exact row
        // /TOSS.
        if (entry.prefix ? StartsWith(arg, entry.option) : arg == entry.option) return &entry;
    }
    // /S:5 ends here, since /SEND and /SITE match only in full; ParseArgument then lets it through
    // as a foreign switch.
    return nullptr;
}

void DispatchCommand() {
    for (const CommandEntry& entry : kCommands)
        if (gRunContext.Command == entry.option) return entry.proc();
    // Reached when the line held switches but no command, as with /NODE2 alone: Command is still
    // empty from SetUpRun.
    ShowUsage();
}

void PutPintText() {
    // The mailer shows record n - 1 of KORVEX.INT for node n; node 0 has none.
    if (gRunContext.NodeNumber == 0) {
        LogLine("Node 0 has no status line in KORVEX.INT; \"" + gRunContext.PintText +
                "\" was not written");
        return;
    }
    // Main skips its closing text after /PINT, so that this one is not replaced.
    PutIntText(gRunContext.PintText);
}
