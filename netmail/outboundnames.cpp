/*
 * Works out where a system's files lie in the mailer's outbound and creates the directories that
 * are missing. LocateOutbound turns an address into an OutboundPlace and creates nothing;
 * EnsureOutboundDirs starts from the same place and makes the zone directory before the point
 * directory that lies inside it. LocateOutbound reads the configuration and the zone option on
 * each call, so a place already handed out does not follow a later change.
 */
#include "netmail/outboundnames.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/utilconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"

namespace {

constexpr uint16_t kMaxZoneDirZone = 0xFFF; // three hex digits in a directory extension

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// A failure is only logged and not reported to the caller, so EnsureOutboundDirs returns its place
// even when this directory is missing.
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
    // The length test keeps the substr below in range and leaves it a non-empty extension; if the
    // outbound is missing or its disk name cannot be had, the text is used as given.
    if (zoneDir.size() > outbound.size() && plat::DirectoryExists(outbound) &&
        plat::HostPath(outbound, host) == plat::kOk)
        return plat::MakeDir(plat::Utf8ToCp437(host) + zoneDir.substr(outbound.size()));
    return plat::MakeDir(zoneDir);
}

} // namespace

std::string ZoneExtension(uint16_t zone) {
    uint16_t mainZone = gMailerConfig.MainAka.Zone;
    // A zone too large for three digits is treated as the main zone, so 5000 gives no extension.
    if (zone > kMaxZoneDirZone) zone = mainZone;
    if (zone == 0 || zone == mainZone) return "";
    // Zone 2 comes as four digits, 0002, and loses one leading zero to give ".002"; 4095 gives
    // ".fff".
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

// The reference points into this object, so it must not outlive the place.
const std::string& OutboundPlace::Dir() const {
    return PointDir.empty() ? ZoneDir : PointDir;
}

std::string OutboundPlace::File(const std::string& extension) const {
    // Only the file name is lowered; the directory keeps its spelling.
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
    // The main outbound itself is never created here.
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
    return LocateOutbound(address).File(kBusyExtension);
}

std::string FlowBusyFlagName(const std::string& flowPath) {
    PathParts parts = SplitPath(flowPath);
    // The dot stays in the stem, so "abc.flo" leaves "abc."; a name under three characters leaves
    // an empty stem.
    std::string stem = parts.name.substr(0, parts.name.size() >= 3 ? parts.name.size() - 3 : 0);
    return JoinDosName(parts.dir, stem + "BSY");
}
