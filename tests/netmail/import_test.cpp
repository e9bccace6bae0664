// /IMPORT end to end: packets of the inbound into the netmail folder, the checks
// a tosser makes, echomail and dupes left alone, and a /TOSS round trip.
#include "netmail/inbound_fixture.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;
namespace ifx = inboundfix;

namespace {

// Lays packets into the inbound of a point system, runs the tool through Kvx and judges the run by
// what it leaves behind: stored messages, log lines, the inbound and its bad directory. ToPoint
// fills in a message, the inboundfix functions turn it into packet bytes, PutPacket writes them,
// and Messages or Numbered read the folder back. Changes to extraConfig or the directories have to
// come before the Kvx call they are meant for. The last test takes its packet from a /TOSS run on
// a second system instead.
struct ImportSystem : System {
    std::string inbound = root + "/inbound";
    ImportSystem() {
        testkit::MakeDirs(inbound);
        akas = {"2:240/1.7"};
        extraConfig = {"MAILER BINKD", "INBOUND " + inbound};
    }
    void PutPacket(const std::string& name, const std::string& bytes, time_t when = 0) const {
        testkit::WriteFile(inbound + "/" + name, bytes);
        if (when) SetTime(inbound + "/" + name, when);
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& n : NamesIn(netmail))
            texts.push_back(testkit::ReadFile(netmail + "/" + n));
        return texts;
    }
    // Sorts by the number in the name, since as text "10.MSG" would come before "9.MSG". std::stoi
    // throws on a name without leading digits, so the folder may hold only numbered files here.
    std::vector<std::string> Numbered() const {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& n : NamesIn(netmail)) found.emplace_back(std::stoi(n), n);
        std::sort(found.begin(), found.end());
        std::vector<std::string> texts;
        for (const auto& f : found) texts.push_back(testkit::ReadFile(netmail + "/" + f.second));
        return texts;
    }
};

const ifx::Addr kBoss{2, 240, 1, 0};
const ifx::Addr kPoint{2, 240, 1, 7};

// A packed message has fields for net and node but none for the point: both ends read 240/1 here,
// and the .7 has to come from the packet header.
ifx::Packed ToPoint(const std::string& subject, const std::string& text) {
    ifx::Packed m;
    m.origNet = 240;
    m.origNode = 1;
    m.destNet = 240;
    m.destNode = 1;
    m.subject = subject;
    m.text = text;
    return m;
}

// substr throws when msg is shorter than 72 bytes, so this must not be called on the one-byte
// 5.MSG of the first test.
std::string Subject(const std::string& msg) {
    std::string s = msg.substr(72, 72);
    return s.substr(0, s.find('\0'));
}

TEST(Import, PacketsOldestFirstIntoNewMessagesThenRemoved) {
    ImportSystem sys;
    std::string h = ifx::Header(kBoss, kPoint);
    std::string longText;
    for (int i = 0; i < 2000; ++i) longText += "Line " + std::to_string(i) + " of a long text\r";
    ifx::Packed crash = ToPoint("Crash", "\x01MSGID: 2:240/1 00000001\rCrash mail\r");
    // The bits add up to 0x010B, of which the stored message may keep only 0x0003.
    crash.attribute = 0x0002 | 0x0001 | 0x0100 | 0x0008;
    // Names and ages run against each other: sorted by name the aaaaaaaa packet would come first,
    // by time this one does, being 50 seconds older.
    sys.PutPacket("bbbbbbbb.pkt", ifx::Packet(h, {crash}), time(nullptr) - 100);
    sys.PutPacket(
        "aaaaaaaa.pkt",
        ifx::Packet(h, {ToPoint("Umlauts", "\x84\x94\x81\xe1\r"), ToPoint("Long", longText)}),
        time(nullptr) - 50);
    // Takes number 5, so the three imported messages must become 6 to 8. It is also msgs[0] below,
    // which is why the checks start at index 1.
    testkit::WriteFile(sys.netmail + "/5.MSG", "x");
    auto r = sys.Kvx({"/IMPORT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> msgs = sys.Numbered();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(Subject(msgs[1]), "Crash"); // the older packet first, from number 6 on
    EXPECT_EQ(Subject(msgs[2]), "Umlauts");
    EXPECT_EQ(Subject(msgs[3]), "Long");
    EXPECT_TRUE(sys.Has("netmail/6.MSG") && sys.Has("netmail/8.MSG"));
    EXPECT_EQ(netmailfix::WordAt(msgs[1], 186), 0x0003); // private and crash only
    EXPECT_EQ(msgs[2].substr(190), "\x84\x94\x81\xe1\r");
    EXPECT_EQ(msgs[3].substr(190), longText);
    EXPECT_EQ(NamesIn(sys.inbound), std::vector<std::string>{});
    EXPECT_TRUE(sys.Logged("IMP  : 2:240/1.0" + kArrow +
                           "2:240/1.7  From: Boss Sysop  To: Point User  Subjekt: Crash"));

    // Nothing left to do: a second run changes nothing.
    sys.PutPacket("cccccccc.pkt", ifx::Packet(h, {crash}));
    r = sys.Kvx({"/IMPORT"});
    EXPECT_EQ(sys.Numbered(), msgs);
    EXPECT_TRUE(sys.Logged("Dupe 2:240/1 00000001 in cccccccc.pkt, skipped"));
    EXPECT_FALSE(sys.Has("inbound/cccccccc.pkt"));
}

TEST(Import, RefusedPacketsGoToBadAndEchomailStays) {
    ImportSystem sys;
    sys.extraConfig.push_back("NODEDATA 2:240/1 SECRET 1");
    ifx::Packed m = ToPoint("Hi", "Hi\r");
    ifx::Packed echo = ToPoint("Echo", "AREA:FIDO.TEST\rEcho\r");
    // Each message takes 63 bytes: 14 of words, 20 of date, 11 for each name, 3 for the subject
    // and 4 for the text, NULs included. The second one starts at 58 + 63 = 121, the byte the log
    // names in the cut case, where the 6 bytes dropped are the closing zero word and the whole
    // second text with its NUL.
    std::string whole = ifx::Packet(ifx::Header(kBoss, kPoint, "SECRET"), {m, m});
    struct Case {
        const char* what;
        std::string bytes;
        bool toBad;
        size_t imported;
        std::string logged;
    };
    // The echomail case has a plain netmail in front and still expects 0 imported: one area
    // message holds back the whole packet. The last case shows that the password is compared
    // without regard to case.
    const Case cases[] = {
        {"wrong password", ifx::Packet(ifx::Header(kBoss, kPoint, "WRONG"), {m}), true, 0,
         "Wrong password in p.pkt from 2:240/1.0, moved to bad/"},
        {"missing password", ifx::Packet(ifx::Header(kBoss, kPoint), {m}), true, 0,
         "Missing password in p.pkt from 2:240/1.0, moved to bad/"},
        {"for another system", ifx::Packet(ifx::Header(kBoss, {2, 240, 1, 8}, "SECRET"), {m}), true,
         0, "p.pkt is for 2:240/1.8, not this system, moved to bad/"},
        {"random bytes", std::string(300, '\x5a'), true, 0,
         "p.pkt has no type-2 header, moved to bad/"},
        {"cut in the second message", whole.substr(0, whole.size() - 6), true, 1,
         "p.pkt is cut short at byte 121 after 1 whole message(s); those are imported, the "
         "packet moved to bad/"},
        {"echomail", ifx::Packet(ifx::Header(kBoss, kPoint, "SECRET"), {m, echo}), false, 0,
         "p.pkt holds echomail, left for the tosser"},
        {"password in another case", ifx::Packet(ifx::Header(kBoss, kPoint, "secret"), {m}), false,
         1, "Importing p.pkt from 2:240/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sys.netmail);
        std::filesystem::remove_all(sys.inbound);
        testkit::MakeDirs(sys.netmail);
        testkit::MakeDirs(sys.inbound);
        // Without this, a line logged by an earlier case could satisfy the check on the log.
        std::remove((sys.logs + "/KVXUT1.LOG").c_str());
        sys.PutPacket("p.pkt", c.bytes);
        auto r = sys.Kvx({"/IMPORT"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(sys.Messages().size(), c.imported);
        EXPECT_TRUE(sys.Logged(c.logged)) << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
        EXPECT_EQ(sys.Has("inbound/bad/p.pkt"), c.toBad);
        // True for the echomail case alone: a refused packet has moved to bad, and an imported one
        // is removed.
        EXPECT_EQ(sys.Has("inbound/p.pkt"), !c.toBad && c.imported == 0);
        if (c.toBad) {
            EXPECT_EQ(testkit::ReadFile(sys.inbound + "/bad/p.pkt"), c.bytes);
        }
    }
}

TEST(Import, NeedsBinkdModeAndLeavesBundlesAlone) {
    ImportSystem sys;
    sys.PutPacket("00010002.su0", "bundle");
    // Replaces the list the constructor filled, so MAILER BINKD is gone and the run must fail with
    // the packet still in place. The second run below then imports that same packet.
    sys.extraConfig = {"INBOUND " + sys.inbound};
    sys.PutPacket("p.pkt", ifx::Packet(ifx::Header(kBoss, kPoint), {ToPoint("Hi", "Hi\r")}));
    auto r = sys.Kvx({"/IMPORT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(sys.Has("inbound/p.pkt"));
    EXPECT_TRUE(sys.Messages().empty());

    // the argument where INBOUND is absent
    sys.extraConfig = {"MAILER BINKD"};
    r = sys.Kvx({"/IMPORT", sys.inbound});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Messages().size(), 1u);
    EXPECT_EQ(NamesIn(sys.inbound), std::vector<std::string>{"00010002.su0"});
}

// A crash message tossed by this suite on the boss comes back whole on the point.
TEST(Import, RoundTripThroughTheToss) {
    System boss;
    boss.akas = {"2:240/1"};
    Netmail n;
    n.orig = "2:240/1.0";
    n.dest = "2:240/1.7";
    n.attribute = kCrash | kLocal | 0x0001;
    n.subject = "Round trip";
    n.body = "\x84rger \x94\x81\rsecond line\r";
    boss.Put(1, n);
    auto r = boss.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string packetPath;
    // The crash packet ends in .cut, and one for a point lies in a directory below the outbound,
    // hence the recursive search.
    for (const auto& e : std::filesystem::recursive_directory_iterator(boss.out))
        if (e.path().extension() == ".cut") packetPath = e.path().string();
    ASSERT_FALSE(packetPath.empty());
    std::string packet = testkit::ReadFile(packetPath);
    std::vector<netmailfix::PackedMessage> packed = Packed(packet);
    ASSERT_EQ(packed.size(), 1u);

    ImportSystem point;
    // Plays the mailer's part: the bytes that lay on the boss as a .cut file reach the point under
    // a .pkt name.
    point.PutPacket("from-boss.pkt", packet);
    r = point.Kvx({"/IMPORT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> msgs = point.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    const std::string& m = msgs[0];
    EXPECT_EQ(m.substr(0, 36), netmailfix::Field(n.from, 36));
    EXPECT_EQ(m.substr(36, 36), netmailfix::Field(n.to, 36));
    EXPECT_EQ(Subject(m), n.subject);
    EXPECT_EQ(m.substr(144, 20), packed[0].date);
    EXPECT_EQ(netmailfix::WordAt(m, 166), 1);   // dest node
    EXPECT_EQ(netmailfix::WordAt(m, 174), 240); // dest net
    EXPECT_EQ(netmailfix::WordAt(m, 176), 2);   // dest zone
    EXPECT_EQ(netmailfix::WordAt(m, 180), 7);   // dest point
    EXPECT_EQ(netmailfix::WordAt(m, 178), 2);   // orig zone
    EXPECT_EQ(netmailfix::WordAt(m, 186), kCrash | 0x0001);
    EXPECT_EQ(m.substr(190), packed[0].text);
    // Searched for, not compared, because the packed text may hold control lines besides the body.
    EXPECT_NE(m.find(n.body), std::string::npos);
}

} // namespace
