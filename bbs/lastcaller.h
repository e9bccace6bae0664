// /INH: the newest caller of this node's BBS line, from LASTCALL.BBS, into the
// mailer's inbound history as a BBS entry, so that one list shows both kinds of
// callers; with /ANS the lastcaller bulletins are rewritten from that history.
#pragma once

#include "bbs/history.h"
#include "bbs/rausers.h"
#include "platform/runtime.h"

#include <string>

// ProgramDir + KVXUTiL.LCL: record n - 1 holds the LASTCALL.BBS record last taken
// for node n.
std::string LastSeenPath();

// The history record /INH appends for a caller; user is the caller's USERS.BBS
// record when it was read (nullptr otherwise), now the time of the run.
HistoryRecord BbsEntryRecord(const LastCallRecord& caller, const UserRecord* user,
                             const plat::DateTime& now);
// Its date, dd Mon yyyy: the user's last call when that is this logon, else today,
// or yesterday when the logon time is later than now (the call began before midnight).
std::string BbsEntryDate(const LastCallRecord& caller, const UserRecord* user,
                         const plat::DateTime& now);
// Minutes from logon to logoff; a logoff earlier than the logon is on the next day.
unsigned MinutesOnline(const std::string& logon, const std::string& logoff);

void InhCommand();
