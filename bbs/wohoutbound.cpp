#include "bbs/wohoutbound.h"

#include "netmail/clean.h"
#include "netmail/flowfile.h"
#include "platform/filemeta.h"
#include "platform/files.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

#include <map>

namespace {

constexpr uint8_t kAllEntries = plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;
constexpr size_t kFlowLineMax = 4096;
// A flow file is read this far: a million lines and more, where no mailer writes that
// many; a damaged or sparse one of gigabytes would otherwise hold up the bulletin.
constexpr int64_t kFlowFileReadMax = 64 * 1024 * 1024;

// What one system's files say, gathered before its entry is made.
struct Facts {
    OutboundSystem system;
    bool busy = false, calling = false, held = false;
    unsigned failedTries = 0;
    int urgency = 0; // of the most urgent flavour waiting, 0 for none
    bool flowFile = false;
    bool waiting = false; // a packet, a live flow line or a request
};

// The value of exactly `digits` hex digits, or -1.
long HexNumber(const std::string& text, size_t digits) {
    if (text.size() != digits) return -1;
    long value = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Immediate beats crash beats direct beats normal beats hold.
int Urgency(char letter) {
    switch (letter) {
    case 'i':
        return 5;
    case 'c':
        return 4;
    case 'd':
        return 3;
    case 'o':
    case 'f':
        return 2;
    case 'h':
        return 1;
    default:
        return 0;
    }
}

std::string FlavourText(int urgency) {
    static const char* const kTexts[] = {"", "Hold", "Normal", "Direct", "Crash", "Immed"};
    return kTexts[urgency];
}

uint64_t Key(const FidoAddress& a) {
    return (uint64_t{a.Zone} << 48) | (uint64_t{a.Net} << 32) | (uint64_t{a.Node} << 16) | a.Point;
}

// The modification time of a file, or -1 once it is gone.
int64_t ModifiedNs(const std::string& path) {
    int64_t ns = -1;
    if (plat::ModifiedTime(path, ns) != plat::kOk) return -1;
    return ns;
}

// Sizes add up to at most the largest count: a sum that wrapped would show a
// full outbound as nearly empty.
void AddBytes(OutboundSystem& s, int64_t size) {
    uint64_t add = size > 0 ? static_cast<uint64_t>(size) : 0;
    s.bytes = add > UINT64_MAX - s.bytes ? UINT64_MAX : s.bytes + add;
}

void NoteAge(OutboundSystem& s, int64_t ns) {
    if (ns >= 0 && (s.oldestNs < 0 || ns < s.oldestNs)) s.oldestNs = ns;
}

// The whole (small) text of a state file; empty once it is gone.
std::string ReadSmallFile(const std::string& path, size_t max) {
    plat::File f;
    if (plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone) != plat::kOk) return "";
    std::string bytes(max, '\0');
    size_t got = 0;
    if (plat::ReadAt(f, 0, bytes.data(), max, got) != plat::kOk) got = 0;
    (void)plat::Close(f); // read only: nothing of ours to lose
    bytes.resize(got);
    return bytes;
}

// The file a flow line names for sending: none for a line marked handled or
// naming nothing. The marks are the mailer's; unlike the mailer, the blanks around
// the path are taken off, as binkd does.
bool LiveFlowPath(const std::string& line, std::string& path) {
    FlowLine entry = ParseFlowLine(line);
    if (entry.mark == kHandledMark) return false;
    path = Trim(entry.path);
    return !path.empty();
}

// False when the flow file is gone (sent and removed meanwhile).
bool ReadFlowFile(Facts& facts, const std::string& path) {
    TextFile f;
    if (OpenFileRead(f, path) != plat::kOk) return false;
    facts.flowFile = true;
    f.readLimit = kFlowFileReadMax;
    if (f.file.sizeAtOpen > kFlowFileReadMax) facts.system.flowFileCut = true;
    std::string line, listed;
    int64_t start = 0;
    while (ReadWholeLine(f, line, start, kFlowLineMax)) {
        if (!LiveFlowPath(line, listed)) continue;
        facts.waiting = true;
        plat::FileInfo info;
        if (plat::QueryPathInfo(listed, info) != plat::kOk || (info.attr & plat::kAttrDirectory)) {
            ++facts.system.missing;
            continue;
        }
        ++facts.system.files;
        AddBytes(facts.system, info.size);
        NoteAge(facts.system, ModifiedNs(listed));
    }
    CloseTextFile(f);
    return true;
}

// One file of a system: what its extension makes of it.
void NoteFile(Facts& facts, const std::string& path, const std::string& ext, int64_t size,
              const OutboundScanSettings& settings) {
    std::string e = LowerCase(ext);
    if (e.size() == 3 && e[1] == 'u' && e[2] == 't' && Urgency(e[0]) > 0 && e[0] != 'f') {
        int64_t ns = ModifiedNs(path);
        if (ns < 0) return; // sent and removed meanwhile
        ++facts.system.packets;
        AddBytes(facts.system, size);
        facts.waiting = true;
        facts.urgency = std::max(facts.urgency, Urgency(e[0]));
        NoteAge(facts.system, ns);
    } else if (e.size() == 3 && e[1] == 'l' && e[2] == 'o' && Urgency(e[0]) > 0 && e[0] != 'o') {
        // an empty one is a poll: binkd calls with its flavour
        if (ReadFlowFile(facts, path)) facts.urgency = std::max(facts.urgency, Urgency(e[0]));
    } else if (e == "req") {
        if (!plat::FileExists(path)) return;
        ++facts.system.files;
        AddBytes(facts.system, size);
        facts.waiting = true;
        facts.urgency = std::max(facts.urgency, Urgency('h')); // binkd sends requests held
    } else if (e == "bsy") {
        facts.busy = true;
    } else if (e == "csy") {
        facts.calling = true;
    } else if (e == "hld") {
        std::string text = Trim(ReadSmallFile(path, 32));
        uint64_t until = 0;
        bool digits = !text.empty();
        for (char c : text) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            until = until * 10 + static_cast<unsigned>(c - '0');
            if (until > (uint64_t{1} << 40)) break;
        }
        if (digits && until > static_cast<uint64_t>(settings.nowSeconds)) facts.held = true;
    } else if (e == "try") {
        std::string bytes = ReadSmallFile(path, 5);
        if (bytes.size() >= 4)
            facts.failedTries = static_cast<uint8_t>(bytes[2]) |
                                static_cast<unsigned>(static_cast<uint8_t>(bytes[3])) << 8;
    }
}

using Systems = std::map<uint64_t, Facts>;

// The files of one directory; point directories are returned for a walk of their own.
void ScanDir(Systems& systems, const std::string& dir, const FidoAddress& boss, bool pointDir,
             const OutboundScanSettings& settings,
             std::vector<std::pair<std::string, FidoAddress>>* points) {
    plat::Search search;
    plat::FindEntry entry;
    for (int rc = plat::FindFirst(search, JoinPath(dir, "*.*"), kAllEntries, entry);
         rc == plat::kOk; rc = plat::FindNext(search, entry)) {
        const std::string& name = entry.name;
        if (name.size() != 12 || name[8] != '.') continue;
        long number = HexNumber(name.substr(0, 8), 8);
        if (number < 0) continue;
        std::string ext = name.substr(9);
        FidoAddress address = boss;
        if (pointDir) {
            if (number > 0xFFFF) continue;
            address.Point = static_cast<uint16_t>(number);
        } else {
            address.Net = static_cast<uint16_t>(number >> 16);
            address.Node = static_cast<uint16_t>(number & 0xFFFF);
            address.Point = 0;
        }
        if (entry.attr & plat::kAttrDirectory) {
            if (!pointDir && points && SameText(ext, "PNT"))
                points->emplace_back(JoinPath(dir, name), address);
            continue;
        }
        Facts& facts = systems[Key(address)];
        facts.system.address = address;
        NoteFile(facts, JoinPath(dir, name), ext, entry.size, settings);
    }
}

void ScanZone(Systems& systems, const std::string& dir, uint16_t zone,
              const OutboundScanSettings& settings) {
    FidoAddress boss;
    boss.Zone = zone;
    std::vector<std::pair<std::string, FidoAddress>> points;
    ScanDir(systems, dir, boss, false, settings, &points);
    for (const auto& [path, address] : points)
        ScanDir(systems, path, address, true, settings, nullptr);
}

std::string StateText(const Facts& f, const OutboundScanSettings& settings) {
    if (f.busy) return "Busy";
    if (f.calling) return "Calling";
    if (f.held) return "Held";
    if (f.failedTries > 99) return "Fail99+";
    if (f.failedTries > 0) return "Fail " + std::to_string(f.failedTries);
    if (settings.binkd && !settings.binkd->hasDefnode &&
        !FindBinkdNode(*settings.binkd, f.system.address))
        return "NoLink";
    if (f.waiting) return FlavourText(f.urgency);
    return "Poll";
}

} // namespace

std::vector<OutboundSystem> ScanOutboundSystems(const OutboundScanSettings& settings) {
    Systems systems;
    std::string mainDir = WithoutTrailingSeparator(settings.outboundDir);
    if (mainDir.empty()) return {};
    ScanZone(systems, mainDir, settings.mainZone, settings);
    PathParts parts = SplitPath(mainDir);
    if (!parts.name.empty()) {
        // binkd makes the zone directories whatever Use Zones says: all are read
        std::vector<std::pair<std::string, uint16_t>> zones;
        plat::Search search;
        plat::FindEntry entry;
        for (int rc = plat::FindFirst(search, parts.dir + parts.name + ".*", kAllEntries, entry);
             rc == plat::kOk; rc = plat::FindNext(search, entry)) {
            if (!(entry.attr & plat::kAttrDirectory) || !IsZoneOutboundName(entry.name, parts.name))
                continue;
            long zone = HexNumber(entry.name.substr(parts.name.size() + 1), 3);
            if (zone > 0) zones.emplace_back(parts.dir + entry.name, static_cast<uint16_t>(zone));
        }
        for (const auto& [dir, zone] : zones) ScanZone(systems, dir, zone, settings);
    }
    std::vector<OutboundSystem> out;
    out.reserve(systems.size());
    for (auto& [key, facts] : systems) {
        (void)key;
        bool shown = facts.waiting || facts.flowFile || facts.busy || facts.calling || facts.held ||
                     facts.failedTries > 0;
        if (!shown) continue;
        facts.system.state = StateText(facts, settings);
        out.push_back(facts.system);
    }
    return out;
}
