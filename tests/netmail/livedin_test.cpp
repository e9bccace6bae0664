// The toss, /SEND, /REQ, /POLL, /CLEAN, /DPOLL=, /WOH and /RENUM on a system that
// has been in use beside binkd for weeks: each changes what it is for and leaves
// binkd's files, other systems' files and the points' directories as they were.
// The binkd files the system is built with are checked once against the real binkd.
#include "netmail/livedin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace livedin;
using tossfix::kArrow;

namespace {

using Expected = std::map<std::string, std::string>;

// The tree after the run differs from before exactly as expected.
void ExpectChanges(const LivedInSystem& sys, const Snapshot& before, const Expected& expected) {
    Snapshot after = sys.Take();
    EXPECT_EQ(Changes(before, after), expected);
    // nothing of ours is left behind beside what binkd reads
    for (const auto& [path, e] : after)
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(".kvx", 0),
                  std::string::npos)
            << path;
}

std::string Subject(const std::string& message) {
    return message.size() < 190 ? "" : std::string(message.c_str() + 72);
}
uint16_t Attribute(const std::string& message) {
    return message.size() < 190 ? 0 : netmailfix::WordAt(message, 186);
}

std::vector<std::string> Subjects(const std::string& packet) {
    std::vector<std::string> s;
    for (const auto& m : tossfix::Packed(packet)) s.push_back(m.subject);
    return s;
}

Netmail To(const std::string& dest, uint16_t attribute, const std::string& subject,
           const std::string& flags = "") {
    Netmail m;
    m.orig = dest.rfind("1:", 0) == 0 ? "1:1/100.0" : "2:240/5.0";
    m.dest = dest;
    m.attribute = attribute;
    m.subject = subject;
    m.flags = flags;
    return m;
}

} // namespace

// Mail to points and nodes of three zones: the toss sweeps the stale flags a killed
// run left, fills the packets and flow files of the systems it has mail for (new
// point directories among them), skips the two systems binkd is in session with,
// and leaves everything else, binkd's files first, as it was.
TEST(LivedIn, Toss) {
    using namespace tossfix;
    LivedInSystem sys;
    sys.Put(20, To("1:1/2.5", kLocal | kCrash, "To a point"));
    sys.Put(21, To("2:240/1.2", kLocal | kAttach | kHold, sys.F("nodes.zip")));
    sys.Put(22, To("3:1/12.0", kLocal | kCrash, "Zone 3 again"));
    sys.Put(23, To("1:1/1.4", kLocal | kCrash, "binkd is on it"));
    sys.Put(24, To("1:1/12.0", kLocal | kCrash, "binkd is on this one too"));
    sys.Put(25, To("1:1/7.0", kLocal | kCrash, "While binkd calls"));
    sys.Put(26, To("2:240/9.0", kLocal | kAttach, sys.F("c.lzh")));
    sys.Put(27, To("1:1/3.1", kLocal, "Direct to a new point", "DIR"));
    sys.Put(28, To("3:5/6.7", kLocal, "Immediate in zone 3", "IMM"));
    sys.Put(29, To("1:1/5.2", kLocal | kCrash, "Into a DOS-era point directory"));
    Snapshot before = sys.Take();
    std::string zone3 = before.at("out.003/0001000c.cut").bytes;

    auto r = sys.Run({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    Expected expected = {
        {"out/00010001.bsy", "removed"},
        {"out/00010002.pnt/00000005.bsy", "removed"},
        {"out.002/00f00001.pnt/00000002.bsy", "removed"},
        {"out.003/00000001.bsy", "removed"},
        {"out/00010002.pnt/00000005.cut", "added"},
        {"out.002/00f00001.pnt/00000002.hlo", "changed"},
        {"out.002/00f00001.pnt/00000002.hut", "added"},
        {"out.003/0001000c.cut", "changed"},
        {"out/00010007.cut", "added"},
        {"out.002/00f00009.flo", "changed"},
        {"out/00010005.PNT/00000002.BSY", "removed"},
        {"out/00010005.PNT/00000002.cut", "added"},
        {"out.002/00f00009.out", "added"},
        {"out/00010003.pnt", "added"},
        {"out/00010003.pnt/00000001.dut", "added"},
        {"out.003/00050006.pnt", "added"},
        {"out.003/00050006.pnt/00000007.iut", "added"},
    };
    for (int n : {20, 21, 22, 25, 26, 27, 28, 29})
        expected["netmail/" + std::to_string(n) + ".MSG"] = "changed"; // marked sent
    ExpectChanges(sys, before, expected);

    for (int n : {20, 21, 22, 25, 26, 27, 28, 29})
        EXPECT_EQ(Attribute(sys.File("netmail/" + std::to_string(n) + ".MSG")) & kSent, kSent) << n;
    for (int n : {23, 24})
        EXPECT_EQ(Attribute(sys.File("netmail/" + std::to_string(n) + ".MSG")), kLocal | kCrash);
    EXPECT_TRUE(sys.Logged("CRA  : 1:1/100.0" + kArrow + "1:1/1.4  Subjekt: binkd is on it"));
    auto log = sys.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "[Node is buzy!]"), 2);
    EXPECT_EQ(Subjects(sys.File("out/00010002.pnt/00000005.cut")),
              std::vector<std::string>{"To a point"});
    EXPECT_EQ(sys.File("out.002/00f00001.pnt/00000002.hlo"),
              sys.F("p2.txt") + "\r\n" + sys.F("nodes.zip") + "\r\n");
    // the zone 3 packet keeps what it had and gets the new message behind it
    EXPECT_EQ(Subjects(sys.File("out.003/0001000c.cut")),
              (std::vector<std::string>{"Zone 3 crash", "Zone 3 again"}));
    EXPECT_EQ(sys.File("out.003/0001000c.cut").substr(0, zone3.size() - 2),
              zone3.substr(0, zone3.size() - 2));
    EXPECT_EQ(Subjects(sys.File("out/00010007.cut")),
              std::vector<std::string>{"While binkd calls"});
    EXPECT_EQ(sys.File("out.002/00f00009.flo"),
              sys.F("old.zip") + "\n" + sys.F("report.txt") + "\n" + sys.F("c.lzh") + "\r\n");
    EXPECT_EQ(Subjects(sys.File("out/00010003.pnt/00000001.dut")),
              std::vector<std::string>{"Direct to a new point"});
    EXPECT_EQ(Subjects(sys.File("out.003/00050006.pnt/00000007.iut")),
              std::vector<std::string>{"Immediate in zone 3"});
}

// A flow or request file another program ended without a line end after its last
// line: what the toss, /SEND and /REQ append goes on a line of its own, and the
// last line keeps naming its file (joined, binkd would send neither).
TEST(LivedIn, AppendBehindALastLineWithoutLineEnd) {
    using namespace tossfix;
    struct Case {
        std::string file, had;
        std::function<testkit::RunResult(const LivedInSystem&)> run;
        std::string added;
    };
    const std::vector<Case> cases = {
        {"out.002/00f00009.flo", "/srv/old.zip\n/srv/report.txt",
         [](const LivedInSystem& sys) {
             sys.Put(20, To("2:240/9.0", kLocal | kAttach, sys.F("c.lzh")));
             return sys.Run({"/TOSS"});
         },
         "c.lzh"},
        {"out/0001000a.clo", "^/srv/a.zip",
         [](const LivedInSystem& sys) {
             return sys.Run({"/SEND", "1:1/10", sys.F("b.txt"), "C"});
         },
         "b.txt"},
        {"out/0001000b.req", "NODELIST",
         [](const LivedInSystem& sys) {
             return sys.Run({"/REQ", "1:1/11", "files"});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LivedInSystem sys;
        sys.Lay(c.file, c.had);
        auto r = c.run(sys);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string entry = c.added.empty() ? "FILES" : sys.F(c.added);
        EXPECT_EQ(sys.File(c.file), c.had + "\r\n" + entry + "\r\n");
    }
}

// /SEND into a point's flow file in a zone outbound takes over the stale flag there;
// to a system binkd is in session with it writes nothing.
TEST(LivedIn, Send) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    auto r = sys.Run({"/SEND", "2:240/1.2", "^" + sys.F("c.lzh"), "H"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = sys.Run({"/SEND", "1:1/1.4", sys.F("b.txt"), "C"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectChanges(sys, before,
                  {{"out.002/00f00001.pnt/00000002.bsy", "removed"},
                   {"out.002/00f00001.pnt/00000002.hlo", "changed"}});
    EXPECT_EQ(sys.File("out.002/00f00001.pnt/00000002.hlo"),
              sys.F("p2.txt") + "\r\n^" + sys.F("c.lzh") + "\r\n");
    EXPECT_TRUE(sys.Logged("FAtt(C)" + kArrow + "1:1/1.4 [Node is buzy!]"));
}

// /REQ beside binkd's calling flag, hold time and tries: the request file is new,
// binkd's files stay; a second request for the same file is already done.
TEST(LivedIn, Request) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    for (int i = 0; i < 2; ++i) {
        auto r = sys.Run({"/REQ", "1:1/7", "files", "pw"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    auto r = sys.Run({"/REQ", "1:1/11", "nodelist"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectChanges(sys, before, {{"out/00010007.req", "added"}});
    EXPECT_EQ(sys.File("out/00010007.req"), "FILES !PW\r\n");
    EXPECT_TRUE(sys.Logged("FReq" + kArrow + "1:1/7.0  FILES [already done]"));
    // NODELIST was asked for already
    EXPECT_EQ(sys.File("out/0001000b.req"), "NODELIST\r\nFILES !PW\r\n");
}

// /POLL makes its immediate flow file beside binkd's own poll; of a system binkd is
// in session with it makes nothing.
TEST(LivedIn, Poll) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    for (const char* a : {"1:1/7", "1:1/1.4", "2:240/1.2"}) {
        auto r = sys.Run({"/POLL", a});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    ExpectChanges(sys, before,
                  {{"out/00010007.ilo", "added"},
                   {"out.002/00f00001.pnt/00000002.ilo", "added"},
                   {"out.002/00f00001.pnt/00000002.bsy", "removed"}});
    EXPECT_EQ(sys.File("out/00010007.ilo"), "");
    EXPECT_TRUE(sys.Logged("Preparing poll on: 1:1/1.4 [Node is buzy!]"));
}

// /CLEAN erases the empty flow files (binkd's empty direct polls among them: only
// empty crash and immediate flow files are poll markers to it), the flow file whose
// only file is gone and the empty point directories. binkd's flags, hold times,
// tries and status files stay, and so does the flow file of the system binkd is in
// session with, duplicate line and all.
TEST(LivedIn, Clean) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    auto r = sys.Run({"/CLEAN"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectChanges(sys, before,
                  {{"out.002/00f00001.pnt/00000002.bsy", "removed"},
                   {"out/00010005.PNT/00000002.BSY", "removed"},
                   {"out.002/00f000f1.pnt", "removed"},
                   {"out.002/00f000f1.pnt/00000003.flo", "removed"},
                   {"out/00010002.pnt/00000007.dlo", "removed"},
                   {"out/00010007.dlo", "removed"},
                   {"out/0001000b.flo", "removed"},
                   {"out/00020003.pnt", "removed"}});
    EXPECT_TRUE(sys.Logged("Node busy for " + sys.out + "/0001000c.flo"));
    EXPECT_TRUE(sys.Logged("Invalid file entry " + sys.F("gone.zip")));
    EXPECT_FALSE(sys.Logged("Removing Outbound " + sys.out2));
    EXPECT_FALSE(sys.Logged("Removing Outbound " + sys.out3));
}

// /DPOLL= of two nodes and a point: their packets and listed files go to the poll
// directory, "^" files deleted and "#" files cut once copied, their lines marked;
// binkd's hold time of 2:240/7 and every other system's files stay, and so do the
// files of the point binkd is in session with.
TEST(LivedIn, DiskPoll) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    auto r = sys.Run({"/DPOLL=1:1/10,2:240/7,1:1/1.1,1:1/1.4;" + sys.root + "/dpoll"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Expected expected = {
        {"dpoll", "added"},
        {"files/a.zip", "removed"},
        {"files/b.txt", "changed"},
        {"files/hold1.zip", "removed"},
        {"out.002/00f00007.flo", "changed"},
        {"out.002/00f00007.out", "removed"},
        {"files/z2a.txt", "removed"},
        {"files/z2b.txt", "changed"},
        {"out/00010001.pnt/00000001.hlo", "changed"},
        {"out/00010001.pnt/00000001.hut", "removed"},
        {"out/0001000a.clo", "changed"},
        {"out/0001000a.cut", "removed"},
        {"out/0001000a.hut", "removed"},
        {"out/0001000a.out", "removed"},
    };
    for (const char* f : {"0001.pkt", "0002.pkt", "0003.pkt", "0004.pkt", "0005.pkt", "a.zip",
                          "b.txt", "c.lzh", "hold1.zip", "nodes.zip", "z2a.txt", "z2b.txt"})
        expected[std::string("dpoll/") + f] = "added";
    ExpectChanges(sys, before, expected);
    EXPECT_TRUE(sys.Logged("1:1/1.4 is busy, skipped"));
    for (const char* f : {"a.zip", "b.txt", "c.lzh", "hold1.zip", "nodes.zip"})
        EXPECT_EQ(sys.File(std::string("dpoll/") + f), std::string("bytes of ") + f);
    EXPECT_EQ(sys.File("files/b.txt"), "");
    EXPECT_EQ(sys.File("files/z2b.txt"), "");
    // lines ended by LF alone are marked where they start
    EXPECT_EQ(sys.File("out.002/00f00007.flo"), "~" + sys.F("nodes.zip").substr(1) + "\n~" +
                                                    sys.F("z2a.txt") + "\n~" + sys.F("z2b.txt") +
                                                    "\n");
    EXPECT_EQ(sys.File("out/0001000a.clo"), "~" + sys.F("a.zip") + "\r\n~" + sys.F("b.txt") +
                                                "\r\n~" + sys.F("gone.zip").substr(1) + "\r\n~" +
                                                sys.F("c.lzh").substr(1) + "\r\n");
    std::vector<std::string> polled;
    for (int n = 1; n <= 5; ++n)
        for (const auto& s : Subjects(sys.File("dpoll/000" + std::to_string(n) + ".pkt")))
            polled.push_back(s);
    std::sort(polled.begin(), polled.end());
    EXPECT_EQ(polled, (std::vector<std::string>{"Crash", "Held for .1", "Hold", "Normal",
                                                "Zone 2 normal"}));
}

// /WOH renders the mailer's summary and touches nothing of the outbound.
TEST(LivedIn, Woh) {
    LivedInSystem sys;
    Snapshot before = sys.Take();
    auto r = sys.Run({"/WOH"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectChanges(sys, before, {});
    EXPECT_EQ(testkit::ReadFile(sys.bulletins + "/woh.asc"),
              "[Zone 1]--\r\n1:1/10.0   Crash      2K|\r\n[Zone 2]--\r\n"
              "2:240/7.0  Normal   100b|\r\n");
    EXPECT_EQ(testkit::ReadFile(sys.bulletins + "/woh.ans"),
              "\x1B[1m[Zone 1]--\r\n1:1/10.0      2K|\r\n\x1B[1m[Zone 2]--\r\n"
              "2:240/7.0   100b|\r\n\x1B[0m");
}

// /RENUM numbers the sysop's and crashmail's messages together and carries LASTREAD.
TEST(LivedIn, Renumber) {
    ASSERT_TRUE(testkit::Exists(peerfix::kCrashmail)) << "crashmail is needed (tools/install-deps)";
    LivedInSystem sys;
    Snapshot before = sys.Take();
    std::vector<std::string> subjects;
    for (const char* m : {"2.MSG", "5.MSG", "9.MSG", "10.msg", "11.msg"})
        subjects.push_back(Subject(sys.File(std::string("netmail/") + m)));
    auto r = sys.Run({"/RENUM"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectChanges(sys, before,
                  {{"netmail/2.MSG", "removed"},
                   {"netmail/5.MSG", "removed"},
                   {"netmail/9.MSG", "removed"},
                   {"netmail/10.msg", "removed"},
                   {"netmail/11.msg", "removed"},
                   {"netmail/1.msg", "added"},
                   {"netmail/2.msg", "added"},
                   {"netmail/3.msg", "added"},
                   {"netmail/4.msg", "added"},
                   {"netmail/5.msg", "added"},
                   {"netmail/LASTREAD", "changed"}});
    for (size_t n = 1; n <= 5; ++n)
        EXPECT_EQ(Subject(sys.File("netmail/" + std::to_string(n) + ".msg")), subjects[n - 1]);
    EXPECT_EQ(subjects[3], "Tossed by crashmail");
    EXPECT_EQ(sys.File("netmail/LASTREAD"), Word(2));
}

namespace {

// A listening socket on loopback that never answers: a call to it connects (the
// kernel completes it) and then waits, so binkd's calling flag stays while it does.
struct SilentPeer {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentPeer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentPeer() { close(fd); }
};

// A binkp caller that sends its address and nothing more: the answering binkd
// takes that system's busy flag and waits for the password.
int PresentAddress(int port, const std::string& address) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return s;
    std::string frame = std::string(1, '\x01') + address; // M_ADR
    std::string header = {static_cast<char>(0x80 | (frame.size() >> 8)),
                          static_cast<char>(frame.size() & 0xFF)}; // a command frame
    std::string all = header + frame;
    if (write(s, all.data(), all.size()) != static_cast<ssize_t>(all.size())) return s;
    return s;
}

bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// What the system is built with, as the real binkd writes it: the empty direct poll
// of "binkd -n -P", the tries a refused call leaves and the hold time once the tries
// run out, the calling flag of a call under way and the busy flag of a session.
TEST(LivedInBinkd, FilesAreWhatBinkdWrites) {
    ASSERT_TRUE(testkit::Exists(peerfix::kBinkd)) << "binkd is needed (tools/install-deps)";
    testkit::ScratchDir dir;
    std::string out = dir / "out";
    SilentPeer silent;
    ASSERT_NE(silent.port, 0);
    peerfix::Binkd binkd(dir / "binkd", out, "1:1/100", "1:1/7", silent.port);
    binkd.AddNode("1:1/8", peerfix::FreePort()); // nobody listens there
    // zone 1 is this system's, as on the lived-in one; two tries, then ten minutes' hold
    std::string config = testkit::ReadFile(binkd.config);
    std::string domain = "domain fidonet " + out + " 2\n";
    ASSERT_EQ(config.rfind(domain, 0), 0u) << config;
    config.replace(0, domain.size(), "domain fidonet " + out + " 1\n");
    testkit::WriteFile(binkd.config, config + "try 2\nhold 10m\n");
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {peerfix::kBinkd};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(binkd.config);
        testkit::Process p(argv, testkit::RunOptions{}, dir / "run");
        p.Wait(peerfix::kSessionMs);
    };

    // "-n" makes the poll and ends without calling
    run({"-n", "-P", "1:1/8"});
    ASSERT_TRUE(testkit::Exists(out + "/00010008.dlo")) << binkd.Log();
    EXPECT_EQ(testkit::ReadFile(out + "/00010008.dlo"), "");
    EXPECT_FALSE(testkit::Exists(out + "/00010008.try"));

    // a refused call: one failed try, the poll kept
    run({"-p"});
    LivedInSystem sys;
    EXPECT_EQ(testkit::ReadFile(out + "/00010008.try"), sys.File("out/00010007.try"))
        << binkd.Log();
    EXPECT_EQ(testkit::ReadFile(out + "/00010008.try"), BinkdTry(0, 1, "Connection refused"));
    EXPECT_TRUE(testkit::Exists(out + "/00010008.dlo"));
    EXPECT_FALSE(testkit::Exists(out + "/00010008.hld"));

    // the second refused call uses up the tries: held for ten minutes, tries from 0
    time_t from = time(nullptr);
    run({"-p"});
    time_t to = time(nullptr);
    std::string hold = testkit::ReadFile(out + "/00010008.hld");
    ASSERT_TRUE(AllDigits(hold)) << hold << binkd.Log();
    time_t until = static_cast<time_t>(std::stoul(hold));
    EXPECT_GE(until, from + 600);
    EXPECT_LE(until, to + 600);
    EXPECT_EQ(hold, BinkdHold(until));
    EXPECT_TRUE(AllDigits(sys.File("out/00010007.hld")));
    EXPECT_EQ(testkit::ReadFile(out + "/00010008.try"), BinkdTry(0, 0, "Connection refused"));

    // a call that connects and waits: the calling flag holds binkd's process number
    run({"-n", "-P", "1:1/7"});
    {
        testkit::Process caller({peerfix::kBinkd, "-p", binkd.config}, testkit::RunOptions{},
                                dir / "caller");
        std::string csy = out + "/00010007.csy";
        ASSERT_TRUE(testkit::WaitFor([&] { return testkit::Exists(csy); }, 10000)) << binkd.Log();
        std::string flag = testkit::ReadFile(csy);
        ASSERT_TRUE(flag.size() > 1 && AllDigits(flag.substr(0, flag.size() - 1))) << flag;
        EXPECT_EQ(flag, BinkdFlag(static_cast<unsigned>(std::stoul(flag))));
        EXPECT_EQ(kill(static_cast<pid_t>(std::stoul(flag)), 0), 0) << "the calling binkd";
        close(accept(silent.fd, nullptr, nullptr)); // the call ends
        EXPECT_NE(caller.Wait(peerfix::kSessionMs), -1);
    }

    // the answering binkd: a caller presenting 1:1/7 makes it take that busy flag
    auto server = binkd.Serve();
    ASSERT_TRUE(server->Running()) << binkd.Log();
    int caller = PresentAddress(binkd.port, "1:1/7@fidonet");
    std::string bsy = out + "/00010007.bsy";
    EXPECT_TRUE(testkit::WaitFor([&] { return testkit::Exists(bsy); }, 10000)) << binkd.Log();
    std::string flag = testkit::ReadFile(bsy);
    close(caller);
    server->Stop();
    ASSERT_TRUE(flag.size() > 1) << binkd.Log();
    EXPECT_EQ(flag, BinkdFlag(static_cast<unsigned>(std::stoul(flag))));
    // the builder's flags of binkd have that form
    for (const char* f : {"out/00010001.pnt/00000004.bsy", "out/00010007.csy", "out/0001000c.bsy",
                          "out.002/00f00009.csy"}) {
        std::string own = sys.File(f);
        EXPECT_EQ(own, BinkdFlag(static_cast<unsigned>(std::stoul(own)))) << f;
    }
}
