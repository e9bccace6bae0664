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
    LogLine("Unable to create directory: " + OutsideText(dir));
    LogLine("  Reason: ");
    LogLine(rc == plat::kPathNotFound   ? "Invalid Path!"
            : rc == plat::kAccessDenied ? "New directory already exists..."
                                        : "unknown");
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
        if (plat::MakeDir(place.ZoneDir) != plat::kOk) {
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

bool IsNodeBusy(const FidoAddress& address) {
    return RunFlagPresent(BusyFlagName(address));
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
    if (!OpenOutboundFile(f.file, path, plat::Access::Write, plat::OpenMode::Append, retry))
        return false;
    if (end) *end = f.file.sizeAtOpen;
    return true;
}

void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block += line + "\r\n";
    // The system's busy flag is ours: nobody else appends meanwhile.
    int rc = plat::Write(f.file, block.data(), block.size());
    if (rc == plat::kOk) return;
    plat::Truncate(f.file, f.file.sizeAtOpen);
    plat::RuntimeErrorExit(rc);
}
