// The toss keeps a system's busy flag from its first message to that system until the
// run ends, at most 64 systems at once: the mailer stays away from every system the
// toss holds, nothing is left when the run ends however it ends, and a run over more
// systems than that still packs every message once.
#include "netmail/peers.h"
#include "netmail/toss_mishap_system.h"

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <sys/resource.h>

using namespace peerfix;
using namespace tossfix;

namespace {

uint16_t AttributeOf(const std::string& msg) {
    std::string bytes = testkit::ReadFile(msg);
    return bytes.size() < 190 ? 0 : netmailfix::WordAt(bytes, 186);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

size_t CountLogged(const System& sys, const std::string& text) {
    size_t n = 0;
    for (const auto& l : sys.Log()) n += l == text;
    return n;
}

// The base name of a node's outbound files: 2:240/1 gives 00f00001.
std::string NetNode(const std::string& address) {
    Addr a = ParseAddr(address);
    char name[9];
    std::snprintf(name, sizeof name, "%04x%04x", a.net, a.node);
    return name;
}

// The busy flags in the outbound and below, by their path relative to it.
std::vector<std::string> BusyFlags(const System& sys) {
    std::vector<std::string> flags;
    for (const auto& f : FilesBelow(sys.out))
        if (f.extension() == ".bsy") flags.push_back(f.lexically_relative(sys.out).string());
    std::sort(flags.begin(), flags.end());
    return flags;
}

// The subjects packed in a packet, sorted; empty when it is not a whole packet.
std::vector<std::string> PacketSubjects(const std::string& bytes) {
    std::vector<std::string> subjects;
    for (const auto& m : Packed(bytes)) subjects.push_back(m.subject);
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// For each of two systems a crash netmail, and a direct one whose packet the mailer
// holds: the toss waits for each held packet in turn ("Waiting for outbound... [n]",
// four attempts a second apart) and then leaves that message for the next toss.
// Whatever the order of the folder, when the toss waits the second time it has
// handled a message to each of the two systems, so it holds both their flags.
struct HeldPackets {
    std::vector<std::string> packets; // the held packets, as kvxhold made them
    std::vector<std::unique_ptr<testkit::Process>> holds;
    std::vector<std::string> crash, direct; // the messages

    void Put(const System& sys, const std::vector<std::string>& dests, int& number) {
        for (const std::string& dest : dests) {
            Netmail m;
            m.orig = Addr3D(ParseAddr(sys.akas[0])) + ".0";
            m.dest = dest + ".0";
            m.attribute = kLocal | kCrash;
            m.subject = "crash to " + dest;
            crash.push_back(sys.Put(number++, m));
            m.attribute = kLocal;
            m.flags = "DIR";
            m.subject = "direct to " + dest;
            direct.push_back(sys.Put(number++, m));
            std::string packet = sys.out + "/" + NetNode(dest) + ".dut";
            packets.push_back(packet);
            holds.push_back(std::make_unique<testkit::Process>(
                std::vector<std::string>{KVX_BIN_KVXHOLD, "--exclusive", packet},
                testkit::RunOptions{}, sys.work + "/hold-" + NetNode(dest), true));
            testkit::Process& hold = *holds.back();
            WaitFor([&] { return hold.Out().find("held") != std::string::npos || !hold.Running(); },
                    10000);
        }
    }
    bool Held() {
        for (auto& h : holds)
            if (!h->Running()) return false;
        return true;
    }
    // The mailer lets go; it had put nothing into the packets it held.
    void LetGo() {
        holds.clear();
        for (const std::string& p : packets) std::filesystem::remove(p);
    }
};

// Until the toss waits for the second held packet (false when it does not in 20 s).
bool SecondWait(const testkit::Process& toss) {
    return WaitFor([&] { return Count(toss.Out(), "Waiting for outbound... [1]") >= 2; }, 20000);
}

Netmail Crash(const std::string& dest, const std::string& subject) {
    Netmail m;
    m.attribute = kLocal | kCrash;
    m.dest = dest;
    m.subject = subject;
    return m;
}

} // namespace

// binkd of this system (2:240/5) polls two links while the toss waits for a packet of
// the second of them: it calls neither, though each has a poll waiting, because the
// toss holds both flags (the other system's since its message earlier in the run).
// After the run no flag of the toss is left and the next poll delivers both crash
// packets.
TEST(TossHold, MailerDoesNotCallASystemTheTossHolds) {
    ASSERT_TRUE(testkit::Exists(kBinkd)) << kBinkd << " is needed (tools/install-deps)";
    System sys;
    sys.akas = {"2:240/5"};
    Binkd one(sys.root + "/one", sys.root + "/one/out", "2:240/1", "2:240/5", 0);
    Binkd two(sys.root + "/two", sys.root + "/two/out", "2:240/2", "2:240/5", 0);
    Binkd here(sys.root + "/binkd", sys.out, "2:240/5", "2:240/1", one.port);
    here.AddNode("2:240/2", two.port);
    auto serveOne = one.Serve(), serveTwo = two.Serve();
    ASSERT_TRUE(serveOne->Running()) << one.Log();
    ASSERT_TRUE(serveTwo->Running()) << two.Log();
    auto called = [](const Binkd& link) { return Count(link.Log(), "addr: 2:240/5@fidonet"); };
    // A poll for each, so that binkd calls both unless their flags keep it away.
    for (const char* link : {"2:240/1", "2:240/2"}) ASSERT_EQ(sys.Kvx({"/POLL", link}).exitCode, 0);

    HeldPackets held;
    int number = 1;
    held.Put(sys, {"2:240/1", "2:240/2"}, number);
    ASSERT_TRUE(held.Held());
    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(SecondWait(*toss)) << toss->Out();
    EXPECT_EQ(BusyFlags(sys), (std::vector<std::string>{"00f00001.bsy", "00f00002.bsy"}));
    EXPECT_EQ(here.Poll(), 0) << here.Log();
    bool stillWaiting = CountLogged(sys, "Unable to update outbound !") == 1;
    EXPECT_EQ(called(one), 0u) << "binkd called 2:240/1 while the toss held it\n" << here.Log();
    EXPECT_EQ(called(two), 0u) << "binkd called 2:240/2 while the toss held it\n" << here.Log();
    EXPECT_TRUE(stillWaiting) << "the toss was done waiting before binkd was";

    ASSERT_EQ(toss->Wait(30000), 0) << toss->Err();
    EXPECT_EQ(CountLogged(sys, "Unable to update outbound !"), 2u);
    EXPECT_EQ(BusyFlags(sys), std::vector<std::string>{});
    ExpectNoFlagsLeft(sys);
    for (const std::string& m : held.crash) EXPECT_TRUE(AttributeOf(m) & kSent) << m;
    for (const std::string& m : held.direct) EXPECT_FALSE(AttributeOf(m) & kSent) << m;

    held.LetGo();
    ASSERT_EQ(here.Poll(), 0) << here.Log();
    for (const Binkd* link : {&one, &two}) {
        SCOPED_TRACE(link->address);
        EXPECT_EQ(called(*link), 1u) << link->Log();
        std::vector<std::string> packets;
        for (const auto& e : std::filesystem::directory_iterator(link->inbound))
            if (e.path().extension() == ".pkt") packets.push_back(e.path().string());
        ASSERT_EQ(packets.size(), 1u) << here.Log();
        EXPECT_EQ(PacketSubjects(testkit::ReadFile(packets[0])),
                  std::vector<std::string>{"crash to " + link->address});
    }
}

// 200 systems, three messages each (two crash netmails and a crash attach), more than
// the 64 flags the toss keeps at once: in the order of the folder a system comes back
// after more than 64 others, is finished and taken again. Every message lands in its
// system's packet once and is marked sent, every entry in its flow file once; no
// system was seen busy (by a flag of the run itself) and no flag is left.
TEST(TossHold, MoreSystemsThanFlagsHeldAtOnce) {
    constexpr int kSystems = 200;
    constexpr size_t kHeldAtOnce = 64;
    System sys;
    std::vector<std::string> msgs;
    int number = 1;
    for (int round = 0; round < 3; ++round) {
        for (int s = 1; s <= kSystems; ++s) {
            std::string tag = std::to_string(s), subject = "m";
            subject += tag + "-" + std::to_string(round);
            Netmail m = Crash("1:5/" + tag + ".0", subject);
            if (round == 2) {
                m.attribute = kLocal | kAttach | kCrash;
                m.subject = "/f/s" + std::to_string(s) + ".zip";
            }
            msgs.push_back(sys.Put(number++, m));
        }
    }
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    for (int s = 1; s <= kSystems; ++s) {
        std::string name = "out/" + NetNode("1:5/" + std::to_string(s));
        std::string tag = std::to_string(s);
        SCOPED_TRACE(name);
        std::vector<netmailfix::PackedMessage> packed = Packed(sys.File(name + ".cut"));
        for (const auto& m : packed) EXPECT_EQ(m.destNode, s);
        EXPECT_EQ(
            PacketSubjects(sys.File(name + ".cut")),
            (std::vector<std::string>{"m" + tag + "-0", "m" + tag + "-1", "s" + tag + ".zip"}));
        EXPECT_EQ(sys.File(name + ".clo"), "/f/s" + tag + ".zip\r\n");
    }
    for (const std::string& m : msgs) EXPECT_TRUE(AttributeOf(m) & kSent) << m;
    for (const std::string& line : sys.Log()) {
        EXPECT_EQ(line.find("[Node is bu"), std::string::npos) << line;
        EXPECT_NE(line, "Unable to update outbound !");
    }
    EXPECT_EQ(BusyFlags(sys), std::vector<std::string>{});
    ExpectNoFlagsLeft(sys);

    // The folder's order did take systems again: the systems in the order the log
    // names them, the 64 least recently used kept.
    std::list<std::string> recent;
    std::set<std::string> seen;
    size_t takenAgain = 0;
    for (const std::string& line : sys.Log()) {
        size_t at = line.find(kArrow);
        if (at == std::string::npos) continue;
        at += kArrow.size();
        std::string dest = line.substr(at, line.find("  ", at) - at);
        auto it = std::find(recent.begin(), recent.end(), dest);
        if (it != recent.end()) {
            recent.erase(it);
        } else {
            takenAgain += seen.count(dest);
            if (recent.size() == kHeldAtOnce) recent.pop_back();
        }
        recent.push_front(dest);
        seen.insert(dest);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSystems));
    EXPECT_GT(takenAgain, 0u) << "no system came back after 64 others";
}

// A run allowed few open files (a small ulimit -n) with three outbound files for
// each of 40 systems: the toss keeps fewer systems' files open, finishing the least
// recently used ones sooner, and every message still goes out once.
TEST(TossHold, FewOpenFilesAllowed) {
    constexpr int kSystems = 40;
    System sys;
    std::vector<std::string> msgs;
    int number = 1;
    for (int round = 0; round < 3; ++round) {
        for (int s = 1; s <= kSystems; ++s) {
            std::string tag = std::to_string(s);
            Netmail m = Crash("1:5/" + tag + ".0", "m" + tag);
            if (round == 1) m.attribute = kLocal | kHold;
            if (round == 2) {
                m.attribute = kLocal | kAttach | kCrash;
                m.subject = "/f/s" + tag + ".zip";
            }
            msgs.push_back(sys.Put(number++, m));
        }
    }
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit few = before;
    few.rlim_cur = 64; // the toss and its children inherit it
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    auto r = sys.Kvx({"/TOSS"});
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    for (int s = 1; s <= kSystems; ++s) {
        std::string name = "out/" + NetNode("1:5/" + std::to_string(s));
        std::string tag = std::to_string(s);
        SCOPED_TRACE(name);
        EXPECT_EQ(PacketSubjects(sys.File(name + ".cut")),
                  (std::vector<std::string>{"m" + tag, "s" + tag + ".zip"}));
        EXPECT_EQ(PacketSubjects(sys.File(name + ".hut")), std::vector<std::string>{"m" + tag});
        EXPECT_EQ(sys.File(name + ".clo"), "/f/s" + tag + ".zip\r\n");
    }
    for (const std::string& m : msgs) EXPECT_TRUE(AttributeOf(m) & kSent) << m;
    for (const std::string& line : sys.Log())
        EXPECT_EQ(line.find("left in place"), std::string::npos) << line;
    ExpectNoFlagsLeft(sys);
}

// The flags held at one moment: 70 systems' crash mail is tossed before a direct
// netmail to one more system, whose packet the mailer holds (the folder's last
// message, in the order the toss reads it). While the toss waits for that packet,
// exactly 64 flags are there, the waiting system's among them.
TEST(TossHold, AtMost64FlagsAtOneMoment) {
    constexpr int kSystems = 70;
    System sys;
    int number = 1;
    for (; number <= kSystems + 1; ++number)
        sys.Put(number, Crash(std::string("1:5/").append(std::to_string(number)).append(".0"),
                              std::string("m").append(std::to_string(number))));
    std::string last;
    for (const auto& e : std::filesystem::directory_iterator(sys.netmail))
        if (e.path().extension() == ".MSG") last = e.path().string();
    Netmail direct;
    direct.attribute = kLocal;
    direct.flags = "DIR";
    direct.dest = "1:6/1.0";
    direct.subject = "waits";
    testkit::WriteFile(last, NetmailBytes(direct)); // in place: the folder keeps its order
    auto hold = sys.Hold(sys.out + "/00060001.dut", "--exclusive");
    ASSERT_TRUE(hold->Running()) << hold->Out();

    auto toss = sys.Start({"/TOSS"});
    ASSERT_TRUE(
        WaitFor([&] { return Count(toss->Out(), "Waiting for outbound... [1]") >= 1; }, 20000))
        << toss->Out();
    std::vector<std::string> flags = BusyFlags(sys);
    EXPECT_EQ(flags.size(), 64u);
    EXPECT_TRUE(std::count(flags.begin(), flags.end(), "00060001.bsy"));
    ASSERT_EQ(toss->Wait(30000), 0) << toss->Err();
    EXPECT_EQ(CountLogged(sys, "Unable to update outbound !"), 1u);
    ExpectNoFlagsLeft(sys);
}

// One system's own files fill the room for open files (ulimit -n 24: room for six):
// packets of four flavours, three flow files and a request file. The files of the
// system being written stay open while in use; every message goes out once.
TEST(TossHold, OneSystemFillsTheRoomForOpenFiles) {
    System sys;
    std::vector<MixedMessage> msgs;
    int number = 1;
    for (int round = 0; round < 2; ++round) {
        for (int kind = 0; kind < 8; ++kind) {
            Netmail m;
            m.dest = "1:2/3.0";
            std::string tag = "m" + std::to_string(number);
            MixedMessage mm;
            const uint16_t flavours[] = {kCrash, kHold, 0, 0};
            m.attribute = kLocal | flavours[kind % 4];
            if (kind == 2) m.flags = "DIR";
            if (kind == 3) m.flags = "IMM";
            if (kind >= 4 && kind < 7) {
                m.attribute |= kAttach;
                if (kind == 6) m.flags = "DIR";
                mm.flowEntry = "/f/" + tag + ".zip";
            }
            if (kind == 7) {
                m.attribute = kLocal | kRequest | kCrash;
                mm.flowEntry = "FILE" + std::to_string(number);
            }
            m.subject = mm.flowEntry.empty() ? tag : mm.flowEntry;
            mm.packedSubject = (kind >= 4 && kind < 7) ? tag + ".zip" : m.subject;
            mm.path = sys.Put(number++, m);
            msgs.push_back(mm);
        }
    }
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit few = before;
    few.rlim_cur = 24; // the toss inherits it
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    auto r = sys.Kvx({"/TOSS"});
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    for (const char* ext : {".cut", ".hut", ".dut", ".iut", ".clo", ".hlo", ".dlo", ".req"})
        EXPECT_TRUE(sys.Has(std::string("out/00020003") + ext)) << ext;
    std::map<std::string, int> packed = PackedSubjects(sys);
    std::map<std::string, int> lines = FlowLines(sys);
    for (const MixedMessage& m : msgs) {
        SCOPED_TRACE(m.path);
        EXPECT_TRUE(AttributeOf(m.path) & kSent);
        EXPECT_EQ(packed[m.packedSubject], 1);
        if (!m.flowEntry.empty()) {
            EXPECT_EQ(lines[m.flowEntry], 1);
        }
    }
    ExpectNoFlagsLeft(sys);
}

// Without "Use Zones" the mail of a foreign zone lies in the main outbound, and so
// does the flag the mailer makes for that system (binkd's form: a plain file with
// its pid): it keeps the toss, /SEND, /REQ and /POLL away from that system, while
// the others' mail goes out; a flag where the zone's directory would be keeps
// nothing back. (An attach to a foreign node is in Toss.ForeignZoneBusyFlagInMainOutbound.)
TEST(TossHold, ForeignZoneFlagInMainOutboundWithoutZones) {
    struct Case {
        std::string flag;   // the mailer's, below the system's root
        std::string logged; // the busy line
        std::vector<std::string> args;
        Netmail held; // for a toss: the message kept back
    };
    Netmail crash = Crash("2:5/6.0", "kept back");
    Netmail pointAttach = crash;
    pointAttach.dest = "2:5/6.7";
    pointAttach.attribute = kLocal | kAttach | kHold;
    pointAttach.subject = "/f/point.zip";
    const Case cases[] = {
        {"out/00050006.bsy", "[Node is buzy!]", {"/TOSS"}, crash},
        {"out/00050006.pnt/00000007.bsy",
         "CvtMail for 2:5/6.7 [Node is busy!]",
         {"/TOSS"},
         pointAttach},
        {"out/00050006.bsy",
         "FAtt(C)" + kArrow + "2:5/6.0 [Node is buzy!]",
         {"/SEND", "2:5/6", "/f/x.zip", "C"},
         {}},
        {"out/00050006.bsy",
         "FReq" + kArrow + "2:5/6.0 [Node is buzy!]",
         {"/REQ", "2:5/6", "FILES"},
         {}},
        {"out/00050006.bsy", "Preparing poll on: 2:5/6.0 [Node is buzy!]", {"/POLL", "2:5/6"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        System sys;
        sys.options = kSetSendFlag; // no zone directories
        testkit::WriteFile(sys.root + "/" + c.flag, "4242\n");
        std::string held;
        bool toss = c.args[0] == "/TOSS";
        std::vector<std::string> others;
        if (toss) {
            held = sys.Put(1, c.held);
            others = {sys.Put(2, Crash("1:2/3.0", "own zone")),
                      sys.Put(3, Crash("3:7/8.0", "other zone"))};
            // a flag at the zone directory's name is no flag of the mailer's
            testkit::WriteFile(sys.out + ".003/00070008.bsy", "4242\n");
        }
        auto r = sys.Kvx(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(sys.Logged(c.logged));
        EXPECT_EQ(testkit::ReadFile(sys.root + "/" + c.flag), "4242\n");
        std::string prefix = c.flag.substr(0, c.flag.size() - 4);
        for (const char* ext : {".cut", ".hut", ".clo", ".hlo", ".req", ".ilo"})
            EXPECT_FALSE(sys.Has(prefix + ext)) << prefix + ext;
        if (!toss) continue;
        EXPECT_EQ(AttributeOf(held), c.held.attribute);
        EXPECT_EQ(PacketSubjects(sys.File("out/00020003.cut")),
                  std::vector<std::string>{"own zone"});
        EXPECT_EQ(PacketSubjects(sys.File("out/00070008.cut")),
                  std::vector<std::string>{"other zone"});
        for (const std::string& m : others) EXPECT_TRUE(AttributeOf(m) & kSent) << m;
    }
}

// Systems whose mail goes into the same files, and so under the same busy flag: 1:2/3
// and 2:2/3 without "Use Zones", a point routed to its boss and the boss itself. The
// run that holds the flag for the one goes on with the other: neither is seen busy,
// and all of it lands in the one packet.
TEST(TossHold, SystemsSharingTheirFiles) {
    struct Case {
        uint16_t options;
        std::vector<std::string> dests;
    };
    const Case cases[] = {
        {kSetSendFlag, {"1:2/3.0", "2:2/3.0"}},
        {kSetSendFlag | kRoutePointmail, {"1:2/3.7", "1:2/3.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dests[0]);
        System sys;
        sys.options = c.options;
        std::vector<std::string> msgs, subjects;
        int number = 1;
        for (int round = 0; round < 2; ++round)
            for (const std::string& dest : c.dests) {
                subjects.push_back(dest + " " + std::to_string(round));
                msgs.push_back(sys.Put(number++, Crash(dest, subjects.back())));
            }
        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ(PacketSubjects(sys.File("out/00020003.cut")), subjects);
        for (const std::string& m : msgs) EXPECT_TRUE(AttributeOf(m) & kSent) << m;
        for (const std::string& line : sys.Log())
            EXPECT_EQ(line.find("[Node is bu"), std::string::npos) << line;
        EXPECT_EQ(BusyFlags(sys), std::vector<std::string>{});
    }
}

namespace {

// A toss that holds the flags of several systems (the two of HeldPackets, and those
// of the mail tossed before it waits the second time), and the way its run ends.
struct SeveralHeld {
    System sys;
    HeldPackets held;
    std::vector<std::string> others;
    std::unique_ptr<testkit::Process> toss;

    void Start() {
        int number = 1;
        held.Put(sys, {"1:2/3", "1:2/4"}, number);
        for (const char* dest : {"1:3/1.0", "1:2/3.7", "1:2/5.0"})
            others.push_back(sys.Put(number++, Crash(dest, std::string("to ") + dest)));
        ASSERT_TRUE(held.Held());
        toss = sys.Start({"/TOSS"});
        ASSERT_TRUE(SecondWait(*toss)) << toss->Out();
        std::vector<std::string> flags = BusyFlags(sys);
        for (const char* flag : {"00020003.bsy", "00020004.bsy"})
            EXPECT_TRUE(std::count(flags.begin(), flags.end(), flag))
                << flag << " is not held while the toss waits for the other system";
    }

    // After the mailer let go, the next toss sends what was left: every message marked
    // sent and packed once.
    void ExpectNextTossSendsAll() {
        held.LetGo();
        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, int> packed = PackedSubjects(sys);
        std::vector<std::string> all = held.crash;
        all.insert(all.end(), held.direct.begin(), held.direct.end());
        all.insert(all.end(), others.begin(), others.end());
        for (const std::string& m : all) {
            EXPECT_TRUE(AttributeOf(m) & kSent) << m;
            std::string bytes = testkit::ReadFile(m);
            std::string subject = bytes.substr(72, 72);
            subject.resize(subject.find('\0'));
            EXPECT_EQ(packed[subject], 1) << subject;
        }
        ExpectNoFlagsLeft(sys);
    }
};

} // namespace

// A run ended by a signal while it holds several systems' flags takes them all with it.
TEST(TossHold, SignalReleasesEveryHeldFlag) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        SeveralHeld run;
        ASSERT_NO_FATAL_FAILURE(run.Start());
        kill(run.toss->pid, sig);
        EXPECT_EQ(run.toss->Wait(10000), 128 + sig);
        EXPECT_EQ(BusyFlags(run.sys), std::vector<std::string>{});
        ExpectNoFlagsLeft(run.sys);
        run.ExpectNextTossSendsAll();
    }
}

// A run that ends through the runtime's error exit while it holds several systems'
// flags: the held packet's name, when the toss tries it again, is a link that leads
// to itself (an open of it fails with no retry). No flag is left.
TEST(TossHold, ErrorExitReleasesEveryHeldFlag) {
    SeveralHeld run;
    ASSERT_NO_FATAL_FAILURE(run.Start());
    for (const std::string& packet : run.held.packets) {
        std::string link = packet + ".new";
        ASSERT_EQ(symlink(std::filesystem::path(packet).filename().c_str(), link.c_str()), 0);
        std::filesystem::rename(link, packet);
    }
    int rc = run.toss->Wait(10000);
    EXPECT_GT(rc, 0);
    EXPECT_LT(rc, 128);
    EXPECT_NE(run.toss->Err().find("Runtime error " + std::to_string(rc)), std::string::npos)
        << run.toss->Err();
    run.held.LetGo(); // the links too
    EXPECT_EQ(BusyFlags(run.sys), std::vector<std::string>{});
    ExpectNoFlagsLeft(run.sys);
    run.ExpectNextTossSendsAll();
}
