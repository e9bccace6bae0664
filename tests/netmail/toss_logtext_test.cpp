// Texts that come from outside the program go into the log harmless: a subject, an
// attach entry or a file name with escape sequences would otherwise be run by the
// terminal of a sysop who follows the log (tail -f).
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

TEST(TossLogText, ControlBytesFromOutsideAreLoggedAsQuestionMarks) {
    System sys;
    Netmail crash;
    crash.attribute = kLocal | kCrash;
    crash.subject = "\x1b[2J\x1b]0;owned\x07 hi\x10";
    sys.Put(1, crash);
    Netmail attach;
    attach.attribute = kLocal | kAttach | kCrash;
    attach.dest = "1:2/4";
    attach.subject = "/f/a\x1b[8m.zip";
    sys.Put(2, attach);
    std::string readOnly = sys.netmail + "/3\x1b[31m.MSG";
    testkit::WriteFile(readOnly, NetmailBytes(crash));
    chmod(readOnly.c_str(), 0444);

    auto r = sys.Kvx({"/TOSS"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The arrow's 0x10 is the program's own and stays.
    EXPECT_TRUE(sys.Logged("CRA  : 1:1/100.0" + kArrow + "1:2/3.0  Subjekt: ?[2J?]0;owned? hi?"));
    EXPECT_TRUE(sys.Logged("FAtt : 1:1/100.0" + kArrow + "1:2/4.0  /f/a?[8m.zip"));
    EXPECT_TRUE(sys.Logged("3?[31m.MSG is marked readonly, ignore it"));
    std::string log = testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
    // The flow file keeps the entry as it was written: only the log is made harmless.
    EXPECT_EQ(sys.File("out/00020004.clo"), "/f/a\x1b[8m.zip\r\n");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}
