#include "netmail/packet.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "netmail/outbound.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kCopyBufferMax = 60000;
constexpr size_t kPasswordMax = 8;

// The type 2+ packet header; the product codes, the major revision, the auxiliary
// net and the product data stay 0.
constexpr size_t kPktOrigNode = 0;
constexpr size_t kPktDestNode = 2;
constexpr size_t kPktYear = 4;
constexpr size_t kPktMonth = 6; // 0 to 11
constexpr size_t kPktDay = 8;
constexpr size_t kPktHour = 10;
constexpr size_t kPktMinute = 12;
constexpr size_t kPktSecond = 14;
constexpr size_t kPktBaud = 16;
constexpr size_t kPktType = 18;
constexpr size_t kPktOrigNet = 20;
constexpr size_t kPktDestNet = 22;
constexpr size_t kPktPassword = 26;
constexpr size_t kPktQOrigZone = 34;
constexpr size_t kPktQDestZone = 36;
constexpr size_t kPktCapValid = 40;
constexpr size_t kPktMinorRevision = 43;
constexpr size_t kPktCapWord = 44;
constexpr size_t kPktOrigZone = 46;
constexpr size_t kPktDestZone = 48;
constexpr size_t kPktOrigPoint = 50;
constexpr size_t kPktDestPoint = 52;

// The packed message header before its texts; the cost stays 0.
constexpr size_t kPackedHeaderSize = 14;
constexpr size_t kPmType = 0;
constexpr size_t kPmOrigNode = 2;
constexpr size_t kPmDestNode = 4;
constexpr size_t kPmOrigNet = 6;
constexpr size_t kPmDestNet = 8;
constexpr size_t kPmAttribute = 10;

} // namespace

MessageRoute DirectRoute(const MessageContext& mc) {
    MessageRoute route{mc.Orig, mc.Dest, mc.FlagsText, ""};
    RouteToSystem(route, mc.Dest);
    return route;
}

namespace {

// The packet directory of a system as last worked out, while the outbound and its
// zones stay as they were: a toss routes message after message to the same systems.
struct PacketDirMemo {
    FidoAddress system;
    std::string outbound;
    bool zones = false;
    uint16_t mainZone = 0;
    bool known = false;
    std::string dir;
};

const std::string& PacketDirOf(const FidoAddress& system) {
    static PacketDirMemo memo[64];
    PacketDirMemo& m = memo[(system.Net * 31u + system.Node * 7u + system.Point) % 64u];
    bool zones = HasOption(OptUseZones);
    uint16_t mainZone = gMailerConfig.MainAka.Zone;
    if (!m.known || !SameAddress(m.system, system) || m.zones != zones || m.mainZone != mainZone ||
        m.outbound != gMailerConfig.OutboundDir) {
        m.dir = WithTrailingSeparator(LocateOutbound(system).Dir());
        m.system = system;
        m.zones = zones;
        m.mainZone = mainZone;
        m.outbound = gMailerConfig.OutboundDir;
        m.known = true;
    }
    return m.dir;
}

} // namespace

void RouteToSystem(MessageRoute& route, const FidoAddress& system) {
    route.Dest = system;
    route.PacketDir = PacketDirOf(system);
}

namespace {

bool PatternNumber(const std::string& text, uint16_t& number) {
    long value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        !ParseDecimal(text, value) || value > 0xFFFF)
        return false;
    number = static_cast<uint16_t>(value);
    return true;
}

} // namespace

bool RouteCovers(const std::string& pattern, const FidoAddress& address) {
    if (pattern == "*") return true;
    size_t colon = pattern.find(':');
    uint16_t zone = 0;
    if (colon == std::string::npos || !PatternNumber(pattern.substr(0, colon), zone)) return false;
    std::string rest = pattern.substr(colon + 1);
    if (rest == "*") return address.Zone == zone;
    size_t slash = rest.find('/');
    uint16_t net = 0;
    if (slash == std::string::npos || !PatternNumber(rest.substr(0, slash), net)) return false;
    if (rest.substr(slash + 1) == "*") return address.Zone == zone && address.Net == net;
    // One address: a star anywhere else would be read as a number.
    if (pattern.find('*') != std::string::npos) return false;
    return SameAddress(ParseAddress(pattern), address);
}

const RouteRule* FirstRouteFor(const std::vector<RouteRule>& rules, const FidoAddress& address) {
    for (const RouteRule& rule : rules)
        if (RouteCovers(rule.pattern, address)) return &rule;
    return nullptr;
}

std::string BuildPacketHeader(const MessageRoute& route, const plat::DateTime& now,
                              const std::string& password) {
    const FidoAddress& orig = route.Orig;
    const FidoAddress& dest = route.Dest;
    // Hundredths of the second; 2 in this field marks a type 2.2 packet.
    uint16_t baud = now.hundredths == 2 ? 3 : now.hundredths;
    uint8_t h[kPacketHeaderSize] = {};
    PutU16(h + kPktOrigNode, orig.Node);
    PutU16(h + kPktDestNode, dest.Node);
    PutU16(h + kPktYear, static_cast<uint16_t>(now.year - 1900));
    PutU16(h + kPktMonth, static_cast<uint16_t>(now.month - 1));
    PutU16(h + kPktDay, now.day);
    PutU16(h + kPktHour, now.hour);
    PutU16(h + kPktMinute, now.minute);
    PutU16(h + kPktSecond, now.second);
    PutU16(h + kPktBaud, baud);
    PutU16(h + kPktType, 2);
    PutU16(h + kPktOrigNet, orig.Net);
    PutU16(h + kPktDestNet, dest.Net);
    WriteNulText(h + kPktPassword, kPasswordMax, password);
    PutU16(h + kPktQOrigZone, orig.Zone);
    PutU16(h + kPktQDestZone, dest.Zone);
    // The capability word's validation copy is byte-swapped, so that type 2+
    // readers recognise the packet and take its zones and points.
    PutU16(h + kPktCapValid, 0x0100);
    h[kPktMinorRevision] = 1;
    PutU16(h + kPktCapWord, 0x0001); // type 2+
    PutU16(h + kPktOrigZone, orig.Zone);
    PutU16(h + kPktDestZone, dest.Zone);
    PutU16(h + kPktOrigPoint, orig.Point);
    PutU16(h + kPktDestPoint, dest.Point);
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

namespace {

// The file names of an attach subject, the last path first.
std::string AttachSubject(const std::string& subject) {
    std::vector<std::string> names;
    std::string text = Trim(subject);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) {
            std::string name = SplitPath(text.substr(pos, end - pos)).name;
            // A bare directory or drive names no file: it gives no blank either.
            if (!name.empty()) names.push_back(name);
        }
        pos = end + 1;
    }
    std::string result;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!result.empty()) result += ' ';
        result += *it;
    }
    return result;
}

void AppendTwoDigits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// "20260311.140503": the time stamp of the Via line, appended to out.
void AppendViaStamp(std::string& out, const plat::DateTime& t) {
    out += PadLeft(std::to_string(t.year), 4, '0');
    AppendTwoDigits(out, t.month);
    AppendTwoDigits(out, t.day);
    out += '.';
    AppendTwoDigits(out, t.hour);
    AppendTwoDigits(out, t.minute);
    AppendTwoDigits(out, t.second);
}

} // namespace

std::string PacketPath(const MessageRoute& route, char flavour) {
    const FidoAddress& dest = route.Dest;
    std::string base = dest.Point == 0 ? NetNodeName(dest) : PointName(dest);
    std::string name = base + PacketExtension(flavour);
    // A DOS name is made in lower case on disk; so spelled, an existing packet is
    // found without a search of the outbound.
    return route.PacketDir + LowerCase(name); // PacketDir ends with its separator
}

namespace {

// The packed message, whole, with the packet's zero word behind it.
std::string PackedMessage(const MessageRoute& route, const MsgHeader& h, const char* text,
                          size_t size, const plat::DateTime& now) {
    const MessageContext& mc = gMessageContext;
    std::string out;
    out.reserve(kPackedHeaderSize + kMsgHeaderSize + size + 64);
    uint8_t packed[kPackedHeaderSize] = {};
    PutU16(packed + kPmType, 2);
    PutU16(packed + kPmOrigNode, h.OrigNode);
    PutU16(packed + kPmDestNode, h.DestNode);
    PutU16(packed + kPmOrigNet, h.OrigNet);
    PutU16(packed + kPmDestNet, h.DestNet);
    PutU16(packed + kPmAttribute, h.Attribute);
    out.append(reinterpret_cast<const char*>(packed), sizeof packed);
    out += MessageDateText(now);
    out += '\0';
    // Names and subject within the packed message's limits: a tosser rejects the
    // whole packet for one longer field.
    out += Cut(h.ToUser, kPackedNameMax);
    out += '\0';
    out += Cut(h.FromUser, kPackedNameMax);
    out += '\0';
    std::string subject = h.Subject;
    if (h.Attribute & kMsgFileAttached) subject = AttachSubject(subject);
    out += Cut(subject, kPackedSubjectMax);
    out += '\0';
    // A NUL byte ends the packed text, so none may go into it: trailing ones are
    // padding, and one inside the text would cut the message and garble whatever
    // follows in the packet.
    const char* end = text + size;
    char last = '\0';
    while (text < end) {
        const void* nul = std::memchr(text, '\0', static_cast<size_t>(end - text));
        const char* stop = nul ? static_cast<const char*>(nul) : end;
        if (stop > text) {
            out.append(text, stop);
            last = stop[-1];
        }
        text = nul ? stop + 1 : end;
    }
    if (last != '\r') out += '\r';
    out += "\x01Via ";
    out += FormatAddress(route.Orig);
    out += " @";
    AppendViaStamp(out, now);
    out += ' ';
    out += mc.PidName;
    out += ' ';
    out += mc.PidVersion;
    out += '\r';
    out.append(3, '\0'); // end of the message and the packet's zero word
    return out;
}

// Reads a packet front to back through one buffer.
struct PacketReader {
    plat::File& f;
    int64_t size = 0;
    int64_t pos = 0;
    std::vector<char> buf = std::vector<char>(kCopyBufferMax);
    int64_t bufStart = 0;
    size_t bufLen = 0;

    // The byte at pos, or -1 behind the end.
    int Next() {
        if (pos >= size) return -1;
        if (pos < bufStart || pos >= bufStart + static_cast<int64_t>(bufLen)) {
            bufStart = pos;
            plat::CheckIo(plat::ReadAt(f, pos, buf.data(), buf.size(), bufLen));
            if (bufLen == 0) return -1;
        }
        return static_cast<unsigned char>(buf[static_cast<size_t>(pos++ - bufStart)]);
    }
    bool Skip(int64_t n) {
        if (size - pos < n) return false;
        pos += n;
        return true;
    }
    // A NUL-terminated field of at most limit bytes with its NUL (0: no limit).
    bool Field(size_t limit) {
        for (size_t n = 1; limit == 0 || n <= limit; ++n) {
            int c = Next();
            if (c < 0) return false;
            if (c == 0) return true;
        }
        return false;
    }
    // The date: a fixed field that holds its NUL.
    bool Date() {
        bool ended = false;
        for (size_t n = 0; n < kMsgDateSize; ++n) {
            int c = Next();
            if (c < 0) return false;
            ended = ended || c == 0;
        }
        return ended;
    }
    // One whole packed message from pos, or false.
    bool Message() {
        int lo = Next(), hi = Next();
        if (lo != 2 || hi != 0) return false;
        return Skip(kPackedHeaderSize - 2) && Date() && Field(kMsgNameSize) &&
               Field(kMsgNameSize) && Field(kMsgSubjectSize) && Field(0);
    }
};

} // namespace

int64_t LastWholeMessageEnd(plat::File& f, int64_t size) {
    PacketReader r{f, size, static_cast<int64_t>(kPacketHeaderSize)};
    int64_t good = r.pos;
    while (r.Message()) good = r.pos;
    return good;
}

namespace {

// The size each packet had after this run's last append to it: a packet that still
// has it was checked already. The mailer may send and remove a packet meanwhile, and
// a new one of the name is checked again.
std::map<std::string, int64_t> gCheckedPackets;

bool IsType2Header(plat::File& f) {
    uint8_t type[2];
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(f, kPktType, type, sizeof type, got));
    return got == sizeof type && GetU16(type) == 2;
}

// Makes the packet end with its last whole message and the zero word; gives where
// the next message goes, or -1 for a packet that is not ours to write to.
int64_t CheckedEnd(plat::File& pkt, const std::string& path, int64_t size) {
    auto known = gCheckedPackets.find(path);
    if (known != gCheckedPackets.end() && known->second == size) return size - 2;
    if (!IsType2Header(pkt)) {
        LogLine(OutsideText(path) + " has no type-2 header, left untouched");
        return -1;
    }
    int64_t good = LastWholeMessageEnd(pkt, size);
    if (size - good == 2) {
        uint8_t zero[2] = {1, 1};
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(pkt, good, zero, 2, got));
        if (got == 2 && zero[0] == 0 && zero[1] == 0) return good;
    }
    // Cut inside a message (a full disk, a crash elsewhere), or with bytes behind
    // its end: what follows the last whole message would garble every message after.
    LogLine("Cutting " + OutsideText(path) + ": " + std::to_string(size - good) +
            " bytes after its last whole message dropped");
    static const char zero[2] = {0, 0};
    plat::CheckIo(plat::Truncate(pkt, good));
    plat::CheckIo(plat::WriteAt(pkt, good, zero, 2));
    return good;
}

// Appends one packed message in one write; a failed or short write cuts the packet
// back to what it was, its zero word in place, before the run ends. A held system's
// packet stays open between its messages, its end known.
bool AppendPacked(const MessageRoute& route, char flavour, const MsgHeader& h, const char* text,
                  size_t textSize, HeldSystem* held) {
    const MessageContext& mc = gMessageContext;
    std::string path = PacketPath(route, flavour);
    plat::File own;
    plat::File* pkt = &own;
    HeldFile* kept = nullptr;
    bool fresh = true;
    // The mailer holds it while it sends it: the same waits as for a flow file.
    if (held && held->flag.held) {
        kept = HeldOutboundFile(*held, path, false, fresh);
        if (!kept) return false;
        pkt = &kept->file;
    } else if (!OpenOutboundFile(own, path, plat::Access::ReadWrite, plat::OpenMode::OpenOrCreate,
                                 true)) {
        return false;
    }
    int64_t size = kept ? kept->size : own.sizeAtOpen; // what a failed write goes back to
    plat::DateTime now = plat::Now();
    std::string out;
    int64_t at = 0;
    if (size < static_cast<int64_t>(kPacketHeaderSize + 2)) {
        // Too short for a header and the zero word, so it holds no message: appending
        // to it would give a packet that a tosser rejects whole. It is started anew.
        std::string password =
            mc.PasswordProvider ? mc.PasswordProvider(route.Dest) : std::string();
        out = BuildPacketHeader(route, now, password);
    } else {
        at = fresh ? CheckedEnd(*pkt, path, size) : size - 2;
        if (at < 0) {
            if (kept) held->files.remove_if([kept](const HeldFile& f) { return &f == kept; });
            return false;
        }
        size = at + 2;
    }
    out += PackedMessage(route, h, text, textSize, now);
    int rc = plat::WriteAt(*pkt, at, out.data(), out.size());
    if (rc != plat::kOk) {
        if (at == 0) {
            // It held no message before: it goes, rather than stay empty or cut.
            (void)plat::Truncate(*pkt, 0);    // best effort: the run ends on the write's failure
            (void)plat::DeleteOpenFile(*pkt); // best effort: the run ends on the write's failure
        } else {
            static const char zero[2] = {0, 0};
            (void)plat::Truncate(*pkt, size); // best effort: the run ends on the write's failure
            (void)plat::WriteAt(*pkt, size - 2, zero, 2); // the same
        }
        plat::RuntimeErrorExit(rc);
    }
    int64_t end = at + static_cast<int64_t>(out.size());
    gCheckedPackets[path] = end;
    if (kept)
        kept->size = end;
    else
        plat::CheckIo(plat::Close(own));
    return true;
}

} // namespace

void ForgetCheckedPackets() {
    gCheckedPackets.clear();
}

bool PackMessage(const MessageRoute& route, char flavour, const std::string& messageFile) {
    plat::File msg;
    plat::CheckIo(plat::Open(msg, messageFile, plat::Access::Read, plat::Share::DenyNone));
    uint8_t headerBytes[kMsgHeaderSize];
    plat::CheckIo(plat::ReadExact(msg, headerBytes, kMsgHeaderSize));
    // The text is packed whole, however long.
    std::string text(static_cast<size_t>(msg.sizeAtOpen - static_cast<int64_t>(kMsgHeaderSize)),
                     '\0');
    size_t got = 0;
    plat::CheckIo(plat::Read(msg, text.data(), text.size(), got));
    text.resize(got);
    plat::CheckIo(plat::Close(msg));
    return AppendPacked(route, flavour, DecodeMsgHeader(headerBytes), text.data(), text.size(),
                        nullptr);
}

bool PackMessage(const MessageRoute& route, char flavour, const MsgHeader& header,
                 const std::string& text, HeldSystem* held) {
    return AppendPacked(route, flavour, header, text.data(), text.size(), held);
}
