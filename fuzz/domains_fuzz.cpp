// The mailer's DOMAIN lines: domain name, nodelist base name and the zones it serves.
#include "fuzzkit.h"

#include "core/mailerconfig.h"
#include "nodes/domains.h"

// Feeds the input to AddDomain line by line, then checks the table and the lookups built on it.
// The table is emptied first, so domains do not carry over between inputs. Empty input still gives
// one empty line. A zone's path must be empty exactly when no domain exists, and otherwise be
// NodelistDir plus the base name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResetNodelistDomains();
    MutableMailerConfig().NodelistDir = "C:\\NODELIST\\";
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        AddDomain(text.substr(from, end - from));
        from = end + 1;
    }
    for (const NodelistDomain& d : gNodelistDomains) {
        FUZZ_CHECK(d.Zones.size() >= 2 && d.Zones.front() == ' ' && d.Zones.back() == ' ');
        FUZZ_CHECK(d.BaseName.find(' ') == std::string::npos);
    }
    for (uint16_t zone : {0, 1, 2, 3, 21, 39, 65535}) {
        std::string base = DomainBaseName(zone);
        std::string path = NodelistBaseName(zone);
        FUZZ_CHECK(path.empty() == gNodelistDomains.empty());
        FUZZ_CHECK(path.empty() || path == gMailerConfig.NodelistDir + base);
    }
    return 0;
}
