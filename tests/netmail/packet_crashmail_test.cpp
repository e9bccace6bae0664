// Packets written by PackMessage, tossed by a real tosser (crashmail) into a
// *.MSG netmail area: every field must come back as written.
#include "netmail/message.h"
#include "netmail/netmail_fixture.h"
#include "netmail/packet.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

using namespace netmailfix;

namespace {

const char* const kCrashmail = "/usr/bin/crashmail";

// The cases fill this struct by position, so a new or moved field means changing every
// initializer. The three packed fields are read only by EveryFieldComesBack.
struct TossCase {
    const char* what;
    FidoAddress orig, dest;
    std::string from, to, subject;
    uint16_t attributes;
    std::string flags;
    std::string password;
    std::vector<std::string> lines;
    // What the stored message must give back: subject and names after packing.
    std::string packedSubject, packedFrom, packedTo;
};

// The steps build on each other: FreshSystem makes the directories, WritePrefs puts crashmail's
// configuration there, WriteAndPack leaves a packet in the outbound and records its route, Toss
// hands that packet over, and TossedMessages reads what crashmail stored.
class CrashmailTossTest : public ::testing::Test {
  protected:
    std::unique_ptr<testkit::ScratchDir> scratch;
    std::string dir;
    // Set by WriteAndPack and needed by Toss to find the packet, so Toss can't come first.
    MessageRoute route; // of the packed message

    // When crashmail is absent the assertion ends SetUp before any directory is made, and the test
    // body doesn't run.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kCrashmail))
            << "crashmail is needed (Debian package crashmail, tools/install-deps)";
        FreshSystem();
    }
    void TearDown() override { ResetMessageContext(); }

    // Also called for each case inside a test, because messages, log and packets of an earlier
    // toss would otherwise mix with the next. The message context is global and is reset along
    // with the directories.
    void FreshSystem() {
        ResetMessageContext();
        scratch = std::make_unique<testkit::ScratchDir>();
        dir = scratch->path + "/";
        for (const char* d : {"in", "out", "tmp", "pkt", "netmail", "bad", "net", "outbound"})
            testkit::MakeDirs(dir + d);
    }

    // The case's destination becomes crashmail's own address and that of the netmail area, so the
    // tossed message is addressed to this system. Must follow FreshSystem, since every path is
    // built from dir.
    void WritePrefs(const TossCase& c) {
        std::ostringstream p;
        p << "SYSOP \"Test Sysop\"\n"
          << "LOGFILE \"" << dir + "crashmail.log"
          << "\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << dir + "dupes"
          << "\" 200\nDUPEMODE IGNORE\n"
          << "STATSFILE \"" << dir + "stats"
          << "\"\nDEFAULTZONE 2\n"
          << "INBOUND \"" << dir + "in"
          << "\"\nOUTBOUND \"" << dir + "out"
          << "\"\n"
          << "TEMPDIR \"" << dir + "tmp"
          << "\"\nCREATEPKTDIR \"" << dir + "tmp"
          << "\"\n"
          << "PACKETDIR \"" << dir + "pkt"
          << "\"\nNOROUTE\n"
          << "AKA " << FormatAddress(c.dest) << "\nDOMAIN \"FidoNet\"\n";
        // A node with a packet password: crashmail refuses the packet when it differs.
        if (!c.password.empty())
            p << "NODE " << FormatAddress(c.orig) << " \"\" \"" << c.password << "\"\n";
        p << "NETMAIL \"NETMAIL\" " << FormatAddress(c.dest) << " MSG \"" << dir + "netmail"
          << "\"\n"
          << "AREA \"BAD\" " << FormatAddress(c.dest) << " MSG \"" << dir + "bad"
          << "\"\n";
        testkit::WriteFile(dir + "crashmail.prefs", p.str());
    }

    // Writes the stored message as the system does, reads it back as the toss
    // does, and packs it into the crash packet; gives the stored message's text.
    std::string WriteAndPack(const TossCase& c) {
        MessageContext& mc = MutableMessageContext();
        mc.NetmailFolder = dir + "net";
        mc.PidName = "KVXUTiL";
        mc.PidVersion = "1.0g13";
        mc.Orig = c.orig;
        mc.Dest = c.dest;
        // The context outlives this call, and TwoMessagesInOnePacket comes through here twice, so
        // the attributes are reset before those of the case are added.
        ResetAttributes();
        AddAttributes(c.attributes);
        mc.FlagsText = c.flags;
        std::string password = c.password;
        // The password is captured by value because the provider stays in the global context after
        // this function has returned; a reference to the local string would dangle.
        mc.PasswordProvider = [password](const FidoAddress&) { return password; };
        CreateMessage();
        WriteMessageHeader(c.from, c.to, c.subject);
        for (const std::string& line : c.lines) WriteMessageLine(line);
        CloseMessage();
        // Read before packing, so the text used for comparison doesn't depend on anything
        // PackMessage may do to the file.
        std::string stored = testkit::ReadFile(mc.CreatedName);

        // Addresses and flags are wiped so that the checks below can only pass with values
        // ReadMessageInfo took from the file, not with leftovers from writing it.
        mc.Orig = mc.Dest = FidoAddress{};
        mc.FlagsText.clear();
        ReadMessageInfo(mc.CreatedName);
        EXPECT_EQ(FormatAddress(mc.Orig), FormatAddress(c.orig));
        EXPECT_EQ(FormatAddress(mc.Dest), FormatAddress(c.dest));
        route = MessageRoute{mc.Orig, mc.Dest, mc.FlagsText, dir + "outbound/"};
        PackMessage(route, 'C', mc.CreatedName);
        // The stored header is 190 bytes: text fields of 36 + 36 + 72 + 20 make 164, and 13 words
        // add 26.
        return stored.substr(190);
    }

    // Hands the packet to crashmail under an inbound packet name; gives its log.
    std::string Toss() {
        // A move, not a copy: the outbound no longer holds the packet, and its disappearance from
        // the inbound directory shows below that crashmail consumed it.
        std::filesystem::rename(PacketPath(route, 'C'), dir + "in/12345678.pkt");
        testkit::RunResult r = testkit::Run(
            {kCrashmail, "SETTINGS", dir + "crashmail.prefs", "TOSSFILE", dir + "in/12345678.pkt"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string log = testkit::ReadFile(dir + "crashmail.log");
        // Lines of errors and of packets renamed to .bad begin with "!".
        EXPECT_EQ(log.find("\n! "), std::string::npos) << log;
        EXPECT_FALSE(testkit::Exists(dir + "in/12345678.pkt"));
        EXPECT_TRUE(std::filesystem::is_empty(dir + "bad"));
        return log;
    }

    // The directory is listed in no particular order, so callers can't rely on the first message
    // being the first one packed.
    std::vector<std::string> TossedMessages() {
        std::vector<std::string> msgs;
        for (const auto& e : std::filesystem::directory_iterator(dir + "netmail"))
            msgs.push_back(testkit::ReadFile(e.path().string()));
        return msgs;
    }
};

// Cuts a fixed field at its first NUL. A field without one comes back whole, because find then
// gives npos.
std::string HeaderString(const std::string& msg, size_t offset, size_t size) {
    std::string f = msg.substr(offset, size);
    return f.substr(0, f.find('\0'));
}

} // namespace

TEST_F(CrashmailTossTest, EveryFieldComesBack) {
    // Two cases expect something other than what was written. The attached files lose their paths
    // and change order, and fields that fill the stored message come back one character shorter,
    // 36 as 35 and 72 as 71.
    const TossCase cases[] = {
        {"crash netmail",
         {2, 240, 5, 0},
         {2, 240, 1, 0},
         "Joe Sysop",
         "Boss Node",
         "About the meeting",
         kMsgCrash | kMsgPrivate | kMsgLocal,
         "",
         "",
         {"Hello Boss,", "", "the meeting is on Friday.", "-- Joe"},
         "About the meeting",
         "Joe Sysop",
         "Boss Node"},
        {"file attach with two paths",
         {2, 240, 5, 0},
         {2, 240, 1, 0},
         "Joe Sysop",
         "Boss Node",
         "C:\\FILES\\NODELIST.ZIP C:\\FILES\\README.TXT",
         kMsgFileAttached | kMsgLocal,
         "KFS",
         "",
         {"Two files for you."},
         "README.TXT NODELIST.ZIP",
         "Joe Sysop",
         "Boss Node"},
        {"to a point",
         {2, 240, 1, 0},
         {2, 240, 5, 7},
         "Boss Node",
         "Point Sysop",
         "Your point",
         kMsgCrash | kMsgLocal,
         "",
         "",
         {"Welcome aboard."},
         "Your point",
         "Boss Node",
         "Point Sysop"},
        {"from a point to another zone with a password",
         {2, 240, 5, 7},
         {1, 100, 3, 0},
         "Point Sysop",
         "Far Away",
         "Greetings",
         kMsgCrash | kMsgLocal,
         "IMM",
         "SECRET",
         {"Hello from zone 2."},
         "Greetings",
         "Point Sysop",
         "Far Away"},
        {"names and subject at the stored message's limits",
         {2, 240, 5, 0},
         {2, 240, 1, 0},
         std::string(36, 'F'),
         std::string(36, 'T'),
         std::string(72, 'S'),
         kMsgCrash,
         "",
         "",
         {"Long fields."},
         std::string(71, 'S'),
         std::string(35, 'F'),
         std::string(35, 'T')},
    };
    for (const TossCase& c : cases) {
        SCOPED_TRACE(c.what);
        FreshSystem();
        WritePrefs(c);
        std::string storedText = WriteAndPack(c);
        std::string log = Toss();
        // The header's points are read only from a type 2+ packet.
        std::string tossing = "Tossing 12345678.pkt (0K) from " + FormatAddress(c.orig);
        EXPECT_NE(log.find(tossing), std::string::npos) << log;
        if (!c.password.empty()) {
            EXPECT_NE(log.find(" / pw,"), std::string::npos) << log;
        }

        std::vector<std::string> msgs = TossedMessages();
        ASSERT_EQ(msgs.size(), 1u) << log;
        const std::string& m = msgs[0];
        // Guards the fixed offsets below: WordAt checks no bounds, and substr(190) needs at least
        // that many bytes.
        ASSERT_GT(m.size(), 190u);
        EXPECT_EQ(HeaderString(m, 0, 36), c.packedFrom);
        EXPECT_EQ(HeaderString(m, 36, 36), c.packedTo);
        EXPECT_EQ(HeaderString(m, 72, 72), c.packedSubject);
        // Words start at offset 164, and the address parts are scattered in the order of
        // StoredMessageBytes, while FidoAddress takes zone, net, node, point. The origin is
        // therefore gathered from 178, 172, 168 and 182.
        FidoAddress orig{WordAt(m, 178), WordAt(m, 172), WordAt(m, 168), WordAt(m, 182)};
        FidoAddress dest{WordAt(m, 176), WordAt(m, 174), WordAt(m, 166), WordAt(m, 180)};
        EXPECT_EQ(FormatAddress(orig), FormatAddress(c.orig));
        EXPECT_EQ(FormatAddress(dest), FormatAddress(c.dest));
        // Only these three bits are compared. kMsgLocal, which several cases set, is left out on
        // both sides.
        uint16_t kept = kMsgPrivate | kMsgCrash | kMsgFileAttached;
        EXPECT_EQ(WordAt(m, 186) & kept, c.attributes & kept);

        // Kludges and body as stored, then the Via line this system added.
        std::string text = m.substr(190);
        EXPECT_EQ(text.substr(0, storedText.size()), storedText);
        std::string via = "\x01Via " + FormatAddress(c.orig) + " @";
        // The search starts where the stored text ends, so a Via line inside the original text
        // wouldn't satisfy it.
        EXPECT_NE(text.find(via, storedText.size()), std::string::npos) << text;
        EXPECT_NE(storedText.find("\x01PID: KVXUTiL 1.0g13\r\n"), std::string::npos);
        if (!c.flags.empty()) {
            // The literal is split because F is a hex digit: written together, the escape would be
            // read as \x01F and swallow the first letter of FLAGS.
            std::string flags = std::string("\x01") + "FLAGS " + c.flags + "\r\n";
            EXPECT_NE(storedText.find(flags), std::string::npos);
        }
    }
}

// Both messages have the same route and no FreshSystem comes between them, so the second must join
// the first in the one packet that Toss moves.
TEST_F(CrashmailTossTest, TwoMessagesInOnePacket) {
    TossCase c{"two",
               {2, 240, 5, 0},
               {2, 240, 1, 0},
               "A",
               "B",
               "First",
               kMsgCrash,
               "",
               "",
               {"one"},
               "",
               "",
               ""};
    WritePrefs(c);
    WriteAndPack(c);
    c.subject = "Second";
    // The length 17 counts 10 characters, the NUL and 6 more; without it the string would end at
    // the NUL. The tossed text must read "with a NULinside", with the NUL gone and the following
    // line still there.
    c.lines = {"two", std::string("with a NUL\0inside", 17), "and more"};
    WriteAndPack(c);
    std::string log = Toss();
    // Keyed by subject because the listing order is open. Equal subjects would collapse into one
    // entry, so a size of 2 also shows that both subjects arrived.
    std::map<std::string, std::string> texts;
    for (const std::string& m : TossedMessages()) texts[HeaderString(m, 72, 72)] = m.substr(190);
    ASSERT_EQ(texts.size(), 2u) << log;
    // A lone carriage return is expected between the end of the last body line and the Via line.
    EXPECT_NE(texts["First"].find("\r\none\r\n\r\x01Via "), std::string::npos);
    EXPECT_NE(texts["Second"].find("\r\ntwo\r\nwith a NULinside\r\nand more\r\n\r\x01Via "),
              std::string::npos)
        << texts["Second"];
}
