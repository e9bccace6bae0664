// The outbound summary of a system whose mailer is binkd, computed from the BSO
// outbound itself: one entry per system with anything waiting or a state binkd
// keeps beside its files (busy, calling, held, failed tries), in address order.
#pragma once

#include "core/address.h"
#include "core/binkdconfig.h"

#include <cstdint>
#include <string>
#include <vector>

struct OutboundSystem {
    FidoAddress address;
    uint64_t bytes = 0;       // packets, the files its flow files name (as they are now), .req
    uint64_t files = 0;       // live flow lines whose file exists, plus request files
    uint64_t packets = 0;     // .?ut
    uint64_t missing = 0;     // live flow lines whose file does not exist
    int64_t oldestNs = -1;    // the oldest packet or listed file, ns since 1970; -1 for none
    std::string state;        // "Busy", "Calling", "Held", "Fail n", "NoLink", a flavour, "Poll"
    bool flowFileCut = false; // a flow file larger than is read: its first bytes counted
};

struct OutboundScanSettings {
    std::string outboundDir;            // the main outbound; its zone directories lie beside it
    uint16_t mainZone = 0;              // the zone of the main outbound's systems
    const BinkdConfig* binkd = nullptr; // known: systems binkd never calls are NoLink
    int64_t nowSeconds = 0;             // a .hld up to this time is past
};

// The systems of the main outbound, its zone directories (OUTBOUND.001 ...) and
// their point directories. Files that vanish while they are read count nothing.
std::vector<OutboundSystem> ScanOutboundSystems(const OutboundScanSettings& settings);
