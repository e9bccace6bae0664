// What the start-up sets in the records of the lower layers before the command runs.
#include "app/run.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "nodes/passwords.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Startup, DefaultsOfTheRecordAndOfNewMessages) {
    setenv("KVX", "C:\\MAILER\\", 1);
    MutableMessageContext().Attributes = 0;
    SetDefaults();
    unsetenv("KVX");
    EXPECT_EQ(gMessageContext.Attributes, 6);
    EXPECT_EQ(gUtilConfig.MailerDir, "C:\\MAILER");
}

TEST(Startup, NodePasswordsAreThePacketPasswordProvider) {
    ResetNodePasswords();
    AddConfigNodeData("2:240/5 pkt x");
    InstallPasswordProvider();
    EXPECT_EQ(gMessageContext.PasswordProvider(FidoAddress{2, 240, 5, 0}), "PKT");
    EXPECT_EQ(gMessageContext.PasswordProvider(FidoAddress{2, 240, 6, 0}), "");
}
