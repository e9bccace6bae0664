// A stored message that is a symbolic link is never marked or deleted through it:
// whoever may write the netmail folder must not reach other files through a toss
// that runs as root.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

using namespace tossfix;

TEST(TossLinks, SymlinkedMessageIsLoggedAndLeft) {
    for (uint16_t options : {uint16_t(kSetSendFlag), uint16_t(kSetSendFlag | kDelExported)}) {
        SCOPED_TRACE(options);
        System sys;
        sys.options = options;
        Netmail m;
        m.attribute = kLocal | kCrash;
        std::string victim = sys.root + "/etc/victim";
        testkit::WriteFile(victim, NetmailBytes(m));
        std::string link = sys.netmail + "/1.MSG";
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        sys.Put(2, m);

        ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged(link + " is a symbolic link, left in place"));
        EXPECT_EQ(testkit::ReadFile(victim), NetmailBytes(m));
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(Packed(sys.File("out/00020003.cut")).size(), 1u); // 2.MSG alone
    }
}
