// /BINKDHIST: binkd's finished sessions appended to the mailer's call histories
// (KORVEX<n>.INH and .OUH of BINKDNODE) as 202-byte records, so that the bulletins,
// /OUT and /TL= show them. Where reading stopped is kept in KVXBHIST.POS in the
// program directory; the histories and that file change together, through one
// journal, so that a session is imported once however a run ends.
#pragma once

#include "bbs/binkdsessions.h"
#include "bbs/history.h"

#include <optional>
#include <string>
#include <vector>

// One session as it goes into a history.
struct ImportedSession {
    bool outgoing = false;
    int64_t start = 0, end = 0; // local seconds since 1970
    uint64_t sent = 0, received = 0;
    std::string address; // outgoing: the called system, z:n/f[.p]
    std::string sysName, sysop, location;
};

// What an FD history record says of a session (no sysop: the text log adds it).
ImportedSession FdSession(const FdRecord& record, bool outgoing);

// The history record of a session; fixedRate 0: its bytes a second.
HistoryRecord SessionRecord(const ImportedSession& session, uint32_t fixedRate);

// /BINKDHIST (MAILER BINKD only).
void ImportBinkdHistories();
