// kvxmsg beside the real peers: what it writes is tossed by kvxutil and delivered by
// binkd on loopback, exported by crashmail SCAN into a packet crashmail tosses, and
// what crashmail's own tools write it lists and shows.
#include "msgtool/msgtool_fixture.h"
#include "netmail/peers.h"

#include <gtest/gtest.h>

#include <regex>

using namespace msgfix;
using namespace peerfix;

namespace {

// The test runs this tool by its path, while crashmail is driven through the Crashmail helper. The
// test that needs it asserts first that it exists, so a missing tool gives a hint about installing
// it and not a puzzling exit code.
const char* const kCrashwrite = "/usr/bin/crashwrite";

testkit::RunResult Write(const MsgSystem& sys, std::vector<std::string> args,
                         const std::string& input = "",
                         const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "write");
    return sys.Msg(args, input, env);
}

// The one stored message of a folder.
std::string OnlyMessage(const std::string& dir) {
    // Every entry is read and the last one wins. Directory order is not fixed, so the result means
    // something only when the count is one, which the check below demands.
    std::string found;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        found = testkit::ReadFile(e.path().string());
        ++n;
    }
    EXPECT_EQ(n, 1u) << dir;
    return found;
}

} // namespace

// An attach with KFS to a point, a request with a password and a crash netmail into
// another zone, written by kvxmsg and tossed by kvxutil: one binkd run delivers each
// to its own link.
TEST(KvxmsgBesidePeers, TossedAndDeliveredByBinkd) {
    for (const char* p : {kBinkd, kCrashmail})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
    MsgSystem sys;
    // The outbound paths checked after the toss go with these options: mail for zone 2 is looked
    // for in out, mail for zone 1 in out.001.
    sys.options = tossfix::kSetSendFlag | tossfix::kUseZones;
    std::string file = sys.root + "/files/report.zip";
    testkit::WriteFile(file, "the report");
    ASSERT_EQ(Write(sys, {"--to", "Point Sysop", "--dest", "2:240/1.7", "--attach", file, "--kfs"},
                    "Here is the report.\n")
                  .exitCode,
              0);
    ASSERT_EQ(Write(sys, {"--to", "Boss Node", "--dest", "2:240/1", "--request", "NODELIST!SECRET"})
                  .exitCode,
              0);
    ASSERT_EQ(
        Write(sys,
              {"--to", "Far Away", "--dest", "1:105/42", "--subject", "Crash hello", "--crash"},
              "Hello zone 1.\n")
            .exitCode,
        0);
    auto toss = sys.Kvx({"/TOSS"});
    ASSERT_EQ(toss.exitCode, 0) << toss.out << toss.err;
    // Outbound names are net and node in hex, four digits each: 240 is 00f0 and node 1 is 0001.
    // Point 7 gets its own file, 00000007, in the .pnt directory of its boss. The leading ^ tells
    // the mailer to delete the file once it is sent, which is how --kfs reaches binkd.
    EXPECT_EQ(sys.File("out/00f00001.pnt/00000007.flo"), "^" + file + "\r\n");
    // The password was joined to the name on the command line (NODELIST!SECRET); in the request
    // file a blank stands before the exclamation mark.
    EXPECT_EQ(sys.File("out/00f00001.req"), "NODELIST !SECRET\r\n");
    // 1:105/42 in hex is 0069002a. The poll further down needs this packet, so the test stops here
    // if it was not made.
    ASSERT_TRUE(sys.Has("out.001/0069002a.cut"));

    // Members are destroyed in reverse order, so the server process goes before the Binkd object
    // it was started from. Keep server declared last.
    struct Link {
        std::string address;
        std::unique_ptr<Binkd> binkd;
        std::unique_ptr<testkit::Process> server;
    };
    // The order counts: index 0 is the point that the calling side gets in its constructor, and
    // the checks below pick the inbound directories by index.
    Link links[] = {{"2:240/1.7", {}, {}}, {"2:240/1", {}, {}}, {"1:105/42", {}, {}}};
    for (size_t i = 0; i < std::size(links); ++i) {
        std::string home = sys.root + "/link" + std::to_string(i);
        // The calling side does not exist yet, so there is no port to give for 2:240/5 and 0 is
        // passed. That does no harm, because the calls go only from here to the links.
        links[i].binkd =
            std::make_unique<Binkd>(home, home + "/out", links[i].address, "2:240/5", 0);
        links[i].server = links[i].binkd->Serve();
        ASSERT_TRUE(links[i].server->Running()) << links[i].binkd->Log();
    }
    // This side sends straight from sys.out, where kvxutil has just tossed. The constructor takes
    // the first link as its peer; the loop below starts at 1 to add the others, so that one poll
    // can reach all three.
    Binkd here(sys.root + "/binkd", sys.out, "2:240/5", links[0].address, links[0].binkd->port);
    for (size_t i = 1; i < std::size(links); ++i)
        here.AddNode(links[i].address, links[i].binkd->port);
    ASSERT_EQ(here.Poll(), 0) << here.Log();

    const std::string& point = links[0].binkd->inbound;
    EXPECT_EQ(testkit::ReadFile(point + "/report.zip"), "the report") << here.Log();
    EXPECT_FALSE(testkit::Exists(file)) << "sent with KFS, so deleted";
    // The netmail that carries the attach travels as a packet of its own beside the file.
    EXPECT_EQ(CountIn(point, ".pkt"), 1u) << here.Log();
    const std::string& boss = links[1].binkd->inbound;
    std::string request;
    // The request is found by its extension, so the name it has on arrival does not matter. If
    // none arrived, the string stays empty and the comparison fails.
    for (const auto& e : std::filesystem::directory_iterator(boss))
        if (e.path().extension() == ".req") request = testkit::ReadFile(e.path().string());
    EXPECT_EQ(request, "NODELIST !SECRET\r\n") << here.Log();
    const std::string& far = links[2].binkd->inbound;
    ASSERT_EQ(CountIn(far, ".pkt"), 1u) << here.Log();

    // The crash netmail as the far system's tosser finds it: our kludges and text.
    Crashmail tosser(sys.root + "/far-crashmail", far, "1:105/42.0");
    auto r = tosser.Toss();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tosser.Log().find("\n! "), std::string::npos) << tosser.Log();
    EXPECT_EQ(tosser.Subjects(), std::vector<std::string>{"Crash hello"});
    std::string m = OnlyMessage(tosser.dir + "/netmail");
    // Messages are numbered in the order they were written: the attach is 1, the request 2, the
    // crash netmail 3. The toss has left the stored message in place, so its serial can still be
    // compared.
    std::string mine = sys.Message(3);
    EXPECT_TRUE(Contains(m, "\x01MSGID: 2:240/5.0 " + MsgIdSerial(mine) + "\r")) << m.substr(190);
    // FD is the raised two of code page 437, the character set of the message; the same sign in
    // the output of --version is UTF-8.
    EXPECT_TRUE(Contains(m, "\x01PID: KVXMSG 1.0g13\xFD\r"));
    EXPECT_TRUE(Contains(m, "Hello zone 1.\r"));
}

// crashmail SCAN exports the message from its netmail area (a DOS path gives the
// lower-case name crashmail looks for; Local is set) into a packet that crashmail
// itself tosses whole.
TEST(KvxmsgBesidePeers, ExportedByCrashmailScan) {
    ASSERT_TRUE(testkit::Exists(kCrashmail)) << "crashmail is needed (tools/install-deps)";
    MsgSystem sys;
    // The extra line is added to crashmail's configuration and gives it a route to 2:240/1, the
    // destination of the message, from its own address 2:240/5.0.
    Crashmail here(sys.root + "/cm", sys.root + "/cm/in", "2:240/5.0",
                   "ROUTE \"2:240/1.0\" \"2:240/1.0\" 2:240/5.0\n");
    // crashmail keeps its high-water mark in 1.msg
    testkit::WriteFile(here.dir + "/netmail/1.msg", std::string(190, '\0'));
    // KVX_DRIVE_C maps drive C: to crashmail's directory, so C:\NETMAIL becomes its netmail
    // folder. The 190 bytes of 1.msg are just a header without text, and the new message takes
    // number 2 after it.
    auto r = Write(sys,
                   {"--to", "Boss Node", "--dest", "2:240/1", "--subject", "Scan me", "--crash",
                    "--folder", "C:\\NETMAIL"},
                   "Exported by crashmail.\n", {{"KVX_DRIVE_C", here.dir}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, here.dir + "/netmail/2.msg\n");

    auto scan = here.Run("SCAN");
    ASSERT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    // No --from was given, so Joe Sysop is the sender name that kvxmsg filled in by itself.
    EXPECT_TRUE(Contains(here.Log(), "Exporting message #2 from \"Joe Sysop\" to \"Boss Node\" at "
                                     "2:240/1"))
        << here.Log();
    std::string packet = here.dir + "/out/00f00001.cut";
    ASSERT_TRUE(testkit::Exists(packet)) << here.Log();
    auto shown = sys.Msg({"show", "2", "--folder", here.dir + "/netmail"});
    // Crash and Local come from the write. Sent was added by the scan, which shows that crashmail
    // marked the message in a way kvxmsg can read.
    EXPECT_TRUE(Contains(shown.out, "Attributes: Crash Sent Local")) << shown.out;

    Crashmail there(sys.root + "/remote", sys.root + "/remote/in");
    testkit::MakeDirs(sys.root + "/remote/in");
    // The packet has its outbound name for crash mail (.cut); a tosser takes .pkt files from its
    // inbound. The directory is made first because a rename does not create it.
    std::filesystem::rename(packet, sys.root + "/remote/in/12345678.pkt");
    auto toss = there.Toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.out << toss.err;
    EXPECT_EQ(there.Log().find("\n! "), std::string::npos) << there.Log();
    EXPECT_EQ(there.Subjects(), std::vector<std::string>{"Scan me"});
    std::string m = OnlyMessage(there.dir + "/netmail");
    EXPECT_EQ(FieldText(m, 0, 36), "Joe Sysop");
    EXPECT_EQ(FieldText(m, 36, 36), "Boss Node");
    std::string mine = testkit::ReadFile(here.dir + "/netmail/2.msg");
    // The serial is taken from the message as it lies in the sending folder, so this compares both
    // ends of the trip and not a fixed value.
    EXPECT_TRUE(Contains(m, "\x01MSGID: 2:240/5.0 " + MsgIdSerial(mine) + "\r")) << m.substr(190);
    EXPECT_TRUE(Contains(m, "Exported by crashmail.\r"));
}

// Messages that crashmail's own tools wrote (crashwrite makes the packet, crashmail
// tosses it into a *.MSG folder): list and show give their addresses, kludges, text.
TEST(KvxmsgBesidePeers, ListsAndShowsCrashmailsMessages) {
    for (const char* p : {kCrashmail, kCrashwrite})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
    MsgSystem sys;
    Crashmail here(sys.root + "/cm", sys.root + "/cm/in", "2:240/5.0");
    testkit::MakeDirs(here.dir + "/in");
    testkit::WriteFile(sys.root + "/body.txt", "Hello from far away.\nSecond line.\n");
    auto w = testkit::Run({kCrashwrite, "DIR", here.dir + "/in", "FROMNAME", "Far Sysop",
                           "FROMADDR", "1:105/42.3", "TONAME", "Joe Sysop", "TOADDR", "2:240/5",
                           "SUBJECT", "Greetings", "TEXT", sys.root + "/body.txt"});
    ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
    auto toss = here.Toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.out << toss.err;
    std::string folder = here.dir + "/netmail";

    auto list = sys.Msg({"list", "--folder", folder});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> lines = OutputLines(list.out);
    ASSERT_EQ(lines.size(), 2u) << list.out;
    // The number and the time are left open because crashmail and the clock choose them. The
    // origin must show point 3, and the destination its point 0 written out.
    EXPECT_TRUE(std::regex_search(
        lines[1], std::regex(R"(^ +\d+ Far Sysop +Joe Sysop +Greetings +1:105/42\.3 +)"
                             R"(2:240/5\.0 +\d\d [A-Z][a-z]{2} \d\d  \d\d:\d\d:\d\d )")))
        << lines[1];

    // The number runs from the first character that is no blank to the next blank. In "    2 Far
    // Sysop" that is from index 4 to index 5, one character, "2".
    std::string number = lines[1].substr(lines[1].find_first_not_of(' '),
                                         lines[1].find(' ', lines[1].find_first_not_of(' ')) -
                                             lines[1].find_first_not_of(' '));
    auto show = sys.Msg({"show", number, "--folder", folder});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    // INTL carries no points, so the .3 of the From line has to be put together from INTL and
    // FMPT. The MSGID is checked only up to its serial, which differs from run to run.
    for (const char* part :
         {"From:       Far Sysop, 1:105/42.3\n", "To:         Joe Sysop, 2:240/5.0\n",
          "Subject:    Greetings\n", "  INTL 2:240/5 1:105/42\n", "  FMPT 3\n",
          "  MSGID: 1:105/42.3 ", "Text:\nHello from far away.\nSecond line.\n"})
        EXPECT_TRUE(Contains(show.out, part)) << part << "\n" << show.out;
}
