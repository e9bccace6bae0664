// A real mailer on the outbound that /TOSS, /SEND, /REQ and /POLL produced: binkd
// of this system (2:240/5) calls a second binkd (2:240/1) on loopback, and
// crashmail tosses the packets that arrive there.
#include "netmail/peers.h"
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace peerfix;
using namespace tossfix;

namespace {

class BinkdTest : public ::testing::Test {
  protected:
    System sys; // this system, 2:240/5
    std::unique_ptr<Binkd> here, there;
    std::unique_ptr<testkit::Process> server;

    void SetUp() override {
        for (const char* p : {kBinkd, kCrashmail})
            ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
        sys.akas = {"2:240/5"};
        there = std::make_unique<Binkd>(sys.root + "/remote", sys.root + "/remote/out", "2:240/1",
                                        "2:240/5", 0);
        here = std::make_unique<Binkd>(sys.root + "/binkd", sys.out, "2:240/5", "2:240/1",
                                       there->port);
        server = there->Serve();
        ASSERT_TRUE(server->Running()) << there->Log() << server->Err();
    }
    void TearDown() override { server->Stop(); }

    bool Called() const { return there->Log().find("addr: 2:240/5@fidonet") != std::string::npos; }
};

} // namespace

// Attaches with KFS and TFS, a crash netmail and a request tossed; a file sent, a
// request and a poll added: one call delivers it all, the mailer deletes the "^"
// files and truncates the "#" ones, and the packets toss at the other end.
TEST_F(BinkdTest, OutboundDelivered) {
    std::string files = sys.root + "/files";
    testkit::WriteFile(files + "/kfs.zip", "kill me");
    testkit::WriteFile(files + "/tfs.txt", "truncate me");
    testkit::WriteFile(files + "/sent.zip", "send me");
    Netmail m;
    m.orig = "2:240/5.0";
    m.dest = "2:240/1.0";
    m.attribute = kLocal | kAttach;
    m.flags = "KFS";
    m.subject = files + "/kfs.zip";
    sys.Put(1, m);
    m.attribute = kLocal | kAttach | kCrash;
    m.flags = "TFS";
    m.subject = files + "/tfs.txt";
    sys.Put(2, m);
    m.attribute = kLocal | kCrash;
    m.flags = "";
    m.subject = "Crash hello";
    sys.Put(3, m);
    m.attribute = kLocal | kRequest;
    m.subject = "FILES !SECRET";
    sys.Put(4, m);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    ASSERT_EQ(sys.Kvx({"/SEND", "2:240/1", "^" + files + "/sent.zip", "D"}).exitCode, 0);
    ASSERT_EQ(sys.Kvx({"/REQ", "2:240/1", "nodelist", "pw"}).exitCode, 0);
    ASSERT_EQ(sys.Kvx({"/POLL", "2:240/1"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00001.req"), "FILES !SECRET\r\nNODELIST !PW\r\n");

    ASSERT_EQ(here->Poll(), 0) << here->Log();
    ASSERT_TRUE(Called()) << there->Log();

    const std::string& in = there->inbound;
    EXPECT_EQ(testkit::ReadFile(in + "/kfs.zip"), "kill me");
    EXPECT_EQ(testkit::ReadFile(in + "/tfs.txt"), "truncate me");
    EXPECT_EQ(testkit::ReadFile(in + "/sent.zip"), "send me");
    EXPECT_FALSE(testkit::Exists(files + "/kfs.zip"));
    EXPECT_FALSE(testkit::Exists(files + "/sent.zip"));
    EXPECT_EQ(testkit::ReadFile(files + "/tfs.txt"), "");
    // The request arrived under the mailer's own name, as written.
    std::string request;
    for (const auto& e : std::filesystem::directory_iterator(in))
        if (e.path().extension() == ".req") request = testkit::ReadFile(e.path().string());
    EXPECT_EQ(request, "FILES !SECRET\r\nNODELIST !PW\r\n");
    EXPECT_EQ(CountIn(in, ".pkt"), 2u); // the normal and the crash packet
    // Nothing left to send: flow, request and packet files went with the call.
    for (const auto& e : std::filesystem::directory_iterator(sys.out))
        EXPECT_EQ(e.path().extension(), ".try") << e.path();

    Crashmail tosser(sys.root + "/crashmail", in);
    auto r = tosser.Toss();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tosser.Log().find("\n! "), std::string::npos) << tosser.Log();
    EXPECT_EQ(CountIn(in, ".pkt"), 0u);
    EXPECT_EQ(tosser.Subjects(),
              (std::vector<std::string>{"Crash hello", "FILES !SECRET", "kfs.zip", "tfs.txt"}));
}

// A poll alone: the empty immediate flow file makes binkd call, and goes with the call.
TEST_F(BinkdTest, PollMakesACall) {
    ASSERT_EQ(sys.Kvx({"/POLL", "2:240/1"}).exitCode, 0);
    ASSERT_TRUE(sys.Has("out/00f00001.ilo"));
    ASSERT_EQ(here->Poll(), 0) << here->Log();
    EXPECT_TRUE(Called()) << there->Log();
    EXPECT_FALSE(sys.Has("out/00f00001.ilo"));
}

// While the node's busy flag exists (another mailer task is on it) the toss skips
// the node and binkd does not call it; once the flag is gone both go ahead.
TEST_F(BinkdTest, BusyFlagKeepsMailerAndTossAway) {
    ASSERT_EQ(sys.Kvx({"/POLL", "2:240/1"}).exitCode, 0);
    testkit::WriteFile(sys.out + "/00f00001.bsy", "");
    Netmail m;
    m.orig = "2:240/5.0";
    m.dest = "2:240/1.0";
    m.attribute = kLocal | kCrash;
    m.subject = "Wait for it";
    std::string msg = sys.Put(1, m);

    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("[Node is buzy!]"));
    EXPECT_FALSE(sys.Has("out/00f00001.cut"));
    ASSERT_EQ(here->Poll(), 0);
    EXPECT_FALSE(Called()) << there->Log();
    EXPECT_TRUE(sys.Has("out/00f00001.ilo"));

    std::filesystem::remove(sys.out + "/00f00001.bsy");
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(sys.Has("out/00f00001.cut"));
    ASSERT_EQ(here->Poll(), 0) << here->Log();
    EXPECT_TRUE(Called()) << there->Log();
    EXPECT_EQ(CountIn(there->inbound, ".pkt"), 1u);
}

// The shipped examples/binkd.conf on the example system, as the README sets it up:
// drive C: is the system's directory (/srv/fido in the file), the main outbound
// made in lower case. The toss fills the outbound; binkd with that configuration
// calls the three links (each a binkd of its own on loopback, standing in for the
// host names of the file) and sends them their packets, the attach (its DOS path
// turned into the host path by the file's ftrans lines) and the request.
TEST(BinkdBesideKvxutil, ShippedConfigurationSendsTheExampleOutbound) {
    for (const char* p : {kBinkd, KVX_BIN_KVXUTIL})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
    testkit::ScratchDir dir;
    std::string c = dir / "c";
    std::filesystem::copy(std::string(KVX_SOURCE_DIR) + "/examples", c,
                          std::filesystem::copy_options::recursive);
    for (const char* d : {"outbound", "LOG", "SEMAPHOR", "inbound/insecure", "inbound/tmp"})
        testkit::MakeDirs(c + "/KORVEX/" + d);
    testkit::MakeDirs(dir / "work");
    testkit::RunOptions o;
    o.cwd = dir / "work";
    o.env = {{"KVX_DRIVE_C", c}, {"KVXUTIL_DIR", c + "/KVXUTIL"}, {"TASK", "1"}};
    o.unsetEnv = {"KVX", "RA", "TZ"};
    auto toss = testkit::Run({KVX_BIN_KVXUTIL, "/TOSS"}, o);
    ASSERT_EQ(toss.exitCode, 0) << toss.out << toss.err;
    std::string out = c + "/KORVEX/outbound";
    ASSERT_TRUE(testkit::Exists(out + "/00f00001.flo"));

    struct Link {
        std::string address, password;
        std::unique_ptr<Binkd> binkd;
        std::unique_ptr<testkit::Process> server;
    };
    Link links[] = {
        {"2:240/1", "ANNAPW", {}, {}}, {"2:240/7", "-", {}, {}}, {"1:105/42", "JOEPW", {}, {}}};
    for (size_t i = 0; i < std::size(links); ++i) {
        Link& l = links[i];
        std::string home = dir / ("link" + std::to_string(i));
        l.binkd = std::make_unique<Binkd>(home, home + "/out", l.address, "2:240/5", 0, l.password);
        l.server = l.binkd->Serve();
        ASSERT_TRUE(l.server->Running()) << l.binkd->Log() << l.server->Err();
    }

    // The file as shipped, its paths moved from /srv/fido to the scratch system and
    // each link's host name to where its binkd listens.
    std::string shipped = testkit::ReadFile(c + "/binkd.conf");
    ASSERT_FALSE(shipped.empty());
    std::string config;
    size_t from = 0;
    while (from < shipped.size()) {
        size_t end = shipped.find('\n', from);
        if (end == std::string::npos) end = shipped.size();
        std::string line = shipped.substr(from, end - from);
        from = end + 1;
        for (size_t at = line.find("/srv/fido"); at != std::string::npos;
             at = line.find("/srv/fido", at + c.size()))
            line.replace(at, 9, c);
        if (line.rfind("node ", 0) == 0) {
            std::string address = line.substr(5, line.find('@') - 5);
            size_t host = line.find(' ', 5) + 1, hostEnd = line.find(' ', host);
            bool known = false;
            for (const Link& l : links)
                if (l.address == address) {
                    line.replace(host, hostEnd - host,
                                 "127.0.0.1:" + std::to_string(l.binkd->port));
                    known = true;
                }
            EXPECT_TRUE(known) << line;
        }
        config += line + "\n";
    }
    testkit::WriteFile(dir / "binkd.conf", config);

    testkit::Process caller({kBinkd, "-p", dir / "binkd.conf"}, testkit::RunOptions{},
                            dir / "caller");
    ASSERT_EQ(caller.Wait(kSessionMs), 0)
        << caller.Err() << testkit::ReadFile(c + "/KORVEX/LOG/binkd.log");
    std::string log = testkit::ReadFile(c + "/KORVEX/LOG/binkd.log");

    // 2:240/1: the kill-file-sent attach and the packet with the message
    const std::string& anna = links[0].binkd->inbound;
    EXPECT_EQ(testkit::ReadFile(anna + "/REPORT.TXT"),
              testkit::ReadFile(std::string(KVX_SOURCE_DIR) + "/examples/FILES/REPORT.TXT"))
        << log;
    EXPECT_FALSE(testkit::Exists(c + "/FILES/REPORT.TXT")) << "sent with ^, so deleted";
    EXPECT_EQ(CountIn(anna, ".pkt"), 1u) << log;
    // 2:240/7: the request as written (under the name binkd gives it) and its packet
    const std::string& files = links[1].binkd->inbound;
    std::string request;
    for (const auto& e : std::filesystem::directory_iterator(files))
        if (e.path().extension() == ".req") request = testkit::ReadFile(e.path().string());
    EXPECT_EQ(request, "FILES\r\nNODELIST !LETMEIN\r\n") << log;
    EXPECT_EQ(CountIn(files, ".pkt"), 1u) << log;
    // 1:105/42 in another zone: the crash packet from outbound.001
    EXPECT_EQ(CountIn(links[2].binkd->inbound, ".pkt"), 1u) << log;
    // nothing left to send
    for (const char* sent : {"00f00001.flo", "00f00001.out", "00f00007.req", "00f00007.out"})
        EXPECT_FALSE(testkit::Exists(out + "/" + sent)) << sent;
    EXPECT_FALSE(testkit::Exists(out + ".001/0069002a.cut"));
}

// After /CLEAN the outbound still delivers what is valid: binkd sends the files of
// the unmarked lines and passes over the "~" lines, the duplicates and missing
// files among them, and an earlier handled line whose file is still there.
TEST_F(BinkdTest, CleanedOutboundDelivers) {
    std::string files = sys.root + "/files";
    testkit::WriteFile(files + "/kfs.zip", "kill me");
    testkit::WriteFile(files + "/plain.txt", "send me");
    testkit::WriteFile(files + "/done.zip", "sent before");
    testkit::WriteFile(sys.out + "/00f00001.flo", "^" + files + "/kfs.zip\r\n" + files +
                                                      "/gone.zip\r\n" + files + "/plain.txt\r\n" +
                                                      files + "/kfs.zip\r\n~" + files.substr(1) +
                                                      "/done.zip\r\n");
    testkit::WriteFile(sys.out + "/00f00001.hlo", "");
    ASSERT_EQ(sys.Kvx({"/CLEAN"}).exitCode, 0);
    EXPECT_TRUE(sys.Logged("Dupe file entry " + files + "/kfs.zip"));
    EXPECT_TRUE(sys.Logged("Invalid file entry " + files + "/gone.zip"));
    EXPECT_FALSE(sys.Has("out/00f00001.hlo"));

    ASSERT_EQ(here->Poll(), 0) << here->Log();
    ASSERT_TRUE(Called()) << there->Log();
    const std::string& in = there->inbound;
    EXPECT_EQ(testkit::ReadFile(in + "/kfs.zip"), "kill me");
    EXPECT_EQ(testkit::ReadFile(in + "/plain.txt"), "send me");
    EXPECT_FALSE(testkit::Exists(in + "/done.zip"));
    EXPECT_FALSE(testkit::Exists(files + "/kfs.zip"));
    EXPECT_EQ(testkit::ReadFile(files + "/done.zip"), "sent before");
    EXPECT_EQ(here->Log().find("gone.zip"), std::string::npos) << here->Log();
    EXPECT_FALSE(sys.Has("out/00f00001.flo"));
}

// binkd opens flow entries as they stand: with KVX_FLOW_PATHS=host a DOS-form attach
// goes into the flow file as the host path of the file, in the case it has on disk,
// and the call delivers it (and kills it, as KFS asks).
TEST_F(BinkdTest, DosFormAttachDeliveredWithHostFlowPaths) {
    std::string drive = sys.root + "/c";
    testkit::WriteFile(drive + "/files/hello.txt", "hello from C:");
    Netmail m;
    m.orig = "2:240/5.0";
    m.dest = "2:240/1.0";
    m.attribute = kLocal | kAttach;
    m.flags = "KFS";
    m.subject = "C:\\FILES\\HELLO.TXT";
    sys.Put(1, m);
    auto r = sys.Kvx({"/TOSS"}, {{"KVX_DRIVE_C", drive}, {"KVX_FLOW_PATHS", "host"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.File("out/00f00001.flo"), "^" + drive + "/files/hello.txt\r\n");

    ASSERT_EQ(here->Poll(), 0) << here->Log();
    ASSERT_TRUE(Called()) << there->Log();
    EXPECT_EQ(testkit::ReadFile(there->inbound + "/hello.txt"), "hello from C:") << here->Log();
    EXPECT_FALSE(testkit::Exists(drive + "/files/hello.txt"));
    EXPECT_EQ(CountIn(there->inbound, ".pkt"), 1u);
}
