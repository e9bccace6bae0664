// The outbound runs out of space during a toss (a small tmpfs, filled up): the toss
// ends through the error exit leaving whole packets and unsent messages, and the
// next toss, once space is freed, sends them all.
#include "netmail/toss_mishap_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

TEST(TossFullDisk, OutOfSpaceLeavesWholePacketsAndSendsAllLater) {
    System sys;
    // Room for some of the mail, not all of it.
    testkit::FullDisk disk(sys.out, 64 * 1024);
    std::vector<MixedMessage> msgs = PutMixedMail(sys, 60, 3000);

    auto full = sys.Kvx({"/TOSS"}, disk.Env());
    EXPECT_EQ(full.exitCode, 101);
    EXPECT_NE(full.err.find("Runtime error 101"), std::string::npos) << full.err;
    std::map<std::string, int> packed = PackedSubjects(sys); // every packet whole
    int sent = 0;
    for (const MixedMessage& m : msgs) {
        bool isSent = netmailfix::WordAt(testkit::ReadFile(m.path), 186) & kSent;
        sent += isSent;
        if (isSent) {
            EXPECT_EQ(packed[m.packedSubject], 1) << m.packedSubject;
        }
    }
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(msgs.size()));
    ExpectNoFlagsLeft(sys);

    disk.MakeRoom();
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectAllSentOnceOrTwice(sys, msgs);
    ExpectNoFlagsLeft(sys);
}

// A message whose packet cannot be written: its log line is followed by one saying
// so, and the message stays unsent for the next toss.
TEST(TossFullDisk, LogSaysWhenThePacketWasNotWritten) {
    System sys;
    testkit::FullDisk disk(sys.out, 1024);
    Netmail m;
    m.attribute = kLocal | kCrash;
    m.body = std::string(4000, 'x') + "\r";
    std::string path = sys.Put(1, m);

    auto full = sys.Kvx({"/TOSS"}, disk.Env());
    EXPECT_EQ(full.exitCode, 101) << full.err;
    std::vector<std::string> log = sys.Log();
    auto cra = std::find_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("CRA  : ", 0) == 0; });
    ASSERT_NE(cra, log.end());
    ASSERT_NE(cra + 1, log.end());
    EXPECT_EQ(*(cra + 1), "Not packed: the message stays unsent");
    EXPECT_FALSE(netmailfix::WordAt(testkit::ReadFile(path), 186) & kSent);

    disk.MakeRoom();
    ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
    EXPECT_TRUE(netmailfix::WordAt(testkit::ReadFile(path), 186) & kSent);
}
