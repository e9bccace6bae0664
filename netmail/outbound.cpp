#include "netmail/outbound.h"

#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>

namespace {

constexpr uint16_t kMaxZoneDirZone = 0xFFF; // three hex digits in a directory extension

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

void MakePointDir(const std::string& dir) {
    if (PathExists(dir)) return;
    int rc = plat::MakeDir(dir);
    if (rc == plat::kOk) return;
    LogLine("Unable to create directory: " + OutsideText(dir));
    LogLine("  Reason: ");
    LogLine(rc == plat::kPathNotFound   ? "Invalid Path!"
            : rc == plat::kAccessDenied ? "New directory already exists..."
                                        : "unknown");
}

// binkd finds a zone's directory by appending the extension to its outbound's name
// as its configuration spells it, which is the name on disk: the new directory takes
// the main outbound's spelling as it lies there, not the text's (a DOS-form text
// would be made in lower case), so OUTBOUND gives OUTBOUND.001.
int MakeZoneDir(const std::string& zoneDir) {
    const std::string& outbound = gMailerConfig.OutboundDir;
    std::string host;
    if (zoneDir.size() > outbound.size() && plat::DirectoryExists(outbound) &&
        plat::HostPath(outbound, host) == plat::kOk)
        return plat::MakeDir(plat::Utf8ToCp437(host) + zoneDir.substr(outbound.size()));
    return plat::MakeDir(zoneDir);
}

} // namespace

std::string ZoneExtension(uint16_t zone) {
    uint16_t mainZone = gMailerConfig.MainAka.Zone;
    if (zone > kMaxZoneDirZone) zone = mainZone;
    if (zone == 0 || zone == mainZone) return "";
    std::string hex = Hex4(zone);
    while (hex.size() > 3 && hex[0] == '0') hex.erase(0, 1);
    return "." + hex;
}

std::string FlowExtension(char flavour) {
    return std::string(".") + Upper(flavour) + "LO";
}

std::string PacketExtension(char flavour) {
    return std::string(".") + PacketLetter(flavour) + "UT";
}

const std::string& OutboundPlace::Dir() const {
    return PointDir.empty() ? ZoneDir : PointDir;
}

std::string OutboundPlace::File(const std::string& extension) const {
    return JoinDosName(Dir(), LowerCase(BaseName + extension));
}

OutboundPlace LocateOutbound(const FidoAddress& address) {
    OutboundPlace place;
    const std::string& outbound = gMailerConfig.OutboundDir;
    place.ZoneDir = HasOption(OptUseZones) ? outbound + ZoneExtension(address.Zone) : outbound;
    if (address.Point != 0) {
        place.PointDir = JoinDosName(place.ZoneDir, NetNodeName(address) + ".PNT");
        place.BaseName = PointName(address);
    } else {
        place.BaseName = NetNodeName(address);
    }
    return place;
}

OutboundPlace EnsureOutboundDirs(const FidoAddress& address) {
    OutboundPlace place = LocateOutbound(address);
    if (place.ZoneDir != gMailerConfig.OutboundDir && !PathExists(place.ZoneDir)) {
        if (MakeZoneDir(place.ZoneDir) != plat::kOk) {
            LogLine("Unable to create " + OutsideText(place.ZoneDir));
            plat::ExitProgram(5);
        }
        LogLine("Creating new OutBoundDir : " + OutsideText(place.ZoneDir));
    }
    if (!place.PointDir.empty()) MakePointDir(place.PointDir);
    return place;
}

std::string BusyFlagName(const FidoAddress& address) {
    return LocateOutbound(address).File(".BSY");
}

bool TakeBusyFlag(BusyFlag& flag, const FidoAddress& address) {
    // The name as it is made on disk, so that removing it needs no search.
    return TakeBusyFlagAt(flag, BusyFlagName(address));
}

bool TakeBusyFlagAt(BusyFlag& flag, const std::string& path, bool listed) {
    if (flag.held) return true;
    int rc = TakeRunFlag(flag.flag, path, listed);
    if (rc == plat::kOk) {
        flag.path = path;
        flag.held = true;
        return true;
    }
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return true; // no directory yet
    if (rc == plat::kAccessDenied && plat::FileExists(path)) return false;
    plat::RuntimeErrorExit(rc);
}

std::string FlowEntryForm(const std::string& entry) {
    if (UpperCase(plat::GetEnv("KVX_FLOW_PATHS")) != "HOST") return entry;
    size_t at = !entry.empty() && (entry[0] == '^' || entry[0] == '#') ? 1 : 0;
    std::string path = entry.substr(at);
    std::string host;
    if (!plat::IsDosForm(path) || !plat::FileExists(path) ||
        plat::HostPath(path, host) != plat::kOk)
        return entry;
    // the name's bytes as they are on disk, which is what binkd opens
    return entry.substr(0, at) + host;
}

namespace {

std::list<HeldSystem> gHeldSystems; // most recently used first

} // namespace

namespace {

// Entries of the search in dir, with their paths.
template <typename Fn>
void ForEachFound(const std::string& dir, const char* pattern, uint8_t attrs, Fn fn) {
    plat::Search search;
    plat::FindEntry e;
    for (int rc = plat::FindFirst(search, JoinPath(dir, pattern), attrs, e); rc == plat::kOk;
         rc = plat::FindNext(search, e))
        fn(e, JoinPath(dir, e.name));
}

} // namespace

void RemoveStaleBusyFlags() {
    const std::string& outbound = gMailerConfig.OutboundDir;
    if (outbound.empty()) return;
    std::vector<std::string> dirs{outbound};
    PathParts parts = SplitPath(outbound);
    ForEachFound(parts.Dir, (parts.Name + ".*").c_str(), plat::kAttrDirectory,
                 [&](const plat::FindEntry& e, const std::string& path) {
                     if ((e.attr & plat::kAttrDirectory) && e.name.size() > parts.Name.size())
                         dirs.push_back(path);
                 });
    // Point directories gathered apart: growing dirs while walking one of its
    // entries would leave the walk reading a freed name.
    std::vector<std::string> points;
    for (const std::string& zone : dirs)
        ForEachFound(zone, "*.PNT", plat::kAttrDirectory,
                     [&](const plat::FindEntry& e, const std::string& path) {
                         if (e.attr & plat::kAttrDirectory) points.push_back(path);
                     });
    dirs.insert(dirs.end(), points.begin(), points.end());
    for (const std::string& dir : dirs)
        ForEachFound(dir, "*.BSY", 0,
                     [](const plat::FindEntry&, const std::string& path) { RemoveIfStale(path); });
}

HeldSystem* HoldSystem(const FidoAddress& address, bool makeDirs) {
    std::string flagPath = BusyFlagName(address);
    auto it = std::find_if(gHeldSystems.begin(), gHeldSystems.end(),
                           [&](const HeldSystem& s) { return s.flagPath == flagPath; });
    if (it != gHeldSystems.end()) {
        gHeldSystems.splice(gHeldSystems.begin(), gHeldSystems, it);
        // held: its directories exist and nobody who honours the flag changed them
        if (it->flag.held) return &*it;
    }
    if (makeDirs) EnsureOutboundDirs(address);
    if (it == gHeldSystems.end()) {
        // Finished first, so that a run never holds more flags than the limit.
        if (gHeldSystems.size() >= kHeldSystems) gHeldSystems.pop_back();
        gHeldSystems.emplace_front();
        it = gHeldSystems.begin();
        it->flagPath = flagPath;
    }
    if (!TakeBusyFlagAt(it->flag, flagPath)) {
        gHeldSystems.erase(it);
        return nullptr;
    }
    return &*it;
}

namespace {

// The files held open for all systems together: at most a quarter of what the
// process may open, so that the messages, the log and the flags always find room.
size_t HeldFilesRoom() {
    static const size_t room =
        std::clamp<size_t>(static_cast<size_t>(plat::OpenFilesLimit()) / 4, 4, kHeldFilesMax);
    return room;
}

size_t HeldFilesOpen() {
    size_t n = 0;
    for (const HeldSystem& s : gHeldSystems) n += s.files.size();
    return n;
}

} // namespace

HeldFile* HeldOutboundFile(HeldSystem& system, const std::string& path, bool append, bool& fresh) {
    for (HeldFile& f : system.files)
        if (f.path == path) {
            fresh = false;
            return &f;
        }
    // Room first: the systems used least recently are finished.
    while (HeldFilesOpen() >= HeldFilesRoom() && &gHeldSystems.back() != &system)
        gHeldSystems.pop_back();
    plat::File file;
    if (!OpenOutboundFile(file, path, plat::Access::ReadWrite,
                          append ? plat::OpenMode::Append : plat::OpenMode::OpenOrCreate, true))
        return nullptr;
    HeldFile& f = system.files.emplace_back();
    f.path = path;
    f.size = file.sizeAtOpen;
    f.file = std::move(file);
    if (append) f.ended = EndsWithLineEnd(f.file, f.size);
    fresh = true;
    return &f;
}

bool EndsWithLineEnd(plat::File& f, int64_t size) {
    if (size <= 0) return true;
    char last = 0;
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(f, size - 1, &last, 1, got));
    return got == 1 && (last == '\n' || last == '\r');
}

void ReleaseHeldSystems() {
    // Each system's files close before its flag goes (the members' order).
    gHeldSystems.clear();
}

bool OpenOutboundFile(plat::File& f, const std::string& path, plat::Access access,
                      plat::OpenMode mode, bool retry) {
    for (int attempt = 1;; ++attempt) {
        int rc = plat::Open(f, path, access, plat::Share::DenyNone, mode);
        if (rc == plat::kOk) return true;
        if (rc != plat::kAccessDenied || !retry) plat::RuntimeErrorExit(rc);
        StatusLine("Waiting for outbound... [" + std::to_string(attempt) + "]");
        plat::SleepMs(1000);
        if (attempt == kOutboundAttempts) {
            LogLine("Unable to update outbound !");
            return false;
        }
    }
}

bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end) {
    // Each write lands at the end as the file is then.
    // read as well: the last byte tells whether the last line has its end
    if (!OpenOutboundFile(f.file, path, plat::Access::ReadWrite, plat::OpenMode::Append, retry))
        return false;
    if (end) *end = f.file.sizeAtOpen;
    return true;
}

namespace {

// The lines with CR LF in one write, after a line end when the file's last line
// lacks one: one that fails or falls short cuts the file back to before, its size,
// before the run ends. The bytes written.
int64_t AppendBlock(plat::File& f, int64_t before, bool ended,
                    const std::vector<std::string>& lines) {
    std::string block = ended ? "" : "\r\n";
    for (const std::string& line : lines) block += line + "\r\n";
    // The system's busy flag is ours: nobody else appends meanwhile.
    int rc = plat::Write(f, block.data(), block.size());
    if (rc == plat::kOk) return static_cast<int64_t>(block.size());
    plat::Truncate(f, before);
    plat::RuntimeErrorExit(rc);
}

} // namespace

void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines) {
    int64_t size = f.file.sizeAtOpen;
    AppendBlock(f.file, size, EndsWithLineEnd(f.file, size), lines);
}

void AppendOutboundLines(HeldFile& f, const std::vector<std::string>& lines) {
    f.size += AppendBlock(f.file, f.size, f.ended, lines);
    f.ended = true;
}
