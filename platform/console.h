// The text console: a buffer of character cells (code page 437 character and PC
// attribute) with a text window and a cursor, shown on a terminal by a presenter,
// written as plain lines when output is not a terminal, or kept headless for tests.
// Coordinates are 1-based, column first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

enum class ConsoleMode {
    Inline,     // the utility: no alternate screen, what it wrote stays visible
    FullScreen, // the setup program: alternate screen, restored on every way out
    Headless,   // tests: nothing is shown; keys come from ScriptKeys
};

// Starts (or starts afresh) the console: a blank screen in attribute 0x07, the whole
// screen as the window, the cursor at (1, 1).
// - On a terminal that terminfo knows, the screen is the terminal's size but at least
//   80 x 25 (a smaller terminal shows the top left part). Inline shows every change at
//   once; FullScreen paints when ReadKey waits, on ConsoleFlush and ConsoleDone.
// - Without one (a pipe, a file, TERM=dumb), the screen is 80 x 25 and each screen line
//   goes out once as UTF-8 text with a line feed when the program has moved on from it
//   (a line feed, the cursor to another row, clearing the window) or at ConsoleDone.
//   To a file or a pipe the lines are written in blocks of 8 KB (see ConsoleFlush); a
//   terminal gets each line at once.
// Standard input is read in raw mode when it is our terminal and we are in the
// foreground; otherwise no key is ever waited for.
void ConsoleInit(ConsoleMode mode);
// Hands the terminal back (also done on SIGINT, SIGTERM, SIGHUP and at exit):
// colours, cursor, input mode, the alternate screen left; inline, the cursor on a
// fresh line below the output. Writes the last plain line.
void ConsoleDone();
// A line (code page 437) for standard error, written by ConsoleDone once the screen
// is handed back: it follows the screen's last line and no screen scrolls it away.
void NoteOnStandardError(const std::string& text);
bool ConsoleIsTerminal();
// Shows what changed since the last call; the lines gathered for a file or a pipe go
// out now. ReadKey and SleepMs call it, and so must whatever waits or writes to
// standard error while the console runs.
void ConsoleFlush();

int Columns();
int Rows();

} // namespace plat

// The base text window, in the names the screen kit uses. A window off the screen and
// a position outside the window are ignored, as on the PC.
void SetWindow(int x1, int y1, int x2, int y2); // screen coordinates; cursor to (1, 1)
void GetWindow(int& x1, int& y1, int& x2, int& y2);
void GotoXY(int x, int y); // relative to the window
int WhereX();
int WhereY();
void ClearWindow();
void ClearToEndOfLine();
// Code page 437. CR goes to the window's first column, LF one line down (scrolling the
// window on its last line), BS one column left, BEL rings; other control characters
// are glyphs. Writing the window's last column wraps to the next line.
void WriteText(const std::string& text);
void WriteChar(char ch);
void NewLine(); // CR LF
void SetTextAttr(uint8_t attr);
uint8_t TextAttr();

namespace plat {
// Keys as ReadKey gives them: characters, and the scan codes that follow a 0.
enum : int {
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyEscape = 27,
    kScanF2 = 0x3C,
    kScanHome = 0x47,
    kScanUp = 0x48,
    kScanPageUp = 0x49,
    kScanLeft = 0x4B,
    kScanRight = 0x4D,
    kScanEnd = 0x4F,
    kScanDown = 0x50,
    kScanPageDown = 0x51,
    kScanInsert = 0x52,
    kScanDelete = 0x53,
};
} // namespace plat

// A key as the PC keyboard gives it: a character, or 0 and then the scan code on
// the next call. The terminal's sequences are decoded through terminfo; keys without
// a PC meaning here are skipped; a letter typed in UTF-8 comes as its code page 437
// byte. Returns at once (as Enter, 13) when input is not a terminal or has ended.
int ReadKey();
void ShowCursor();
void HideCursor();
// Scan lines of the PC's cell: a tall cursor (bottom - top of 4 or more) shows as a
// block, a low one as an underline, where the terminal can change its cursor.
void SetCursorShape(int top, int bottom);
// The terminal bell; on a terminal it then waits ms, so that a run of beeps keeps its
// rhythm.
void Beep(int frequency, int ms);

namespace plat {
// Whole-screen cells (Columns x Rows, row-major), for saving and restoring screens.
std::vector<Cell> ReadScreenCells();
void WriteScreenCells(const std::vector<Cell>& cells);
Cell ReadCellAt(int x, int y); // screen coordinates

// Writes text (code page 437, no control characters acted on) at screen position
// (x, y) in attr, cut at the screen's edge; the cursor stays where it is.
void PutTextAt(int x, int y, const std::string& text, uint8_t attr);

// True when ReadKey can only give Enter from now on: no terminal to read, or its
// input has ended, and no scripted key left. A menu loop ends on it.
bool KeyInputEnded();
// What a full-screen program lacks to run here, in words for the sysop (standard
// output not a terminal, TERM unknown, standard input not a terminal, in the
// background); empty when it has a terminal on both sides.
std::string ConsoleMissing();

// Tests: keys waiting for ReadKey (PC form: 0 then scan code for extended keys), added
// behind those still waiting; the text of a screen row (all Columns characters, code
// page 437); the bells rung since ConsoleInit.
void ScriptKeys(const std::string& keys);
std::string ScreenRowText(int y);
int BeepCount();
} // namespace plat
