/*
 * Turns the raw bytes of a mail packet into parsed messages, and a parsed message into the bytes
 * of a stored one. ReadInboundPacket checks the packet header, then walks the packed messages
 * until the zero word or the first piece that is not whole, keeping those before it. Bad input is
 * reported through return values and PacketState. ImportedMessageBytes takes one message with its
 * packet header, lets InboundAddresses settle both addresses, and encodes header and text.
 */
#include "netmail/inbound.h"

#include <cstring>

namespace {

constexpr size_t kHeaderSize = 58;
constexpr size_t kPackedHeaderSize = 14;
constexpr size_t kDateSize = 20;
constexpr size_t kNameSize = 36;
constexpr size_t kSubjectSize = 72;
constexpr size_t kPasswordSize = 8;

// Low byte first: bytes 0x39 0x30 give 0x3039, 12345. The casts through uint8_t keep a byte of
// 0x80 or more from being sign-extended. There is no range check here, so the caller must have
// made sure that pos + 1 lies inside p.
uint16_t Word(const std::string& p, size_t pos) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[pos]) |
                                 (static_cast<uint8_t>(p[pos + 1]) << 8));
}

// The NUL-ended field at pos that ends within max bytes (NUL included); false
// when it does not.
bool TakeField(const std::string& p, size_t& pos, size_t max, std::string& out) {
    // pos must not lie beyond p.size(), or limit - pos would wrap round. With pos equal to the
    // size, zero bytes are searched and the field fails.
    size_t limit = std::min(p.size(), pos + max);
    const void* nul = std::memchr(p.data() + pos, '\0', limit - pos);
    if (!nul) return false;
    size_t end = static_cast<size_t>(static_cast<const char*>(nul) - p.data());
    out.assign(p, pos, end - pos);
    pos = end + 1;
    return true;
}

// One packed message at pos; false, pos unchanged, when it is not whole.
bool TakeMessage(const std::string& p, size_t& pos, InboundMessage& m) {
    size_t at = pos;
    // This check covers the Word reads below and the whole date field. The names, subject and text
    // vary in length, so TakeField checks them one by one.
    if (at + kPackedHeaderSize + kDateSize > p.size()) return false;
    m.Offset = at;
    m.OrigNode = Word(p, at + 2);
    m.DestNode = Word(p, at + 4);
    m.OrigNet = Word(p, at + 6);
    m.DestNet = Word(p, at + 8);
    m.Attribute = Word(p, at + 10);
    m.Cost = Word(p, at + 12);
    at += kPackedHeaderSize;
    size_t dateAt = at;
    if (!TakeField(p, at, kDateSize, m.DateTime)) return false;
    at = dateAt + kDateSize; // a fixed field whatever its text
    if (!TakeField(p, at, kNameSize, m.ToUser)) return false;
    if (!TakeField(p, at, kNameSize, m.FromUser)) return false;
    if (!TakeField(p, at, kSubjectSize, m.Subject)) return false;
    if (!TakeField(p, at, p.size() - at, m.Text)) return false;
    // Written only now, so a failed return leaves pos at the start of the message, which the
    // caller reports as the cut. m may be partly filled by then.
    pos = at;
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The kludge line's value ("\x01NAME" then blanks) up to its CR; false without one.
bool KludgeValue(const std::string& text, const char* name, std::string& value) {
    // The name matches as a prefix, so a caller that wants the colon to count passes it along, as
    // with "MSGID:".
    std::string mark = std::string("\x01") + name;
    size_t pos = 0;
    while ((pos = text.find(mark, pos)) != std::string::npos) {
        // only at the start of a line
        if (pos == 0 || text[pos - 1] == '\r' || text[pos - 1] == '\n') break;
        pos += mark.size();
    }
    if (pos == std::string::npos) return false;
    size_t from = pos + mark.size();
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    value = text.substr(from, end - from);
    // A value of blanks only becomes empty, and the result is still true because the kludge is
    // there.
    size_t lead = value.find_first_not_of(' ');
    value.erase(0, lead == std::string::npos ? value.size() : lead);
    return true;
}

// A zone:net/node address (no domain, no point) standing alone in text; false for
// anything else.
bool ParseThreeD(const std::string& text, FidoAddress& a) {
    size_t colon = text.find(':'), slash = text.find('/');
    // There must be room for a digit before the colon, between the two marks and behind the slash.
    // In "2:5020/1042" colon is 1 and slash is 6, which gives 2, 5020 and 1042.
    if (colon == std::string::npos || slash == std::string::npos || colon == 0 ||
        slash < colon + 2 || slash + 1 >= text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && i != slash && !IsDigit(text[i])) return false;
    unsigned long parts[3];
    std::string pieces[3] = {text.substr(0, colon), text.substr(colon + 1, slash - colon - 1),
                             text.substr(slash + 1)};
    for (int i = 0; i < 3; ++i) {
        // At most five digits keep std::stoul away from its range error; 65536 to 99999 are then
        // turned down below. The caller's address is written only after all three parts pass.
        if (pieces[i].empty() || pieces[i].size() > 5) return false;
        parts[i] = std::stoul(pieces[i]);
        if (parts[i] > 0xFFFF) return false;
    }
    a.Zone = static_cast<uint16_t>(parts[0]);
    a.Net = static_cast<uint16_t>(parts[1]);
    a.Node = static_cast<uint16_t>(parts[2]);
    return true;
}

// Takes the leading digits and ignores what follows, so "7 x" gives 7. The limit of six digits
// keeps v below 1000000, so it cannot overflow. On false, point is left as it was.
bool ParsePoint(const std::string& value, uint16_t& point) {
    size_t n = 0;
    unsigned long v = 0;
    while (n < value.size() && IsDigit(value[n]) && n < 6) v = v * 10 + (value[n++] - '0');
    if (n == 0 || v > 0xFFFF) return false;
    point = static_cast<uint16_t>(v);
    return true;
}

} // namespace

InboundPacket ReadInboundPacket(const std::string& p) {
    InboundPacket out;
    if (p.size() < kHeaderSize || Word(p, 18) != 2) return out;
    InboundHeader& h = out.header;
    h.Orig.Node = Word(p, 0);
    h.Dest.Node = Word(p, 2);
    h.Orig.Net = Word(p, 20);
    h.Dest.Net = Word(p, 22);
    size_t pwLen = 0;
    while (pwLen < kPasswordSize && p[26 + pwLen] != '\0') ++pwLen;
    h.Password.assign(p, 26, pwLen);
    // The capability word counts only when its byte-swapped copy agrees: capWord 0x0001 needs
    // capValid 0x0100. Otherwise the zones and points from 46 on are not read.
    uint16_t capValid = Word(p, 40), capWord = Word(p, 44);
    h.TypeTwoPlus =
        (capWord & 1) != 0 && capValid == static_cast<uint16_t>((capWord << 8) | (capWord >> 8));
    if (h.TypeTwoPlus) {
        h.Orig.Zone = Word(p, 46);
        h.Dest.Zone = Word(p, 48);
        h.Orig.Point = Word(p, 50);
        h.Dest.Point = Word(p, 52);
        // a point's packet names its boss in the aux net field
        if (h.Orig.Net == 0xFFFF && h.Orig.Point != 0) h.Orig.Net = Word(p, 38);
    }
    // The zone words at 34 and 36 fill in for a side that still has no zone, whether or not the
    // capability word was accepted.
    if (h.Orig.Zone == 0) h.Orig.Zone = Word(p, 34);
    if (h.Dest.Zone == 0) h.Dest.Zone = Word(p, 36);

    size_t pos = kHeaderSize;
    // Each round starts at a type word. Too few bytes, a type other than 0 or 2, or a message that
    // is not whole leaves the loop for the Cut state.
    for (;;) {
        if (pos + 2 > p.size()) break;
        uint16_t type = Word(p, pos);
        if (type == 0) {
            out.state = PacketState::Whole;
            return out;
        }
        if (type != 2) break;
        InboundMessage m;
        if (!TakeMessage(p, pos, m)) break;
        out.messages.push_back(std::move(m));
    }
    out.state = PacketState::Cut;
    out.cutAt = pos;
    return out;
}

void InboundAddresses(const InboundHeader& header, const InboundMessage& m, FidoAddress& orig,
                      FidoAddress& dest) {
    orig = FidoAddress{};
    dest = FidoAddress{};
    orig.Net = m.OrigNet;
    orig.Node = m.OrigNode;
    dest.Net = m.DestNet;
    dest.Node = m.DestNode;
    orig.Zone = header.Orig.Zone;
    dest.Zone = header.Dest.Zone;
    // The packet's points are the message's where it goes between the packet's systems.
    if (orig.Net == header.Orig.Net && orig.Node == header.Orig.Node)
        orig.Point = header.Orig.Point;
    if (dest.Net == header.Dest.Net && dest.Node == header.Dest.Node)
        dest.Point = header.Dest.Point;
    std::string value;
    // INTL names the destination first, then the origin. Both must parse before either is used;
    // otherwise the addresses taken from the headers stay.
    if (KludgeValue(m.Text, "INTL", value)) {
        size_t blank = value.find(' ');
        FidoAddress to, from;
        if (blank != std::string::npos && ParseThreeD(value.substr(0, blank), to)) {
            std::string rest = value.substr(blank + 1);
            size_t end = rest.find(' ');
            if (end != std::string::npos) rest.erase(end);
            if (ParseThreeD(rest, from)) {
                // A point belongs to the system it was given for, so it is dropped when INTL names
                // another net or node. This must come before the assignments below overwrite the
                // values compared.
                if (to.Net != dest.Net || to.Node != dest.Node) dest.Point = 0;
                if (from.Net != orig.Net || from.Node != orig.Node) orig.Point = 0;
                dest.Zone = to.Zone;
                dest.Net = to.Net;
                dest.Node = to.Node;
                orig.Zone = from.Zone;
                orig.Net = from.Net;
                orig.Node = from.Node;
            }
        }
    }
    uint16_t point = 0;
    // These come after INTL so that an explicit point wins over the packet's point and over the
    // zero set above.
    if (KludgeValue(m.Text, "FMPT", value) && ParsePoint(value, point)) orig.Point = point;
    if (KludgeValue(m.Text, "TOPT", value) && ParsePoint(value, point)) dest.Point = point;
}

std::string InboundMsgId(const std::string& text) {
    std::string value;
    if (!KludgeValue(text, "MSGID:", value)) return {};
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

bool IsEchomail(const std::string& text) {
    return text.compare(0, 5, "AREA:") == 0;
}

std::string ImportedMessageBytes(const InboundHeader& header, const InboundMessage& m) {
    MsgHeader h;
    FidoAddress orig, dest;
    InboundAddresses(header, m, orig, dest);
    h.FromUser = m.FromUser;
    h.ToUser = m.ToUser;
    h.Subject = m.Subject;
    h.DateTime = m.DateTime;
    h.OrigNode = orig.Node;
    h.OrigNet = orig.Net;
    h.OrigZone = orig.Zone;
    h.OrigPoint = orig.Point;
    h.DestNode = dest.Node;
    h.DestNet = dest.Net;
    h.DestZone = dest.Zone;
    h.DestPoint = dest.Point;
    h.Cost = m.Cost;
    // Bits outside the mask are dropped, whatever the sender had set.
    h.Attribute = m.Attribute & kImportedAttributes;
    std::string out(kMsgHeaderSize, '\0');
    EncodeMsgHeader(h, reinterpret_cast<uint8_t*>(out.data()));
    out += m.Text;
    return out;
}
