// The presenter: a known screen becomes the expected terminal output, and later
// paints send only what changed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"

namespace {

struct PresenterTest : ::testing::Test {
    std::string out;
    void TearDown() override { plat::ConsoleInit(plat::ConsoleMode::Headless); }
    std::string Take() {
        plat::ConsoleFlush();
        std::string s = out;
        out.clear();
        return s;
    }
};

TEST(PresenterColours, PcAttributesBecomeSgr) {
    struct Case {
        uint8_t attr;
        int colors;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, 256, "\x1b[0;37;40m"}, {0x1E, 256, "\x1b[0;93;44m"}, // yellow on blue
        {0x4F, 256, "\x1b[0;97;41m"}, {0x70, 256, "\x1b[0;30;47m"},
        {0x3B, 256, "\x1b[0;96;46m"}, {0x86, 16, "\x1b[0;33;100m"}, // brown on dark grey
        {0x1E, 8, "\x1b[0;1;33;44m"},                               // bright as bold
        {0xC5, 8, "\x1b[0;35;41m"}, // no bright backgrounds on eight colours
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::term::AttrSequence(c.attr, c.colors), c.sgr) << int(c.attr);
    }
}

TEST(PresenterGlyphs, CodePage437AsUtf8AndControlsAsGlyphs) {
    EXPECT_EQ(plat::term::Glyph('A'), "A");
    EXPECT_EQ(plat::term::Glyph(0xC9), "\xE2\x95\x94"); // ╔
    EXPECT_EQ(plat::term::Glyph(0xB1), "\xE2\x96\x92"); // ▒
    EXPECT_EQ(plat::term::Glyph(0x1B), "\xE2\x86\x90"); // ←, never ESC itself
    EXPECT_EQ(plat::term::Glyph(0x07), "\xE2\x80\xA2"); // •
    EXPECT_EQ(plat::term::Glyph(0x00), " ");
    EXPECT_EQ(plat::term::Glyph(0x7F), "\xE2\x8C\x82"); // ⌂
    for (int c = 0; c < 256; ++c) {
        for (char b : plat::term::Glyph(static_cast<uint8_t>(c))) {
            EXPECT_FALSE(static_cast<uint8_t>(b) < 0x20 || b == 0x7F) << c;
        }
    }
}

TEST_F(PresenterTest, FullScreenPaintsTheScreenThenOnlyChanges) {
    plat::ConsoleInitCapture(plat::ConsoleMode::FullScreen, "xterm-256color", 80, 25, &out);
    EXPECT_TRUE(plat::ConsoleIsTerminal());
    SetTextAttr(0x1E);
    WriteText("Hi");
    std::string first = Take();
    // Alternate screen, cleared, cursor hidden while painting.
    EXPECT_EQ(first.rfind("\x1b[?1049h\x1b[22;0;0t\x1b[0m\x1b[H\x1b[2J\x1b[?25l", 0), 0u);
    EXPECT_NE(first.find("\x1b[2J\x1b[?25l\x1b[0;93;44mHi\x1b[0;37;40m   "), std::string::npos);
    // The cursor ends behind the text, shown as the PC's underline.
    EXPECT_EQ(first.substr(first.size() - 23), "\x1b[3 q\x1b[1;3H\x1b[?12l\x1b[?25h");

    EXPECT_EQ(Take(), ""); // nothing changed, nothing sent

    plat::PutTextAt(10, 5, "\xC9\xCD", 0x4F);
    EXPECT_EQ(Take(), "\x1b[?25l\x1b[5;10H\x1b[0;97;41m\xE2\x95\x94\xE2\x95\x90"
                      "\x1b[1;3H\x1b[?12l\x1b[?25h");

    HideCursor();
    GotoXY(1, 2);
    EXPECT_EQ(Take(), "\x1b[?25l");
    plat::ConsoleDone();
    EXPECT_EQ(out, "\x1b[0m\x1b[2 q\x1b[?1049l\x1b[23;0;0t\x1b[?12l\x1b[?25h");
}

TEST_F(PresenterTest, InlineKeepsTheShellsLinesAndEndsBelowTheOutput) {
    plat::ConsoleInitCapture(plat::ConsoleMode::Inline, "xterm-256color", 80, 25, &out);
    WriteText("u 05 Mar 07:08:09 KvU  tossed");
    // Shown at once, without a flush of its own, and no alternate screen.
    std::string first = out;
    EXPECT_EQ(first.rfind(std::string(25, '\n'), 0), 0u);
    EXPECT_EQ(first.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(first.find("tossed"), std::string::npos);
    out.clear();
    plat::ConsoleDone();
    EXPECT_EQ(out, "\x1b[0m\x1b[2 q\x1b[1;1H\r\n\x1b[?12l\x1b[?25h");
}

TEST_F(PresenterTest, WindowScrollBecomesATerminalScroll) {
    plat::ConsoleInitCapture(plat::ConsoleMode::Inline, "xterm-256color", 80, 25, &out);
    for (int y = 8; y <= 24; ++y) {
        GotoXY(1, y);
        WriteText("line " + std::to_string(y));
    }
    SetWindow(1, 8, 80, 24);
    GotoXY(1, 17);
    out.clear();
    NewLine();
    WriteText("new");
    std::string s = out;
    EXPECT_NE(s.find("\x1b[8;24r\x1b[24;1H\n\x1b[r"), std::string::npos);
    EXPECT_NE(s.find("new"), std::string::npos);
    EXPECT_EQ(s.find("line 9"), std::string::npos); // moved by the terminal, not repainted
    EXPECT_LT(s.size(), 200u);
}

TEST_F(PresenterTest, SmallTerminalShowsWhatFits) {
    plat::ConsoleInitCapture(plat::ConsoleMode::FullScreen, "screen", 40, 10, &out);
    EXPECT_EQ(plat::Columns(), 80); // the programs keep their 80 x 25 layout
    EXPECT_EQ(plat::Rows(), 25);
    GotoXY(35, 10);
    WriteText("0123456789");
    GotoXY(1, 20);
    WriteText("below");
    std::string s = Take();
    std::regex cup("\x1b\\[([0-9]+);([0-9]+)H");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), cup); it != std::sregex_iterator();
         ++it) {
        EXPECT_LE(std::stoi((*it)[1]), 10);
        EXPECT_LE(std::stoi((*it)[2]), 40);
    }
    EXPECT_NE(s.find("012345"), std::string::npos);
    EXPECT_EQ(s.find("0123456"), std::string::npos);
    EXPECT_EQ(s.find("below"), std::string::npos);
    // Eight colours on this terminal type: bright white on red as bold.
    SetTextAttr(0x4F);
    GotoXY(1, 1);
    WriteText("x");
    EXPECT_NE(Take().find("\x1b[0;1;37;41m"), std::string::npos);
}

TEST_F(PresenterTest, BellAndCursorShapeReachTheTerminal) {
    plat::ConsoleInitCapture(plat::ConsoleMode::FullScreen, "tmux-256color", 80, 25, &out);
    Take();
    Beep(400, 75);
    EXPECT_NE(out.find('\a'), std::string::npos);
    SetCursorShape(3, 14); // insert mode: a block
    EXPECT_NE(Take().find("\x1b[1 q"), std::string::npos);
    SetCursorShape(12, 14); // overwrite mode: an underline
    EXPECT_NE(Take().find("\x1b[3 q"), std::string::npos);
    plat::ConsoleDone();
    EXPECT_NE(out.find("\x1b[2 q"), std::string::npos); // the terminal's own shape back
}

} // namespace
