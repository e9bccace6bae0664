// Mail packets (type 2+) in the outbound: one stored message appended per call.
#pragma once

#include "core/mailerconfig.h"
#include "netmail/message.h"
#include "netmail/outbound.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include <cstdint>
#include <string>

constexpr size_t kPacketHeaderSize = 58;
// The longest names and subject a packed message carries (36 and 72 bytes with the
// NUL): a tosser refuses the whole packet for one longer field.
constexpr size_t kPackedNameMax = 35;
constexpr size_t kPackedSubjectMax = 71;

// Where one message goes: the addresses its packet carries, its FLAGS, and the
// folder its packet is written in.
struct MessageRoute {
    FidoAddress Orig;
    FidoAddress Dest;      // the system the packet is for, and named after
    std::string Flags;     // the message's FLAGS kludge
    std::string PacketDir; // with its trailing separator
};

// The route straight to the destination of the message mc holds (as
// TakeMessageInfo leaves it), in the outbound place of that destination.
MessageRoute DirectRoute(const MessageContext& mc);
// The message goes out through system (its destination, or the system that carries
// its mail): its packet is addressed to system, named after it and written in the
// folder of its outbound place.
void RouteToSystem(MessageRoute& route, const FidoAddress& system);
// Whether a ROUTE pattern covers the address: "*" every system, "Z:*" a zone,
// "Z:N/*" a net, anything else the one address it names. A pattern of another
// form covers nothing.
bool RouteCovers(const std::string& pattern, const FidoAddress& address);
// The first rule whose pattern covers the address; none when no rule does.
const RouteRule* FirstRouteFor(const std::vector<RouteRule>& rules, const FidoAddress& address);

// Appends the stored message messageFile to the packet for route.Dest in
// route.PacketDir, creating the packet with its header when it does not exist yet.
// flavour is the flow letter (F, C, H, D, I; F and R give .OUT).
// The message goes in with one write, the packet's zero word behind it; a write
// that fails cuts the packet back to what it was before the run ends through the
// error exit. The first append of a run to an existing packet checks its end: one
// that does not end with a whole message and the zero word is cut back to its last
// whole message ("Cutting <packet>: <n> bytes after its last whole message
// dropped"). False, the message not packed, for a packet without a type-2 header
// (left untouched and logged) or one the mailer keeps refusing ("Unable to update
// outbound !").
bool PackMessage(const MessageRoute& route, char flavour, const std::string& messageFile);
// The same for a stored message already read: its header and its text (everything
// after the header), so that the toss reads each message once. With the system
// held (its flag the run's), the packet stays open in it for the next message.
bool PackMessage(const MessageRoute& route, char flavour, const MsgHeader& header,
                 const std::string& text, HeldSystem* held = nullptr);

// Where the last whole packed message of an open packet of size bytes ends (the
// header's end when it holds none), walking it once: a packet is intact when only
// its zero word follows. A message is whole when its date holds its NUL within 20
// bytes, its names end within 36, its subject within 72, and its text with a NUL.
int64_t LastWholeMessageEnd(plat::File& f, int64_t size);

// The run checks a packet's end once, and again only when its size is not what
// the run's last append left. Forgets those checks, for a caller that puts other
// packets under the same names within one process (a test, a fuzz target).
void ForgetCheckedPackets();

// The packet's path for the route, as PackMessage names it.
std::string PacketPath(const MessageRoute& route, char flavour);

// The 58-byte type 2+ header of a new packet from route.Orig to route.Dest, made at
// the given time, with the destination's packet password.
std::string BuildPacketHeader(const MessageRoute& route, const plat::DateTime& now,
                              const std::string& password);
