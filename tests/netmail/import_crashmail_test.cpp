// Netmail packed by a real tosser: the boss's crashmail SCAN packs the kinds of
// netmail a point gets (crash, normal, a reply, from another point, umlauts, a long
// text) and /IMPORT reads the packets: every field and the text byte for byte.
#include "netmail/import_peers.h"

#include <gtest/gtest.h>

using namespace importpeers;

namespace {

struct PointSystem : tossfix::System {
    std::string inbound = root + "/inbound";
    PointSystem() {
        testkit::MakeDirs(inbound);
        akas = {kPoint, kNode};
        extraConfig = {"MAILER BINKD", "INBOUND " + inbound};
    }
};

TEST(ImportCrashmail, EveryKindOfNetmailComesInWhole) {
    ASSERT_TRUE(testkit::Exists(peerfix::kCrashmail)) << "crashmail is needed (tools/install-deps)";
    PointSystem sys;
    peerfix::Crashmail boss = Boss(sys.root + "/boss");
    auto scan = boss.Run("SCAN");
    ASSERT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    EXPECT_EQ(boss.Log().find("\n! "), std::string::npos) << boss.Log();

    // binkd hands each packet over under a name of its own ending in .pkt
    std::map<std::string, netmailfix::PackedMessage> packed;
    std::vector<std::string> packets = PacketsIn(boss.dir + "/out");
    ASSERT_EQ(packets.size(), 2u) << boss.Log(); // the crash one to the node, one to the point
    for (size_t i = 0; i < packets.size(); ++i) {
        std::string bytes = testkit::ReadFile(packets[i]);
        for (const auto& pm : tossfix::Packed(bytes)) packed[pm.subject] = pm;
        std::filesystem::rename(packets[i], sys.inbound + "/0000abc" + std::to_string(i) + ".pkt");
    }
    std::vector<Netmail> kinds = Kinds();
    ASSERT_EQ(packed.size(), kinds.size());

    auto r = sys.Kvx({"/IMPORT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> imported = BySubject(sys.netmail);
    ASSERT_EQ(imported.size(), kinds.size());
    for (const Netmail& k : kinds) ExpectImported(imported[k.subject], k, &packed[k.subject]);
    EXPECT_EQ(tossfix::NamesIn(sys.inbound), std::vector<std::string>{});
    EXPECT_TRUE(
        sys.Logged("IMP  : 2:240/1.3" + tossfix::kArrow +
                   "2:240/1.7  From: Next Point  To: Point Sysop  Subjekt: Point to point"));
}

} // namespace
