// Zone and point directories and every outbound file name.
#include "core/mailerconfig.h"
#include "netmail/outbound.h"

#include <gtest/gtest.h>

namespace {

FidoAddress A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) {
    return {z, n, f, p};
}

// Every test starts from a default configuration, so a value set in one can't leak into the next.
// MainAka puts the system in zone 2, which makes C:\OUT itself the directory of that zone.
struct Outbound : ::testing::Test {
    void SetUp() override {
        gMailerConfig = MailerConfig{};
        gMailerConfig.OutboundDir = "C:\\OUT";
        gMailerConfig.MainAka = A(2, 240, 1);
    }
};

} // namespace

// A foreign zone adds its number as three hex digits: 21 is 0x15 and gives .015. Zone 0 and zones
// from 4096 up, which need a fourth digit, are expected in the plain base directory.
TEST_F(Outbound, ZoneDirectories) {
    struct {
        uint16_t zone;
        const char* dir;
    } cases[] = {
        {2, "C:\\OUT"},       {0, "C:\\OUT"},        {1, "C:\\OUT.001"}, {21, "C:\\OUT.015"},
        {255, "C:\\OUT.0ff"}, {4095, "C:\\OUT.fff"}, {4096, "C:\\OUT"},  {65535, "C:\\OUT"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZoneOutboundDir(A(c.zone, 1, 1)), c.dir) << c.zone;
}

// Net and node make eight hex digits, net first: 240 is 00f0 and 5 is 0005. A point's files lie in
// a .PNT directory named after its node, under the point number.
TEST_F(Outbound, FileNames) {
    EXPECT_EQ(FlowFileName(A(2, 240, 5), 'C'), "C:\\OUT\\00f00005.CLO");
    EXPECT_EQ(FlowFileName(A(2, 240, 5), 'c'), "C:\\OUT\\00f00005.CLO");
    EXPECT_EQ(RequestFileName(A(2, 240, 5)), "C:\\OUT\\00f00005.REQ");
    EXPECT_EQ(PacketFileName(A(2, 240, 5), 'F'), "C:\\OUT\\00f00005.OUT");
    EXPECT_EQ(FlowFileName(A(1, 100, 3), 'H'), "C:\\OUT.001\\00640003.HLO");
    EXPECT_EQ(FlowFileName(A(2, 240, 5, 7), 'F'), "C:\\OUT\\00f00005.PNT\\00000007.FLO");
    EXPECT_EQ(PointOutboundDir(A(2, 240, 5, 7)), "C:\\OUT\\00f00005.PNT");
    EXPECT_EQ(OutboundBaseName(A(2, 65535, 65535)), "C:\\OUT\\ffffffff");
    // R has a flow extension of its own but shares .OUT with F.
    struct {
        char letter;
        const char* flow;
        const char* packet;
    } letters[] = {{'F', ".FLO", ".OUT"}, {'C', ".CLO", ".CUT"}, {'H', ".HLO", ".HUT"},
                   {'D', ".DLO", ".DUT"}, {'I', ".ILO", ".IUT"}, {'i', ".ILO", ".IUT"},
                   {'R', ".RLO", ".OUT"}};
    for (const auto& l : letters) {
        EXPECT_EQ(FlowExtension(l.letter), l.flow) << l.letter;
        EXPECT_EQ(PacketExtension(l.letter), l.packet) << l.letter;
    }
}

TEST_F(Outbound, BusyFlags) {
    EXPECT_EQ(BusyFlagName(A(2, 240, 500)), "C:\\OUT\\00f001f4.BSY");
    EXPECT_EQ(BusyFlagName(A(1, 2, 3, 4)), "C:\\OUT.001\\00020003.PNT\\00000004.BSY");
    EXPECT_EQ(BusyFlagName(A(0, 240, 5)), "C:\\OUT\\00f00005.BSY");
    EXPECT_EQ(BusyFlagName(A(5000, 240, 5)), "C:\\OUT\\00f00005.BSY");
}
