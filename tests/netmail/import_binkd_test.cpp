// Netmail from the boss end to end: the boss's crashmail packs it, the boss's binkd
// calls this point's binkd on loopback, /IMPORT takes what arrived into the netmail
// folder, kvxmsg lists and shows it whole, and a second /IMPORT changes nothing.
#include "netmail/import_peers.h"

#include <gtest/gtest.h>

using namespace importpeers;

namespace {

// The folder's files and their bytes.
std::map<std::string, std::string> Folder(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : tossfix::NamesIn(dir))
        files[name] = testkit::ReadFile(dir + "/" + name);
    return files;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ImportBinkd, NetmailFromTheBossOverLoopbackStandsWhole) {
    for (const char* p : {peerfix::kBinkd, peerfix::kCrashmail})
        ASSERT_TRUE(testkit::Exists(p)) << p << " is needed (tools/install-deps)";
    tossfix::System sys;
    sys.akas = {kPoint, kNode};
    // this system's binkd answers for both its addresses
    peerfix::Binkd point(sys.root + "/binkd", sys.out, kPoint, "2:240/1", 0);
    std::string config = testkit::ReadFile(point.config);
    std::string own = std::string("address ") + kPoint + "@fidonet";
    config.replace(config.find(own), own.size(), own + " " + kNode + "@fidonet");
    testkit::WriteFile(point.config, config);
    sys.extraConfig = {"MAILER BINKD", "INBOUND " + point.inbound};
    auto server = point.Serve();
    ASSERT_TRUE(server->Running()) << point.Log() << server->Err();

    peerfix::Crashmail boss = Boss(sys.root + "/boss");
    auto scan = boss.Run("SCAN");
    ASSERT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    ASSERT_EQ(PacketsIn(boss.dir + "/out").size(), 2u) << boss.Log();
    peerfix::Binkd bossMailer(sys.root + "/boss-binkd", boss.dir + "/out", "2:240/1", kPoint,
                              point.port);
    // called once: the session with the point carries the node's mail too
    bossMailer.AddNode(kNode, 0);
    bossMailer.Poll();
    ASSERT_TRUE(testkit::WaitFor([&] { return peerfix::CountIn(point.inbound, ".pkt") == 2; },
                                 peerfix::kSessionMs))
        << bossMailer.Log() << point.Log();
    EXPECT_TRUE(PacketsIn(boss.dir + "/out").empty()) << bossMailer.Log();

    auto r = sys.Kvx({"/IMPORT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<Netmail> kinds = Kinds();
    std::map<std::string, std::string> imported = BySubject(sys.netmail);
    ASSERT_EQ(imported.size(), kinds.size());
    for (const Netmail& k : kinds) ExpectImported(imported[k.subject], k, nullptr);
    EXPECT_EQ(peerfix::CountIn(point.inbound, ".pkt"), 0u);

    // kvxmsg shows them whole: every header field and the text to its last line
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {KVX_BIN_KVXMSG};
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::Run(argv, sys.Options());
    };
    auto list = run({"list", "--folder", sys.netmail});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    for (const char* line : {"Crash to the node", "Normal", "Re: Your question", "Point to point",
                             "Grüße aus München", "Long"})
        EXPECT_TRUE(Contains(list.out, line)) << line << "\n" << list.out;
    EXPECT_FALSE(Contains(list.out, "damaged")) << list.out;
    // what show prints of each kind, in the order of Kinds()
    const std::vector<std::vector<std::string>> shown = {
        {"From:       Boss Sysop, 2:240/1.0\n", "To:         Point Sysop, 2:240/5.0\n",
         "Subject:    Crash to the node\n", "Crash", "Pvt", "Text:\nCrash mail.\n"},
        {"To:         Point Sysop, 2:240/1.7\n", "Text:\nNormal mail.\nSecond line.\n"},
        {"  REPLY: 2:240/1.7 0badcafe\n", "  MSGID: 2:240/1 aa000003\n",
         " PS> Is it there?\n\nIt is.\n"},
        {"From:       Next Point, 2:240/1.3\n", "  FMPT 3\n", "From the next point.\n"},
        {"Subject:    Grüße aus München\n", "äöüÄÖÜß und été.\n"},
        {"Line 0 of a long netmail", "Line 2999 of a long netmail, as a log or a list is.\n"},
    };
    ASSERT_EQ(shown.size(), kinds.size());
    std::map<std::string, std::string> names; // subject -> file name
    for (const std::string& n : tossfix::NamesIn(sys.netmail))
        names[Subject(testkit::ReadFile(sys.netmail + "/" + n))] = n;
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].subject);
        ASSERT_TRUE(names.count(kinds[i].subject));
        auto show = run({"show", sys.netmail + "/" + names[kinds[i].subject]});
        ASSERT_EQ(show.exitCode, 0) << show.err;
        for (const std::string& part : shown[i])
            EXPECT_TRUE(Contains(show.out, part)) << part << "\n" << show.out;
    }

    // nothing left to do
    std::map<std::string, std::string> before = Folder(sys.netmail);
    r = sys.Kvx({"/IMPORT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Folder(sys.netmail), before);
}

} // namespace
