// The node password table: the password agreed with each linked system, from the
// mailer's NODEDATA lines and its node-data file, for the headers of outbound packets.
#pragma once

#include "core/address.h"

#include <string>
#include <vector>

constexpr size_t kNodePasswordMax = 8;

struct NodePassword {
    FidoAddress Address;
    std::string Password; // at most 8 characters, upper case
};

// In the order read; for an address listed twice the first entry counts.
extern const std::vector<NodePassword>& gNodePasswords;
// The node-data file named by NODEDATAFILE (empty when there was none).
extern const std::string& gNodeDataFile;
// Both empty, as before the mailer configuration is read.
void ResetNodePasswords();

// A NODEDATA line's value: address, password and at least one further field.
void AddConfigNodeData(const std::string& value);
// Remembers the node-data file and adds its passwords; a missing file adds nothing.
void LoadNodeDataFile(const std::string& path);
// The first entry with all four parts equal; empty when there is none.
std::string PasswordForAddress(const FidoAddress& address);
