// The inbound packet reader: headers, whole and cut messages, addresses and the
// stored message each packed one becomes.
#include "inbound_fixture.h"
#include "netmail/inbound.h"

#include <gtest/gtest.h>

using namespace inboundfix;

namespace {

// Builds packets in memory with the fixture and hands them to ReadInboundPacket, then checks the
// state, the header, the messages and the offset of a cut. The later tests take the steps that
// follow reading: InboundAddresses works out sender and recipient from header and message,
// ImportedMessageBytes makes the stored form, and IsEchomail sorts out area messages. Nothing here
// touches the disk, so a failure points at the reader and not at the import around it.
const Addr kBoss{2, 240, 1, 0};
const Addr kPoint{2, 240, 1, 7};

// Both ends get 240/1 because a point shares net and node with its boss; only the packet header
// tells the two apart.
Packed ToPoint() {
    Packed m;
    m.origNet = 240;
    m.origNode = 1;
    m.destNet = 240;
    m.destNode = 1;
    return m;
}

TEST(InboundPacket, ReadsHeaderAndMessagesOfATypeTwoPlusPacket) {
    Packed a = ToPoint(), b = ToPoint();
    b.subject = "Second";
    b.text = "\x01MSGID: 2:240/1 12345678\rline\r";
    b.attribute = kMsgPrivate | kMsgCrash;
    InboundPacket p = ReadInboundPacket(Packet(Header(kBoss, kPoint, "SECRET"), {a, b}));
    ASSERT_EQ(p.state, PacketState::Whole);
    EXPECT_TRUE(p.header.TypeTwoPlus);
    EXPECT_EQ(FormatAddress(p.header.Orig), "2:240/1.0");
    EXPECT_EQ(FormatAddress(p.header.Dest), "2:240/1.7");
    EXPECT_EQ(p.header.Password, "SECRET");
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[0].DateTime, "01 Jan 26  10:20:30");
    EXPECT_EQ(p.messages[0].ToUser, "Point User");
    EXPECT_EQ(p.messages[0].FromUser, "Boss Sysop");
    EXPECT_EQ(p.messages[1].Subject, "Second");
    EXPECT_EQ(p.messages[1].Text, b.text);
    EXPECT_EQ(p.messages[1].Attribute, kMsgPrivate | kMsgCrash);
    EXPECT_EQ(InboundMsgId(p.messages[1].Text), "2:240/1 12345678");
    // A text without a MSGID line gives an empty string, not an error.
    EXPECT_EQ(InboundMsgId(p.messages[0].Text), "");
}

TEST(InboundPacket, APointsPacketNamesItsBossInTheAuxNet) {
    // For a sender with a point, Header writes 0xFFFF as the origin net and the real 240 into the
    // aux net at offset 38. A reader that took the plain field would report net 65535. The packet
    // holds no messages and still counts as whole, since the closing zero word is there.
    InboundPacket p = ReadInboundPacket(Packet(Header(kPoint, kBoss), {}));
    ASSERT_EQ(p.state, PacketState::Whole);
    EXPECT_EQ(FormatAddress(p.header.Orig), "2:240/1.7");
}

TEST(InboundPacket, TellsWhereAPacketIsCut) {
    Packed m = ToPoint();
    std::string header = Header(kBoss, kPoint);
    std::string one = Message(m);
    // With the default fields one message is 75 bytes, so the messages start at 58 and 133 and the
    // zero word is at 208.
    std::string whole = header + one + one + Word(0);
    struct Case {
        const char* what;
        std::string bytes;
        PacketState state;
        size_t messages;
        // Offset of the first item that could not be read in full, so a cut inside the second text
        // gives 133, where that message starts, and not the place where the bytes end. It is 0 for
        // a whole packet and for one without a header.
        size_t cutAt;
    };
    std::string longName = m.to;
    Packed tooLong = m;
    // The NUL must fall within the 36 bytes, so 35 characters is the longest name that passes; for
    // the subject below the limit is 71.
    tooLong.to = std::string(36, 'x');
    Packed longSubject = m;
    longSubject.subject = std::string(72, 's');
    const Case cases[] = {
        {"empty", "", PacketState::NoHeader, 0, 0},
        {"header cut", header.substr(0, 57), PacketState::NoHeader, 0, 0},
        {"not type 2", header.substr(0, 18) + Word(3) + header.substr(20) + Word(0),
         PacketState::NoHeader, 0, 0},
        {"header only, no zero word", header, PacketState::Cut, 0, 58},
        {"no zero word after the messages", whole.substr(0, whole.size() - 2), PacketState::Cut, 2,
         58 + 2 * one.size()},
        {"cut in the second text", whole.substr(0, whole.size() - 5), PacketState::Cut, 1,
         58 + one.size()},
        {"cut in the first date", header + one.substr(0, 20), PacketState::Cut, 0, 58},
        {"a name without its NUL within 36", header + Message(tooLong) + Word(0), PacketState::Cut,
         0, 58},
        {"a subject without its NUL within 72", header + one + Message(longSubject) + Word(0),
         PacketState::Cut, 1, 58 + one.size()},
        {"a type word that is not 2", header + one + Word(7) + one + Word(0), PacketState::Cut, 1,
         58 + one.size()},
        {"whole", whole, PacketState::Whole, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InboundPacket p = ReadInboundPacket(c.bytes);
        EXPECT_EQ(p.state, c.state);
        EXPECT_EQ(p.messages.size(), c.messages);
        EXPECT_EQ(p.cutAt, c.cutAt);
    }
}

TEST(InboundPacket, AddressesFromKludgesOrThePacket) {
    struct Case {
        const char* what;
        Addr pktOrig, pktDest;
        uint16_t origNet, origNode, destNet, destNode;
        std::string text;
        const char* orig;
        const char* dest;
    };
    // Zones and points of the header are what is left when no kludge gives them, and a header
    // point counts only if the message's net and node match that end of the packet: 100/3 and
    // 250/4 do not match 240/1 and get point 0. INTL names the destination first, then the origin.
    // The \001 before FMPT is octal because \x01F would be read as a single hex escape.
    const Case cases[] = {
        {"between the packet's systems, points from the header", kBoss, kPoint, 240, 1, 240, 1,
         "hi\r", "2:240/1.0", "2:240/1.7"},
        {"TOPT and FMPT win", kBoss, kPoint, 240, 1, 240, 1, "\x01TOPT 9\r\001FMPT 3\rhi\r",
         "2:240/1.3", "2:240/1.9"},
        {"INTL gives zones, net and node", kBoss, kPoint, 100, 3, 240, 1,
         "\x01INTL 2:240/1 1:100/3\rhi\r", "1:100/3.0", "2:240/1.7"},
        {"a routed message keeps no packet point", kBoss, kPoint, 100, 3, 250, 4, "hi\r",
         "2:100/3.0", "2:250/4.0"},
        {"a damaged INTL is ignored", kBoss, kPoint, 240, 1, 240, 1, "\x01INTL 2:240 x\rhi\r",
         "2:240/1.0", "2:240/1.7"},
        {"a kludge inside a line is none", kBoss, kPoint, 240, 1, 240, 1, "see \x01TOPT 5\r",
         "2:240/1.0", "2:240/1.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InboundHeader h;
        h.Orig = {c.pktOrig.zone, c.pktOrig.net, c.pktOrig.node, c.pktOrig.point};
        h.Dest = {c.pktDest.zone, c.pktDest.net, c.pktDest.node, c.pktDest.point};
        InboundMessage m;
        m.OrigNet = c.origNet;
        m.OrigNode = c.origNode;
        m.DestNet = c.destNet;
        m.DestNode = c.destNode;
        m.Text = c.text;
        FidoAddress orig, dest;
        InboundAddresses(h, m, orig, dest);
        EXPECT_EQ(FormatAddress(orig), c.orig);
        EXPECT_EQ(FormatAddress(dest), c.dest);
    }
}

TEST(InboundPacket, StoredMessageKeepsFieldsTextAndOnlyPrivateAndFlavour) {
    Packed m = ToPoint();
    // The 0x8d byte and the umlauts are there to show that no character is converted or dropped on
    // the way.
    m.text = "\x01MSGID: 2:240/1 1\r\x84\x94\x81 umlauts\r\x8d\r";
    // Six bits go in, and only private and hold may come out; the others describe the message on
    // the sending system.
    m.attribute = kMsgPrivate | kMsgHold | kMsgLocal | kMsgSent | kMsgKillSent | kMsgFileAttached;
    InboundPacket p = ReadInboundPacket(Packet(Header(kBoss, kPoint), {m}));
    ASSERT_EQ(p.messages.size(), 1u);
    std::string bytes = ImportedMessageBytes(p.header, p.messages[0]);
    MsgHeader h = DecodeMsgHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(h.FromUser, "Boss Sysop");
    EXPECT_EQ(h.ToUser, "Point User");
    EXPECT_EQ(h.Subject, "Hello");
    EXPECT_EQ(h.DateTime, "01 Jan 26  10:20:30");
    EXPECT_EQ(h.Attribute, kMsgPrivate | kMsgHold);
    EXPECT_EQ(h.DestZone, 2);
    EXPECT_EQ(h.DestPoint, 7);
    EXPECT_EQ(h.OrigZone, 2);
    // Runs to the end of the bytes, so it also shows that no NUL is added after the text.
    EXPECT_EQ(bytes.substr(kMsgHeaderSize), m.text);
}

TEST(InboundPacket, EchomailBeginsWithAnAreaLine) {
    // The area line must be the very first thing in the text and in capitals: behind a kludge
    // line, or in lower case, it does not make the message echomail.
    EXPECT_TRUE(IsEchomail("AREA:FIDO.TEST\r\x01MSGID: 1\rtext\r"));
    EXPECT_FALSE(IsEchomail("\x01MSGID: 2:240/1 1\rAREA:X\r"));
    EXPECT_FALSE(IsEchomail("area:lower\r"));
    EXPECT_FALSE(IsEchomail(""));
}

} // namespace
