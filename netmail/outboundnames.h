// Where a system's files lie in the mailer's outbound: the zone and point
// directories, and the names of its packets, flow, request and busy-flag files;
// computed from OutboundDir and MainAka of the mailer configuration and the "Use
// Zones" option. The directories are made here too, when a file is to go there.
#pragma once

#include "core/address.h"

#include <cstdint>
#include <string>

// A system's file request.
constexpr const char* kRequestExtension = ".REQ";
// A system's busy flag.
constexpr const char* kBusyExtension = ".BSY";

// "" for the own zone (zone 0, the zone of MainAka, or above 4095), else "." and
// three lower-case hex digits (zone 1 gives ".001").
std::string ZoneExtension(uint16_t zone);

// Extensions: "." + letter + "LO" for flow files, "." + packet letter + "UT" for
// packets (F and R become O); the letter may be given in either case.
std::string FlowExtension(char flavour);
std::string PacketExtension(char flavour);

// Where one system's outbound files lie.
struct OutboundPlace {
    std::string ZoneDir;  // OutboundDir, or OutboundDir + ZoneExtension for a foreign zone
    std::string PointDir; // ZoneDir + NetNodeName + ".PNT" for a point, else empty
    std::string BaseName; // PointName for a point, else NetNodeName (lower case)

    // PointDir for a point, else ZoneDir.
    const std::string& Dir() const;
    // Dir + BaseName + extension (".FLO", ".REQ"...), the name as it is made on
    // disk (lower case), so that it is found at once.
    std::string File(const std::string& extension) const;
};

// The place of the address's files. With "Use Zones" off a foreign zone's mail is
// filed in the main outbound (and a point directory there).
OutboundPlace LocateOutbound(const FidoAddress& address);
// The same, creating the zone and point directories when missing; a new zone
// directory is the main outbound's name as it lies on disk plus the extension
// (OUTBOUND.001, outbound.001), where binkd looks for it. A zone directory that
// cannot be created ends the run with exit code 5, a point directory that cannot be
// created is logged.
OutboundPlace EnsureOutboundDirs(const FidoAddress& address);

// The system's busy flag, the name as it is made on disk.
std::string BusyFlagName(const FidoAddress& address);
// The busy flag beside a flow file: its name with the last three characters
// replaced by BSY, made in lower case as the mailer's flags are.
std::string FlowBusyFlagName(const std::string& flowPath);
