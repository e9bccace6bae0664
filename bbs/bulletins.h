// The list bulletins rendered from the mailer's call histories: the lastcaller
// (written by /INH /ANS), the multinode lastcaller (/MULTILC) and the outgoing
// mail (/OUT), each as an ASCII and an ANSI bulletin from the sysop's templates.
#pragma once

#include "bbs/history.h"

#include <string>

// A list for a bulletin: only the entries it can show are kept (MaxEntries of those
// that HiddenUsers and LocalCalls let through). ordered off: the order of reading.
HistoryList BulletinList(bool ordered);
// False when the bulletin leaves the entry out (a hidden caller without
// HiddenUsers, a local call without LocalCalls).
bool ShowsEntry(const HistoryItem& item);

// Renders ProgramDir + templateBase + .ANS/.ASC into outputName (as configured:
// $T and upper-casing are done here). Failures are logged.
void WriteBulletin(const HistoryList& list, bool ansi, const std::string& templateBase,
                   const std::string& outputName);

// /MULTILC: the inbound histories of nodes 1 to CheckNodes, merged.
void MultiLcCommand();
// /OUT: the outbound history of this node.
void OutCommand();
