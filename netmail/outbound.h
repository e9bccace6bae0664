// Where the mailer's outbound keeps a system's files: zone directories, point
// directories and the flow, request, packet and busy-flag names. Computed from
// OutboundDir and MainAka of the mailer configuration.
#pragma once

#include "netmail/address.h"

#include <cstdint>
#include <string>

// "" for the own zone (zone 0, the zone of MainAka, or above 4095), else "." and
// three lower-case hex digits (zone 1 gives ".001").
std::string ZoneExtension(uint16_t zone);
// OutboundDir, or OutboundDir + ZoneExtension for a foreign zone.
std::string ZoneOutboundDir(const FidoAddress& address);
// Zone outbound directory + "\" + NetNodeName + ".PNT".
std::string PointOutboundDir(const FidoAddress& address);
// The path without extension of a system's outbound files: zone directory +
// "\" + NetNodeName for a node, point directory + "\" + PointName for a point.
std::string OutboundBaseName(const FidoAddress& address);

// Extensions: "." + letter + "LO" for flow files, "." + packet letter + "UT" for
// packets (F and R become O); the letter may be given in either case.
std::string FlowExtension(char flavour);
std::string PacketExtension(char flavour);

std::string FlowFileName(const FidoAddress& address, char flavour);
std::string PacketFileName(const FidoAddress& address, char flavour);
std::string RequestFileName(const FidoAddress& address);
std::string BusyFlagName(const FidoAddress& address);
