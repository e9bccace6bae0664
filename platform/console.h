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

// Chooses the presenter; without a terminal on standard output Inline and
// FullScreen write plain UTF-8 lines instead.
void ConsoleInit(ConsoleMode mode);
// Restores the terminal (also called on signals and at exit).
void ConsoleDone();
bool ConsoleIsTerminal();
// Shows what changed since the last call (called by ReadKey and ConsoleDone too).
void ConsoleFlush();

int Columns();
int Rows();

} // namespace plat

// The base text window, in the names the screen kit uses.
void SetWindow(int x1, int y1, int x2, int y2);
void GetWindow(int& x1, int& y1, int& x2, int& y2);
void GotoXY(int x, int y); // relative to the window
int WhereX();
int WhereY();
void ClearWindow();
void ClearToEndOfLine();
void WriteText(const std::string& text); // code page 437; CR, LF, BS and BEL act as on DOS
void WriteChar(char ch);
void NewLine();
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
// the next call. Returns at once (as Enter, 13) when input is not a terminal or has ended.
int ReadKey();
void ShowCursor();
void HideCursor();
void SetCursorShape(int top, int bottom);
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

// Tests: keys waiting for ReadKey (PC form: 0 then scan code for extended keys), added
// behind those still waiting; the text of a screen row (all Columns characters, code
// page 437); the bells rung since ConsoleInit.
void ScriptKeys(const std::string& keys);
std::string ScreenRowText(int y);
int BeepCount();
} // namespace plat
