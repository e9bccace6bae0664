// Plain netmail (no crash, hold, direct or immediate) beside binkd: binkd neither
// packs nor routes, so the toss packs it into the normal packet of the system it
// goes to, a point's boss or the system a ROUTE line names.
#include "netmail/peers.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

namespace {

Netmail Plain(const std::string& orig, const std::string& dest, const std::string& subject) {
    Netmail m;
    m.orig = orig;
    m.dest = dest;
    m.subject = subject;
    m.to = "Sysop of " + dest;
    m.body = "Text for " + dest + "\r";
    return m;
}

uint16_t AttributeOf(const std::string& msg) {
    std::string bytes = testkit::ReadFile(msg);
    return bytes.size() < 190 ? 0 : netmailfix::WordAt(bytes, 186);
}

std::vector<std::string> Subjects(const std::string& packet) {
    std::vector<std::string> out;
    for (const auto& m : Packed(packet)) out.push_back(m.subject);
    return out;
}

// The net and node a packet's header is addressed to.
std::string HeaderDest(const std::string& packet) {
    if (packet.size() < 58) return "";
    return std::to_string(netmailfix::WordAt(packet, 22)) + "/" +
           std::to_string(netmailfix::WordAt(packet, 2));
}

size_t CountLogged(const System& sys, const std::string& text) {
    size_t n = 0;
    for (const auto& l : sys.Log()) n += l == text;
    return n;
}

} // namespace

// A point sends everything through its boss, other zones and the boss's other
// points included, into the boss's normal packet; the messages are marked sent, or
// deleted with kill-sent.
TEST(TossPlain, PointSendsEverythingThroughItsBoss) {
    System sys;
    sys.akas = {"2:240/1.5"};
    sys.extraConfig = {"MAILER BINKD", "ROUTE 2:240/1"};
    std::vector<std::string> dests = {"1:2/3.0", "2:240/7.0", "2:240/1.7", "2:240/1.0"};
    std::vector<std::string> msgs;
    for (size_t i = 0; i < dests.size(); ++i)
        msgs.push_back(sys.Put(static_cast<int>(i + 1),
                               Plain("2:240/1.5", dests[i], "to " + dests[i]),
                               LocalTime(2026, 3, 2, 10, 0, static_cast<int>(2 * i))));
    Netmail killed = Plain("2:240/1.5", "2:240/8.0", "kill sent");
    killed.attribute |= kKillSent;
    std::string killedMsg = sys.Put(9, killed, LocalTime(2026, 3, 2, 10, 1, 0));

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(NamesIn(sys.out), (std::vector<std::string>{"00f00001.out"}));
    std::string packet = sys.File("out/00f00001.out");
    EXPECT_EQ(HeaderDest(packet), "240/1");
    std::multiset<std::string> got, wanted;
    for (const auto& s : Subjects(packet)) got.insert(s);
    for (const auto& d : dests) wanted.insert("to " + d);
    wanted.insert("kill sent");
    EXPECT_EQ(got, wanted);
    for (const auto& m : Packed(packet))
        if (m.subject == "to 2:240/7.0") {
            EXPECT_EQ(m.to, "Sysop of 2:240/7.0");
            EXPECT_NE(m.text.find("\x01INTL 2:240/7 2:240/1\r"), std::string::npos);
            EXPECT_NE(m.text.find("\x01"
                                  "FMPT 5\r"),
                      std::string::npos);
            EXPECT_NE(m.text.find("Text for 2:240/7.0\r"), std::string::npos);
        }
    for (const auto& msg : msgs) EXPECT_TRUE(AttributeOf(msg) & kSent) << msg;
    EXPECT_FALSE(testkit::Exists(killedMsg));
    EXPECT_TRUE(sys.Logged("NRM  : 2:240/1.5" + kArrow + "1:2/3.0  Subjekt: to 1:2/3.0"));
    EXPECT_TRUE(sys.Logged("Routing NM to 2:240/1.0"));
    // Mail for the boss itself goes to it without a routing line.
    EXPECT_EQ(CountLogged(sys, "Routing NM to 2:240/1.0"), 4u);
    EXPECT_FALSE(sys.Has("out/00f00001.bsy"));

    // Sent mail is not packed again.
    ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00001.out"), packet);
}

// A node sends direct, through the first ROUTE line whose pattern covers the
// destination, after the boss routing of the Route Pointmail option; mail for its
// own points goes to their packets whatever the ROUTE lines say.
TEST(TossPlain, NodeSendsDirectAndByRoutePatterns) {
    System sys;
    sys.akas = {"2:240/1"};
    sys.options = kSetSendFlag | kRoutePointmail;
    sys.extraConfig = {"MAILER BINKD", "ROUTE 2:5020/77 2:5020/2", "ROUTE 2:5020/* 2:5020/1",
                       "ROUTE 1:* 2:2/20"};
    struct Case {
        std::string dest, packet, via; // via: the ROUTE line's system, if any
    } cases[] = {
        {"2:240/9.0", "out/00f00009.out", ""},
        {"2:5020/77.0", "out/139c0002.out", "2:5020/2.0"},
        {"2:5020/8.0", "out/139c0001.out", "2:5020/1.0"},
        {"1:2/3.0", "out/00020014.out", "2:2/20.0"},
        {"2:240/1.3", "out/00f00001.pnt/00000003.out", ""},
    };
    int n = 0;
    for (const auto& c : cases) sys.Put(++n, Plain("2:240/1", c.dest, "to " + c.dest));
    Netmail point = Plain("2:240/1", "2:5020/8.4", "to a point");
    sys.Put(++n, point);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        std::string packet = sys.File(c.packet);
        std::vector<std::string> subjects = Subjects(packet);
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), "to " + c.dest), subjects.end());
        EXPECT_TRUE(sys.Logged("NRM  : 2:240/1.0" + kArrow + c.dest + "  Subjekt: to " + c.dest));
        if (!c.via.empty()) {
            EXPECT_TRUE(sys.Logged("Routing NM to " + c.via));
        }
    }
    std::vector<std::string> net5020 = Subjects(sys.File("out/139c0001.out"));
    std::sort(net5020.begin(), net5020.end());
    EXPECT_EQ(net5020, (std::vector<std::string>{"to 2:5020/8.0", "to a point"}));
    EXPECT_TRUE(sys.Logged("Routing NM to BossNode 2:5020/8.0"));
    EXPECT_EQ(CountLogged(sys, "Routing NM to 2:5020/1.0"), 2u);
    EXPECT_EQ(HeaderDest(sys.File("out/00020014.out")), "2/20");
}

// Mail that came from elsewhere is packed only for this system's points; other such
// mail is left with one log line, and mail for this system stays for its sysop.
TEST(TossPlain, MailFromElsewhereOnlyForOwnPoints) {
    System sys;
    sys.akas = {"2:240/1"};
    sys.extraConfig = {"MAILER BINKD", "ROUTE * 2:240/0"};
    Netmail toPoint = Plain("2:240/0", "2:240/1.3", "for our point");
    toPoint.attribute = 0;
    Netmail astray = Plain("2:240/0", "2:240/9", "misrouted");
    astray.attribute = 0;
    Netmail mine = Plain("2:240/0", "2:240/1", "for us");
    mine.attribute = 0;
    std::string pointMsg = sys.Put(1, toPoint);
    std::string astrayMsg = sys.Put(2, astray);
    std::string mineMsg = sys.Put(3, mine);
    std::string mineBefore = testkit::ReadFile(mineMsg);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(Subjects(sys.File("out/00f00001.pnt/00000003.out")),
              (std::vector<std::string>{"for our point"}));
    EXPECT_TRUE(AttributeOf(pointMsg) & kSent);
    EXPECT_FALSE(sys.Has("out/00f00000.out"));
    EXPECT_FALSE(sys.Has("out/00f00009.out"));
    EXPECT_FALSE(AttributeOf(astrayMsg) & kSent);
    EXPECT_EQ(
        CountLogged(sys, astrayMsg + " is not local and not for a point of ours, left in place"),
        1u);
    EXPECT_EQ(testkit::ReadFile(mineMsg), mineBefore);
    for (const auto& l : sys.Log()) EXPECT_EQ(l.find("for us"), std::string::npos) << l;
}

// A busy destination, or a busy system the mail goes through, leaves the message
// unsent for the next toss, the mailer's flag untouched.
TEST(TossPlain, BusySystemLeavesTheMessage) {
    struct Case {
        std::string busy;
    } cases[] = {{"out/00f00009.bsy"}, {"out/00f00002.bsy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy);
        System sys;
        sys.akas = {"2:240/1"};
        sys.extraConfig = {"MAILER BINKD", "ROUTE 2:240/9 2:240/2"};
        testkit::WriteFile(sys.root + "/" + c.busy, "mailer");
        std::string msg = sys.Put(1, Plain("2:240/1", "2:240/9", "wait"));
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged("[Node is buzy!]"));
        EXPECT_FALSE(AttributeOf(msg) & kSent);
        EXPECT_FALSE(sys.Has("out/00f00002.out"));
        EXPECT_EQ(sys.File(c.busy), "mailer");

        std::filesystem::remove(sys.root + "/" + c.busy);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(Subjects(sys.File("out/00f00002.out")), (std::vector<std::string>{"wait"}));
        EXPECT_TRUE(AttributeOf(msg) & kSent);
    }
}

// Without MAILER BINKD plain mail stays for the Korvex mailer, ROUTE lines or not.
TEST(TossPlain, LeftForTheKorvexMailer) {
    System sys;
    sys.akas = {"2:240/1"};
    sys.extraConfig = {"ROUTE * 2:240/2"};
    std::string msg = sys.Put(1, Plain("2:240/1", "2:240/9", "stays"));
    std::string before = testkit::ReadFile(msg);
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(msg), before);
    EXPECT_EQ(NamesIn(sys.out), std::vector<std::string>{});
    for (const auto& l : sys.Log()) EXPECT_EQ(l.find("NRM"), std::string::npos) << l;
}

// A point beside binkd: its plain mail, for its boss, another node and one of the
// boss's other points, goes in the boss's normal packet; binkd delivers it on
// loopback, and the boss's crashmail tosses every message whole.
TEST(TossPlainBinkd, PointMailReachesTheBossTosser) {
    using namespace peerfix;
    for (const char* p : {kBinkd, kCrashmail})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
    System sys;
    sys.akas = {"2:240/1.5"};
    sys.extraConfig = {"MAILER BINKD", "ROUTE 2:240/1"};
    Binkd boss(sys.root + "/remote", sys.root + "/remote/out", "2:240/1", "2:240/1.5", 0);
    Binkd here(sys.root + "/binkd", sys.out, "2:240/1.5", "2:240/1", boss.port);
    auto server = boss.Serve();
    ASSERT_TRUE(server->Running()) << boss.Log() << server->Err();

    std::vector<std::string> dests = {"2:240/1.0", "2:240/7.0", "2:240/1.7"};
    int n = 0;
    for (const auto& d : dests) {
        Netmail m = Plain("2:240/1.5", d, "to " + d);
        m.from = "Point Sysop";
        sys.Put(++n, m);
    }
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    ASSERT_TRUE(sys.Has("out/00f00001.out"));

    ASSERT_EQ(here.Poll(), 0) << here.Log();
    server->Stop();
    EXPECT_EQ(CountIn(boss.inbound, ".pkt"), 1u) << boss.Log();
    EXPECT_FALSE(sys.Has("out/00f00001.out"));

    Crashmail tosser(sys.root + "/crashmail", boss.inbound);
    auto r = tosser.Toss();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tosser.Log().find("\n! "), std::string::npos) << tosser.Log();
    EXPECT_EQ(tosser.Subjects(),
              (std::vector<std::string>{"to 2:240/1.0", "to 2:240/1.7", "to 2:240/7.0"}));
    bool seen = false;
    for (const auto& e : std::filesystem::directory_iterator(tosser.dir + "/netmail")) {
        std::string msg = testkit::ReadFile(e.path().string());
        if (msg.find("to 2:240/1.7") == std::string::npos) continue;
        seen = true;
        EXPECT_EQ(msg.substr(0, msg.find('\0')), "Point Sysop");
        EXPECT_EQ(msg.substr(36, msg.find('\0', 36) - 36), "Sysop of 2:240/1.7");
        for (const std::string& part :
             {std::string("\x01INTL 2:240/1 2:240/1\r"), std::string("\x01TOPT 7\r"),
              std::string("\x01"
                          "FMPT 5\r"),
              std::string("\x01MSGID: 2:240/1.5 1234abcd\r"), std::string("Text for 2:240/1.7\r")})
            EXPECT_NE(msg.find(part), std::string::npos) << testing::PrintToString(part);
    }
    EXPECT_TRUE(seen);
}
