#include "nodes/domains.h"

#include "core/mailerconfig.h"
#include "support/text.h"

namespace {

std::vector<NodelistDomain> gDomains;

// The text before the first blank, and the rest after it; without a blank the
// word is empty and the rest stays whole (so a short line shifts its fields).
std::string TakeWord(std::string& rest) {
    size_t blank = rest.find(' ');
    if (blank == std::string::npos) return "";
    std::string word = rest.substr(0, blank);
    rest = TrimLeft(rest.substr(blank + 1));
    return word;
}

} // namespace

const std::vector<NodelistDomain>& gNodelistDomains = gDomains;

void ResetNodelistDomains() {
    gDomains.clear();
}

void AddDomain(const std::string& value) {
    std::string rest = Trim(value);
    for (char& c : rest)
        if (c == '\t') c = ' ';
    TakeWord(rest); // the domain name itself is not kept
    NodelistDomain domain;
    domain.BaseName = TakeWord(rest);
    domain.Zones = " " + rest + " ";
    gDomains.push_back(domain);
}

std::string DomainBaseName(uint16_t zone) {
    std::string word = " ";
    word += std::to_string(zone);
    word += ' ';
    for (const NodelistDomain& d : gDomains)
        if (d.Zones.find(word) != std::string::npos) return d.BaseName;
    return "";
}

std::string NodelistBaseName(uint16_t zone) {
    if (gDomains.empty()) return "";
    return gMailerConfig.NodelistDir + DomainBaseName(zone);
}
