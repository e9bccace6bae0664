// /TOSS end to end through kvxutil on small systems built in scratch directories.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tossfix;

namespace {

const time_t kMonday = LocalTime(2026, 3, 2, 10, 0, 0);

uint16_t AttributeOf(const std::string& message) {
    return netmailfix::WordAt(testkit::ReadFile(message), 186);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool LogMentions(const System& sys, const std::string& part) {
    for (const auto& l : sys.Log())
        if (Contains(l, part)) return true;
    return false;
}

} // namespace

// The sysop writes a netmail with the file-attach bit to 2:240/1 and tosses: the
// file goes into the flow file, the message into the packet, the mailer is told.
TEST(Toss, RoadOfAFileAttach) {
    System sys;
    sys.akas = {"2:240/5"};
    std::string file = sys.root + "/files/report.zip";
    testkit::WriteFile(file, "zip");
    Netmail m;
    m.attribute = kLocal | kAttach;
    m.orig = "2:240/5.0";
    m.dest = "2:240/1.0";
    m.subject = file;
    std::string msg = sys.Put(1, m, kMonday);

    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_EQ(sys.File("out/00f00001.flo"), file + "\r\n");
    auto packed = Packed(sys.File("out/00f00001.out"));
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].subject, "report.zip");
    EXPECT_EQ(packed[0].to, "Other Sysop");
    EXPECT_TRUE(sys.Logged("Converting NetMails in " + sys.netmail));
    EXPECT_TRUE(sys.Logged("FAtt : 2:240/5.0" + kArrow + "2:240/1.0  " + file));
    EXPECT_EQ(AttributeOf(msg), kLocal | kAttach | kSent);
    EXPECT_TRUE(sys.Has("sem/KVXSCAN.ALL"));
    EXPECT_TRUE(sys.Has("sem/KVXWOH.ALL"));
    EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
    EXPECT_FALSE(sys.Has("out/00f00001.bsy"));
    EXPECT_EQ(FileTime(sys.Path("prog/KVXUTIL.TOS")), kMonday);
    std::string slot = sys.File("mailer/KORVEX.INT");
    ASSERT_GE(slot.size(), 40u);
    EXPECT_EQ(slot.substr(1, static_cast<uint8_t>(slot[0])), "KVXUTiL was here ;)");
}

// KFS attach to 1:2/3 with two files; the same toss again with /SLOW appends the
// entries again (no line equals the whole subject) and packs the message again;
// a fast toss afterwards skips it by the stamp.
TEST(Toss, KillFileSentAttachTwiceWithSlow) {
    System sys;
    sys.options = 0;
    Netmail m;
    m.attribute = kLocal | kAttach;
    m.subject = "C:\\A.ZIP C:\\B.ZIP";
    m.flags = "KFS";
    sys.Put(1, m, kMonday);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00020003.flo"), "^C:\\A.ZIP\r\n^C:\\B.ZIP\r\n");
    auto packed = Packed(sys.File("out/00020003.out"));
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].subject, "B.ZIP A.ZIP");
    EXPECT_EQ(packed[0].attribute, kLocal | kAttach);

    ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00020003.flo"),
              "^C:\\A.ZIP\r\n^C:\\B.ZIP\r\n^C:\\A.ZIP\r\n^C:\\B.ZIP\r\n");
    EXPECT_EQ(Packed(sys.File("out/00020003.out")).size(), 2u);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(Packed(sys.File("out/00020003.out")).size(), 2u);
}

// A request with a password: the request file gets name and password, the log
// the name only. A second request for the same file is packed only.
TEST(Toss, RequestWithPassword) {
    System sys;
    Netmail m;
    m.attribute = kLocal | kRequest;
    m.subject = "FILES !SECRET";
    sys.Put(1, m, kMonday);
    sys.Put(2, m, kMonday);
    // Any whitespace separates a password from its file.
    m.dest = "1:2/4.0";
    m.subject = "FILES\t!SECRET";
    sys.Put(3, m, kMonday);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00020003.req"), "FILES !SECRET\r\n");
    EXPECT_EQ(sys.File("out/00020004.req"), "FILES !SECRET\r\n");
    EXPECT_TRUE(sys.Logged("FReq : 1:1/100.0" + kArrow + "1:2/3.0  FILES"));
    EXPECT_TRUE(sys.Logged("FReq : 1:1/100.0" + kArrow + "1:2/3.0"));
    EXPECT_TRUE(sys.Logged("FILES [Already processed] creating PKT only"));
    EXPECT_EQ(Packed(sys.File("out/00020003.out")).size(), 2u);
    EXPECT_FALSE(LogMentions(sys, "SECRET"));
}

// The flavour of a file attach chooses the flow file; TFS and KFS the entry prefix.
TEST(Toss, AttachFlavours) {
    struct Case {
        uint16_t attribute;
        std::string flags, flow, packet, entry;
    } cases[] = {
        {kLocal | kAttach, "", "out/00020003.flo", "out/00020003.out", "/f/a.zip"},
        {kLocal | kAttach | kHold, "", "out/00020003.hlo", "out/00020003.hut", "/f/a.zip"},
        {kLocal | kAttach | kCrash, "TFS", "out/00020003.clo", "out/00020003.cut", "#/f/a.zip"},
        {kLocal | kAttach, "imm kfs", "out/00020003.ilo", "out/00020003.iut", "^/f/a.zip"},
        {kLocal | kAttach, "DIR TFS KFS", "out/00020003.dlo", "out/00020003.dut", "^/f/a.zip"},
        {kLocal | kAttach | kHold | kCrash, "IMM", "out/00020003.hlo", "out/00020003.hut",
         "/f/a.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow + " " + c.flags);
        System sys;
        Netmail m;
        m.attribute = c.attribute;
        m.flags = c.flags;
        m.subject = "/f/a.zip";
        sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(sys.File(c.flow), c.entry + "\r\n");
        EXPECT_EQ(Packed(sys.File(c.packet)).size(), 1u);
    }
}

// Blanks, line ends and tabs around and between the subject's names (a script
// may end the subject with its line end) separate names: no entry is empty, a
// bare prefix, or split into lines without its prefix.
TEST(Toss, SubjectSeparatorsGiveNoEmptyEntries) {
    struct Case {
        std::string flags, subject, flow;
    } cases[] = {
        {"KFS", " /f/a.zip   /f/b.zip  ", "^/f/a.zip\r\n^/f/b.zip\r\n"},
        {"KFS", "/f/a.zip\r\n/f/b.zip\n", "^/f/a.zip\r\n^/f/b.zip\r\n"},
        {"", "/f/a.zip\t/f/b.zip\r", "/f/a.zip\r\n/f/b.zip\r\n"},
        {"TFS", "# /f/a.zip", "#/f/a.zip\r\n"},
        {"KFS", "/f/a.zip ^", "^/f/a.zip\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags + " " + c.subject);
        System sys;
        Netmail m;
        m.attribute = kLocal | kAttach;
        m.flags = c.flags;
        m.subject = c.subject;
        sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(sys.File("out/00020003.flo"), c.flow);
    }
}

// Plain netmail: the flavour picks the packet; without one the message stays.
TEST(Toss, PlainNetmailFlavours) {
    struct Case {
        uint16_t attribute;
        std::string flags, packet, tag;
    } cases[] = {
        {kLocal | kCrash, "", "out/00020003.cut", "CRA  : "},
        {kLocal | kHold, "", "out/00020003.hut", "HLD  : "},
        {kLocal | kHold | kCrash, "", "out/00020003.hut", "HLD  : "},
        {kLocal, "DIR", "out/00020003.dut", "DIR  : "},
        {kLocal, "IMM", "out/00020003.iut", "IMM  : "},
        {kLocal, "IMM DIR", "out/00020003.dut", "DIR  : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        System sys;
        Netmail m;
        m.attribute = c.attribute;
        m.flags = c.flags;
        m.subject = "About the link";
        std::string msg = sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        auto packed = Packed(sys.File(c.packet));
        ASSERT_EQ(packed.size(), 1u);
        EXPECT_EQ(packed[0].subject, "About the link");
        EXPECT_TRUE(sys.Logged(c.tag + "1:1/100.0" + kArrow + "1:2/3.0  Subjekt: About the link"));
        EXPECT_EQ(AttributeOf(msg), c.attribute | kSent);
    }
}

TEST(Toss, PlainNetmailUntouched) {
    for (const std::string flags : {"", "dir imm", "CFM"}) {
        SCOPED_TRACE(flags);
        System sys;
        Netmail m;
        m.flags = flags;
        std::string msg = sys.Put(1, m);
        std::string before = testkit::ReadFile(msg);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(testkit::ReadFile(msg), before);
        EXPECT_TRUE(std::filesystem::is_empty(sys.out));
    }
}

// Mail for a point of another system goes to its boss when routing is on; hold
// and direct mail and a point of this system stay in the point directory. The
// packet is addressed to the system it is for: the boss, or the point.
TEST(Toss, PointRouting) {
    struct Case {
        uint16_t options, attribute;
        std::string flags, dest, flow, packet, logged;
    } cases[] = {
        {kRoutePointmail, kLocal | kAttach, "", "1:2/3.7", "out/00020003.flo", "out/00020003.out",
         "Routing FAtt to BossNode 1:2/3.0"},
        {kRoutePointmail, kLocal | kAttach | kHold, "", "1:2/3.7", "out/00020003.pnt/00000007.hlo",
         "out/00020003.pnt/00000007.hut", ""},
        {kRoutePointmail, kLocal | kAttach, "DIR", "1:2/3.7", "out/00020003.pnt/00000007.dlo",
         "out/00020003.pnt/00000007.dut", ""},
        {0, kLocal | kAttach, "", "1:2/3.7", "out/00020003.pnt/00000007.flo",
         "out/00020003.pnt/00000007.out", ""},
        {kRoutePointmail, kLocal | kAttach, "", "1:1/100.7", "out/00010064.pnt/00000007.flo",
         "out/00010064.pnt/00000007.out", ""},
        {kRoutePointmail, kLocal | kAttach, "", "1:2/3.0", "out/00020003.flo", "out/00020003.out",
         ""},
        {kRoutePointmail, kLocal | kCrash, "", "1:2/3.7", "", "out/00020003.cut",
         "Routing NM to BossNode 1:2/3.0"},
        {kRoutePointmail, kLocal, "IMM", "1:2/3.7", "", "out/00020003.iut",
         "Routing NM to BossNode 1:2/3.0"},
        {kRoutePointmail, kLocal | kHold, "", "1:2/3.7", "", "out/00020003.pnt/00000007.hut", ""},
        {kRoutePointmail, kLocal, "DIR", "1:2/3.7", "", "out/00020003.pnt/00000007.dut", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        System sys;
        sys.options = c.options;
        Netmail m;
        m.attribute = c.attribute;
        m.flags = c.flags;
        m.dest = c.dest;
        m.subject = "/f/a.zip";
        sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        if (!c.flow.empty()) {
            EXPECT_EQ(sys.File(c.flow), "/f/a.zip\r\n");
        }
        std::string packet = sys.File(c.packet);
        EXPECT_EQ(Packed(packet).size(), 1u);
        uint16_t point = c.logged.empty()
                             ? static_cast<uint16_t>(std::stoi(c.dest.substr(c.dest.find('.') + 1)))
                             : 0;
        EXPECT_EQ(netmailfix::WordAt(packet, 52), point); // the header's destination point
        if (c.logged.empty()) {
            EXPECT_FALSE(LogMentions(sys, "Routing"));
        } else {
            EXPECT_TRUE(sys.Logged(c.logged));
            EXPECT_FALSE(sys.Has("out/00020003.pnt"));
        }
    }
}

// In fast mode a message whose time equals the stamp is skipped; a newer one is not.
TEST(Toss, FastModeSkipsMessagesNotNewerThanStamp) {
    System sys;
    testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
    SetTime(sys.prog + "/KVXUTIL.TOS", kMonday);
    Netmail m;
    m.attribute = kLocal | kCrash;
    std::string old = sys.Put(1, m, kMonday);
    m.dest = "1:2/4.0";
    std::string fresh = sys.Put(2, m, kMonday + 2);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_FALSE(sys.Has("out/00020003.cut"));
    EXPECT_EQ(Packed(sys.File("out/00020004.cut")).size(), 1u);
    EXPECT_EQ(AttributeOf(old), kLocal | kCrash);
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday + 2);

    ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
}

// A busy node anywhere in the run, for crash mail or for an attach, leaves the
// stamp as it was, and the mailer's busy flag where it was; the other node's mail
// goes out.
TEST(Toss, BusyNodeLeavesStampAndFlag) {
    struct Case {
        uint16_t attribute;
        std::string logged, notWritten;
    } cases[] = {
        {kLocal | kCrash, "[Node is buzy!]", "out/00020003.cut"},
        {kLocal | kAttach, "CvtMail for 1:2/3.0 [Node is busy!]", "out/00020003.flo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        System sys;
        testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
        SetTime(sys.prog + "/KVXUTIL.TOS", kMonday);
        testkit::WriteFile(sys.out + "/00020003.bsy", "mailer");
        Netmail m;
        m.attribute = c.attribute;
        m.subject = "/f/a.zip";
        std::string busy = sys.Put(1, m, kMonday + 10);
        m.attribute = kLocal | kAttach;
        m.dest = "1:2/4.0";
        sys.Put(2, m, kMonday + 14);

        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged(c.logged));
        EXPECT_FALSE(sys.Has(c.notWritten));
        EXPECT_EQ(AttributeOf(busy), c.attribute);
        EXPECT_EQ(sys.File("out/00020004.flo"), "/f/a.zip\r\n");
        EXPECT_EQ(sys.File("out/00020003.bsy"), "mailer");
        EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday);
        EXPECT_FALSE(sys.Has("out/00020004.bsy"));
    }
}

// A toss that sees no message has no message time to keep: the stamp stays as
// it is, and none is made.
TEST(Toss, NoMessageNoStamp) {
    System sys;
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_FALSE(sys.Has("prog/KVXUTIL.TOS"));
    testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
    SetTime(sys.prog + "/KVXUTIL.TOS", kMonday);
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), kMonday);
}

// A read-only message is reported, skipped, and does not count for the stamp.
TEST(Toss, ReadOnlyMessage) {
    System sys;
    Netmail m;
    m.attribute = kLocal | kCrash;
    std::string locked = sys.Put(1, m, kMonday + 100);
    chmod(locked.c_str(), 0444);
    m.dest = "1:2/4.0";
    sys.Put(2, m, kMonday);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("1.MSG is marked readonly, ignore it"));
    EXPECT_FALSE(sys.Has("out/00020003.cut"));
    EXPECT_TRUE(sys.Has("out/00020004.cut"));
    EXPECT_EQ(FileTime(sys.Path("prog/KVXUTIL.TOS")), kMonday);
}

// What happens to a handled message: deleted, marked sent, or left as it was.
TEST(Toss, HandledMessageMarkedOrDeleted) {
    struct Case {
        uint16_t options, attribute;
        bool kept;
        uint16_t after;
    } cases[] = {
        {0, kLocal | kCrash, true, kLocal | kCrash},
        {kSetSendFlag, kLocal | kCrash, true, kLocal | kCrash | kSent},
        {kSetSendFlag, kLocal | kCrash | kKillSent, false, 0},
        {kDelExported, kLocal | kCrash, false, 0},
        {kDelExported, kLocal | kAttach, false, 0},
        {kSetSendFlag | kDelExported, kLocal | kRequest, false, 0},
        {kSetSendFlag, kLocal | kRequest | kKillSent, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + "/" + std::to_string(c.attribute));
        System sys;
        sys.options = c.options;
        Netmail m;
        m.attribute = c.attribute;
        m.subject = "FILE";
        std::string msg = sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(testkit::Exists(msg), c.kept);
        if (c.kept) {
            EXPECT_EQ(AttributeOf(msg), c.after);
        }
    }
}

// Messages for this system stay; empty ones are erased when the option says so.
TEST(Toss, MessagesForThisSystem) {
    struct Case {
        uint16_t options, attribute;
        std::string body;
        bool kept;
        std::string logged;
    } cases[] = {
        {kDelMineEmpty, kLocal | kAttach, "", false, "Erasing a 0-Msg for me: "},
        {kDelMineEmpty, kLocal | kCrash, std::string(3, '\0'), false, "Erasing a 0-Msg to for: "},
        {kDelMineEmpty, kLocal | kCrash, " ", true, ""},
        {0, kLocal | kAttach, "", true, ""},
        // Received from elsewhere (no Local bit): it attaches nothing, so it is ours as well.
        {kDelMineEmpty, kAttach, "", false, "Erasing a 0-Msg for me: "},
        {0, kRequest, "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        System sys;
        sys.options = c.options;
        Netmail m;
        m.attribute = c.attribute;
        // Without kludges the zone is 0: 0:0/0.0 matches the AKA entries left empty.
        m.dest = "0:0/0.0";
        m.kludges = false;
        m.body = c.body;
        std::string msg = sys.Put(1, m);
        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.out, "This is mine : "));
        EXPECT_EQ(testkit::Exists(msg), c.kept);
        if (!c.logged.empty()) {
            EXPECT_TRUE(LogMentions(sys, c.logged));
        }
        EXPECT_TRUE(std::filesystem::is_empty(sys.out));
        EXPECT_FALSE(LogMentions(sys, "is not local"));
    }
}

// Each of the 80 AKA slots is this system, the last one too.
TEST(Toss, MailForTheLastAkaIsMine) {
    System sys;
    sys.akas = {"1:1/100"};
    for (int i = 2; i < 80; ++i) sys.akas.push_back("1:9/" + std::to_string(i));
    sys.akas.push_back("1:2/3");
    Netmail m;
    m.attribute = kLocal | kCrash;
    std::string msg = sys.Put(1, m);
    std::string before = testkit::ReadFile(msg);
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.out, "This is mine : ")) << r.out;
    EXPECT_EQ(testkit::ReadFile(msg), before);
    EXPECT_TRUE(std::filesystem::is_empty(sys.out));
}

// Sent attach and request messages are erased with "Del (A)ll Sent" when they went
// to another system, or when they are empty and were for this one.
TEST(Toss, SentMessagesErased) {
    struct Case {
        uint16_t options, attribute;
        std::string dest, body;
        bool kept;
    } cases[] = {
        // Without kludges the zone is 0: 0:0/0.0 matches the AKA entries left empty.
        {kDelAllSent, kLocal | kAttach | kSent, "1:2/3.0", "x", false},
        {kDelAllSent, kLocal | kRequest | kSent, "1:2/3.0", "x", false},
        {kDelAllSent, kLocal | kAttach | kSent, "0:0/0.0", "x", true},
        {kDelAllSent, kLocal | kAttach | kSent, "0:0/0.0", "", false},
        {kDelMineEmpty, kLocal | kAttach | kSent, "1:2/3.0", "x", true},
        {kDelAllSent, kLocal | kCrash | kSent, "1:2/3.0", "x", true},
        {0, kLocal | kAttach | kSent, "1:2/3.0", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest + " " + std::to_string(c.attribute));
        System sys;
        sys.options = c.options;
        Netmail m;
        m.attribute = c.attribute;
        m.dest = c.dest;
        m.kludges = false;
        m.body = c.body;
        std::string msg = sys.Put(1, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_EQ(testkit::Exists(msg), c.kept);
        EXPECT_EQ(sys.Logged("Erasing: " + sys.netmail + "/1.MSG"), !c.kept);
        EXPECT_TRUE(std::filesystem::is_empty(sys.out));
    }
}

// Foreign zones: their own outbound directory with "Use (Z)ones", else the main
// outbound, for every message of the run.
TEST(Toss, ForeignZones) {
    {
        System sys;
        sys.options = kUseZones;
        Netmail m;
        m.attribute = kLocal | kAttach;
        m.subject = "/f/a.zip";
        m.dest = "2:5/6.0";
        sys.Put(1, m);
        m.dest = "2:5/6.1";
        sys.Put(2, m);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged("Creating new OutBoundDir : " + sys.out + ".002"));
        EXPECT_EQ(sys.File("out.002/00050006.flo"), "/f/a.zip\r\n");
        EXPECT_EQ(sys.File("out.002/00050006.pnt/00000001.flo"), "/f/a.zip\r\n");
        EXPECT_TRUE(sys.Has("out.002/00050006.pnt/00000001.out"));
    }
    {
        System sys;
        sys.options = 0;
        Netmail m;
        m.attribute = kLocal | kAttach;
        m.subject = "/f/a.zip";
        for (int i = 0; i < 3; ++i) {
            m.dest = "1:2/3.4";
            sys.Put(10 * i + 1, m);
            m.dest = "2:5/6.7";
            sys.Put(10 * i + 2, m);
            m.dest = "3:7/8.0";
            sys.Put(10 * i + 3, m);
        }
        ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
        EXPECT_FALSE(sys.Has("out.002"));
        // One entry each (the later messages are already processed), three packed messages.
        for (const std::string base :
             {"out/00020003.pnt/00000004", "out/00050006.pnt/00000007", "out/00070008"}) {
            EXPECT_EQ(sys.File(base + ".flo"), "/f/a.zip\r\n") << base;
            EXPECT_EQ(Packed(sys.File(base + ".out")).size(), 3u) << base;
        }
    }
}

// Without zone directories a foreign zone's files lie in the main outbound, and so
// does the busy flag the mailer sets for that system: it keeps the toss away.
TEST(Toss, ForeignZoneBusyFlagInMainOutbound) {
    System sys;
    sys.options = 0;
    testkit::WriteFile(sys.out + "/00050006.bsy", "mailer");
    Netmail m;
    m.attribute = kLocal | kAttach;
    m.subject = "/f/a.zip";
    m.dest = "2:5/6.0";
    std::string msg = sys.Put(1, m);
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("CvtMail for 2:5/6.0 [Node is busy!]"));
    EXPECT_FALSE(sys.Has("out/00050006.flo"));
    EXPECT_EQ(AttributeOf(msg), kLocal | kAttach);
    EXPECT_EQ(sys.File("out/00050006.bsy"), "mailer");
}

// A message that did not come from this system (no Local bit) has its attach or
// request ignored: it is handled by its flavour alone, and its files stay unnamed.
TEST(Toss, NonLocalAttachNotAttached) {
    System sys;
    std::string victim = sys.root + "/files/keep.zip";
    testkit::WriteFile(victim, "precious");
    Netmail m;
    m.attribute = kAttach | kCrash;
    m.flags = "KFS";
    m.subject = victim;
    sys.Put(1, m);
    m.attribute = kRequest;
    m.subject = "FILES";
    m.dest = "1:2/4.0";
    std::string plain = sys.Put(2, m);
    // A crash request from elsewhere goes out as crash mail; its password stays out of the log.
    m.attribute = kRequest | kCrash;
    m.subject = "FILES !SECRET";
    m.dest = "1:2/5.0";
    sys.Put(3, m);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged(sys.netmail + "/1.MSG is not local, its files are not attached"));
    EXPECT_TRUE(sys.Logged(sys.netmail + "/2.MSG is not local, its files are not attached"));
    EXPECT_FALSE(sys.Has("out/00020003.clo"));
    EXPECT_FALSE(sys.Has("out/00020004.req"));
    EXPECT_FALSE(sys.Has("out/00020004.out"));
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
    EXPECT_EQ(testkit::ReadFile(victim), "precious");
    EXPECT_EQ(AttributeOf(plain), kRequest);
    EXPECT_FALSE(sys.Has("out/00020005.req"));
    EXPECT_EQ(Packed(sys.File("out/00020005.cut")).size(), 1u);
    EXPECT_TRUE(sys.Logged("CRA  : 1:1/100.0" + kArrow + "1:2/5.0  Subjekt: FILES"));
    EXPECT_FALSE(LogMentions(sys, "SECRET"));
}

// A message that cannot be read is logged and left; the toss goes on, and the
// stamp does not pass it by.
TEST(Toss, UnreadableMessageLeftInPlace) {
    System sys;
    testkit::WriteFile(sys.netmail + "/5.MSG", std::string(100, 'x'));
    Netmail m;
    m.attribute = kLocal | kCrash;
    sys.Put(1, m);
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sys.Logged(sys.netmail + "/5.MSG can't be read, left in place"));
    EXPECT_EQ(testkit::ReadFile(sys.netmail + "/5.MSG"), std::string(100, 'x'));
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
    EXPECT_FALSE(sys.Has("prog/KVXUTIL.TOS"));
    EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
}

// A system configured in DOS form on a mapped drive tosses the same way.
TEST(Toss, DosFormSystemOnMappedDrive) {
    System sys;
    testkit::MakeDirs(sys.root + "/c/fido/netmail");
    testkit::MakeDirs(sys.root + "/c/fido/out");
    sys.extraConfig = {"NETMAIL C:\\FIDO\\NETMAIL\\", "OUTBOUND C:\\FIDO\\OUT\\",
                       "SEMAPHOR C:\\FIDO"};
    Netmail m;
    m.attribute = kLocal | kAttach;
    m.subject = "C:\\FILES\\A.ZIP";
    testkit::WriteFile(sys.root + "/c/fido/netmail/1.msg", NetmailBytes(m));
    auto r = sys.Kvx({"/TOSS"}, {{"KVX_DRIVE_C", sys.root + "/c"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.File("c/fido/out/00020003.flo"), "C:\\FILES\\A.ZIP\r\n");
    EXPECT_EQ(testkit::ReadFile(sys.root + "/c/fido/out/00020003.flo"), "C:\\FILES\\A.ZIP\r\n");
    EXPECT_TRUE(sys.Logged("FAtt : 1:1/100.0" + kArrow + "1:2/3.0  C:\\FILES\\A.ZIP"));
    EXPECT_TRUE(testkit::Exists(sys.root + "/c/fido/kvxscan.all"));
}

// The same file attached by several messages of one run, between others for other
// nodes: one entry, every message packed (the flow file's index must agree with
// the file itself).
TEST(Toss, SameAttachTwiceInOneRun) {
    System sys;
    Netmail m;
    m.attribute = kLocal | kAttach;
    for (int i = 1; i <= 12; ++i) {
        m.dest = i % 3 ? "1:2/3.0" : "1:2/4.0";
        m.subject = i % 4 ? "/f/same.zip" : "/f/other" + std::to_string(i) + ".zip";
        sys.Put(i, m);
    }
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    auto lines3 = Lines(sys.File("out/00020003.flo"));
    auto lines4 = Lines(sys.File("out/00020004.flo"));
    std::sort(lines3.begin(), lines3.end());
    std::sort(lines4.begin(), lines4.end());
    EXPECT_EQ(lines3, (std::vector<std::string>{"/f/other4.zip", "/f/other8.zip", "/f/same.zip"}));
    EXPECT_EQ(lines4, (std::vector<std::string>{"/f/other12.zip", "/f/same.zip"}));
    EXPECT_EQ(Packed(sys.File("out/00020003.out")).size() +
                  Packed(sys.File("out/00020004.out")).size(),
              12u);
    size_t already = 0;
    for (const auto& l : sys.Log())
        already += l == "/f/same.zip [Already processed] creating PKT only";
    EXPECT_EQ(already, 7u); // 9 messages name it, the first one for each node writes it
}

// A system whose files were all saved by a Linux editor, LF alone ending each line:
// the configuration, its INCLUDE, the node-data file with the link's password and
// a flow file that already lists the attach. Everything is read line by line as
// with CR LF; what the utility writes still ends its lines with CR LF.
TEST(Toss, FilesWithLinuxLineEnds) {
    System sys;
    sys.configLineEnd = "\n";
    sys.akas = {};
    sys.extraConfig = {"INCLUDE " + sys.mailer + "/links.cfg"};
    testkit::WriteFile(sys.mailer + "/links.cfg",
                       "; the links\nAKA 2:240/5\nNODEDATAFILE " + sys.mailer + "/nodes.dat\n");
    testkit::WriteFile(sys.mailer + "/nodes.dat", "NODEDATA 2:240/1\nPASSWORD ANNAPW\n");
    std::string file = sys.root + "/files/report.zip";
    testkit::WriteFile(file, "zip");
    testkit::WriteFile(sys.out + "/00f00001.flo", file + "\n");
    Netmail m;
    m.attribute = kLocal | kAttach;
    m.orig = "2:240/5.0";
    m.dest = "2:240/1.0";
    m.subject = file;
    std::string msg = sys.Put(1, m);

    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_TRUE(sys.Logged(file + " [Already processed] creating PKT only"));
    EXPECT_EQ(sys.File("out/00f00001.flo"), file + "\n");
    std::string packet = sys.File("out/00f00001.out");
    ASSERT_EQ(Packed(packet).size(), 1u);
    EXPECT_EQ(netmailfix::WordAt(packet, 0), 5u); // from the AKA of the INCLUDE
    EXPECT_EQ(netmailfix::WordAt(packet, 20), 240u);
    EXPECT_EQ(packet.substr(26, 8), std::string("ANNAPW\0\0", 8));
    EXPECT_EQ(AttributeOf(msg), kLocal | kAttach | kSent);
    std::string log = testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    EXPECT_TRUE(Contains(log, "Converting NetMails in " + sys.netmail + "\r\n")) << log;
}

// The example system that the README's first command tosses (tools/example).
TEST(Toss, ShippedExampleSystem) {
    System sys;
    std::filesystem::copy(std::string(KVX_SOURCE_DIR) + "/examples", sys.root + "/c",
                          std::filesystem::copy_options::recursive);
    for (const char* d : {"OUTBOUND", "LOG", "SEMAPHOR"})
        testkit::MakeDirs(sys.root + "/c/KORVEX/" + d);
    testkit::RunOptions o;
    o.cwd = sys.work;
    o.env = {
        {"KVX_DRIVE_C", sys.root + "/c"}, {"KVXUTIL_DIR", sys.root + "/c/KVXUTIL"}, {"TASK", "1"}};
    o.unsetEnv = {"KVX", "RA", "TZ"};
    auto r = testkit::Run({KVX_BIN_KVXUTIL, "/TOSS"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sys.File("c/KORVEX/OUTBOUND/00f00001.flo"), "^C:\\FILES\\REPORT.TXT\r\n");
    EXPECT_EQ(sys.File("c/KORVEX/OUTBOUND/00f00007.req"), "FILES\r\nNODELIST !LETMEIN\r\n");
    EXPECT_EQ(Packed(sys.File("c/KORVEX/OUTBOUND/00f00001.out")).size(), 1u);
    EXPECT_EQ(Packed(sys.File("c/KORVEX/OUTBOUND/00f00007.out")).size(), 1u);
    EXPECT_EQ(Packed(sys.File("c/KORVEX/outbound.001/0069002a.cut")).size(), 1u);
    // The packet to 2:240/1 carries the password agreed with that link.
    EXPECT_EQ(sys.File("c/KORVEX/OUTBOUND/00f00001.out").substr(26, 8),
              std::string("ANNAPW\0\0", 8));
    std::string log = sys.File("c/KORVEX/LOG/KVXUT1.LOG");
    EXPECT_NE(log.find("FReq : 2:240/5.0" + kArrow + "2:240/7.0  FILES NODELIST\r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("LETMEIN"), std::string::npos);
    EXPECT_EQ(AttributeOf(sys.Path("c/KORVEX/NETMAIL/4.MSG")), kLocal | 0x0001);
}

// Mail routed to the boss changes the boss's flow file: the boss's busy flag keeps
// it back as well, whether or not the point has a directory (and so a flag of its
// own) yet.
TEST(Toss, RoutedMailWaitsForBusyBoss) {
    for (bool pointDir : {false, true}) {
        SCOPED_TRACE(pointDir);
        System sys;
        sys.options = kRoutePointmail;
        testkit::WriteFile(sys.out + "/00020003.bsy", "");
        if (pointDir) testkit::MakeDirs(sys.out + "/00020003.pnt");
        Netmail m;
        m.attribute = kLocal | kAttach;
        m.dest = "1:2/3.7";
        m.subject = "/f/a.zip";
        std::string msg = sys.Put(1, m, kMonday);
        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged("CvtMail for 1:2/3.0 [Node is busy!]"));
        EXPECT_FALSE(sys.Has("out/00020003.flo"));
        EXPECT_EQ(AttributeOf(msg), kLocal | kAttach);
        EXPECT_FALSE(sys.Has("prog/KVXUTIL.TOS"));
        EXPECT_FALSE(sys.Has("out/00020003.pnt/00000007.bsy"));
    }
}

// A zone directory that cannot be created ends the run with exit code 5; a point
// directory is logged with its reason, and the write into it then ends the run
// through the error exit. The toss lock goes with the run, the message stays.
TEST(Toss, OutboundDirectoriesNotCreatable) {
    struct Case {
        uint16_t options;
        std::string dest;
        int exitCode;
        std::vector<std::string> logged;
    } cases[] = {
        {kUseZones, "2:5/6.0", 5, {"Unable to create @/missing/out.002"}},
        {0,
         "1:2/3.7",
         3,
         {"Unable to create directory: @/missing/out/00020003.pnt", "  Reason: ", "Invalid Path!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        System sys;
        sys.options = c.options;
        sys.extraConfig = {"OUTBOUND " + sys.root + "/missing/out"};
        Netmail m;
        m.attribute = kLocal | kCrash;
        m.dest = c.dest;
        std::string msg = sys.Put(1, m);
        auto r = sys.Kvx({"/TOSS"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        for (std::string line : c.logged) {
            size_t at = line.find('@'); // stands for the scratch directory
            if (at != std::string::npos) line.replace(at, 1, sys.root);
            EXPECT_TRUE(sys.Logged(line)) << line;
        }
        EXPECT_EQ(AttributeOf(msg), kLocal | kCrash);
        EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
    }
}

// A netmail folder that is missing or may not be read is said so, with the exit code
// of the failure, instead of a toss of nothing that looks like success; a folder on a
// drive that is not mapped names the variable to set. The lock goes with the run.
TEST(Toss, NetmailFolderMissingOrUnreadable) {
    struct Case {
        std::string netmail; // @ stands for the scratch directory
        int exitCode;
        std::string logged;
        bool asNobody = false; // root reads every folder
    } cases[] = {
        {"@/nowhere", 3, "@/nowhere not found"},
        {"Q:\\NETMAIL\\", 3, "Q:\\NETMAIL not found (drive Q: is not mapped; set KVX_DRIVE_Q)"},
        {"@/locked", 5, "@/locked can't be read", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.netmail);
        System sys;
        auto local = [&](std::string text) {
            size_t at = text.find('@');
            if (at != std::string::npos) text.replace(at, 1, sys.root);
            return text;
        };
        sys.extraConfig = {"NETMAIL " + local(c.netmail)};
        sys.Configure();
        std::vector<std::string> argv = sys.Argv({"/TOSS"});
        if (c.asNobody) {
            testkit::MakeDirs(sys.root + "/locked");
            sys.Put(1, Netmail{});
            std::filesystem::rename(sys.netmail + "/1.MSG", sys.root + "/locked/1.MSG");
            std::filesystem::permissions(sys.root, std::filesystem::perms::all);
            for (const auto& e : std::filesystem::recursive_directory_iterator(sys.root))
                std::filesystem::permissions(e.path(), e.is_directory()
                                                           ? std::filesystem::perms::all
                                                           : std::filesystem::perms(0666));
            std::filesystem::permissions(sys.root + "/locked", std::filesystem::perms(0333));
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        auto r = testkit::Run(argv, sys.Options());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(sys.Logged(local(c.logged))) << r.out;
        // on screen too, cut to the line's width
        EXPECT_TRUE(Contains(r.out, local(c.logged).substr(0, 30))) << r.out;
        EXPECT_FALSE(sys.Has("sem/KVUTOSS.NOW"));
        EXPECT_FALSE(sys.Has("prog/KVXUTIL.TOS"));
        if (c.asNobody) {
            std::filesystem::permissions(sys.root + "/locked", std::filesystem::perms::all);
            EXPECT_TRUE(testkit::Exists(sys.root + "/locked/1.MSG"));
        }
    }
}

// With KVX_FLOW_PATHS=host a DOS-form attach that names an existing file goes into
// the flow file as the host path it resolves to (drive mapped, case as on disk), so
// that a mailer without drive letters can open it; "already processed" compares in
// that form, for the toss and for /SEND. A name that is no file, a request, and
// every entry without the variable stay as written.
TEST(Toss, FlowPathsInHostForm) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "KVX_FLOW_PATHS=host" : "without KVX_FLOW_PATHS");
        System sys;
        std::string drive = sys.root + "/c";
        testkit::WriteFile(drive + "/Files/hello.txt", "hello");
        std::map<std::string, std::string> env = {{"KVX_DRIVE_C", drive}};
        if (host) env["KVX_FLOW_PATHS"] = "host";
        Netmail m;
        m.attribute = kLocal | kAttach;
        m.flags = "KFS";
        m.subject = "C:\\FILES\\HELLO.TXT";
        sys.Put(1, m);
        m.flags = "";
        m.subject = "C:\\FILES\\MISSING.TXT";
        sys.Put(2, m);
        m.attribute = kLocal | kRequest;
        m.subject = "C:\\FILES\\HELLO.TXT";
        sys.Put(3, m);
        auto r = sys.Kvx({"/TOSS"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string hello = host ? drive + "/Files/hello.txt" : "C:\\FILES\\HELLO.TXT";
        EXPECT_EQ(sys.File("out/00020003.flo"), "^" + hello + "\r\nC:\\FILES\\MISSING.TXT\r\n");
        EXPECT_EQ(sys.File("out/00020003.req"), "C:\\FILES\\HELLO.TXT\r\n");

        // The same file again: found in the flow file, in the form it was written.
        m.attribute = kLocal | kAttach;
        m.flags = "KFS";
        sys.Put(4, m);
        r = sys.Kvx({"/TOSS", "/SLOW"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sys.Logged("C:\\FILES\\HELLO.TXT [Already processed] creating PKT only"));
        r = sys.Kvx({"/SEND", "1:2/3", "^c:\\files\\hello.txt", "F"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(LogMentions(sys, "^" + hello + " [already done]"));
        r = sys.Kvx({"/SEND", "1:2/3", "c:\\files\\hello.txt", "C"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(sys.File("out/00020003.clo"), hello + "\r\n");
    }
}
