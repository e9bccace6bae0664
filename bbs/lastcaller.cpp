/*
 * Appends the newest BBS caller of a node to the mailer's inbound history and remembers that
 * caller, so that the next run does not enter the same call again. InhCommand runs the steps in
 * order: read the remembered record, open the history, find the newest logon, look up the user,
 * append, then store the caller as seen. The date and length of the call are worked out from the
 * logon and logoff texts, the user record and the clock. The bulletins are rendered from the
 * history file itself, so they come after the append.
 */
#include "bbs/lastcaller.h"

#include "bbs/bulletins.h"
#include "bbs/rasettings.h"
#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <chrono>

namespace {

// substr throws when it starts behind the end, so a text too short for the field gives an empty
// string here.
std::string Sub(const std::string& s, size_t from, size_t count) {
    return from < s.size() ? s.substr(from, count) : std::string();
}

// "07:45" gives 7 * 60 + 45 = 465. A negative result becomes 0, as the cast to unsigned would make
// it huge.
unsigned MinuteOfDay(const std::string& hhmm) {
    long h = DecimalOr0(Sub(hhmm, 0, 2));
    long m = DecimalOr0(Sub(hhmm, 3, 2));
    long v = h * 60 + m;
    return v < 0 ? 0 : static_cast<unsigned>(v);
}

// Years beginning with 9 are 19xx and all others 20xx: "98" gives "1998", "05" gives "2005".
std::string WithCentury(const std::string& yy) {
    return (!yy.empty() && yy[0] == '9' ? "19" : "20") + yy;
}

// The user record behind a caller, through the index; false (after its log line)
// when it cannot be read.
bool LookUpUser(const LastCallRecord& caller, UserRecord& user) {
    StatusLine("Searching in userbase...");
    int64_t index = -1;
    {
        plat::File idx;
        if (plat::Open(idx, UsersIdxPath(), plat::Access::Read, plat::Share::DenyNone) !=
            plat::kOk) {
            LogLine("Error reading " + gRaSettings.msgBasePath + "USERSIDX.BBS !");
            return false;
        }
        index = FindUserIndex(idx, caller.userName, caller.handle);
    }
    if (index < 0) {
        LogLine("User not in user-base !?!");
        return false;
    }
    plat::File users;
    if (plat::Open(users, UsersPath(), plat::Access::Read, plat::Share::DenyNone) != plat::kOk) {
        LogLine("Error reading " + gRaSettings.msgBasePath + "USERS.BBS !");
        return false;
    }
    // an index pointing behind the user file is as wrong as one pointing to another user
    if (!ReadUser(users, index, user) || user.name != caller.userName) {
        LogLine("Error in Userindex file, please reindex now !");
        return false;
    }
    return true;
}

// One loaded list serves both files, so the history is read once and both show the same entries.
void WriteLastcallerBulletins() {
    if (!gRunContext.AnsFlag) return;
    LogLine("Writing Lastcaller ANSI/ASCII.");
    HistoryList list = BulletinList(!gRunContext.NoSortFlag);
    LoadHistory(list, true, gRunContext.NodeNumber);
    WriteBulletin(list, false, "LASTCALL", gUtilConfig.LastCallAscFile);
    WriteBulletin(list, true, "LASTCALL", gUtilConfig.LastCallAnsFile);
}

} // namespace

std::string LastSeenPath() {
    return JoinPath(gRunContext.ProgramDir, "KVXUTiL.LCL");
}

unsigned MinutesOnline(const std::string& logon, const std::string& logoff) {
    unsigned on = MinuteOfDay(logon);
    unsigned off = MinuteOfDay(logoff);
    // From 23:50 to 00:10 this is 10 + 1440 - 1430 = 20. Equal times give 0.
    return off >= on ? off - on : off + 24 * 60 - on;
}

std::string BbsEntryDate(const LastCallRecord& caller, const UserRecord* user,
                         const plat::DateTime& now) {
    // The stored date is used only if its time matches this logon; "03-07-98" then becomes "07 Mar
    // 1998".
    if (user && user->lastCallTime == caller.logonTime) {
        const std::string& d = user->lastCallDate; // mm-dd-yy
        return Sub(d, 3, 2) + " " + MonthName(static_cast<unsigned>(DecimalOr0(Sub(d, 0, 2)))) +
               " " + WithCentury(Sub(d, 6, 2));
    }
    namespace chr = std::chrono;
    chr::year_month_day day{chr::year{now.year}, chr::month{now.month}, chr::day{now.day}};
    std::string clock = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
    // Both times are hh:mm with leading zeros, so comparing them as text orders them by time. At
    // 00:10 a logon of 23:50 belongs to yesterday; going through sys_days carries the step back
    // over month and year ends.
    if (clock < caller.logonTime) day = chr::year_month_day{chr::sys_days{day} - chr::days{1}};
    unsigned year = static_cast<unsigned>(static_cast<int>(day.year()));
    return TwoDigits(static_cast<unsigned>(day.day())) + " " +
           MonthName(static_cast<unsigned>(day.month())) + " " + WithCentury(TwoDigits(year));
}

HistoryRecord BbsEntryRecord(const LastCallRecord& caller, const UserRecord* user,
                             const plat::DateTime& now) {
    HistoryRecord rec;
    unsigned minutes = MinutesOnline(caller.logonTime, caller.logoffTime);
    rec.connectRate = caller.connectRate;
    // The product is formed unsigned, where running over wraps instead of being undefined as in
    // signed arithmetic.
    rec.byteCount = user ? static_cast<int32_t>(static_cast<uint32_t>(user->kbCounter) * 1024u) : 0;
    rec.text1 = caller.handle;
    // The tag in front is what IsBbsEntry and IsHiddenBbsEntry test. Rate 33600, call 12 and 20
    // minutes give "[BBS] 33600,12,20".
    rec.text2 = Cut(std::string((caller.attributes & kLastCallHidden) ? "[bbs] " : "[BBS] ") +
                        std::to_string(caller.connectRate) + "," +
                        std::to_string(caller.callCounter) + "," + std::to_string(minutes),
                    kHistoryTextMax);
    rec.text3 = caller.city;
    rec.text4 = caller.userName;
    rec.startTime = caller.logonTime;
    rec.minutes = static_cast<uint16_t>(minutes);
    rec.date = BbsEntryDate(caller, user, now);
    // Must stay behind the last field assignment: InhCommand writes the image, not the fields.
    rec.image = EncodeHistoryRecord(rec);
    return rec;
}

// The bulletins are rewritten even when no caller is taken, except when LASTCALL.BBS or the
// history cannot be opened.
void InhCommand() {
    const uint16_t node = gRunContext.NodeNumber;
    PutIntText("KVXUTiL /INH");
    LogLine("Putting BBS lastcaller to KVX.INH.");
    // node n keeps record n - 1 of the LCL file: node 0 has none to compare with
    if (node == 0) {
        LogLine("Node 0 has no record in KVXUTiL.LCL; no caller taken");
        WriteLastcallerBulletins();
        return;
    }
    StatusLine("Opening LCL");

    // Gives the comparison below a record to work on when the LCL file is missing or too short for
    // this node.
    std::array<uint8_t, kLastCallRecordSize> zero{};
    LastCallRecord lastSeen = DecodeLastCall(zero.data());
    {
        plat::File lcl;
        if (plat::Open(lcl, LastSeenPath(), plat::Access::Read, plat::Share::DenyNone) ==
                plat::kOk &&
            WholeRecords(lcl, kLastCallRecordSize) >= node)
            ReadLastCall(lcl, node - 1, lastSeen);
    }

    plat::File lastCall;
    if (plat::Open(lastCall, LastCallPath(), plat::Access::Read, plat::Share::DenyNone) !=
        plat::kOk) {
        LogLine(gRaSettings.systemDir + "LASTCALL.BBS not found.");
        return;
    }
    const std::string historyPath = HistoryPath(true, node);
    plat::File history;
    // Opened before anything is marked as seen, so a caller met while the history cannot be opened
    // is still new to the next run.
    if (plat::Open(history, historyPath, plat::Access::ReadWrite, plat::Share::DenyNone,
                   plat::OpenMode::OpenOrCreate) != plat::kOk) {
        LogLine("Korvex Node " + std::to_string(node) + " seems to be online.");
        LogLine("Aborting this task.");
        return;
    }

    LastCallRecord caller;
    bool found = FindNewestLogon(lastCall, node, caller);
    (void)plat::Close(lastCall); // read only: nothing of ours to lose
    if (!found ||
        (caller.userName == lastSeen.userName && caller.callCounter == lastSeen.callCounter)) {
        (void)plat::Close(history); // nothing was written to it
        LogLine("No new caller found.");
        WriteLastcallerBulletins();
        return;
    }
    LogLine(caller.userName + " [" + caller.handle + "] of " + caller.city);
    UserRecord user;
    // A failed lookup does not stop the entry: it then gets a byte count of 0 and a date from the
    // clock.
    bool userRead = LookUpUser(caller, user);

    // a record put behind a cut one would shift every record after it
    int64_t size = 0;
    plat::CheckIo(plat::FileSize(history, size));
    // 606 bytes are three whole records; 610 leave 4 over. Returning here leaves the LCL file as
    // it was, so the caller is tried again next time.
    if (size % static_cast<int64_t>(kHistoryRecordSize) != 0) {
        (void)plat::Close(history); // nothing was written to it
        LogLine(historyPath + " ends in a partial record; nothing appended");
        WriteLastcallerBulletins();
        return;
    }
    HistoryRecord entry = BbsEntryRecord(caller, userRead ? &user : nullptr, plat::Now());
    // A local logon that is skipped here is still stored as seen below.
    if (gUtilConfig.LocalCalls || entry.connectRate > 0) {
        // one write of the whole record at the end, as the mailer may read meanwhile
        plat::CheckIo(plat::SetAppending(history));
        plat::CheckIo(plat::Write(history, entry.image.data(), entry.image.size()));
    }
    plat::CheckIo(plat::Close(history));

    // Stored only after the history is closed: a run that ends in between enters the caller twice
    // at worst, while the other order could lose the entry.
    plat::File lcl;
    plat::CheckIo(plat::Open(lcl, LastSeenPath(), plat::Access::ReadWrite, plat::Share::DenyNone,
                             plat::OpenMode::OpenOrCreate));
    plat::CheckIo(plat::WriteAt(lcl, static_cast<int64_t>(node - 1) * kLastCallRecordSize,
                                caller.image.data(), caller.image.size()));
    plat::CheckIo(plat::Close(lcl));

    WriteLastcallerBulletins();
}
