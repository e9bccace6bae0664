// A stored message from elsewhere packed into a packet of the outbound, which may
// already hold anything another program or a cut run left in it.
//
// Input: one byte choosing flavour and packet name, two bytes (little-endian) giving
// the length of the existing packet (0: there is none), its bytes, then the message.
#include "fuzzkit.h"

#include "netmail/message.h"
#include "netmail/packet.h"

namespace {

const char kFlavours[] = {'C', 'H', 'D', 'I', 'F', 'R', 'c', 'h'};

// Size of a NUL-terminated field starting at pos with at most max bytes, NUL
// included; 0 when it does not end within them.
size_t FieldSize(const std::string& p, size_t pos, size_t max) {
    for (size_t i = 0; i < max && pos + i < p.size(); ++i)
        if (p[pos + i] == '\0') return i + 1;
    return 0;
}

uint16_t WordAt(const std::string& p, size_t pos) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[pos]) |
                                 (static_cast<uint8_t>(p[pos + 1]) << 8));
}

// The end of the whole packed message at pos (fields within the limits a tosser
// checks: the date a fixed 20 bytes that hold its NUL, the names within 36, the
// subject within 72, the text ended by its NUL), or 0 when there is none.
size_t WholeMessageEnd(const std::string& p, size_t pos) {
    if (pos + 2 > p.size() || WordAt(p, pos) != 2) return 0;
    pos += 14;
    if (pos + 20 > p.size() || p.find('\0', pos) >= pos + 20) return 0;
    pos += 20;
    for (size_t max : {36, 36, 72}) {
        size_t n = FieldSize(p, pos, max);
        if (n == 0) return 0;
        pos += n;
    }
    size_t nul = p.find('\0', pos);
    return nul == std::string::npos ? 0 : nul + 1;
}

// Where the whole messages from pos on end.
size_t WholeMessagesEnd(const std::string& p, size_t pos, size_t& count) {
    count = 0;
    for (size_t end = WholeMessageEnd(p, pos); end != 0; end = WholeMessageEnd(p, pos)) {
        pos = end;
        ++count;
    }
    return pos;
}

// Whole packed messages from pos on, then the zero word as the packet's last bytes.
bool WholeMessagesFrom(const std::string& p, size_t pos, size_t& count) {
    pos = WholeMessagesEnd(p, pos, count);
    return pos + 2 == p.size() && WordAt(p, pos) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const char flavour = kFlavours[data[0] & 7];
    // Mail for the point, or routed through its boss.
    const uint16_t destPoint = (data[0] & 8) != 0 ? 0 : 7;
    size_t existingSize = static_cast<size_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (existingSize > size) existingSize = size;
    const std::string existing(reinterpret_cast<const char*>(data), existingSize);
    const std::string message(reinterpret_cast<const char*>(data + existingSize),
                              size - existingSize);

    ResetMessageContext();
    MessageContext& mc = MutableMessageContext();
    mc.PidName = "KVXUTiL";
    mc.PidVersion = "1.0";
    mc.PasswordProvider = [](const FidoAddress&) { return std::string("SECRET"); };
    MessageRoute route{FidoAddress{2, 240, 5, 0}, FidoAddress{2, 240, 1, destPoint}, "",
                       fuzzkit::Scratch() + "/"};

    const std::string packetPath = PacketPath(route, flavour);
    const std::string packetName = packetPath.substr(route.PacketDir.size());
    fuzzkit::RemoveFile(packetName);
    ForgetCheckedPackets(); // each input's packet is new to the toss
    if (existingSize > 0) fuzzkit::WriteFile(packetName, existing);
    fuzzkit::WriteFile("1.MSG", message);

    bool packed = false;
    int rc = fuzzkit::Guarded(
        [&] { packed = PackMessage(route, flavour, fuzzkit::InScratch("1.MSG")); });
    const std::string packet = fuzzkit::ReadFile(packetName);
    // Only a message shorter than its header fails, and then before the packet is touched.
    FUZZ_CHECK((rc != 0) == (message.size() < kMsgHeaderSize));
    if (rc != 0) {
        FUZZ_CHECK(packet == existing);
        return 0;
    }

    size_t count = 0;
    if (existing.size() < kPacketHeaderSize + 2) {
        // Too short to hold a message: started anew with a header of its own.
        FUZZ_CHECK(packed);
        FUZZ_CHECK(packet.size() > kPacketHeaderSize);
        FUZZ_CHECK(packet.compare(0, 2, "\x05\x00", 2) == 0); // from node 5
        FUZZ_CHECK(WholeMessagesFrom(packet, kPacketHeaderSize, count));
        FUZZ_CHECK(count == 1);
        return 0;
    }
    if (WordAt(existing, 18) != 2) {
        // Not a type-2 packet: not ours to write to, left as it was.
        FUZZ_CHECK(!packed);
        FUZZ_CHECK(packet == existing);
        return 0;
    }
    // The end check keeps the whole messages the packet held, byte for byte, drops
    // whatever followed them, and the new message follows whole as the last.
    FUZZ_CHECK(packed);
    size_t held = 0;
    size_t kept = WholeMessagesEnd(existing, kPacketHeaderSize, held);
    FUZZ_CHECK(packet.compare(0, kept, existing, 0, kept) == 0);
    FUZZ_CHECK(WholeMessagesFrom(packet, kept, count));
    FUZZ_CHECK(count == 1);
    return 0;
}
