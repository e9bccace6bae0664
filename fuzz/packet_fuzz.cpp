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

// The packed messages from pos on, each whole (fields within the limits a tosser
// checks, the text ended by its NUL), then the zero word as the packet's last bytes.
bool WholeMessagesFrom(const std::string& p, size_t pos, size_t& count) {
    count = 0;
    for (;;) {
        if (pos + 2 > p.size()) return false;
        uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(p[pos]) |
                                              (static_cast<uint8_t>(p[pos + 1]) << 8));
        if (type == 0) return pos + 2 == p.size();
        if (type != 2) return false;
        pos += 14;
        for (size_t max : {20, 36, 36, 72}) {
            size_t n = FieldSize(p, pos, max);
            if (n == 0) return false;
            pos += n;
        }
        size_t nul = p.find('\0', pos);
        if (nul == std::string::npos) return false;
        pos = nul + 1;
        ++count;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const char flavour = kFlavours[data[0] & 7];
    const bool toBoss = (data[0] & 8) != 0;
    size_t existingSize = static_cast<size_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (existingSize > size) existingSize = size;
    const std::string existing(reinterpret_cast<const char*>(data), existingSize);
    const std::string message(reinterpret_cast<const char*>(data + existingSize),
                              size - existingSize);

    ResetMessageContext();
    MessageContext& mc = gMessageContext;
    mc.PacketDir = fuzzkit::Scratch() + "/";
    mc.PidName = "KVXUTiL";
    mc.PidVersion = "1.0";
    mc.Orig = FidoAddress{2, 240, 5, 0};
    mc.Dest = FidoAddress{2, 240, 1, 7};
    mc.PasswordProvider = [](const FidoAddress&) { return std::string("SECRET"); };

    const std::string packetPath = PacketPath(toBoss, flavour);
    const std::string packetName = packetPath.substr(mc.PacketDir.size());
    fuzzkit::RemoveFile(packetName);
    if (existingSize > 0) fuzzkit::WriteFile(packetName, existing);
    // The end check of an existing packet belongs here once the toss has one: run on
    // `existing` before the append, it must leave a packet that WholeMessagesFrom
    // accepts from its header on whenever the header is a type-2 one, and leave every
    // other packet as it was.
    fuzzkit::WriteFile("1.MSG", message);

    int rc = fuzzkit::Guarded([&] { PackMessage(toBoss, flavour, fuzzkit::InScratch("1.MSG")); });
    const std::string packet = fuzzkit::ReadFile(packetName);
    // Only a message shorter than its header fails, and then before the packet is touched.
    FUZZ_CHECK((rc != 0) == (message.size() < kMsgHeaderSize));
    if (rc != 0) {
        FUZZ_CHECK(packet == existing);
        return 0;
    }

    // The packed message follows what the packet held up to its zero word, or a new
    // header when the packet was too short to hold one; it is whole and the last.
    size_t start = kPacketHeaderSize;
    if (existing.size() >= kPacketHeaderSize + 2) {
        start = existing.size() - 2;
        FUZZ_CHECK(packet.compare(0, start, existing, 0, start) == 0);
    } else {
        FUZZ_CHECK(packet.size() > kPacketHeaderSize);
        FUZZ_CHECK(packet.compare(0, 2, "\x05\x00", 2) == 0); // from node 5
    }
    size_t count = 0;
    FUZZ_CHECK(WholeMessagesFrom(packet, start, count));
    FUZZ_CHECK(count == 1);
    return 0;
}
