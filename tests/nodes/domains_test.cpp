// The DOMAIN list: which nodelist serves a zone.
#include "core/mailerconfig.h"
#include "nodes/domains.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

TEST(Domains, ZonesAsWords) {
    ResetNodelistDomains();
    ResetMailerConfig();
    EXPECT_EQ(NodelistBaseName(2), ""); // no DOMAIN line at all
    MutableMailerConfig().NodelistDir = "C:\\NL\\";
    AddDomain("  homenet  homelist 1 2 3 4 5 6 ");
    AddDomain("othernet\tother 2 21");
    AddDomain("shortnet shortlist"); // no zones: the base name lands in the zone list
    EXPECT_EQ(gNodelistDomains[0].BaseName, "homelist");
    EXPECT_EQ(gNodelistDomains[0].Zones, " 1 2 3 4 5 6 ");
    EXPECT_EQ(NodelistBaseName(2), "C:\\NL\\homelist"); // the first line wins
    EXPECT_EQ(NodelistBaseName(21), "C:\\NL\\other");
    EXPECT_EQ(NodelistBaseName(12), "C:\\NL\\");
    EXPECT_EQ(DomainBaseName(7), "");
    EXPECT_EQ(gNodelistDomains[2].BaseName, "");
    EXPECT_EQ(gNodelistDomains[2].Zones, " shortlist ");
}

TEST(Domains, FromTheMailerConfiguration) {
    ResetNodelistDomains();
    ResetMailerConfig();
    SetConfigLineHandlers({AddDomain, nullptr, nullptr});
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "k.cfg", "NODELIST C:\\NODELIST\r\nDOMAIN fidonet nodex 1 2 3\r\n");
    ReadMailerConfig(dir / "k.cfg");
    EXPECT_EQ(NodelistBaseName(2), "C:\\NODELIST\\nodex");
}
