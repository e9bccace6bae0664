#include "netmail/clean.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/semaphores.h"
#include "core/utilconfig.h"
#include "netmail/busyflags.h"
#include "netmail/flowfile.h"
#include "netmail/outboundnames.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

#include <set>
#include <unordered_set>

namespace {

constexpr uint8_t kAllEntries = plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;

// Files the mailer keeps empty on purpose: busy flags and its working files, and
// zero-length crash and immediate flow files or P... files, which are poll markers.
constexpr const char* kKeptEmpty[] = {".-", ".$", ".#", ".BSY", ".~", ".CLO", ".ILO", ".P"};

// Drives of flow-file entries that have no KVX_DRIVE_ variable in this run: their
// files may well be there, they cannot be looked at; named once in the log.
std::set<char> gUnmappedDrivesLogged;

// The value of a hexadecimal digit, -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Beside binkd also every empty flow file (its -P poll is an empty .dlo, and after an
// interrupted session it restores the poll as an empty flow file of the highest
// flavour it had) and binkd's own files: calling flag, hold time, tries, status.
constexpr const char* kKeptEmptyBinkd[] = {".CLO", ".DLO", ".FLO", ".HLO", ".ILO",
                                           ".CSY", ".HLD", ".TRY", ".STC"};

bool KeptEmpty(const plat::FindEntry& e) {
    if (e.attr & (plat::kAttrReadOnly | plat::kAttrSystem)) return true;
    for (const char* ext : kKeptEmpty)
        if (HasExtensionAt9(e.name, ext)) return true;
    if (gMailerConfig.BinkdMode)
        for (const char* ext : kKeptEmptyBinkd)
            if (HasExtensionAt9(e.name, ext)) return true;
    return false;
}

void EraseIfStillEmpty(const std::string& path) {
    plat::File f;
    if (plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone) != plat::kOk) return;
    int64_t size = 0;
    bool empty = plat::FileSize(f, size) == plat::kOk && size == 0;
    (void)plat::Close(f); // read only: nothing of ours to lose; closed before the delete
    if (!empty) return;   // grown meanwhile: the mailer or a node is writing it
    if (plat::DeleteFile(path) == plat::kOk)
        LogLine("Erasing " + path);
    else
        LogLine("Error while erasing " + path);
}

// A flow-file entry names a file that is there, or might be: only a file or path
// that is really missing makes it invalid. A drive without its mapping counts as
// there (a cron job without the variable must not mark every DOS-form entry).
bool EntryMayExist(const std::string& entry) {
    char drive = entry.size() >= 2 && entry[1] == ':' ? UpperCase(entry.substr(0, 1))[0] : 0;
    if (drive >= 'A' && drive <= 'Z') {
        if (!plat::DriveExists(drive)) {
            if (gUnmappedDrivesLogged.insert(drive).second)
                LogLine(std::string("Drive ") + drive + ": has no KVX_DRIVE_" + drive +
                        " in this run, its flow-file entries are kept");
            return true;
        }
    }
    plat::File f;
    int rc = plat::Open(f, entry, plat::Access::Read, plat::Share::DenyNone);
    return rc != plat::kFileNotFound && rc != plat::kPathNotFound;
}

// Lines that name a file another line named before (SameCleanEntry), or a file
// that is gone, are marked handled.
// flags: the busy flags of the flow file's directory (upper case) as just listed,
// or none, when the directory was not listed.
void CleanListedFlowFile(const std::string& path, const std::unordered_set<std::string>* flags) {
    std::string flag = FlowBusyFlagName(path);
    BusyFlag busy;
    // a flag seen in the listing is judged by the helper as any other
    bool listedFree = flags && !flags->count(UpperCase(SplitPath(flag).name));
    if (!TakeBusyFlagAt(busy, flag, listedFree)) {
        LogLine("Node busy for " + path);
        return;
    }
    TextFile f;
    if (OpenFileReadWrite(f, path) != plat::kOk) {
        LogLine("Error reading " + path);
        return;
    }
    std::unordered_set<std::string> seen;
    bool valid = false;
    std::string line;
    int64_t start = 0;
    while (ReadWholeLine(f, line, start)) {
        FlowLine flow = ParseFlowLine(line);
        if (line.empty() || flow.mark == kHandledMark) continue;
        std::string key = CleanEntryKey(flow.path);
        // With KVX_FLOW_PATHS=host a DOS-form line and the host path binkd reads for
        // it name one file: the later one is the duplicate.
        if (!seen.insert(CleanEntryKey(FlowEntryForm(Trim(flow.path)))).second) {
            LogLine(path);
            LogLine("Dupe file entry " + key);
            MarkFlowLine(f, start);
            continue;
        }
        if (key.empty()) continue;
        if (EntryMayExist(key)) {
            valid = true;
        } else {
            LogLine(path);
            LogLine("Invalid file entry " + key);
            MarkFlowLine(f, start);
        }
    }
    CloseTextFile(f);
    if (valid) return;
    if (plat::DeleteFile(path) == plat::kOk)
        LogLine(path + " is empty, deleting it.");
    else
        LogLine("Error while erasing empty " + path);
}

} // namespace

bool IsZoneOutboundName(const std::string& name, const std::string& mainName) {
    if (name.size() < mainName.size() + 4 || !SameText(name.substr(0, mainName.size()), mainName) ||
        name[mainName.size()] != '.')
        return false;
    int value = 0;
    for (char c : name.substr(mainName.size() + 1, 3)) {
        int digit = HexValue(c);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    return value > 0;
}

bool HasExtensionAt9(const std::string& name, const std::string& ext) {
    return UpperCase(name).find(UpperCase(ext)) == 8;
}

void CleanOutbound() {
    if (SemaphoreExists(kTossSemaphore)) {
        LogLine("Other node is tossing, aborting outbound clean!");
        return;
    }
    PutIntText("KVXUTiL /CLEAN");
    std::string mainDir = WithoutTrailingSeparator(gMailerConfig.OutboundDir);
    PathParts parts = SplitPath(mainDir);
    const std::string& base = parts.dir;
    LogLine("Scanning Outbound");
    if (parts.name.empty()) {
        // without a name every ".xyz" directory here would pass for a zone outbound
        LogLine("No OUTBOUND in the mailer configuration, nothing to clean");
        return;
    }
    plat::Search search;
    plat::FindEntry entry;
    for (int rc = plat::FindFirst(search, base + parts.name + ".*", kAllEntries, entry);
         rc == plat::kOk; rc = plat::FindNext(search, entry)) {
        if (!(entry.attr & plat::kAttrDirectory)) continue;
        bool main = SameText(entry.name, parts.name);
        if (!main && !IsZoneOutboundName(entry.name, parts.name)) continue;
        std::string dir = base + entry.name;
        CleanOutboundDir(dir);
        if (main || UpperCase(plat::FullPath(dir)) == UpperCase(plat::FullPath(mainDir))) continue;
        if (HasOption(OptObDirsUntouched)) continue;
        if (plat::RemoveDir(dir) == plat::kOk) LogLine("Removing Outbound " + dir);
    }
}

void CleanOutboundDir(const std::string& dir) {
    StatusLine("Test OutBound: " + dir);
    // The busy flags first: one look through the directory, instead of one for each
    // flow file, whose cost would grow with the directory.
    std::unordered_set<std::string> flags;
    plat::Search search;
    plat::FindEntry entry;
    for (int rc = plat::FindFirst(search, JoinPath(dir, "*.BSY"), kAllEntries, entry);
         rc == plat::kOk; rc = plat::FindNext(search, entry))
        flags.insert(UpperCase(entry.name));
    for (int rc = plat::FindFirst(search, JoinPath(dir, "*.*"), kAllEntries, entry);
         rc == plat::kOk; rc = plat::FindNext(search, entry)) {
        std::string path = JoinPath(dir, entry.name);
        if (entry.attr & plat::kAttrDirectory) {
            if (!HasExtensionAt9(entry.name, ".PNT")) continue;
            CleanOutboundDir(path);
            if (plat::RemoveDir(path) == plat::kOk) LogLine("Removing Outbound " + path);
        } else if (entry.size > 0) {
            if (entry.name.size() >= 2 && SameText(entry.name.substr(entry.name.size() - 2), "LO"))
                CleanListedFlowFile(path, &flags);
        } else if (!KeptEmpty(entry)) {
            EraseIfStillEmpty(path);
        }
    }
}

void CleanFlowFile(const std::string& path) {
    CleanListedFlowFile(path, nullptr);
}
