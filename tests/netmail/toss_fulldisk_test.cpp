// The outbound runs out of space during a toss (a small tmpfs, filled up): the toss
// ends through the error exit leaving whole packets and unsent messages, and the
// next toss, once space is freed, sends them all.
#include "netmail/toss_mishap_system.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace tossfix;

namespace {

// A tmpfs mounted over a directory for the test's time.
struct Tmpfs {
    std::string dir;
    bool mounted = false;
    std::string refusal;
    Tmpfs(const std::string& d, const std::string& size) : dir(d) {
        auto r = testkit::Run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir});
        mounted = r.exitCode == 0;
        refusal = r.out + r.err;
    }
    ~Tmpfs() {
        if (mounted) testkit::Run({"umount", "-l", dir});
    }
};

uint64_t FreeBytes(const std::string& dir) {
    struct statvfs st {};
    return statvfs(dir.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
}

} // namespace

TEST(TossFullDisk, OutOfSpaceLeavesWholePacketsAndSendsAllLater) {
    System sys;
    Tmpfs disk(sys.out, "1m");
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs was refused: " << disk.refusal;
    std::vector<MixedMessage> msgs = PutMixedMail(sys, 60, 3000);
    // Room for some of the mail, not all of it.
    std::string filler = sys.out + "/filler";
    testkit::WriteFile(filler, std::string(FreeBytes(sys.out) - 64 * 1024, 'f'));

    auto full = sys.Kvx({"/TOSS"});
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

    std::filesystem::remove(filler);
    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectAllSentOnceOrTwice(sys, msgs);
    ExpectNoFlagsLeft(sys);
}
