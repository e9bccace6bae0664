// Packets through the toss when things go wrong: a write that fails half-way, a
// packet damaged elsewhere, one that is no type-2 packet, one the mailer holds.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

namespace {

Netmail Crash(const std::string& dest, const std::string& body = "A line of text\r") {
    Netmail m;
    m.attribute = kLocal | kCrash;
    m.dest = dest;
    m.body = body;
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

// Message times a fast toss takes one after the other (marking a message sent
// makes it newer, so tosses that follow one another in a test go /SLOW).
time_t At(int n) {
    return LocalTime(2026, 3, 2, 10, 0, 0) + 10 * n;
}

} // namespace

// A write into the packet that fails (the disk full) leaves the packet as it was,
// whole; the message stays unsent, and the next toss packs it behind the others.
TEST(TossPackets, FailedWriteLeavesThePacketWhole) {
    System sys;
    Netmail first = Crash("1:2/3");
    first.subject = "first";
    sys.Put(1, first, At(1));
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    std::string packet = sys.Path("out/00020003.cut");
    std::string before = testkit::ReadFile(packet);
    ASSERT_EQ(Packed(before).size(), 1u);

    Netmail big = Crash("1:2/3", std::string(40000, 'x') + "\r");
    big.subject = "big";
    std::string msg = sys.Put(2, big, At(2));
    auto r = sys.KvxLimited(16384, {"/TOSS"});
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_NE(r.err.find("Runtime error 101"), std::string::npos) << r.err;
    EXPECT_EQ(testkit::ReadFile(packet), before);
    EXPECT_FALSE(AttributeOf(msg) & kSent);
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));
    EXPECT_FALSE(sys.Has("sem/kvutoss.now"));

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(Subjects(testkit::ReadFile(packet)), (std::vector<std::string>{"first", "big"}));
    EXPECT_TRUE(AttributeOf(msg) & kSent);
}

// A new packet whose first write fails is not left behind at all.
TEST(TossPackets, FailedFirstWriteLeavesNoPacket) {
    System sys;
    std::string msg = sys.Put(1, Crash("1:2/3", std::string(40000, 'x') + "\r"));
    auto r = sys.KvxLimited(16384, {"/TOSS"});
    EXPECT_EQ(r.exitCode, 101) << r.err;
    EXPECT_FALSE(sys.Has("out/00020003.cut"));
    EXPECT_FALSE(AttributeOf(msg) & kSent);
}

// A packet damaged elsewhere (cut inside a message, or with bytes behind its end)
// is cut back to its last whole message before the next one goes in, so that no
// message packed after it is lost to a tosser.
TEST(TossPackets, DamagedPacketIsCutBackToItsLastWholeMessage) {
    struct Case {
        const char* what;
        int keep;         // bytes of the second message kept, or -1 for all of it
        std::string tail; // added behind the packet's zero word
    };
    const Case cases[] = {
        {"in the type word", 1, ""},       {"in the packed header", 9, ""},
        {"in the date", 20, ""},           {"in the to name", 38, ""},
        {"in the subject", 70, ""},        {"in the text", 120, ""},
        {"without the zero word", -1, ""}, {"bytes behind the zero word", -2, "junk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System sys;
        Netmail first = Crash("1:2/3"), second = Crash("1:2/3"), third = Crash("1:2/3");
        first.subject = "first";
        second.subject = "second";
        third.subject = "third";
        sys.Put(1, first, At(1));
        ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
        std::string packet = sys.Path("out/00020003.cut");
        size_t firstEnd = testkit::ReadFile(packet).size() - 2;
        sys.Put(2, second, At(2));
        ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
        std::string whole = testkit::ReadFile(packet);
        ASSERT_EQ(Packed(whole).size(), 2u);

        std::string damaged;
        size_t dropped = 0;
        if (c.keep >= 0) {
            damaged = whole.substr(0, firstEnd + static_cast<size_t>(c.keep));
            dropped = static_cast<size_t>(c.keep);
        } else if (c.keep == -1) {
            damaged = whole.substr(0, whole.size() - 2);
        } else {
            damaged = whole + c.tail;
            dropped = 2 + c.tail.size();
        }
        testkit::WriteFile(packet, damaged);
        sys.Put(3, third, At(3));
        ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
        std::vector<std::string> expected = {"first", "third"};
        if (c.keep < 0) expected = {"first", "second", "third"};
        EXPECT_EQ(Subjects(testkit::ReadFile(packet)), expected)
            << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
        EXPECT_TRUE(sys.Logged("Cutting " + packet + ": " + std::to_string(dropped) +
                               " bytes after its last whole message dropped"));
    }
}

// A whole packet is not cut, and one run checks it once: the messages of one toss
// go in behind each other.
TEST(TossPackets, WholePacketIsNotCut) {
    System sys;
    for (int i = 1; i <= 3; ++i) {
        Netmail m = Crash("1:2/3");
        m.subject = "m" + std::to_string(i);
        sys.Put(i, m, At(i));
    }
    ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
    Netmail m = Crash("1:2/3");
    m.subject = "m4";
    sys.Put(4, m, At(4));
    ASSERT_EQ(sys.Kvx({"/TOSS", "/SLOW"}).exitCode, 0);
    EXPECT_EQ(Subjects(sys.File("out/00020003.cut")).size(), 4u);
    for (const auto& line : sys.Log()) EXPECT_EQ(line.rfind("Cutting ", 0), std::string::npos);
}

// A file under a packet's name that is not a type-2 packet is not ours to write
// to: it stays as it is, the message stays unsent and the stamp stays back.
TEST(TossPackets, ForeignFileUnderPacketNameIsLeft) {
    System sys;
    std::string foreign = std::string(58, '\x07') + "some other format\0\0";
    testkit::WriteFile(sys.out + "/00020003.cut", foreign);
    testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
    time_t stamp = LocalTime(2026, 3, 2, 10, 0, 0);
    SetTime(sys.prog + "/KVXUTIL.TOS", stamp);
    std::string msg = sys.Put(1, Crash("1:2/3"), stamp + 60);
    sys.Put(2, Crash("1:2/4"), stamp + 60);
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    std::string packet = sys.Path("out/00020003.cut");
    EXPECT_EQ(testkit::ReadFile(packet), foreign);
    EXPECT_TRUE(sys.Logged(packet + " has no type-2 header, left untouched"));
    EXPECT_FALSE(AttributeOf(msg) & kSent);
    EXPECT_EQ(Packed(sys.File("out/00020004.cut")).size(), 1u);
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), stamp);
}

// A packet the mailer holds delays only its own system: four attempts, "Unable to
// update outbound !", the message stays unsent, the stamp stays back, and the toss
// goes on with the next message.
TEST(TossPackets, HeldPacketDelaysOnlyItsSystem) {
    System sys;
    testkit::WriteFile(sys.prog + "/KVXUTIL.TOS", "");
    time_t stamp = LocalTime(2026, 3, 2, 10, 0, 0);
    SetTime(sys.prog + "/KVXUTIL.TOS", stamp);
    std::string held = sys.Put(1, Crash("1:2/3"), stamp + 60);
    std::string other = sys.Put(2, Crash("1:2/4"), stamp + 60);
    auto hold = sys.Hold(sys.out + "/00020003.cut", "--exclusive");
    ASSERT_TRUE(hold->Running()) << hold->Out() << hold->Err();

    auto toss = sys.Start({"/TOSS"});
    ASSERT_EQ(toss->Wait(30000), 0) << toss->Err();
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(toss->Out().find("Waiting for outbound... [" + std::to_string(n) + "]"),
                  std::string::npos)
            << n;
    EXPECT_TRUE(sys.Logged("Unable to update outbound !"));
    EXPECT_FALSE(AttributeOf(held) & kSent);
    EXPECT_TRUE(AttributeOf(other) & kSent);
    EXPECT_EQ(Packed(sys.File("out/00020004.cut")).size(), 1u);
    EXPECT_EQ(FileTime(sys.prog + "/KVXUTIL.TOS"), stamp);
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));

    hold->Stop();
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u);
    EXPECT_TRUE(AttributeOf(held) & kSent);
}

// The same holds for the flow file: an entry that does not fit (the disk full) is
// not left in part, for the mailer would send (and with "^" delete) whatever file
// the cut name happens to name.
TEST(TossPackets, FailedWriteLeavesNoHalfFlowEntry) {
    System sys;
    Netmail m;
    m.attribute = kLocal | kAttach | kCrash;
    m.subject = "/f/important.zip";
    m.flags = "KFS";
    std::string msg = sys.Put(1, m);
    // Two bytes short of room for the new entry.
    std::string before = std::string(16384 - 17, 'x') + "\r\n";
    testkit::WriteFile(sys.out + "/00020003.clo", before);
    auto r = sys.KvxLimited(16384, {"/TOSS"});
    EXPECT_EQ(r.exitCode, 101) << r.err;
    std::string flow = testkit::ReadFile(sys.out + "/00020003.clo");
    EXPECT_EQ(flow.size(), before.size()) << flow.substr(before.size() - 2);
    EXPECT_TRUE(flow == before);
    EXPECT_FALSE(AttributeOf(msg) & kSent);
    EXPECT_FALSE(sys.Has("out/00020003.bsy"));
}
