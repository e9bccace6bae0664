// The mailer's DOMAIN lines: which nodelist serves which zone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NodelistDomain {
    std::string BaseName; // nodelist file name without directory and extension
    std::string Zones;    // the line's zones with a blank before and after
};

extern const std::vector<NodelistDomain>& gNodelistDomains;
void ResetNodelistDomains();

// A DOMAIN value: domain name, nodelist base name, zones, separated by blanks.
void AddDomain(const std::string& value);
// The base name of the first domain listing the zone; empty when none does.
std::string DomainBaseName(uint16_t zone);
// NodelistDir + the zone's base name; empty when no DOMAIN line was read.
std::string NodelistBaseName(uint16_t zone);
