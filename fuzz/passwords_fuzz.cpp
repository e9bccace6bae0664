// The mailer's node-data file (NODEDATA and PASSWORD lines) and its NODEDATA
// configuration lines: the passwords that go into the headers of outbound packets.
#include "fuzzkit.h"

#include "netmail/message.h"
#include "netmail/packet.h"
#include "nodes/passwords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzkit::WriteFile("NODES.DAT", text);
    ResetNodePasswords();
    LoadNodeDataFile(fuzzkit::InScratch("NODES.DAT"));
    // The same lines as the values of NODEDATA lines of the configuration.
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        // as the configuration reader gives them: tabs made blanks
        std::string line = text.substr(from, end - from);
        for (char& c : line)
            if (c == '\t') c = ' ';
        AddConfigNodeData(line);
        from = end + 2;
    }

    ResetMessageContext();
    MutableMessageContext().PasswordProvider = PasswordForAddress; // as the utility installs it
    for (const NodePassword& p : gNodePasswords) {
        FUZZ_CHECK(p.Password.size() <= kNodePasswordMax);
        FUZZ_CHECK(p.Password.find('\t') == std::string::npos);
        for (char c : p.Password) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
        std::string password = gMessageContext.PasswordProvider(p.Address);
        FUZZ_CHECK(password.size() <= kNodePasswordMax);
        MessageRoute route{FidoAddress{}, p.Address, "", ""};
        FUZZ_CHECK(
            BuildPacketHeader(route, plat::DateTime{.year = 2026, .month = 3, .day = 11}, password)
                .size() == kPacketHeaderSize);
    }
    return 0;
}
