// FidoNet address texts and the naming helpers.
#include "core/address.h"

#include <gtest/gtest.h>

TEST(ParseAddress, PositionalRuns) {
    struct {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"2:240/5", "2:240/5.0"},
        {"2:240/5.7", "2:240/5.7"},
        {"2:240/5.7@fidonet", "2:240/5.7"},
        {"2:240/5@fidonet", "2:240/5.0"}, // the domain's first letter is an empty point run
        {"240/5", "240:5/0.0"},           // no short forms
        {"2::240/5", "2:0/240.5"},        // exactly one character is skipped
        {"2:240/5 1:100/3", "2:240/5.1"}, // the blank is the skipped character
        {"", "0:0/0.0"},
        {"fidonet", "0:0/0.0"},
        {"2:240/5.7.9", "2:240/5.7"},
        {"2:240", "2:240/0.0"},
        {"65535:65535/65535.65535", "65535:65535/65535.65535"},
        // Above 65535 a part is kept modulo 65536, as a 16-bit counter keeps it.
        {"65536:65537/131074.70000", "0:1/2.4464"},
        {"99999999999999999999:1/1", "65535:1/1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatAddress(ParseAddress(c.text)), c.parsed) << c.text;
}

TEST(FormatAddress, FourAndThreeParts) {
    EXPECT_EQ(FormatAddress({2, 240, 5, 0}), "2:240/5.0");
    EXPECT_EQ(FormatAddress3D({2, 240, 5, 7}), "2:240/5");
    EXPECT_EQ(FormatAddress3D({0, 0, 0, 0}), "0:0/0");
}

TEST(AddressHelpers, CompareClearAndNames) {
    FidoAddress a{2, 240, 5, 1};
    EXPECT_TRUE(SameAddress(a, FidoAddress{2, 240, 5, 1}));
    EXPECT_FALSE(SameAddress(a, FidoAddress{2, 240, 5, 0}));
    EXPECT_FALSE(SameAddress(a, FidoAddress{1, 240, 5, 1}));
    ClearAddress(a);
    EXPECT_TRUE(SameAddress(a, FidoAddress{}));
    EXPECT_EQ(Hex4(240), "00f0");
    EXPECT_EQ(Hex4(65535), "ffff");
    EXPECT_EQ(Hex4(0), "0000");
    EXPECT_EQ(NetNodeName({2, 65535, 65535, 0}), "ffffffff");
    EXPECT_EQ(NetNodeName({2, 240, 5, 7}), "00f00005");
    EXPECT_EQ(PointName({2, 240, 5, 7}), "00000007");
    EXPECT_EQ(PacketLetter('F'), 'O');
    EXPECT_EQ(PacketLetter('r'), 'O');
    EXPECT_EQ(PacketLetter('c'), 'C');
}
