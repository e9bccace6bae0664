// Zone and point directories and every outbound file name.
#include "core/mailerconfig.h"
#include "core/utilconfig.h"
#include "netmail/outboundnames.h"

#include <gtest/gtest.h>

namespace {

FidoAddress A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) {
    return {z, n, f, p};
}

// Whether a zone gets its own directory depends on the OptUseZones bit, which lives in the utility
// configuration and not beside the outbound path. SetUp turns it on, so a test of the shared
// outbound clears Options itself.
struct Outbound : ::testing::Test {
    void SetUp() override {
        ResetMailerConfig();
        MutableMailerConfig().OutboundDir = "C:\\OUT";
        MutableMailerConfig().MainAka = A(2, 240, 1);
        MutableUtilConfig().Options = OptUseZones;
    }
    // Options is global state, so it is cleared here and not left set for other tests in the same
    // program.
    void TearDown() override { MutableUtilConfig().Options = 0; }
};

} // namespace

TEST_F(Outbound, ZoneDirectories) {
    struct {
        uint16_t zone;
        const char* dir;
    } cases[] = {
        {2, "C:\\OUT"},       {0, "C:\\OUT"},        {1, "C:\\OUT.001"}, {21, "C:\\OUT.015"},
        {255, "C:\\OUT.0ff"}, {4095, "C:\\OUT.fff"}, {4096, "C:\\OUT"},  {65535, "C:\\OUT"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocateOutbound(A(c.zone, 1, 1)).ZoneDir, c.dir) << c.zone;
    // Without zone directories a foreign zone is filed in the main outbound.
    MutableUtilConfig().Options = 0;
    EXPECT_EQ(LocateOutbound(A(1, 1, 1)).ZoneDir, "C:\\OUT");
    // The point directory still forms under the main outbound: net 1 and node 1 give 00010001, and
    // nothing in the path tells zone 1 from zone 2 any more.
    EXPECT_EQ(LocateOutbound(A(1, 1, 1, 2)).PointDir, "C:\\OUT\\00010001.PNT");
}

// File gives the extension in lower case while the .PNT directory keeps its capitals.
// FlowExtension itself returns capitals, as the table below checks, so the lowering belongs to
// File.
TEST_F(Outbound, FileNames) {
    EXPECT_EQ(LocateOutbound(A(2, 240, 5)).File(FlowExtension('C')), "C:\\OUT\\00f00005.clo");
    EXPECT_EQ(LocateOutbound(A(2, 240, 5)).File(FlowExtension('c')), "C:\\OUT\\00f00005.clo");
    EXPECT_EQ(LocateOutbound(A(2, 240, 5)).File(".REQ"), "C:\\OUT\\00f00005.req");
    EXPECT_EQ(LocateOutbound(A(1, 100, 3)).File(FlowExtension('H')), "C:\\OUT.001\\00640003.hlo");
    OutboundPlace point = LocateOutbound(A(2, 240, 5, 7));
    EXPECT_EQ(point.File(FlowExtension('F')), "C:\\OUT\\00f00005.PNT\\00000007.flo");
    EXPECT_EQ(point.PointDir, "C:\\OUT\\00f00005.PNT");
    EXPECT_EQ(point.Dir(), point.PointDir);
    // 65535 is ffff, so the largest net and node fill all eight digits.
    EXPECT_EQ(LocateOutbound(A(2, 65535, 65535)).File(""), "C:\\OUT\\ffffffff");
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

// Zones 0 and 5000 end up in the main outbound even with OptUseZones set, just as in
// ZoneDirectories.
TEST_F(Outbound, BusyFlags) {
    EXPECT_EQ(BusyFlagName(A(2, 240, 500)), "C:\\OUT\\00f001f4.bsy");
    EXPECT_EQ(BusyFlagName(A(1, 2, 3, 4)), "C:\\OUT.001\\00020003.PNT\\00000004.bsy");
    EXPECT_EQ(BusyFlagName(A(0, 240, 5)), "C:\\OUT\\00f00005.bsy");
    EXPECT_EQ(BusyFlagName(A(5000, 240, 5)), "C:\\OUT\\00f00005.bsy");
    // The flag lies beside the files it guards, also when zones share the main outbound.
    MutableUtilConfig().Options = 0;
    EXPECT_EQ(BusyFlagName(A(1, 2, 3, 4)), "C:\\OUT\\00020003.PNT\\00000004.bsy");
}
