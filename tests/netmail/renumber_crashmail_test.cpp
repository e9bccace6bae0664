// /MOVESNT on netmail that a real tosser (crashmail) wrote into the folder: it
// imports mail with the Sent attribute set, and mail for this system is no sent mail.
#include "netmail/peers.h"
#include "netmail/renumber_system.h"

#include <gtest/gtest.h>

using namespace peerfix;
using namespace renumfix;

namespace {

// The header's attribute word.
uint16_t AttributeAt(const std::string& path) {
    return netmailfix::WordAt(testkit::ReadFile(path), 186);
}

} // namespace

// A boss packs crash netmail for this system's node and point AKAs and for a
// stranger; crashmail tosses it into this system's folder; /MOVESNT then moves what
// this system itself sent and leaves what it received.
TEST(MoveCrashmail, ReceivedMailStaysWhateverItsAttribute) {
    ASSERT_TRUE(testkit::Exists(kCrashmail)) << "crashmail is needed (tools/install-deps)";
    Folder f;
    f.akas = {"2:240/1", "2:240/1.3"};
    f.sentDir = f.root + "/sent";
    testkit::MakeDirs(f.sentDir);

    System boss;
    boss.akas = {"2:240/5"};
    struct Case {
        std::string dest, subject;
    } cases[] = {{"2:240/1.0", "For the node"}, {"2:240/1.3", "For the point"}};
    int n = 1;
    for (const auto& c : cases) {
        Netmail m;
        m.orig = "2:240/5.0";
        m.dest = c.dest;
        m.subject = c.subject;
        m.attribute = kLocal | kCrash;
        boss.Put(n++, m);
    }
    ASSERT_EQ(boss.Kvx({"/TOSS"}).exitCode, 0);
    Crashmail tosser(f.root, f.root + "/in", "2:240/1.0");
    testkit::MakeDirs(f.root + "/in");
    int packets = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(boss.out))
        if (e.path().extension() == ".cut")
            std::filesystem::rename(e.path(),
                                    f.root + "/in/0000000" + std::to_string(packets++) + ".pkt");
    ASSERT_EQ(packets, 2);
    auto tossed = tosser.Toss();
    ASSERT_EQ(tossed.exitCode, 0) << tossed.out << tossed.err << tosser.Log();
    ASSERT_EQ(tosser.Subjects(), (std::vector<std::string>{"For the node", "For the point"}));
    std::vector<std::string> received = f.Names(f.netmail);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& name : received)
        ASSERT_EQ(AttributeAt(f.netmail + "/" + name) & kSent, kSent)
            << name << ": crashmail no longer sets Sent, this test shows nothing";

    // beside them, one this system sent
    Netmail mine;
    mine.orig = "2:240/1.0";
    mine.dest = "2:240/5.0";
    mine.subject = "Sent by us";
    mine.attribute = kLocal | kSent;
    testkit::WriteFile(f.netmail + "/9.MSG", NetmailBytes(mine));

    auto r = f.Run({"/MOVESNT"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(f.Names(f.sentDir), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/1.MSG"), "Sent by us");
    std::vector<std::string> left;
    for (const auto& name : f.Names(f.netmail)) left.push_back(f.SubjectOf(f.netmail + "/" + name));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"For the node", "For the point"}));
}
