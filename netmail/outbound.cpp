#include "netmail/outbound.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"

namespace {

constexpr uint16_t kMaxZoneDirZone = 0xFFF; // three hex digits in a directory extension

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

void MakePointDir(const std::string& dir) {
    if (PathExists(dir)) return;
    int rc = plat::MakeDir(dir);
    if (rc == plat::kOk) return;
    LogLine("Unable to create directory: " + dir);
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
            LogLine("Unable to create " + place.ZoneDir);
            plat::ExitProgram(5);
        }
        LogLine("Creating new OutBoundDir : " + place.ZoneDir);
    }
    if (!place.PointDir.empty()) MakePointDir(place.PointDir);
    return place;
}

std::string BusyFlagName(const FidoAddress& address) {
    return LocateOutbound(address).File(".BSY");
}

bool IsNodeBusy(const FidoAddress& address) {
    return plat::FileExists(BusyFlagName(address));
}

BusyFlag::~BusyFlag() {
    plat::ForgetRunFile(runSlot);
    if (held) plat::DeleteOpenFile(file);
}

bool TakeBusyFlag(BusyFlag& flag, const FidoAddress& address) {
    // The name as it is made on disk, so that removing it needs no search.
    return TakeBusyFlagAt(flag, BusyFlagName(address));
}

bool TakeBusyFlagAt(BusyFlag& flag, const std::string& path, bool listed) {
    if (flag.held) return true;
    int rc =
        listed ? plat::CreateNewFileListed(path, flag.file) : plat::CreateNewFile(path, flag.file);
    if (rc == plat::kOk) {
        flag.path = path;
        flag.held = true;
        flag.runSlot = plat::KeepUntilRunEnds(flag.file.hostPath);
        return true;
    }
    return !(rc == plat::kAccessDenied && plat::FileExists(path));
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

bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end) {
    for (int attempt = 1;; ++attempt) {
        // Each write lands at the end as the file is then.
        int rc = plat::Open(f.file, path, plat::Access::Write, plat::Share::DenyNone,
                            plat::OpenMode::Append);
        if (rc == plat::kOk) {
            if (end) *end = f.file.sizeAtOpen;
            return true;
        }
        if (rc != plat::kAccessDenied || !retry) plat::RuntimeErrorExit(rc);
        StatusLine("Waiting for outbound... [" + std::to_string(attempt) + "]");
        plat::SleepMs(1000);
        if (attempt == kOutboundAttempts) {
            LogLine("Unable to update outbound !");
            return false;
        }
    }
}
