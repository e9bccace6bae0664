#include "netmail/diskpoll.h"

#include "core/address.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "netmail/busyflags.h"
#include "netmail/flowfile.h"
#include "netmail/outboundnames.h"
#include "platform/files.h"
#include "support/filemover.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

namespace {

constexpr unsigned kHighestPacketNumber = 0xFFFF; // four hex digits

// The directory the poll is gathered in, for this run.
std::string gTarget;

bool MakeDirWithParents(const std::string& dir) {
    if (plat::DirectoryExists(dir)) return true;
    std::string parent = WithoutTrailingSeparator(SplitPath(dir).dir);
    if (!parent.empty() && parent != dir && !MakeDirWithParents(parent)) return false;
    return plat::MakeDir(dir) == plat::kOk || plat::DirectoryExists(dir);
}

// Room on the target's drive for a file of this size.
bool RoomFor(int64_t size) {
    uint64_t free = 0;
    // A failed query counts as no room, and a file exactly as large as the free space is refused
    // too.
    return plat::FreeSpace(gTarget, free) == plat::kOk && free > static_cast<uint64_t>(size);
}

// The file's read-only attribute cleared, so that it can be deleted or cut.
void ClearReadOnly(const std::string& path) {
    plat::FileInfo info;
    if (plat::QueryPathInfo(path, info) == plat::kOk && (info.attr & plat::kAttrReadOnly))
        // best effort: the delete or cut that follows reports a file it cannot change
        (void)plat::SetAttributes(path, info.attr & ~plat::kAttrReadOnly);
}

// The first error wins: the result of the close is returned only when opening and truncating both
// worked.
int TruncateFile(const std::string& path) {
    plat::File f;
    int rc = plat::Open(f, path, plat::Access::Write, plat::Share::DenyNone);
    if (rc == plat::kOk) rc = plat::Truncate(f, 0);
    int closed = plat::Close(f);
    return rc != plat::kOk ? rc : closed;
}

// Moves one packet to the next free number of the target, or logs why it stays. A
// packet whose whole copy is there already (a run that ended between the copy and
// the erasing of the source) is erased, not handed over twice. False when the
// target's disk is full: the rest of that system stays.
bool MovePacket(const std::string& source, unsigned& number) {
    for (; number <= kHighestPacketNumber; ++number) {
        std::string target = JoinDosName(gTarget, Hex4(static_cast<uint16_t>(number)) + ".PKT");
        if (PathExists(target)) {
            if (IsWholeCopy(source, target) && plat::DeleteFile(source) == plat::kOk) return true;
            continue;
        }
        int rc = MoveFileToNewName(source, target);
        if (rc == plat::kOk) return true;
        if (rc == plat::kAccessDenied && PathExists(target)) continue; // taken meanwhile
        if (rc == plat::kWriteError) {
            LogLine("Disk full, aborting diskpoll");
            return false;
        }
        LogLine("Error [" + std::to_string(rc) + "] moving " + source + " to " + target +
                ", left for the next poll");
        return true;
    }
    LogLine("No free packet name in " + gTarget + ", " + source + " left for the next poll");
    return true;
}

enum class Copied { Yes, No, DiskFull };

// The listed file copied whole into the target, or found there whole from an earlier
// poll (the same size, bytes and time: that poll ended before it marked the line).
Copied CopyListedFile(const std::string& path) {
    std::string name = SplitPath(path).name;
    std::string target = JoinPath(gTarget, name);
    int rc = PathExists(target) ? plat::kAccessDenied : CopyFileToNewName(path, target);
    if (rc == plat::kAccessDenied && PathExists(target)) {
        if (IsWholeCopy(path, target)) return Copied::Yes;
        LogLine(name + " is already in " + gTarget + ", left for the next poll");
        return Copied::No;
    }
    if (rc == plat::kWriteError) {
        LogLine("Disk full, aborting diskpoll");
        return Copied::DiskFull;
    }
    if (rc != plat::kOk) {
        LogLine("Error [" + std::to_string(rc) + "] copying " + path + " to " + gTarget +
                ", left for the next poll");
        return Copied::No;
    }
    return Copied::Yes;
}

} // namespace

void DiskPoll() {
    std::string list = gRunContext.DpollArg;
    std::string target = kDefaultDpollDir;
    // "1:2/3,1:2/4;D:\OUT" gives the target D:\OUT and leaves "1:2/3,1:2/4" as the list; without a
    // semicolon the default directory stays.
    size_t semicolon = list.find(';');
    if (semicolon != std::string::npos) {
        target = list.substr(semicolon + 1);
        list.erase(semicolon);
    }
    gTarget = WithoutTrailingSeparator(plat::FullPath(target));
    if (!MakeDirWithParents(gTarget)) {
        LogLine("ERROR creating DPollDir " + gTarget);
        StatusLine("Aborting.");
        return;
    }
    for (list = Trim(list); !list.empty(); list = Trim(list)) {
        size_t comma = list.find(',');
        std::string address = list.substr(0, comma);
        // The comma goes with its address. After the last address the whole rest is erased, which
        // ends the loop.
        list.erase(0, comma == std::string::npos ? list.size() : comma + 1);
        DiskPollAddress(address);
    }
}

void DiskPollAddress(const std::string& text) {
    LogLine("Diskpolling " + text + " in dir " + gTarget);
    FidoAddress address = ParseAddress(text);
    // the zone directories as the mailer names them, whatever Use Zones says
    std::string dir =
        WithoutTrailingSeparator(gMailerConfig.OutboundDir) + ZoneExtension(address.Zone);
    std::string base = NetNodeName(address);
    if (address.Point != 0) {
        dir = JoinDosName(dir, base + ".PNT");
        base = PointName(address);
    }
    BusyFlag busy;
    if (!TakeBusyFlagAt(busy, JoinDosName(dir, base + kBusyExtension))) {
        LogLine(text + " is busy, skipped");
        return;
    }
    DiskPollFiles(dir, UpperCase(base));
}

void DiskPollFiles(const std::string& dir, const std::string& base) {
    unsigned number = 1;
    plat::Search search;
    plat::FindEntry entry;
    for (int rc = plat::FindFirst(search, JoinPath(dir, base + ".?UT"), 0, entry); rc == plat::kOk;
         rc = plat::FindNext(search, entry)) {
        StatusLine("Copy " + entry.name);
        if (!RoomFor(entry.size)) {
            LogLine("Disk full, aborting diskpoll");
            return;
        }
        if (!MovePacket(JoinPath(dir, entry.name), number)) return;
    }
    for (int rc = plat::FindFirst(search, JoinPath(dir, base + ".?LO"), 0, entry); rc == plat::kOk;
         rc = plat::FindNext(search, entry)) {
        if (!RoomFor(entry.size)) {
            LogLine("Disk full, aborting diskpoll");
            return;
        }
        if (!DiskPollFlowFile(JoinPath(dir, entry.name))) return;
    }
}

bool DiskPollFlowFile(const std::string& path) {
    TextFile f;
    if (OpenFileReadWrite(f, path) != plat::kOk) {
        LogLine("Error opening " + path);
        return true;
    }
    StatusLine("Processing : " + path);
    std::string line;
    int64_t start = 0;
    bool full = false;
    while (!full && ReadWholeLine(f, line, start)) {
        FlowLine flow = ParseFlowLine(line);
        if (line.empty() || flow.mark == kHandledMark) continue;
        bool kill = flow.mark == kKillMark;
        bool truncate = flow.mark == kTruncateMark;
        // "^#": a truncate mark behind the kill mark is passed over, the file deleted
        if (kill && !flow.path.empty() && flow.path[0] == kTruncateMark) flow.path.erase(0, 1);
        std::string listed = Trim(flow.path);
        if (listed.empty()) continue;
        StatusLine("Copy : " + listed);
        Copied copied = CopyListedFile(listed);
        full = copied == Copied::DiskFull;
        if (copied != Copied::Yes) continue;
        // Marked before the file is deleted or cut: a run that ends in between leaves
        // a file that was handed over, never a line whose file is gone.
        MarkFlowLine(f, start);
        if (kill) {
            ClearReadOnly(listed);
            if (plat::DeleteFile(listed) != plat::kOk) LogLine("Error deleting " + listed);
        } else if (truncate) {
            ClearReadOnly(listed);
            if (TruncateFile(listed) != plat::kOk) LogLine("Error truncating " + listed);
        }
    }
    CloseTextFile(f);
    return !full;
}
