// A packet as it arrives in the inbound, any bytes at all: the reader stays inside
// them, keeps only whole messages, and tells a cut packet from a whole one.
#include "fuzzkit.h"

#include "netmail/inbound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    InboundPacket p = ReadInboundPacket(bytes);
    if (p.state == PacketState::NoHeader) {
        FUZZ_CHECK(p.messages.empty());
        return 0;
    }
    FUZZ_CHECK(size >= 58);
    size_t end = 58;
    for (const InboundMessage& m : p.messages) {
        FUZZ_CHECK(m.Offset == end);
        FUZZ_CHECK(m.ToUser.size() < 36 && m.FromUser.size() < 36 && m.Subject.size() < 72);
        FUZZ_CHECK(m.DateTime.size() < 20);
        end = m.Offset + 14 + 20 + m.ToUser.size() + m.FromUser.size() + m.Subject.size() +
              m.Text.size() + 4;
        FUZZ_CHECK(end <= size);
        FUZZ_CHECK(m.Text.find('\0') == std::string::npos);
        std::string stored = ImportedMessageBytes(p.header, m);
        FUZZ_CHECK(stored.size() == 190 + m.Text.size());
        FidoAddress orig, dest;
        InboundAddresses(p.header, m, orig, dest);
        (void)InboundMsgId(m.Text);
        (void)IsEchomail(m.Text);
    }
    if (p.state == PacketState::Whole) {
        FUZZ_CHECK(end + 2 <= size && data[end] == 0 && data[end + 1] == 0);
    } else {
        FUZZ_CHECK(p.cutAt == end);
    }
    return 0;
}
