#include "netmail/packet.h"

#include "netmail/message.h"
#include "netmail/outbound.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kCopyBufferMax = 60000;
constexpr size_t kPackedNameMax = 35;    // 36 bytes with the NUL
constexpr size_t kPackedSubjectMax = 71; // 72 bytes with the NUL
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

std::string BuildPacketHeader(const plat::DateTime& now, const std::string& password) {
    const MessageContext& mc = gMessageContext;
    // Hundredths of the second; 2 in this field marks a type 2.2 packet.
    uint16_t baud = now.hundredths == 2 ? 3 : now.hundredths;
    uint8_t h[kPacketHeaderSize] = {};
    PutU16(h + kPktOrigNode, mc.Orig.Node);
    PutU16(h + kPktDestNode, mc.Dest.Node);
    PutU16(h + kPktYear, static_cast<uint16_t>(now.year - 1900));
    PutU16(h + kPktMonth, static_cast<uint16_t>(now.month - 1));
    PutU16(h + kPktDay, now.day);
    PutU16(h + kPktHour, now.hour);
    PutU16(h + kPktMinute, now.minute);
    PutU16(h + kPktSecond, now.second);
    PutU16(h + kPktBaud, baud);
    PutU16(h + kPktType, 2);
    PutU16(h + kPktOrigNet, mc.Orig.Net);
    PutU16(h + kPktDestNet, mc.Dest.Net);
    WriteNulText(h + kPktPassword, kPasswordMax, password);
    PutU16(h + kPktQOrigZone, mc.Orig.Zone);
    PutU16(h + kPktQDestZone, mc.Dest.Zone);
    // The capability word's validation copy is byte-swapped, so that type 2+
    // readers recognise the packet and take its zones and points.
    PutU16(h + kPktCapValid, 0x0100);
    h[kPktMinorRevision] = 1;
    PutU16(h + kPktCapWord, 0x0001); // type 2+
    PutU16(h + kPktOrigZone, mc.Orig.Zone);
    PutU16(h + kPktDestZone, mc.Dest.Zone);
    PutU16(h + kPktOrigPoint, mc.Orig.Point);
    PutU16(h + kPktDestPoint, mc.Dest.Point);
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
            std::string name = SplitPath(text.substr(pos, end - pos)).Name;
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

// "20260311.140503": the time stamp of the Via line.
std::string ViaStamp(const plat::DateTime& t) {
    return PadLeft(std::to_string(t.year), 4, '0') + TwoDigits(t.month) + TwoDigits(t.day) + "." +
           TwoDigits(t.hour) + TwoDigits(t.minute) + TwoDigits(t.second);
}

} // namespace

std::string PacketPath(bool toBoss, char flavour) {
    const MessageContext& mc = gMessageContext;
    std::string base = (toBoss || mc.Dest.Point == 0) ? NetNodeName(mc.Dest) : PointName(mc.Dest);
    std::string name = base + PacketExtension(flavour);
    // A DOS name is made in lower case on disk; so spelled, an existing packet is
    // found without a search of the outbound.
    return mc.PacketDir + LowerCase(name); // PacketDir ends with its separator
}

namespace {

// One packed message appended to its packet: the part before the text, the text in
// pieces, and the end. Writes go in place, each at most about a copy buffer long.
struct PacketAppend {
    plat::File pkt;
    int64_t at = 0;   // where the next write goes
    std::string out;  // what is not written yet
    char last = '\0'; // the last byte of text packed
    plat::DateTime now;

    void Flush() {
        plat::CheckIo(plat::WriteAt(pkt, at, out.data(), out.size()));
        at += static_cast<int64_t>(out.size());
        out.clear();
    }

    void Begin(bool toBoss, char flavour, const MsgHeader& h) {
        const MessageContext& mc = gMessageContext;
        std::string password = mc.PasswordProvider ? mc.PasswordProvider(mc.Dest) : std::string();
        now = plat::Now();
        plat::CheckIo(plat::Open(pkt, PacketPath(toBoss, flavour), plat::Access::ReadWrite,
                                 plat::Share::DenyNone, plat::OpenMode::OpenOrCreate));
        int64_t packetSize = pkt.sizeAtOpen;
        if (packetSize < static_cast<int64_t>(kPacketHeaderSize + 2)) {
            // Too short for a header and the zero word, so it holds no message: appending
            // to it would give a packet that a tosser rejects whole. It is started anew.
            if (packetSize > 0) plat::CheckIo(plat::Truncate(pkt, 0));
            at = 0;
            out = BuildPacketHeader(now, password);
        } else {
            at = packetSize - 2; // over the terminating zero word
        }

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
    }

    // A NUL byte ends the packed text, so none may go into it: trailing ones are
    // padding, and one inside the text would cut the message and garble whatever
    // follows in the packet.
    void Text(const char* text, size_t size) {
        const char* end = text + size;
        while (text < end) {
            const void* nul = std::memchr(text, '\0', static_cast<size_t>(end - text));
            const char* stop = nul ? static_cast<const char*>(nul) : end;
            while (text < stop) {
                if (out.size() >= kCopyBufferMax) Flush();
                size_t n = std::min(static_cast<size_t>(stop - text), kCopyBufferMax - out.size());
                out.append(text, n);
                text += n;
                last = text[-1];
            }
            if (nul) ++text;
        }
    }

    void End() {
        const MessageContext& mc = gMessageContext;
        if (last != '\r') out += '\r';
        out += "\x01Via " + FormatAddress(mc.Orig) + " @" + ViaStamp(now) + " " + mc.PidName + " " +
               mc.PidVersion + "\r";
        out.append(3, '\0'); // end of the message and the packet's zero word
        Flush();
        plat::CheckIo(plat::Close(pkt));
    }
};

} // namespace

void PackMessage(bool toBoss, char flavour, const std::string& messageFile) {
    plat::File msg;
    plat::CheckIo(plat::Open(msg, messageFile, plat::Access::Read, plat::Share::DenyNone));
    uint8_t headerBytes[kMsgHeaderSize];
    plat::CheckIo(plat::ReadExact(msg, headerBytes, kMsgHeaderSize));
    // The text is packed whole, however long: the buffer only sets the chunk size.
    size_t textLength = static_cast<size_t>(msg.sizeAtOpen - static_cast<int64_t>(kMsgHeaderSize));
    std::vector<char> buffer(std::clamp<size_t>(textLength, 1, kCopyBufferMax));
    PacketAppend p;
    p.Begin(toBoss, flavour, DecodeMsgHeader(headerBytes));
    for (;;) {
        size_t got = 0;
        plat::CheckIo(plat::Read(msg, buffer.data(), buffer.size(), got));
        if (got == 0) break;
        p.Text(buffer.data(), got);
    }
    plat::CheckIo(plat::Close(msg));
    p.End();
}

void PackMessage(bool toBoss, char flavour, const MsgHeader& header, const std::string& text) {
    PacketAppend p;
    p.Begin(toBoss, flavour, header);
    p.Text(text.data(), text.size());
    p.End();
}
