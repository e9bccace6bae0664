// Mail packets (type 2, 2+) that arrived in the mailer's inbound: the packet
// header, the packed messages it holds, and the stored message each becomes.
#pragma once

#include "core/address.h"
#include "netmail/message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct InboundHeader {
    FidoAddress Orig;
    FidoAddress Dest;
    std::string Password;     // up to its first NUL, at most 8 bytes
    bool TypeTwoPlus = false; // the capability word says so: zones and points are in it
};

struct InboundMessage {
    uint16_t OrigNode = 0;
    uint16_t DestNode = 0;
    uint16_t OrigNet = 0;
    uint16_t DestNet = 0;
    uint16_t Attribute = 0;
    uint16_t Cost = 0;
    std::string DateTime; // the fixed 20 bytes, up to their first NUL
    std::string ToUser;
    std::string FromUser;
    std::string Subject;
    std::string Text;  // up to (without) its NUL
    size_t Offset = 0; // where it begins in the packet
};

enum class PacketState {
    Whole,    // the messages and the zero word that ends them
    Cut,      // ends inside a message, or without the zero word; CutAt tells where
    NoHeader, // too short for a header, or not of type 2
};

struct InboundPacket {
    PacketState state = PacketState::NoHeader;
    InboundHeader header;
    std::vector<InboundMessage> messages; // the whole ones, in packet order
    size_t cutAt = 0;                     // Cut: where the first piece that is not whole begins
};

// The packet in bytes; never reads past them. A message is whole when its type
// word is 2, its date holds its NUL within its 20 bytes, its names end within 36,
// its subject within 72 and its text with a NUL.
InboundPacket ReadInboundPacket(const std::string& bytes);

// The message's own origin and destination: net and node from its header, zones
// from the packet (points too where the message is between the packet's systems),
// then the INTL, FMPT and TOPT kludges.
void InboundAddresses(const InboundHeader& header, const InboundMessage& m, FidoAddress& orig,
                      FidoAddress& dest);

// The MSGID kludge's address and serial, one blank between them; empty without one.
std::string InboundMsgId(const std::string& text);

// Echomail: the text begins with an AREA: line.
bool IsEchomail(const std::string& text);

// The attribute bits a stored message keeps of a packed one: private and the flavour.
constexpr uint16_t kImportedAttributes = kMsgPrivate | kMsgCrash | kMsgHold;

// The stored message a packed one becomes: its header, then the text byte for byte.
std::string ImportedMessageBytes(const InboundHeader& header, const InboundMessage& m);
