// The start screen cell by cell: where each colour of the mailer's COLOR line goes,
// and the box that frames the system's directories and address.
#include "app/run.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/console.h"
#include "support/screenkit.h"

#include <gtest/gtest.h>

namespace {

// Characters and attributes of one screen row, columns from to to (1-based).
std::string Chars(int y, int from, int to) {
    std::string s;
    for (int x = from; x <= to; ++x) s += static_cast<char>(plat::ReadCellAt(x, y).ch);
    return s;
}

// The attribute of every column from to to, or 0 when they differ.
uint8_t Attr(int y, int from, int to) {
    uint8_t a = plat::ReadCellAt(from, y).attr;
    for (int x = from; x <= to; ++x)
        if (plat::ReadCellAt(x, y).attr != a) return 0;
    return a;
}

} // namespace

TEST(StartScreen, ColoursAndBox) {
    plat::ConsoleInit(plat::ConsoleMode::Headless);
    ResetMailerConfig();
    for (int i = 1; i <= 8; ++i) MutableMailerConfig().Colors[i] = static_cast<uint8_t>(0x11 * i);
    MutableMailerConfig().TextColor = 0x1E;
    MutableMailerConfig().NetmailDir = "C:\\NETMAIL";
    MutableMailerConfig().OutboundDir = std::string(90, 'o'); // cut to the box
    MutableMailerConfig().MainAka = FidoAddress{2, 240, 5, 0};
    MutableUtilConfig() = UtilConfig{};
    MutableUtilConfig().MailerDir = "C:\\MAILER";
    ResetRunContext();
    MutableRunContext().NodeNumber = 12;
    MutableRunContext().CommandLine = "/node12 /pint x";
    ShowStartScreen();
    const int rows = plat::Rows();

    // Title in colour 1, centred in 79 columns.
    std::string title = "\xC4\xCD\xFE KVXUTiL 1.0g13\xFD \xFE\xCD\xC4";
    EXPECT_EQ(Chars(1, 1, 80), std::string(28, ' ') + title + std::string(29, ' '));
    EXPECT_EQ(Attr(1, 1, 80), 0x11);

    // Top border: corner, node in colour 8 filled to 8 columns, 69 lines to the corner.
    EXPECT_EQ(Chars(2, 1, 80), "\xDA"
                               "NODE12"
                               "\xC4\xC4"
                               "\xC2" +
                                   std::string(69, '\xC4') + "\xBF");
    EXPECT_EQ(Attr(2, 1, 1), 0x66);
    EXPECT_EQ(Attr(2, 2, 7), 0x88);
    EXPECT_EQ(Attr(2, 8, 80), 0x66);

    const char* labels[] = {"KvxDir  ", "NetMail ", "OutBound", "Adress  "};
    const std::string values[] = {"C:\\MAILER", "C:\\NETMAIL", std::string(68, 'o'), "2:240/5.0"};
    for (int i = 0; i < 4; ++i) {
        int y = 3 + i;
        SCOPED_TRACE(labels[i]);
        std::string row = "\xB3";
        row += labels[i];
        row += "\xB3 " + values[i] + std::string(68 - values[i].size(), ' ') + "\xB3";
        EXPECT_EQ(Chars(y, 1, 80), row);
        EXPECT_EQ(Attr(y, 1, 1), 0x66);
        EXPECT_EQ(Attr(y, 2, 9), 0x77);
        EXPECT_EQ(Attr(y, 10, 10), 0x66);
        EXPECT_EQ(Attr(y, 11, 79), 0x77);
        EXPECT_EQ(Attr(y, 80, 80), 0x66);
    }

    // Bottom border: the command line in colour 8 ends at the corner in column 80.
    std::string command = "/NODE12 /PINT X";
    EXPECT_EQ(Chars(7, 1, 80), "\xC0" + std::string(8, '\xC4') + "\xC1" +
                                   std::string(69 - command.size(), '\xC4') + command + "\xD9");
    EXPECT_EQ(Attr(7, 1, 79 - static_cast<int>(command.size())), 0x66);
    EXPECT_EQ(Attr(7, 80 - static_cast<int>(command.size()), 79), 0x88);
    EXPECT_EQ(Attr(7, 80, 80), 0x66);

    // Status line in colour 2 on the last row; output goes on in the window below the box.
    std::string status = "[OS\xFD] [SHARE]";
    EXPECT_EQ(Chars(rows, 1, 80), std::string(33, ' ') + status + std::string(34, ' '));
    EXPECT_EQ(Attr(rows, 1, 80), 0x22);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GetWindow(x1, y1, x2, y2);
    EXPECT_EQ(y1, 8);
    EXPECT_EQ(y2, rows - 1);
    EXPECT_EQ(TextAttr(), 0x1E);
    EXPECT_EQ(gKitSettings.NormalAttr, 0x44);
    EXPECT_EQ(gKitSettings.FrameAttr, 0x33);
    EXPECT_EQ(gKitSettings.HighlightAttr, 0x55);
}
