// The screen model and the plain writer: what the programs draw lands in the right
// cells, and output that is not a terminal gets each finished line once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/terminal.h"

namespace {

struct ConsoleTest : ::testing::Test {
    void SetUp() override { plat::ConsoleInit(plat::ConsoleMode::Headless); }
    void TearDown() override { plat::ConsoleInit(plat::ConsoleMode::Headless); }
    static std::string Row(int y) { return plat::ScreenRowText(y); }
};

TEST_F(ConsoleTest, StartsAsABlankPcScreen) {
    EXPECT_EQ(plat::Columns(), 80);
    EXPECT_EQ(plat::Rows(), 25);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(TextAttr(), 0x07);
    EXPECT_EQ(Row(25), std::string(80, ' '));
}

TEST_F(ConsoleTest, WritingWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
    SetTextAttr(0x1E);
    GotoXY(1, 1);
    WriteText("outside");
    SetWindow(11, 3, 20, 5);
    WriteText("0123456789ABCDEFGHIJ"); // two full window lines
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 3);
    EXPECT_EQ(Row(3).substr(10, 10), "0123456789");
    EXPECT_EQ(Row(4).substr(10, 10), "ABCDEFGHIJ");
    WriteText("KLMNOPQRST"); // the third line wraps on the last row: the window scrolls
    EXPECT_EQ(Row(3).substr(10, 10), "ABCDEFGHIJ");
    EXPECT_EQ(Row(4).substr(10, 10), "KLMNOPQRST");
    EXPECT_EQ(Row(5).substr(10, 10), std::string(10, ' '));
    EXPECT_EQ(Row(1).substr(0, 7), "outside");
    EXPECT_EQ(Row(3).substr(0, 10), std::string(10, ' ')); // left of the window untouched
    EXPECT_EQ(plat::ReadCellAt(11, 3).attr, 0x1E);
    EXPECT_EQ(plat::ReadCellAt(11, 5).attr, 0x1E); // the new line in the current attribute
}

// A window as wide as the screen scrolls its rows as a block: the rows above and
// below it stay, every row inside moves up by one, the new row takes the attribute.
TEST_F(ConsoleTest, AFullWidthWindowScrollsItsRowsAndNoOthers) {
    GotoXY(1, 2);
    WriteText("above");
    GotoXY(1, 25);
    WriteText("status");
    SetWindow(1, 4, 80, 6);
    SetTextAttr(0x1E);
    for (const char* line : {"one", "two", "three", "four"}) {
        if (WhereX() > 1) NewLine();
        WriteText(line);
    }
    EXPECT_EQ(Row(2).substr(0, 6), "above ");
    EXPECT_EQ(Row(3), std::string(80, ' '));
    EXPECT_EQ(Row(4).substr(0, 4), "two ");
    EXPECT_EQ(Row(5).substr(0, 6), "three ");
    EXPECT_EQ(Row(6).substr(0, 5), "four ");
    EXPECT_EQ(Row(7), std::string(80, ' '));
    EXPECT_EQ(Row(25).substr(0, 7), "status ");
    EXPECT_EQ(plat::ReadCellAt(80, 6).attr, 0x1E);
    EXPECT_EQ(plat::ReadCellAt(1, 7).attr, 0x07);
}

TEST_F(ConsoleTest, ControlCharactersActAsOnDos) {
    WriteText("abc\bX");
    EXPECT_EQ(Row(1).substr(0, 3), "abX");
    WriteText("\rY");
    EXPECT_EQ(Row(1).substr(0, 3), "YbX");
    WriteText("\nZ"); // a line feed alone keeps the column
    EXPECT_EQ(WhereY(), 2);
    EXPECT_EQ(Row(2).substr(0, 3), " Z ");
    WriteText("\a");
    EXPECT_EQ(plat::BeepCount(), 1);
    EXPECT_EQ(Row(2).substr(0, 3), " Z ");
    WriteChar('\x1b'); // other control characters are glyphs in a cell
    EXPECT_EQ(plat::ReadCellAt(3, 2).ch, 0x1B);
}

TEST_F(ConsoleTest, ClearingUsesTheCurrentAttributeAndHomesTheCursor) {
    WriteText("0123456789");
    GotoXY(4, 1);
    SetTextAttr(0x4F);
    ClearToEndOfLine();
    EXPECT_EQ(Row(1).substr(0, 10), "012       ");
    EXPECT_EQ(plat::ReadCellAt(4, 1).attr, 0x4F);
    EXPECT_EQ(plat::ReadCellAt(3, 1).attr, 0x07);
    EXPECT_EQ(WhereX(), 4); // the cursor stays
    SetWindow(5, 5, 10, 8);
    SetTextAttr(0x1F);
    WriteText("xx");
    ClearWindow();
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(plat::ReadCellAt(5, 5).ch, ' ');
    EXPECT_EQ(plat::ReadCellAt(10, 8).attr, 0x1F);
    EXPECT_EQ(plat::ReadCellAt(11, 8).attr, 0x07);
}

TEST_F(ConsoleTest, ImpossibleWindowsAndPositionsAreIgnored) {
    SetWindow(10, 10, 20, 12);
    GotoXY(3, 2);
    for (auto [x1, y1, x2, y2] : std::vector<std::array<int, 4>>{
             {0, 1, 10, 10}, {5, 5, 4, 6}, {1, 1, 81, 25}, {1, 1, 80, 26}}) {
        SetWindow(x1, y1, x2, y2);
        int a, b, c, d;
        GetWindow(a, b, c, d);
        EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({10, 10, 20, 12}));
    }
    GotoXY(12, 1);
    GotoXY(1, 4);
    GotoXY(0, 1);
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ScreenCellsRoundTrip) {
    WriteText("saved");
    std::vector<plat::Cell> cells = plat::ReadScreenCells();
    ASSERT_EQ(cells.size(), 80u * 25u);
    ClearWindow();
    plat::PutTextAt(79, 3, "xyz", 0x70); // cut at the screen's edge
    EXPECT_EQ(Row(3).substr(78), "xy");
    plat::WriteScreenCells(cells);
    EXPECT_EQ(Row(1).substr(0, 5), "saved");
    EXPECT_EQ(Row(3), std::string(80, ' '));
}

TEST_F(ConsoleTest, HeadlessKeysComeFromTheScriptThenEnter) {
    plat::ScriptKeys(std::string("a\0H", 3));
    EXPECT_FALSE(plat::KeyInputEnded());
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), plat::kScanUp);
    EXPECT_TRUE(plat::KeyInputEnded());
    EXPECT_EQ(ReadKey(), plat::kKeyEnter);
    EXPECT_EQ(ReadKey(), plat::kKeyEnter);
    plat::ScriptKeys("\xE1"); // keys above 0x7F come as 0x80 to 0xFF
    EXPECT_EQ(ReadKey(), 0xE1);
}

// Plain output: the console writes into a string as it would to a pipe.
struct PlainTest : ConsoleTest {
    std::string out;
    void SetUp() override { plat::ConsoleInitCapture(plat::ConsoleMode::Inline, "", 80, 25, &out); }
    std::string Done() {
        plat::ConsoleDone();
        return out;
    }
};

TEST_F(PlainTest, NotATerminal) {
    EXPECT_FALSE(plat::ConsoleIsTerminal());
}

TEST_F(PlainTest, LinesComeOutWhenTheProgramMovesOn) {
    // The log's way: end the current line, then write the next one without a line end.
    WriteText("u 05 Mar 07:08:09 KvU  first");
    EXPECT_EQ(out, ""); // the cursor is still behind it: not finished
    NewLine();
    EXPECT_EQ(out, "u 05 Mar 07:08:09 KvU  first\n");
    WriteText("second");
    EXPECT_EQ(Done(), "u 05 Mar 07:08:09 KvU  first\nsecond\n");
}

TEST_F(PlainTest, EmptyLinesStayAndBlankRowsPassedByCursorDoNot) {
    WriteText("Usage");
    NewLine();
    NewLine();
    WriteText("after");
    GotoXY(1, 10); // a jump over blank rows writes none of them
    WriteText("ten");
    EXPECT_EQ(Done(), "Usage\n\nafter\nten\n");
}

TEST_F(PlainTest, AnOverwrittenLineComesOutOnceWithItsLastText) {
    for (int n = 1; n <= 3; ++n) {
        GotoXY(1, 5);
        WriteText("Renumbering : " + std::to_string(n) + ".MSG");
        ClearToEndOfLine();
    }
    // A prompt that is erased again never reaches the output.
    NewLine();
    WriteText(std::string(72, ' ') + "[Enter]");
    ReadKey();
    GotoXY(1, WhereY());
    ClearToEndOfLine();
    WriteText("/MULTILC");
    NewLine();
    EXPECT_EQ(Done(), "Renumbering : 3.MSG\n/MULTILC\n");
}

TEST_F(PlainTest, ClearingTheScreenDoesNotSwallowTheLineBeforeIt) {
    WriteText("u 05 Mar 07:08:09 KvU  Wrong paramter : /X ");
    ClearWindow();
    WriteText("Version 1.0");
    EXPECT_EQ(Done(), "u 05 Mar 07:08:09 KvU  Wrong paramter : /X\nVersion 1.0\n");
}

TEST_F(PlainTest, ScrollingWindowGivesEveryLineOnceInOrder) {
    GotoXY(1, 25);
    WriteText("[OS\xFD] [SHARE]");
    SetWindow(1, 8, 80, 24);
    std::string expected = "[OS\xC2\xB2] [SHARE]\n";
    for (int i = 1; i <= 30; ++i) {
        NewLine();
        WriteText("line " + std::to_string(i));
        if (i == 1) expected += "\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(Done(), expected);
}

TEST_F(PlainTest, FullLineWrapsOnceAndNoEscapeReachesTheOutput) {
    WriteText(std::string(80, '\xC4'));
    WriteText("\x1b[31mred\xDA\xBF");
    std::string text = Done();
    std::string rule;
    for (int i = 0; i < 80; ++i) rule += "\xE2\x94\x80"; // ─
    EXPECT_EQ(text, rule + "\n\xE2\x86\x90[31mred\xE2\x94\x8C\xE2\x94\x90\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

} // namespace
