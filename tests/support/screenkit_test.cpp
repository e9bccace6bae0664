// The screen kit on a headless console with scripted keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "support/screenkit.h"
#include "testkit/testkit.h"

namespace {

// An extended key arrives as two characters, a NUL and a key code. The explicit length 2 is needed
// because a plain C string would end at the NUL and leave the text empty.
const std::string kUp("\0H", 2);
const std::string kDown("\0P", 2);
const std::string kHome("\0G", 2);
const std::string kEnd("\0O", 2);
const std::string kLeft("\0K", 2);
const std::string kRight("\0M", 2);
const std::string kInsert("\0R", 2);
const std::string kDelete("\0S", 2);

// Gives each test an empty console without a terminal and the kit's initial settings. Tests that
// loop over a table call SetUp themselves, so that no cursor, key script, beep count or setting
// passes from one case to the next.
struct ScreenKitTest : ::testing::Test {
    void SetUp() override {
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        ResetScreenKit();
    }
    // Reads the whole screen row whatever the current window is. Rows and columns count from 1 but
    // substr counts from 0, so column x is found at index x - 1.
    static std::string Row(int y) { return plat::ScreenRowText(y); }
    static std::vector<int> Window() {
        int x1, y1, x2, y2;
        GetWindow(x1, y1, x2, y2);
        return {x1, y1, x2, y2};
    }
    // Fills the screen with dots, so that untouched cells show.
    static void Dots() {
        for (int y = 1; y <= 25; ++y) plat::PutTextAt(1, y, std::string(80, '.'), 0x07);
    }
};

TEST_F(ScreenKitTest, InitialSettings) {
    // An attribute holds the background in its high four bits and the text colour in the low four:
    // 0x70 is black on light grey.
    EXPECT_EQ(gKitSettings.NormalAttr, 0x07);
    EXPECT_EQ(gKitSettings.FrameAttr, 0x0F);
    EXPECT_EQ(gKitSettings.HighlightAttr, 0x70);
    EXPECT_TRUE(gKitSettings.SoundOn);
    EXPECT_EQ(gKitSettings.YesLetter, 'Y');
    EXPECT_EQ(gKitSettings.NoLetter, 'N');
    // The order is that of the drawing code: the four corners (top left, top right, bottom left,
    // bottom right), the upright, the bar, then the brackets left and right of a title.
    EXPECT_EQ(std::string(gKitSettings.FrameChars.begin(), gKitSettings.FrameChars.end()),
              "\xD5\xB8\xD4\xBE\xB3\xCD\xB5\xC6");
}

TEST_F(ScreenKitTest, WriteCenteredPutsTheOddFillRight) {
    WriteCentered("ABCDE", 10, '-');
    // Five characters in a field of ten leave five to fill: two go left, three right. The eleventh
    // column shows that nothing is written past the field.
    EXPECT_EQ(Row(1).substr(0, 11), "--ABCDE--- ");
    GotoXY(1, 2);
    WriteCentered("a text longer than its field", 6, ' ');
    EXPECT_EQ(Row(2).substr(0, 7), "a text ");
}

TEST_F(ScreenKitTest, DrawFrameOfTheConfigurationsBox) {
    Dots();
    gKitSettings.NormalAttr = 0x1E;
    gKitSettings.FrameAttr = 0x1F;
    // The bottom edge lands on y2 - 1 = 16, so the window inside ends at row 15. Of the 66
    // columns, 16 hold the title and 45 the bar after it; the other five are two corners, one bar
    // and two brackets.
    DrawFrame(8, 6, 73, 17, " Configurations ");
    EXPECT_EQ(Window(), std::vector<int>({9, 7, 72, 15}));
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    // The frame leaves the normal attribute set, so text written into the new window matches its
    // background.
    EXPECT_EQ(TextAttr(), 0x1E);
    std::string top = "\xD5\xCD\xB5 Configurations \xC6" + std::string(45, '\xCD') + "\xB8";
    EXPECT_EQ(Row(6).substr(7, 66), top);
    EXPECT_EQ(Row(6).substr(0, 7), ".......");
    EXPECT_EQ(Row(6).substr(73), ".......");
    for (int y = 7; y <= 15; ++y) {
        EXPECT_EQ(Row(y).substr(7, 66), "\xB3" + std::string(64, ' ') + "\xB3") << y;
        EXPECT_EQ(plat::ReadCellAt(40, y).attr, 0x1E) << y;
    }
    EXPECT_EQ(Row(16).substr(7, 66), "\xD4" + std::string(64, '\xCD') + "\xBE");
    EXPECT_EQ(Row(17), std::string(80, '.')); // the last row of the rectangle stays untouched
    EXPECT_EQ(plat::ReadCellAt(8, 6).attr, 0x1F);
    EXPECT_EQ(plat::ReadCellAt(11, 6).attr, 0x70); // the title
    EXPECT_EQ(plat::ReadCellAt(26, 6).attr, 0x70);
    EXPECT_EQ(plat::ReadCellAt(27, 6).attr, 0x1F); // its right bracket
}

TEST_F(ScreenKitTest, LongTitleIsCutAndBoxHasNone) {
    DrawFrame(10, 5, 20, 10, "ABCDEFGHIJ"); // room for x2 - x1 - 5 = 5 characters
    // The literal is split because A to F are hex digits: written in one piece, the escape before
    // the title would swallow its first letters.
    EXPECT_EQ(Row(5).substr(9, 11), "\xD5\xCD\xB5"
                                    "ABCDE\xC6\xCD\xB8");
    // The box follows the same row rule: for y2 = 9 the bottom edge is on row 8 and the window
    // ends on row 7.
    DrawBox(30, 5, 35, 9);
    EXPECT_EQ(Row(5).substr(29, 6), "\xD5\xCD\xCD\xCD\xCD\xB8");
    EXPECT_EQ(Row(8).substr(29, 6), "\xD4\xCD\xCD\xCD\xCD\xBE");
    EXPECT_EQ(Window(), std::vector<int>({31, 6, 34, 7}));
}

TEST_F(ScreenKitTest, FrameThatDoesNotFitDrawsNothing) {
    Dots();
    SetWindow(2, 2, 30, 10);
    // The first starts left of the screen and the second ends right of it. The third is too small:
    // its window would run from row 6 to row 5. All three would have their top edge on row 5, the
    // row checked below.
    for (auto r : std::vector<std::array<int, 4>>{{0, 5, 10, 10}, {70, 5, 81, 10}, {5, 5, 7, 7}}) {
        DrawFrame(r[0], r[1], r[2], r[3], "x");
        EXPECT_EQ(Window(), std::vector<int>({2, 2, 30, 10}));
    }
    EXPECT_EQ(Row(5), std::string(80, '.'));
}

// A saved screen holds the window and the cursor as well as the cells. Cell (3, 2) of the window
// at (5, 5) is screen column 7, row 6, so the second text is looked for at index 6; its six
// letters leave the cursor at window column 9.
TEST_F(ScreenKitTest, ScreensComeBackLastSavedFirst) {
    WriteText("first");
    SaveScreen();
    ClearWindow();
    SetWindow(5, 5, 40, 10);
    GotoXY(3, 2);
    WriteText("second");
    SaveScreen();
    ClearWindow();
    EXPECT_EQ(SavedScreenCount(), 2);
    RestoreScreen();
    EXPECT_EQ(Row(6).substr(6, 6), "second");
    EXPECT_EQ(Row(1).substr(0, 5), "     ");
    EXPECT_EQ(Window(), std::vector<int>({5, 5, 40, 10}));
    EXPECT_EQ(WhereX(), 9);
    EXPECT_EQ(WhereY(), 2);
    RestoreScreen();
    EXPECT_EQ(Row(1).substr(0, 5), "first");
    EXPECT_EQ(Row(6).substr(6, 6), "      ");
    EXPECT_EQ(Window(), std::vector<int>({1, 1, 80, 25}));
    EXPECT_EQ(WhereX(), 6);
    RestoreScreen(); // an empty stack: nothing happens
    EXPECT_EQ(Row(1).substr(0, 5), "first");
}

TEST_F(ScreenKitTest, WindowStateHasOneSlot) {
    SetWindow(3, 3, 20, 8);
    GotoXY(4, 2);
    SaveWindowState();
    // Setting a window puts the cursor at its first cell, so the state saved next has column 1,
    // not the 4 set earlier.
    SetWindow(30, 10, 50, 20);
    SaveWindowState(); // overwrites the first
    SetWindow(1, 1, 80, 25);
    RestoreWindowState();
    EXPECT_EQ(Window(), std::vector<int>({30, 10, 50, 20}));
    EXPECT_EQ(WhereX(), 1);
}

TEST_F(ScreenKitTest, ErrorBoxWaitsThenClearsItsRectangle) {
    Dots();
    SetWindow(2, 3, 60, 20);
    SetTextAttr(0x1E);
    GotoXY(5, 4);
    // The box waits for a key, so the script has to be ready before the call.
    plat::ScriptKeys("x");
    ErrorBox("Path not found");
    // The box was centred for an 80-column screen: (80 - 14 - 4) / 2 = 31, to 31 + 17.
    for (int y = 10; y <= 15; ++y) {
        EXPECT_EQ(Row(y).substr(30, 18), std::string(18, ' ')) << y;
        EXPECT_EQ(Row(y).substr(29, 1), ".") << y;
        EXPECT_EQ(Row(y).substr(48, 1), ".") << y;
        EXPECT_EQ(plat::ReadCellAt(31, y).attr, 0x1E) << y;
    }
    EXPECT_EQ(Window(), std::vector<int>({2, 3, 60, 20}));
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(WhereY(), 4);
    EXPECT_EQ(TextAttr(), 0x1E);
    EXPECT_EQ(plat::BeepCount(), 1);
    EXPECT_EQ(gKitSettings.FrameAttr, 0x0F);
    EXPECT_EQ(gKitSettings.NormalAttr, 0x07);
    EXPECT_TRUE(plat::KeyInputEnded()); // one key taken
}

// x1 = (80 - length - 4) / 2, halves rounded up; the box reaches x1 + length + 3.
TEST_F(ScreenKitTest, ErrorBoxIsCentredWithHalvesRoundedAway) {
    struct Case {
        int length;
        int x1;
    };
    // Length 13 gives 31.5 and so 32, length 75 gives 0.5 and so 1. Length 11 is the telling case:
    // 32.5 has to become 33, where rounding to the even number would give 32. No keys are
    // scripted, and the box then returns without waiting.
    for (const Case c : {Case{14, 31}, Case{13, 32}, Case{11, 33}, Case{75, 1}, Case{0, 38}}) {
        SetUp();
        Dots();
        ErrorBox(std::string(static_cast<size_t>(c.length), 'm'));
        const int x2 = c.x1 + c.length + 3;
        for (int y = 10; y <= 15; ++y) {
            EXPECT_EQ(
                Row(y).substr(static_cast<size_t>(c.x1 - 1), static_cast<size_t>(x2 - c.x1 + 1)),
                std::string(static_cast<size_t>(x2 - c.x1 + 1), ' '))
                << c.length << " row " << y;
            // A box that starts in column 1 has no column to its left to look at. Index x2 below
            // is the column just right of the box.
            if (c.x1 > 1) {
                EXPECT_EQ(Row(y)[static_cast<size_t>(c.x1 - 2)], '.') << c.length;
            }
            EXPECT_EQ(Row(y)[static_cast<size_t>(x2)], '.') << c.length;
        }
    }
}

TEST_F(ScreenKitTest, ErrorBoxWithATooLongMessageStaysOnTheScreen) {
    gKitSettings.SoundOn = false;
    // For 120 characters the centring formula gives x1 = -22. The call still has to return, with
    // the window as it was.
    ErrorBox(std::string(120, 'M'));
    EXPECT_EQ(Window(), std::vector<int>({1, 1, 80, 25}));
    EXPECT_EQ(plat::BeepCount(), 0);
}

TEST_F(ScreenKitTest, AskYesNoAnswers) {
    struct Case {
        bool defaultYes;
        std::string keys;
        bool answer;
    };
    // Enter takes the default, while Escape means no even where the default is yes. In the last
    // row the Y is the second half of an extended key and must not count as an answer; the y after
    // it does.
    const Case cases[] = {
        {true, "\r", true},
        {true, "y", true},
        {true, "+", true},
        {true, "\x1b", false},
        {true, "n", false},
        {true, "-", false},
        {true, "N", false},
        {false, "\r", false},
        {false, "\x1b", false},
        {false, "Y", true},
        {false, "+", true},
        {false, "-", false},
        {true, "q7 " + kDown + "n", false}, // other keys, extended ones too, are ignored
        {false, std::string("x\0Yy", 4), true},
    };
    for (const Case& c : cases) {
        SetUp();
        WriteText("under the box");
        plat::ScriptKeys(c.keys);
        EXPECT_EQ(AskYesNo("Save changes?", c.defaultYes), c.answer)
            << c.defaultYes << " " << c.keys;
        // An answer given too early would leave keys in the script. This is how the last row tells
        // the two halves of an extended key from a plain Y.
        EXPECT_TRUE(plat::KeyInputEnded()) << c.keys;
        EXPECT_EQ(Row(1).substr(0, 14), "under the box ");
        EXPECT_EQ(Row(11), std::string(80, ' ')); // the box is gone again
        // The 13 characters written before the question left the cursor in column 14, and it has
        // to be there again. The count of 0 shows that the question took its own saved screen off
        // the stack.
        EXPECT_EQ(WhereX(), 14);
        EXPECT_EQ(SavedScreenCount(), 0);
    }
}

// The box as a pipe sees it: x1 = (80 - w) / 2 and the hint (w - 5) / 2 blanks into the
// box, both with halves rounded away from zero; w is the question's length + 3, at least 7.
TEST_F(ScreenKitTest, AskYesNoIsCentredWithHalvesRoundedAway) {
    struct Case {
        std::string question;
        int x1;    // column of the box's left edge
        int hintX; // column of the hint's "("
    };
    // The hint's column is x1, plus one for the edge, plus the blanks: 28 + 1 + 10 = 39 and 34 + 1
    // + 4 = 39. The roundings cancel out, so the hint stays put while the box edge moves.
    const Case cases[] = {
        {"Save Configurations ?", 28, 39}, // w 24: 28, 9.5 -> 10 blanks
        {"Overwrite?", 34, 39},            // w 13: 33.5 -> 34, 4 blanks
        {"Save it", 35, 39},               // w 10: 35, 2.5 -> 3 blanks
        {"Ab", 37, 39},                    // w at least 7: 36.5 -> 37, 1 blank
    };
    for (const Case& c : cases) {
        std::string out;
        plat::ConsoleInitCapture(plat::ConsoleMode::Inline, "", 80, 25, &out);
        ResetScreenKit();
        gKitSettings.SoundOn = false;
        AskYesNo(c.question, true);
        // The console was given the address of a string that lives for one round, so the capture
        // has to end before the round does.
        plat::ConsoleDone();
        // In UTF-8 a frame character takes several bytes. Converted to code page 437 each
        // character is one byte, so a distance in the text is a number of columns.
        const std::string text = plat::Utf8ToCp437(out);
        const size_t top = text.find('\xD5');
        ASSERT_NE(top, std::string::npos) << c.question << "\n" << out;
        const size_t topLineStart =
            text.rfind('\n', top) == std::string::npos ? 0 : text.rfind('\n', top) + 1;
        EXPECT_EQ(static_cast<int>(top - topLineStart) + 1, c.x1) << c.question;
        const size_t hint = text.find("(Y/n)");
        ASSERT_NE(hint, std::string::npos) << c.question;
        // If no line break comes before the hint, rfind gives npos, and adding 1 wraps it to 0,
        // the start of the text.
        EXPECT_EQ(static_cast<int>(hint - (text.rfind('\n', hint) + 1)) + 1, c.hintX) << c.question;
        EXPECT_NE(text.find(" " + c.question), std::string::npos) << c.question;
    }
    plat::ConsoleInit(plat::ConsoleMode::Headless);
}

// A short question's hint fills the box's last inside line: the wrap after it must not
// scroll the question out of the box. What the terminal shows while the key is awaited:
TEST_F(ScreenKitTest, AskYesNoShortQuestionStaysInItsBox) {
    for (const std::string question : {"Ab", "Quit?", "Save it"}) {
        std::string out;
        plat::ConsoleInitCapture(plat::ConsoleMode::FullScreen, "xterm-256color", 80, 25, &out);
        ResetScreenKit();
        gKitSettings.SoundOn = false;
        AskYesNo(question, true);
        plat::ConsoleDone();
        // The byte order of the output tells the rows apart: the question comes first, then the
        // move to the start of row 12, then the hint. A question scrolled out of its place would
        // break that order.
        const size_t asked = out.find(" " + question + " ");
        const size_t row12 = out.find("\x1b[12;1H");
        const size_t hint = out.find("(Y/n)");
        EXPECT_NE(asked, std::string::npos) << question;
        EXPECT_LT(asked, row12) << question;
        EXPECT_LT(row12, hint) << question;
    }
    plat::ConsoleInit(plat::ConsoleMode::Headless);
}

TEST_F(ScreenKitTest, AskYesNoUsesTheKitsLettersAndSound) {
    gKitSettings.YesLetter = 'J';
    plat::ScriptKeys("yj");
    EXPECT_TRUE(AskYesNo("Speichern?", false));
    EXPECT_EQ(plat::BeepCount(), 4); // default no: twice the low pair
    // The beep count runs on until the console is set up anew; without this the 4 beeps above
    // would be added to the next check. It also brings back the letter Y.
    SetUp();
    AskYesNo("Overwrite?", true);
    EXPECT_EQ(plat::BeepCount(), 1);
    SetUp();
    // This has to follow SetUp, which turns the sound on again.
    gKitSettings.SoundOn = false;
    AskYesNo("Overwrite?", true);
    EXPECT_EQ(plat::BeepCount(), 0);
}

// One run of the line editor: the text it starts with, the field and the scripted keys, then the
// text and the way out that are expected.
struct EditCase {
    const char* name;
    std::string text;
    int width;
    bool digits;
    std::string keys;
    std::string result;
    EditExit exit;
};

TEST_F(ScreenKitTest, EditLineKeys) {
    // Backspace or Delete wipes the whole text if it is the first key; after any other key it
    // removes one character. In a full field End stops on the last column and typing replaces that
    // cell: ABCDE with X, Y becomes ABCDX, then ABCDY. Where there is room the text grows first:
    // AB with CDEFG fills up to ABCDE, then F and G take the last place in turn.
    const EditCase cases[] = {
        {"Backspace first wipes", "C:\\MAIL", 20, false, "\b\r", "", EditExit::Enter},
        {"Delete first wipes", "C:\\MAIL", 20, false, kDelete + "\r", "", EditExit::Enter},
        {"typing first inserts", "C:\\MAIL", 20, false, "X\r", "XC:\\MAIL", EditExit::Enter},
        {"Backspace later removes", "C:\\MAIL", 20, false, kEnd + "\b\r", "C:\\MAI",
         EditExit::Enter},
        {"Delete later removes", "C:\\MAIL", 20, false, kRight + kDelete + "\r", "C\\MAIL",
         EditExit::Enter},
        {"Backspace at the first column", "AB", 20, false, kHome + "\b\r", "AB", EditExit::Enter},
        {"Escape brings the old text", "C:\\MAIL", 20, false, "XY\x1b", "C:\\MAIL",
         EditExit::Escape},
        {"Up keeps the edit", "abc", 20, false, kEnd + "d" + kUp, "abcd", EditExit::Up},
        {"Down keeps the edit", "abc", 20, false, "\b" + kDown, "", EditExit::Down},
        {"digits only ignores letters", "12", 3, true, "a5x\r", "512", EditExit::Enter},
        {"insert in a full field loses the last", "ABCDE", 5, false, kHome + "X\r", "XABCD",
         EditExit::Enter},
        {"overwrite replaces", "ABCDE", 5, false, kInsert + "X\r", "XBCDE", EditExit::Enter},
        {"End of a full field is its last column", "ABCDE", 5, false, kEnd + "XY\r", "ABCDY",
         EditExit::Enter},
        {"overwrite at the field's end", "ABCDE", 5, false, kInsert + kEnd + "XY\r", "ABCDY",
         EditExit::Enter},
        {"typing at the text's end extends it", "AB", 5, false, kEnd + "CDEFG\r", "ABCDG",
         EditExit::Enter},
        {"Right stops after the text", "AB", 10, false, kRight + kRight + kRight + "X\r", "ABX",
         EditExit::Enter},
        {"Left stops at the first column", "AB", 10, false, kLeft + kLeft + "X\r", "XAB",
         EditExit::Enter},
        {"a text longer than the field is cut", "ABCDEFGH", 4, false, "\r", "ABCD",
         EditExit::Enter},
        {"control characters are ignored", "AB", 10, false, kEnd + "\t\x01" + "C\r", "ABC",
         EditExit::Enter},
        {"code page 437 letters are accepted", "", 10, false, "\x84\xE1\r", "\x84\xE1",
         EditExit::Enter},
        {"no keys left: as Enter", "keep", 10, false, "", "keep", EditExit::Enter},
    };
    for (const EditCase& c : cases) {
        SetUp();
        // EditLine changes its argument in place, so it gets a copy of the table's text.
        std::string text = c.text;
        plat::ScriptKeys(c.keys);
        EXPECT_EQ(EditLine(text, c.width, c.digits), c.exit) << c.name;
        EXPECT_EQ(text, c.result) << c.name;
    }
}

TEST_F(ScreenKitTest, EditLineDrawsItsFieldAndLeavesTheText) {
    Dots();
    SetWindow(9, 7, 72, 15);
    SetTextAttr(0x1E);
    GotoXY(11, 2); // screen column 19, row 8
    std::string text = "C:\\KVX";
    // The script has no Enter: running out of keys ends the edit and keeps the new text.
    plat::ScriptKeys(kEnd + "\\");
    EditLine(text, 10, false);
    EXPECT_EQ(text, "C:\\KVX\\");
    // Finished: the text in the attribute of entry, blanks to the field's width.
    EXPECT_EQ(Row(8).substr(17, 12), ".C:\\KVX\\   .");
    EXPECT_EQ(plat::ReadCellAt(19, 8).attr, 0x1E);
    EXPECT_EQ(plat::ReadCellAt(28, 8).attr, 0x1E);
    EXPECT_EQ(Window(), std::vector<int>({9, 7, 72, 15}));
    EXPECT_EQ(WhereY(), 2);
}

TEST_F(ScreenKitTest, EditLineFieldNeverPassesTheWindowEdge) {
    Dots();
    SetWindow(1, 1, 20, 3);
    GotoXY(16, 3); // five columns left on the window's last row
    std::string text;
    plat::ScriptKeys("ABCDEFGH\r");
    EditLine(text, 10, false);
    // The width of 10 is cut to the five columns left. A to E fill them, then F, G and H replace
    // the last character in turn.
    EXPECT_EQ(text, "ABCDH");
    EXPECT_EQ(Row(3).substr(15, 6), "ABCDH.");
    EXPECT_EQ(Row(1).substr(0, 3), "..."); // nothing scrolled
}

TEST_F(ScreenKitTest, PathHelpers) {
    testkit::ScratchDir dir;
    testkit::MakeDirs(dir / "fido/mail");
    // KVX_DRIVE_Q stands for drive Q: and points to the scratch directory, while Z: is left
    // without one. The upper case DOS paths below have to find the lower case directories made
    // above.
    setenv("KVX_DRIVE_Q", dir.path.c_str(), 1);
    unsetenv("KVX_DRIVE_Z");
    struct Case {
        std::string path;
        bool exists;
    };
    // A drive alone counts as a directory if it is mapped, and a backslash at the end makes no
    // difference. Wildcards are refused even where they would match: M?IL fits the existing mail.
    const Case cases[] = {
        {"\\", true},
        {"Q:", true},
        {"q:\\", true},
        {"Z:", false},
        {"Z:\\", false},
        {"Q:\\FIDO\\MAIL", true},
        {"Q:\\FIDO\\MAIL\\", true},
        {"Q:\\FIDO\\M?IL", false},
        {"Q:\\FIDO\\*", false},
        {"Q:\\FIDO\\NONE", false},
        {dir.path + "/fido", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DirExists(c.path), c.exists) << c.path;
    // The environment outlives the test, so the mapping to a directory about to be deleted is
    // taken out.
    unsetenv("KVX_DRIVE_Q");

    // The extension starts at the last dot and keeps it, so a.b.txt gives a.b and .txt. Directory,
    // name and extension put together are the path again.
    std::string d, n, e;
    SplitPath("C:\\MAIL\\KVXUTIL.CMP", d, n, e);
    EXPECT_EQ(d + "|" + n + "|" + e, "C:\\MAIL\\|KVXUTIL|.CMP");
    SplitPath("C:KORVEX", d, n, e);
    EXPECT_EQ(d + "|" + n + "|" + e, "C:|KORVEX|");
    SplitPath("/srv/fido/a.b.txt", d, n, e);
    EXPECT_EQ(d + "|" + n + "|" + e, "/srv/fido/|a.b|.txt");
    SplitPath("NAME", d, n, e);
    EXPECT_EQ(d + "|" + n + "|" + e, "|NAME|");

    const std::pair<std::string, std::string> strips[] = {
        {"C:\\MAIL\\", "C:\\MAIL"},
        {"C:\\MAIL", "C:\\MAIL"},
        {"C:\\", "C:\\"},
        {"\\", "\\"},
        {"/", "/"},
        {"/srv/", "/srv"},
        {"", ""},
    };
    for (const auto& [in, out] : strips) EXPECT_EQ(StripTrailingBackslash(in), out) << in;

    // The two dots take fido away and the single dot drops out; the test creates none of these
    // directories.
    EXPECT_EQ(ExpandPath("/srv/fido/../mail/./in"), "/srv/mail/in");
}

} // namespace
