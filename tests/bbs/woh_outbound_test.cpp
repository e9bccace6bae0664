// /WOH on a system whose mailer is binkd: the records made from the BSO outbound
// (states, flavours, sizes and counts computed here from the files themselves),
// on an outbound laid out by the test and on one the real binkd left behind.
#include "netmail/livedin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using livedin::BinkdFlag;
using livedin::BinkdHold;
using livedin::BinkdTry;

// Every column of the entry line: address 12, state 7, size, packets, files, age.
const std::string kTemplate = "@ZONE-----\r\n@ADRESS:12   @FL:    @FS   @FN   @FD   @FA  |\r\n";

std::string Col(std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
}
std::string Right(const std::string& s, size_t w) {
    return std::string(w > s.size() ? w - s.size() : 0, ' ') + s;
}
// The size as the bulletin shows it: bytes up to 1024, then K, then M.
std::string SizeText(uint64_t size) {
    if (size <= 1024) return Right(std::to_string(size) + "b", 5);
    size /= 1024;
    if (size <= 1024) return Right(std::to_string(size) + "K", 5);
    return Right(std::to_string(size / 1024) + "M", 5);
}

struct Expect {
    std::string address, state;
    uint64_t bytes = 0;
    unsigned packets = 0, files = 0;
    std::string age = ""; // days; blank for none
};
std::string Line(const Expect& e) {
    return Col(e.address, 12) + " " + Col(e.state, 7) + " " + SizeText(e.bytes) + " " +
           Right(std::to_string(e.packets), 5) + " " + Right(std::to_string(e.files), 5) + " " +
           Right(e.age, 5) + "|\r\n";
}
std::string Bulletin(const std::vector<std::pair<int, std::vector<Expect>>>& zones) {
    std::string s;
    for (const auto& [zone, lines] : zones) {
        s += "[Zone " + std::to_string(zone) + "]--\r\n";
        for (const auto& e : lines) s += Line(e);
    }
    return s;
}

// A system beside binkd: MAILER BINKD and WOHSOURCE BSO, main address 1:1/100.
struct BsoSystem : tossfix::System {
    std::string files = root + "/files";
    std::string bulletins = root + "/bbs";
    BsoSystem() {
        extraConfig = {"MAILER BINKD", "WOHSOURCE BSO"};
        testkit::MakeDirs(files);
        testkit::MakeDirs(bulletins);
        testkit::WriteFile(prog + "/WOH.ASC", kTemplate);
    }
    std::string Lay(const std::string& rel, const std::string& bytes) const {
        testkit::WriteFile(root + "/" + rel, bytes);
        return root + "/" + rel;
    }
    std::string F(const std::string& name, const std::string& bytes) const {
        return Lay("files/" + name, bytes);
    }
    uint64_t Size(const std::string& rel) const {
        return std::filesystem::file_size(root + "/" + rel);
    }
    testkit::RunResult Woh() const {
        Configure();
        std::string cmp = testkit::ReadFile(prog + "/KVXUTIL.CMP");
        for (const auto& [at, name] :
             {std::pair<size_t, const char*>{256, "/woh.ans"}, {512, "/woh.asc"}}) {
            std::string path = bulletins + name;
            cmp[at] = static_cast<char>(path.size());
            cmp.replace(at + 1, path.size(), path);
        }
        testkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        return testkit::Run(Argv({"/WOH"}), Options());
    }
    std::string Asc() const { return testkit::ReadFile(bulletins + "/woh.asc"); }
};

// Each state before the flavour, each flavour by its urgency, and what the flow
// lines count: a "~" line nothing, a file of 0 bytes one file, a missing file
// nothing (and a log line).
TEST(WohOutbound, StatesFlavoursSizesAndCounts) {
    BsoSystem sys;
    time_t now = time(nullptr);
    std::string five = sys.F("five.txt", "12345");
    std::string zero = sys.F("zero.txt", "");
    std::string big = sys.F("big.zip", std::string(3000, 'x'));
    sys.Lay("out/00010001.ilo", five + "\r\n");
    sys.Lay("out/00010001.hut", "held packet");
    sys.Lay("out/00010002.dut", "direct packet");
    sys.Lay("out/00010002.hlo", "");
    sys.Lay("out/00010003.out", "normal packet");
    sys.Lay("out/00010003.clo", "^" + big + "\r\n");
    sys.Lay("out/00010004.out", "normal");
    sys.Lay("out/00010005.hlo", "#" + five + "\r\n");
    sys.Lay("out/00010006.flo", ""); // a poll
    sys.Lay("out/00010007.out", "tried");
    sys.Lay("out/00010007.try", BinkdTry(4, 5, "Connection refused"));
    sys.Lay("out/00010008.out", "tried often");
    sys.Lay("out/00010008.try", BinkdTry(0, 150, "Connection refused"));
    sys.Lay("out/00010009.out", "tried well");
    sys.Lay("out/00010009.try", BinkdTry(3, 0, "")); // no failed try: no state
    sys.Lay("out/0001000a.out", "held once");
    sys.Lay("out/0001000a.hld", BinkdHold(now - 60)); // past
    sys.Lay("out/0001000b.out", "held now");
    sys.Lay("out/0001000b.hld", BinkdHold(now + 600));
    sys.Lay("out/0001000b.try", BinkdTry(0, 3, "x"));
    sys.Lay("out/0001000c.csy", BinkdFlag(4711));
    sys.Lay("out/0001000c.hld", BinkdHold(now + 600));
    sys.Lay("out/0001000d.bsy", BinkdFlag(4712));
    sys.Lay("out/0001000d.csy", BinkdFlag(4712));
    sys.Lay("out/0001000e.flo", "~" + big + "\r\n" + zero + "\r\n" + sys.files +
                                    "/missing.zip\r\n\r\n^" + sys.files + "/gone.zip\r\n");
    sys.Lay("out/0001000f.req", "FILES\r\n");
    sys.Lay("out/00010010.stc", "0 0 0\n"); // nothing binkd would send
    sys.Lay("out/00010011.hld", BinkdHold(now - 60));

    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto sz = [&](std::initializer_list<const char*> rels) {
        uint64_t n = 0;
        for (const char* rel : rels) n += sys.Size(rel);
        return n;
    };
    EXPECT_EQ(
        sys.Asc(),
        Bulletin({{1,
                   {{"1:1/1.0", "Immed", sz({"out/00010001.hut", "files/five.txt"}), 1, 1, "0"},
                    {"1:1/2.0", "Direct", sz({"out/00010002.dut"}), 1, 0, "0"},
                    {"1:1/3.0", "Crash", sz({"out/00010003.out", "files/big.zip"}), 1, 1, "0"},
                    {"1:1/4.0", "Normal", sz({"out/00010004.out"}), 1, 0, "0"},
                    {"1:1/5.0", "Hold", sz({"files/five.txt"}), 0, 1, "0"},
                    {"1:1/6.0", "Poll", 0, 0, 0, ""},
                    {"1:1/7.0", "Fail 5", sz({"out/00010007.out"}), 1, 0, "0"},
                    {"1:1/8.0", "Fail99+", sz({"out/00010008.out"}), 1, 0, "0"},
                    {"1:1/9.0", "Normal", sz({"out/00010009.out"}), 1, 0, "0"},
                    {"1:1/10.0", "Normal", sz({"out/0001000a.out"}), 1, 0, "0"},
                    {"1:1/11.0", "Held", sz({"out/0001000b.out"}), 1, 0, "0"},
                    {"1:1/12.0", "Calling", 0, 0, 0, ""},
                    {"1:1/13.0", "Busy", 0, 0, 0, ""},
                    {"1:1/14.0", "Normal", 0, 0, 1, "0"},
                    {"1:1/15.0", "Hold", sz({"out/0001000f.req"}), 0, 1, ""}}}}));
    EXPECT_TRUE(sys.Logged("1:1/14.0: 2 files of its flow files missing, counted 0"))
        << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    // nothing of binkd's is touched, no summary asked for or made
    EXPECT_FALSE(testkit::Exists(sys.mailer + "/KORVEX.WOH"));
    EXPECT_FALSE(testkit::Exists(sys.sem + "/KVXWOH.ALL"));
}

// Zone and point directories (whatever Use Zones says), in address order with a
// zone header at every change; the age of the oldest waiting file in days.
TEST(WohOutbound, ZonesPointsOrderAndAge) {
    BsoSystem sys;
    sys.options = 0; // Use Zones off: binkd makes the zone directories anyway
    time_t now = time(nullptr);
    std::string old = sys.F("old.zip", "old");
    tossfix::SetTime(old, now - 10 * 86400 - 3600);
    std::string pkt = sys.Lay("out.003/00010002.pnt/00000007.cut", "point packet");
    tossfix::SetTime(pkt, now - 2 * 86400 - 60);
    sys.Lay("out.003/00010002.pnt/00000007.flo", old + "\r\n");
    sys.Lay("out.003/00010002.out", "boss");
    sys.Lay("out.002/00f00005.out", "zone two");
    sys.Lay("out/00010005.pnt/00000001.hut", "our point");
    sys.Lay("out/ffff0001.out", "last net");
    sys.Lay("out.xyz/00010001.out", "no zone directory");
    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(
        sys.Asc(),
        Bulletin({{1,
                   {{"1:1/5.1", "Hold", sys.Size("out/00010005.pnt/00000001.hut"), 1, 0, "0"},
                    {"1:65535/1.0", "Normal", sys.Size("out/ffff0001.out"), 1, 0, "0"}}},
                  {2, {{"2:240/5.0", "Normal", sys.Size("out.002/00f00005.out"), 1, 0, "0"}}},
                  {3,
                   {{"3:1/2.0", "Normal", sys.Size("out.003/00010002.out"), 1, 0, "0"},
                    {"3:1/2.7", "Crash",
                     sys.Size("out.003/00010002.pnt/00000007.cut") + sys.Size("files/old.zip"), 1,
                     1, "10"}}}}));
}

// The size keeps to its 32-bit field and the counts to 16 bits: the largest value
// each can hold, never a wrapped one.
TEST(WohOutbound, LargeValuesStopAtTheirFields) {
    BsoSystem sys;
    std::string huge = sys.root + "/files/huge.bin";
    testkit::WriteFile(huge, "");
    std::filesystem::resize_file(huge, uint64_t{5} << 30); // sparse
    std::string zero = sys.F("zero.txt", "");
    std::string flow = huge + "\r\n";
    for (int i = 0; i < 70000; ++i) flow += zero + "\r\n";
    sys.Lay("out/00010001.flo", flow);
    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Asc(),
              "[Zone 1]--\r\n" + Col("1:1/1.0", 12) + " Normal  2047M     0 65535     0|\r\n");
}

// A flow file is read through its first 64 MB, and says so: a damaged or sparse one of
// gigabytes would hold up the bulletin. A line behind that point is not counted.
TEST(WohOutbound, HugeFlowFileReadThroughItsFirstPart) {
    BsoSystem sys;
    std::string a = sys.F("a.txt", "a"), b = sys.F("b.txt", "bb");
    std::string flow = sys.root + "/out/00010001.flo";
    sys.Lay("out/00010001.flo", a + "\r\n");
    std::filesystem::resize_file(flow, uint64_t{100} << 20); // sparse
    {
        std::ofstream out(flow, std::ios::binary | std::ios::app);
        out << "\r\n" << b << "\r\n";
    }
    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Asc(), Bulletin({{1, {{"1:1/1.0", "Normal", 1, 0, 1, "0"}}}}));
    EXPECT_TRUE(sys.Logged("1:1/1.0: a flow file larger than 64 MB, only its first 64 MB read"));
}

// Sizes that add up beyond 64 bits (a file of 2^62 bytes listed four times) stay at
// the largest: a sum that wrapped would show nothing waiting. tmpfs takes such a
// sparse file, ext4 does not.
TEST(WohOutbound, SizesBeyondSixtyFourBitsStayLargest) {
    BsoSystem sys;
    char tmpl[] = "/dev/shm/kvxwoh.XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
    std::string dir = tmpl, huge = dir + "/huge.bin";
    testkit::WriteFile(huge, "");
    std::error_code ec;
    std::filesystem::resize_file(huge, uint64_t{1} << 62, ec);
    if (ec) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no file of 2^62 bytes: " << ec.message();
    }
    sys.Lay("out/00010001.flo", huge + "\r\n^" + huge + "\r\n#" + huge + "\r\n" + huge + "\r\n");
    auto r = sys.Woh();
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Asc(),
              "[Zone 1]--\r\n" + Col("1:1/1.0", 12) + " Normal  2047M     0     4     0|\r\n");
}

// Systems binkd would never call are NoLink when its configuration is known; a
// defnode line calls them all.
TEST(WohOutbound, NoLinkFromBinkdConfiguration) {
    for (bool defnode : {false, true}) {
        BsoSystem sys;
        std::string cfg =
            sys.Lay("binkd.cfg", std::string("address 1:1/100@fidonet\n") +
                                     "node 1:1/2@fidonet -\n" + (defnode ? "defnode -\n" : ""));
        sys.extraConfig.push_back("BINKDCFG " + cfg);
        sys.Lay("out/00010002.out", "linked");
        sys.Lay("out/00010003.out", "not linked");
        auto r = sys.Woh();
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(sys.Asc(),
                  Bulletin({{1,
                             {{"1:1/2.0", "Normal", 6, 1, 0, "0"},
                              {"1:1/3.0", defnode ? "Normal" : "NoLink", 10, 1, 0, "0"}}}}))
            << defnode;
    }
}

// A toss asks the mailer to rescan, but for no summary: nobody makes one. The
// Korvex mailer's system (WOHSOURCE without the switch is not read) still gets both.
TEST(WohOutbound, TossAsksForNoSummary) {
    for (bool bso : {true, false}) {
        BsoSystem sys;
        if (!bso) sys.extraConfig = {"WOHSOURCE BSO"};
        tossfix::Netmail m;
        m.orig = "1:1/100.0";
        m.dest = "1:1/2.0";
        sys.Put(1, m);
        auto r = sys.Kvx({"/TOSS"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sys.Has("sem/KVXSCAN.ALL"));
        EXPECT_EQ(sys.Has("sem/KVXWOH.ALL"), !bso);
    }
}

// The example templates as shipped: every macro of theirs filled, the age among them.
TEST(WohOutbound, ExampleTemplates) {
    BsoSystem sys;
    for (const char* name : {"WOH.ASC", "WOH.ANS"})
        testkit::WriteFile(sys.prog + "/" + name,
                           testkit::ReadFile(std::string(KVX_SOURCE_DIR) + "/examples/" + name));
    std::string pkt = sys.Lay("out/00010002.cut", "crash packet");
    tossfix::SetTime(pkt, time(nullptr) - 3 * 86400 - 60);
    std::string ans = sys.bulletins + "/woh.ans";
    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& text : {sys.Asc(), testkit::ReadFile(ans)}) {
        EXPECT_NE(text.find("1:1/2.0          " + Col("", 22) + " Crash     12b     1     0     3"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find('@'), std::string::npos) << text;
    }
}

// MAILER BINKD alone reads the outbound (binkd keeps no summary); without the switch
// KORVEX.WOH is read as ever, WOHSOURCE BSO or not.
TEST(WohOutbound, SourceFollowsTheSwitch) {
    const std::vector<std::string> configs[] = {{"MAILER BINKD"}, {"WOHSOURCE BSO"}, {}};
    for (const auto& config : configs) {
        SCOPED_TRACE(config.empty() ? "none" : config[0]);
        BsoSystem sys;
        sys.extraConfig = config;
        sys.Lay("out/00010002.out", "waiting");
        auto r = sys.Woh();
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        bool binkd = !config.empty() && config[0] == "MAILER BINKD";
        EXPECT_EQ(sys.Logged("Unable to open KORVEX.WOH correctly, aborting!"), !binkd);
    }
}

// An outbound the real binkd left: a session that sent the packet and the "^"
// file (both gone), a ".hld" after a refused call with "try 1", a ".try" after a
// failed call with "try 5", a "binkd -P" poll, and mail for a system without a node line.
TEST(WohOutbound, AfterTheRealBinkd) {
    ASSERT_TRUE(testkit::Exists(peerfix::kBinkd)) << "binkd is needed (tools/install-deps)";
    BsoSystem sys;
    sys.akas = {"2:240/5"};
    peerfix::Binkd there(sys.root + "/remote", sys.root + "/remote/out", "2:240/1", "2:240/5", 0);
    peerfix::Binkd here(sys.root + "/binkd", sys.out, "2:240/5", "2:240/1", there.port);
    int closed = peerfix::FreePort();
    here.AddNode("2:240/8", closed);
    here.AddNode("2:240/9", closed);
    here.AddNode("2:240/3", 0);
    std::string plain = testkit::ReadFile(here.config);
    auto server = there.Serve();
    ASSERT_TRUE(server->Running()) << there.Log() << server->Err();

    std::string sent = sys.F("sent.zip", "sent and killed");
    sys.Lay("out/00f00001.cut", livedin::PacketBytes({2, 240, 5, 0}, {2, 240, 1, 0}, {{}}));
    sys.Lay("out/00f00001.flo", "^" + sent + "\n");
    sys.Lay("out/00f00008.out", livedin::PacketBytes({2, 240, 5, 0}, {2, 240, 8, 0}, {{}}));
    testkit::WriteFile(here.config, plain + "try 1\nhold 10m\n");
    testkit::Process first({peerfix::kBinkd, "-P", "2:240/3", "-p", here.config},
                           testkit::RunOptions{}, sys.root + "/binkd/first");
    first.Wait(peerfix::kSessionMs);
    server->Stop();
    sys.Lay("out/00f00009.out", livedin::PacketBytes({2, 240, 5, 0}, {2, 240, 9, 0}, {{}}));
    testkit::WriteFile(here.config, plain + "try 5\nhold 10m\n");
    ASSERT_EQ(here.Poll(), 0) << here.Log();
    sys.Lay("out/00f00004.out", livedin::PacketBytes({2, 240, 5, 0}, {2, 240, 4, 0}, {{}}));

    ASSERT_FALSE(testkit::Exists(sys.out + "/00f00001.cut")) << here.Log();
    ASSERT_FALSE(testkit::Exists(sent)) << here.Log();
    ASSERT_TRUE(testkit::Exists(sys.out + "/00f00008.hld")) << here.Log();
    ASSERT_TRUE(testkit::Exists(sys.out + "/00f00009.try")) << here.Log();
    ASSERT_TRUE(testkit::Exists(sys.out + "/00f00003.dlo")) << here.Log();
    sys.extraConfig.push_back("BINKDCFG " + here.config);
    auto r = sys.Woh();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sys.Asc(),
              Bulletin({{2,
                         {{"2:240/3.0", "Poll", 0, 0, 0, ""},
                          {"2:240/4.0", "NoLink", sys.Size("out/00f00004.out"), 1, 0, "0"},
                          {"2:240/8.0", "Held", sys.Size("out/00f00008.out"), 1, 0, "0"},
                          {"2:240/9.0", "Fail 1", sys.Size("out/00f00009.out"), 1, 0, "0"}}}}))
        << here.Log();
}

} // namespace
