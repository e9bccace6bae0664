/*
 * Checks how a stored netmail becomes part of an outbound packet: the header bytes, the cleaned
 * text and subject, the file name, the error codes, and the cutting of a damaged packet end. In
 * most tests Netmail builds a message, Store writes it to disk, and Pack runs PackMessage on it
 * and reads the packet file back. The bytes are then compared directly or taken apart by
 * ParsePacket. Packing twice with the same route and flavour appends to one file, so tests that
 * need a packet to themselves for each case switch route.PacketDir to a new scratch directory. The
 * last test leaves the packer aside and checks the directory RouteToSystem derives from the
 * configuration.
 */
#include "netmail/packet.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "netmail/netmail_fixture.h"
#include "platform/runtime.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

using namespace netmailfix;

namespace {

// Gives the time as it stands in a Via line: 11 March 2026, 14:05:09 becomes 20260311.140509. The
// zero padding keeps each part at a fixed width.
std::string ViaStamp(const plat::DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u.%02u%02u%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Each test gets a new fixture, so changes to route or its packet directory do not reach the next
// test. The message context lives outside the fixture and therefore has to be reset by hand.
class PacketTest : public ::testing::Test {
  protected:
    testkit::ScratchDir dir;
    // Clock readings taken around the last Pack call. The packer reads the clock itself, so a
    // stamp is accepted if it matches either of them.
    plat::DateTime before, after;
    // Goes from 2:240/5.0 to 2:240/1.0. Members are initialised in the order they are declared, so
    // dir must stay above route, which uses its path. The directory carries its own trailing
    // slash.
    MessageRoute route{FidoAddress{2, 240, 5, 0}, FidoAddress{2, 240, 1, 0}, "", dir.path + "/"};

    void SetUp() override {
        ResetMessageContext();
        MessageContext& mc = MutableMessageContext();
        // Name and version end up at the end of the Via line, where TextBeforeVia and the byte
        // comparison expect them.
        mc.PidName = "KVXUTiL";
        mc.PidVersion = "1.0";
    }
    // Also drops a PasswordProvider a test has set, which would otherwise put its password into
    // the packets of later tests.
    void TearDown() override { ResetMessageContext(); }

    // The net and node numbers agree with the default route, 240/5 to 240/1. A test that needs
    // other names, subjects or attributes changes the returned copy before storing it.
    static StoredMessage Netmail(const std::string& text) {
        StoredMessage m;
        m.from = "Joe Sysop";
        m.to = "Boss";
        m.subject = "Hello";
        m.origNode = 5;
        m.origNet = 240;
        m.destNode = 1;
        m.destNet = 240;
        m.origZone = 2;
        m.attribute = kMsgCrash | kMsgLocal;
        m.text = text;
        return m;
    }

    // Messages go into net/ below the scratch directory, apart from the packets that the default
    // route writes into the directory itself.
    std::string Store(const StoredMessage& m, const std::string& name = "1.msg") {
        testkit::WriteFile(dir / ("net/" + name), StoredMessageBytes(m));
        return dir / ("net/" + name);
    }

    // Packs and gives the packet's bytes.
    std::string Pack(const std::string& msg, char flavour = 'C') {
        before = plat::Now();
        PackMessage(route, flavour, msg);
        after = plat::Now();
        return testkit::ReadFile(PacketPath(route, flavour));
    }

    // The text of the one packed message, checked to end with the Via line.
    std::string TextBeforeVia(const std::string& packet) {
        std::vector<PackedMessage> msgs;
        EXPECT_TRUE(ParsePacket(packet, msgs));
        // Returns a marker instead of indexing a vector that may be empty; the caller's comparison
        // then fails and shows how many messages were found.
        if (msgs.size() != 1) return "<" + std::to_string(msgs.size()) + " messages>";
        const std::string& text = msgs[0].text;
        // Searches from the end, so the line found is the last Via line. As line then runs to the
        // end of the text, the comparison below also proves that nothing follows it.
        size_t via = text.rfind("\x01Via ");
        if (via == std::string::npos) return "<no Via line>";
        std::string line = text.substr(via);
        EXPECT_TRUE(line == "\x01Via 2:240/5.0 @" + ViaStamp(before) + " KVXUTiL 1.0\r" ||
                    line == "\x01Via 2:240/5.0 @" + ViaStamp(after) + " KVXUTiL 1.0\r")
            << line;
        return text.substr(0, via);
    }
};

} // namespace

TEST_F(PacketTest, HeaderLayout) {
    route.Orig = FidoAddress{2, 240, 5, 7};
    route.Dest = FidoAddress{1, 100, 3, 4};
    plat::DateTime t{.year = 2026,
                     .month = 3,
                     .day = 11,
                     .hour = 14,
                     .minute = 5,
                     .second = 9,
                     .hundredths = 47};
    // The year counts from 1900 and the month from zero, so March 2026 is written as 126 and 2.
    // The zones appear twice, at offsets 34 and 46, and the points follow at 50 and 52. Strings
    // with NUL bytes in them need an explicit length, or they would end at the first NUL.
    std::string expected = Word(5) + Word(3) + Word(126) + Word(2) + Word(11) + Word(14) + Word(5) +
                           Word(9) + Word(47) + Word(2) + Word(240) + Word(100) +
                           std::string(2, '\0') + std::string("SECRET\0\0", 8) + Word(2) + Word(1) +
                           Word(0) + std::string("\x00\x01\x00\x01", 4) + Word(1) + Word(2) +
                           Word(1) + Word(7) + Word(4) + std::string(4, '\0');
    ASSERT_EQ(expected.size(), kPacketHeaderSize);
    EXPECT_EQ(BuildPacketHeader(route, t, "SECRET"), expected);

    // 2 in the baud field would mark a type 2.2 packet.
    for (auto [hundredths, baud] : {std::pair{0, 0}, {2, 3}, {3, 3}, {99, 99}}) {
        t.hundredths = static_cast<uint8_t>(hundredths);
        EXPECT_EQ(WordAt(BuildPacketHeader(route, t, ""), 16), baud) << hundredths;
    }
    // The password field is eight bytes at offset 26: a longer password is cut, and an empty one
    // leaves eight NULs.
    EXPECT_EQ(BuildPacketHeader(route, t, "LONGPASSWORD").substr(26, 8), "LONGPASS");
    EXPECT_EQ(BuildPacketHeader(route, t, "").substr(26, 8), std::string(8, '\0'));
}

TEST_F(PacketTest, PacksOneMessageByteForByte) {
    // Answers for the destination address alone. SECRET in the header therefore shows that the
    // packer asked for the password of the system the packet goes to, not that of the sender.
    MutableMessageContext().PasswordProvider = [](const FidoAddress& a) {
        return FormatAddress(a) == "2:240/1.0" ? std::string("SECRET") : std::string();
    };
    StoredMessage m = Netmail("Hello there\r");
    std::string msg = Store(m);
    std::string packet = Pack(msg);
    EXPECT_EQ(testkit::ReadFile(msg), StoredMessageBytes(m)); // left unchanged

    // Has to stop the test here, since substr throws when its start lies beyond the end of the
    // string.
    ASSERT_GE(packet.size(), kPacketHeaderSize);
    std::string header = packet.substr(0, kPacketHeaderSize);
    std::string early = BuildPacketHeader(route, before, "SECRET");
    std::string late = BuildPacketHeader(route, after, "SECRET");
    // All but the baud field, which carries the hundredths of the second.
    EXPECT_TRUE(header.substr(0, 16) == early.substr(0, 16) ||
                header.substr(0, 16) == late.substr(0, 16));
    // From offset 18 on the header holds no time, so either reading of the clock would do for the
    // comparison.
    EXPECT_EQ(header.substr(18), early.substr(18));
    EXPECT_LT(WordAt(header, 16), 100);
    EXPECT_NE(WordAt(header, 16), 2);

    std::string body = packet.substr(kPacketHeaderSize);
    // The fixed start of a packed message, seven words or 14 bytes: type, both nodes, both nets,
    // attribute and cost. 0x0102 is the crash and local bits set by Netmail, so the attribute
    // passes through unchanged.
    std::string start =
        Word(2) + Word(5) + Word(1) + Word(240) + Word(240) + Word(0x0102) + Word(0);
    // The recipient comes before the sender. The length of 21 is 5 + 10 + 6 bytes, counting the
    // NUL after each field.
    std::string names = std::string("Boss\0Joe Sysop\0Hello\0", 21);
    std::string date1 = MessageDateText(before) + '\0';
    std::string date2 = MessageDateText(after) + '\0';
    std::string tail = std::string("Hello there\r\x01Via 2:240/5.0 @");
    // Of the three closing NULs the first ends the text and the other two are the zero word that
    // ends the packet.
    EXPECT_TRUE(body == start + date1 + names + tail + ViaStamp(before) + " KVXUTiL 1.0\r" +
                            std::string(3, '\0') ||
                body == start + date2 + names + tail + ViaStamp(after) + " KVXUTiL 1.0\r" +
                            std::string(3, '\0'))
        << body;
}

TEST_F(PacketTest, SecondMessageGrowsThePacketByExactlyItsPackedMessage) {
    std::string first = Pack(Store(Netmail("First\r"), "1.msg"));
    std::string second = Pack(Store(Netmail("Second message\r"), "2.msg"));
    std::vector<PackedMessage> msgs;
    ASSERT_TRUE(ParsePacket(second, msgs));
    ASSERT_EQ(msgs.size(), 2u);
    const PackedMessage& m = msgs[1];
    // 34 is the 14 bytes of fixed words plus the 20 of the date field; each of the four strings
    // adds its length and one NUL.
    size_t packedSize =
        34 + m.to.size() + 1 + m.from.size() + 1 + m.subject.size() + 1 + m.text.size() + 1;
    // The zero word at the end is not counted in the growth: the new message overwrites it and a
    // new one follows, so the packet still has exactly one. That is also why the next check leaves
    // out the last two bytes of the first packet.
    EXPECT_EQ(second.size(), first.size() + packedSize);
    EXPECT_EQ(second.substr(0, first.size() - 2), first.substr(0, first.size() - 2));
    EXPECT_EQ(msgs[0].text.substr(0, 6), "First\r");
    EXPECT_EQ(msgs[1].text.substr(0, 15), "Second message\r");
}

TEST_F(PacketTest, PacketShorterThanHeaderAndZeroWordIsStartedAnew) {
    // Too short to hold a packed message: appending would leave a packet that a
    // tosser rejects whole.
    for (const std::string& existing : {std::string(), std::string(1, '\0'), std::string(2, '\0'),
                                        std::string(58, 'x'), std::string(59, '\0')}) {
        SCOPED_TRACE(existing.size());
        testkit::WriteFile(dir / "00f00001.cut", existing);
        std::string packet = Pack(Store(Netmail("Text\r")));
        EXPECT_EQ(WordAt(packet, 18), 2); // a header first
        EXPECT_EQ(WordAt(packet, 44), 1);
        std::vector<PackedMessage> msgs;
        EXPECT_TRUE(ParsePacket(packet, msgs));
        EXPECT_EQ(msgs.size(), 1u);
    }
}

TEST_F(PacketTest, TextEndsWithOneCrBeforeTheViaLine) {
    // Pairs of stored text and packed text. NULs are dropped wherever they stand, and a CR is
    // added unless what remains already ends with one. A line feed does not count as a CR, so a
    // text ending in CR LF still gets another CR.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc\r"},
        {"abc\r", "abc\r"},
        {"", "\r"},
        {"abc\n", "abc\n\r"},
        {"abc\r" + std::string(5, '\0'), "abc\r"},
        {std::string(4, '\0'), "\r"},
        // A NUL would end the packed text early and garble the rest of the packet.
        {std::string("a\0b\r\0", 5), "ab\r"},
        {"\x01MSGID: 2:240/5 1\r\nBody\r\n", "\x01MSGID: 2:240/5 1\r\nBody\r\n\r"},
    };
    for (const auto& [text, packed] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        // A new directory for each case, because TextBeforeVia expects a packet with a single
        // message and a second Pack into the same file would append.
        testkit::ScratchDir packets;
        route.PacketDir = packets.path + "/";
        EXPECT_EQ(TextBeforeVia(Pack(Store(Netmail(text)))), packed);
    }
}

TEST_F(PacketTest, LongTextIsPackedWhole) {
    std::string text;
    // The last line added ends with a CR, so once the NULs are gone the packer has no CR to add
    // and the expected text is simply the input without them.
    for (size_t i = 0; text.size() < 150000; ++i)
        text += "Line " + std::to_string(i) + " of a long message\r";
    // NUL bytes where the copy buffer's chunks meet, and at the end.
    text.insert(59990, std::string(20, '\0'));
    text += std::string(70000, '\0');
    std::string expected;
    for (char c : text)
        if (c != '\0') expected += c;
    EXPECT_EQ(TextBeforeVia(Pack(Store(Netmail(text)))), expected);
}

TEST_F(PacketTest, FlavourGivesTheExtension) {
    // The name is the destination net and node as four hex digits each: net 240 is 00f0 and node 1
    // is 0001. F and R share the extension out, so the second of them adds to the packet the first
    // one made.
    const std::pair<char, const char*> cases[] = {{'F', "00f00001.out"}, {'R', "00f00001.out"},
                                                  {'C', "00f00001.cut"}, {'H', "00f00001.hut"},
                                                  {'D', "00f00001.dut"}, {'I', "00f00001.iut"}};
    std::string msg = Store(Netmail("x\r"));
    for (const auto& [flavour, name] : cases) {
        EXPECT_EQ(PacketPath(route, flavour), dir / name);
        PackMessage(route, flavour, msg);
        EXPECT_TRUE(testkit::Exists(dir / name)) << name;
    }
}

// A point's packet is named after the point; routed through its boss, the packet
// is the boss's and addressed to it.
TEST_F(PacketTest, PointPacketsAndBossPackets) {
    std::string msg = Store(Netmail("x\r"));
    // Point 7 gives its number padded to eight digits, while point 0 falls back to net and node,
    // here 240 and 5. PacketDir stays the same for both, so the name alone tells the packets
    // apart.
    for (auto [point, name] : {std::pair{7, "00000007.out"}, {0, "00f00005.out"}}) {
        route.Dest = FidoAddress{2, 240, 5, static_cast<uint16_t>(point)};
        EXPECT_EQ(PacketPath(route, 'F'), dir / name);
        std::string packet = Pack(msg, 'F');
        EXPECT_EQ(WordAt(packet, 2), 5);      // destination node
        EXPECT_EQ(WordAt(packet, 52), point); // destination point
    }
}

TEST_F(PacketTest, AttachSubjectsKeepFileNamesLastFirst) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\OUT\\A.ZIP", "A.ZIP"},
        {"  C:\\OUT\\A.ZIP   D:B.TXT \\\\SERVER\\FILES\\C.ARJ  ", "C.ARJ B.TXT A.ZIP"},
        {"/home/fido/files/a.zip", "a.zip"},
        {"README", "README"},
        {"   ", ""},
        // A path that names no file leaves no blank behind.
        {"C:\\OUT\\ B.TXT D: E.ZIP", "E.ZIP B.TXT"},
    };
    for (const auto& [subject, packed] : cases) {
        SCOPED_TRACE(subject);
        testkit::ScratchDir packets;
        route.PacketDir = packets.path + "/";
        StoredMessage m = Netmail("x\r");
        m.subject = subject;
        m.attribute = kMsgFileAttached | kMsgLocal;
        std::vector<PackedMessage> msgs;
        ASSERT_TRUE(ParsePacket(Pack(Store(m)), msgs));
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].subject, packed);
        EXPECT_EQ(msgs[0].attribute, kMsgFileAttached | kMsgLocal);
    }
    // Without the attach bit the subject stays as it is.
    route.PacketDir = dir.path + "/";
    // Netmail sets crash and local but no attach bit, so this subject must keep its paths and
    // their order.
    StoredMessage m = Netmail("x\r");
    m.subject = "C:\\OUT\\A.ZIP C:\\OUT\\B.TXT";
    std::vector<PackedMessage> msgs;
    ASSERT_TRUE(ParsePacket(Pack(Store(m), 'H'), msgs));
    EXPECT_EQ(msgs.at(0).subject, "C:\\OUT\\A.ZIP C:\\OUT\\B.TXT");
}

TEST_F(PacketTest, NamesAndSubjectAreCutToThePackedLimits) {
    StoredMessage m = Netmail("x\r");
    // Each field is filled to its full stored width without room for a NUL. The packed limits of
    // 36 and 72 include the NUL, which leaves 35 and 71 characters.
    m.from = std::string(36, 'F');
    m.to = std::string(36, 'T');
    m.subject = std::string(72, 'S');
    std::vector<PackedMessage> msgs;
    ASSERT_TRUE(ParsePacket(Pack(Store(m)), msgs));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].from, std::string(35, 'F'));
    EXPECT_EQ(msgs[0].to, std::string(35, 'T'));
    EXPECT_EQ(msgs[0].subject, std::string(71, 'S'));
}

TEST_F(PacketTest, UnreadableMessageOrOutboundEndsTheRun) {
    EXPECT_EQ(ErrorCodeOf([&] { PackMessage(route, 'C', dir / "none.msg"); }), plat::kFileNotFound);
    // 100 bytes are fewer than the 190 of a stored message's header, so the file opens but cannot
    // be read in full.
    testkit::WriteFile(dir / "short.msg", std::string(100, 'x'));
    EXPECT_EQ(ErrorCodeOf([&] { PackMessage(route, 'C', dir / "short.msg"); }), plat::kReadError);
    // Neither failure may leave a packet behind: a message that cannot be read must not start one.
    EXPECT_FALSE(testkit::Exists(dir / "00f00001.cut"));
    route.PacketDir = dir / "missing/";
    EXPECT_EQ(ErrorCodeOf([&] { PackMessage(route, 'C', Store(Netmail("x"))); }),
              plat::kPathNotFound);
}

// A message counts as whole when each field ends within its limit: the date within
// its 20 bytes, the names within 36, the subject within 72, the text at its NUL.
// A packet whose last message breaks one is cut back before the next goes in.
TEST_F(PacketTest, EndCheckKnowsAWholeMessageByItsFieldLimits) {
    // Builds a packed message from raw parts. The date and the text must bring their own NUL, so
    // that a case can leave it out; the zero word ending the packet is not added either.
    auto packed = [](const std::string& date, const std::string& to, const std::string& subject,
                     const std::string& text) {
        return Word(2) + Word(5) + Word(1) + Word(240) + Word(240) + Word(0) + Word(0) + date + to +
               '\0' + "Joe" + '\0' + subject + '\0' + text;
    };
    // 19 characters and the NUL fill the 20 bytes of the date field exactly.
    const std::string date = std::string("01 Jan 26  00:00:00") + '\0';
    const std::string good = packed(date, "Boss", "first", std::string("hi\r") + '\0');
    struct Case {
        const char* what;
        std::string second; // what follows the first message
        bool cut;
    };
    // The whole message uses the longest fields allowed, 35 and 71 characters, so a check that is
    // one too strict would cut it. The damaged ones go just past a limit, lack a NUL or have a
    // wrong type word.
    const Case cases[] = {
        {"a whole second message",
         packed(date, std::string(35, 'T'), std::string(71, 'S'), std::string("x\r") + '\0') +
             std::string(2, '\0'),
         false},
        {"a date without its NUL", packed(std::string(20, 'D'), "Boss", "s", std::string(1, '\0')),
         true},
        {"a name of 36 characters", packed(date, std::string(36, 'T'), "s", std::string(1, '\0')),
         true},
        {"a subject of 72 characters",
         packed(date, "Boss", std::string(72, 'S'), std::string(1, '\0')), true},
        {"a text without its NUL", packed(date, "Boss", "s", "cut off here"), true},
        {"another message type", Word(3) + std::string(40, 'x') + std::string(2, '\0'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ScratchDir packets;
        route.PacketDir = packets.path + "/";
        SetLogFileName(packets / "kvxut1.log");
        std::string header = BuildPacketHeader(route, plat::Now(), "");
        // The first message is sound in each case, so the cut has to fall right behind it.
        std::string damaged = header + good + c.second;
        testkit::WriteFile(PacketPath(route, 'C'), damaged);
        EXPECT_TRUE(PackMessage(route, 'C', Store(Netmail("new\r"))));
        std::string result = testkit::ReadFile(PacketPath(route, 'C'));
        std::vector<PackedMessage> msgs;
        EXPECT_TRUE(ParsePacket(result, msgs));
        // With a cut the first message and the new one remain; without one the second message
        // stays as well and makes three.
        EXPECT_EQ(msgs.size(), c.cut ? 2u : 3u);
        bool logged =
            testkit::ReadFile(packets / "kvxut1.log").find("Cutting ") != std::string::npos;
        EXPECT_EQ(logged, c.cut);
        // Whatever was sound before must survive byte for byte: up to the end of the first message
        // after a cut, otherwise everything but the old closing word.
        if (c.cut)
            EXPECT_EQ(result.substr(0, header.size() + good.size()), header + good);
        else
            EXPECT_EQ(result.substr(0, damaged.size() - 2), damaged.substr(0, damaged.size() - 2));
    }
    // The log name is global and still points into the last round's scratch directory, which was
    // local to the loop.
    ResetLogFileName();
}

// The packet directory of a system follows the outbound, its zone option and the
// main zone as they are at each message, however often the system was routed to.
TEST(PacketRoute, DirectoryFollowsTheOutboundAsConfigured) {
    ResetMailerConfig();
    MailerConfig& mailer = MutableMailerConfig();
    mailer.MainAka = FidoAddress{2, 240, 1, 0};
    const FidoAddress zone1{1, 2, 3, 0}, point{2, 240, 5, 7};
    // Zone 1 gets the suffix .001 only if zones are in use and the main zone is another one. A
    // point gets a directory named after its boss, 00f00005 for 240/5. The outbound's own style
    // decides between backslash with PNT and slash with pnt.
    struct {
        const char* outbound;
        uint16_t options;
        uint16_t mainZone;
        FidoAddress system;
        const char* dir;
    } cases[] = {
        {"C:\\OUT", OptUseZones, 2, zone1, "C:\\OUT.001\\"},
        {"C:\\OUT", OptUseZones, 2, zone1, "C:\\OUT.001\\"}, // asked again: the same
        {"C:\\OUT", 0, 2, zone1, "C:\\OUT\\"},
        {"C:\\OUT", OptUseZones, 1, zone1, "C:\\OUT\\"},
        {"D:\\MAIL\\OUT", OptUseZones, 2, zone1, "D:\\MAIL\\OUT.001\\"},
        {"C:\\OUT", OptUseZones, 2, point, "C:\\OUT\\00f00005.PNT\\"},
        {"/srv/out", OptUseZones, 2, point, "/srv/out/00f00005.pnt/"},
    };
    // The settings change from row to row without a reset between them, so a directory remembered
    // from an earlier row would show up as a wrong result.
    for (const auto& c : cases) {
        mailer.OutboundDir = c.outbound;
        mailer.MainAka.Zone = c.mainZone;
        MutableUtilConfig().Options = c.options;
        MessageRoute route;
        RouteToSystem(route, c.system);
        EXPECT_EQ(route.PacketDir, c.dir) << c.outbound << " options " << c.options << " zone "
                                          << c.mainZone << " " << FormatAddress(c.system);
    }
    // Options belong to the utility's configuration, which ResetMailerConfig is not relied on to
    // restore, so they are put back to 0 separately.
    MutableUtilConfig().Options = 0;
    ResetMailerConfig();
}
