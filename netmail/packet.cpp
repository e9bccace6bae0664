#include "netmail/packet.h"

#include "netmail/message.h"
#include "netmail/outbound.h"
#include "platform/files.h"
#include "platform/runtime.h"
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

void AppendWord(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

} // namespace

std::string BuildPacketHeader(const plat::DateTime& now, const std::string& password) {
    const MessageContext& mc = gMessageContext;
    // Hundredths of the second; 2 in this field marks a type 2.2 packet.
    uint16_t baud = now.hundredths == 2 ? 3 : now.hundredths;
    std::string h;
    AppendWord(h, mc.Orig.Node);
    AppendWord(h, mc.Dest.Node);
    AppendWord(h, static_cast<uint16_t>(now.year - 1900));
    AppendWord(h, static_cast<uint16_t>(now.month - 1));
    AppendWord(h, now.day);
    AppendWord(h, now.hour);
    AppendWord(h, now.minute);
    AppendWord(h, now.second);
    AppendWord(h, baud);
    AppendWord(h, 2); // packet type
    AppendWord(h, mc.Orig.Net);
    AppendWord(h, mc.Dest.Net);
    h += '\0'; // product code, low byte
    h += '\0'; // major revision
    h += PadRight(Cut(password, kPasswordMax), kPasswordMax, '\0');
    AppendWord(h, mc.Orig.Zone);
    AppendWord(h, mc.Dest.Zone);
    AppendWord(h, 0); // auxiliary net
    // The capability word's validation copy is byte-swapped, so that type 2+
    // readers recognise the packet and take its zones and points.
    h += '\x00';
    h += '\x01';
    h += '\0';             // product code, high byte
    h += '\x01';           // minor revision
    AppendWord(h, 0x0001); // capability word: type 2+
    AppendWord(h, mc.Orig.Zone);
    AppendWord(h, mc.Dest.Zone);
    AppendWord(h, mc.Orig.Point);
    AppendWord(h, mc.Dest.Point);
    h.append(4, '\0'); // product data
    return h;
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
            std::string path = text.substr(pos, end - pos);
            size_t cut = path.find_last_of("\\/:");
            std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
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

        AppendWord(out, 2); // message type
        AppendWord(out, h.OrigNode);
        AppendWord(out, h.DestNode);
        AppendWord(out, h.OrigNet);
        AppendWord(out, h.DestNet);
        AppendWord(out, h.Attribute);
        AppendWord(out, 0); // cost
        out += MessageDateText(now);
        out += '\0';
        // Names and subject within the packed message's limits: a tosser rejects the
        // whole packet for one longer field.
        out += Cut(HeaderText(h.ToUser, kMsgNameSize), kPackedNameMax);
        out += '\0';
        out += Cut(HeaderText(h.FromUser, kMsgNameSize), kPackedNameMax);
        out += '\0';
        std::string subject = HeaderText(h.Subject, kMsgSubjectSize);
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
