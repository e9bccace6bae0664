// Inside the console: terminal capabilities from terminfo, the key decoder, the
// presenter that turns the screen buffer into terminal output, and plain lines.
// Kept apart from console.h so that tests can drive each piece without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace plat::term {

// What the presenter and the key decoder need of a terminal type.
struct Caps {
    bool known = false; // a terminfo entry was found
    int colors = 8;
    std::string enterFullScreen, leaveFullScreen;            // smcup, rmcup
    std::string cursorOff, cursorOn;                         // civis, cnorm
    std::string cursorBlock, cursorUnderline, cursorDefault; // Ss 1, Ss 3, Se
    // Key sequences as terminfo gives them, with what ReadKey returns for them
    // (a scan code, or kKeyBackspace for kbs and kKeyEnter for kent). The keypad is
    // left in normal mode, so the number pad gives digits and Enter; the cursor keys
    // then send the other form, which the key table knows as well.
    std::vector<std::pair<std::string, int>> keys;
};

// The terminfo entry of a terminal type (TERM); known is false when there is none.
Caps LoadCaps(const std::string& termName);

// Terminfo's sequences with the forms a terminal sends in the other cursor-key mode
// ("\EOA" and "\E[A"), each mapped to its scan code (or to Backspace).
struct KeyTable {
    std::vector<std::pair<std::string, int>> seqs;
    int Find(const std::string& seq) const; // -1 when unknown
};
KeyTable BuildKeyTable(const Caps& caps);

// A source of input bytes: the next byte, kTimeout when none came within timeoutMs
// (negative: wait for ever), kEnded at the end of input.
enum : int { kTimeout = -1, kEnded = -2 };
using ByteSource = std::function<int(int timeoutMs)>;

// Turns terminal input into keys in PC form (0 and a scan code for extended keys).
// Sequences the table does not know are swallowed whole.
struct KeyDecoder {
    const KeyTable* table = nullptr;
    int escapeDelayMs = 150; // how long a lone Escape waits for the rest of a sequence
    std::deque<int> pushback;
    bool ended = false;
    // The next key: one value, or 0 and a scan code; Enter once input has ended.
    std::vector<int> Next(const ByteSource& source);
};

// What a set of bytes decodes to, as successive ReadKey results (input ends after them).
std::vector<int> DecodeKeys(const KeyTable& table, const std::string& bytes);

// The UTF-8 form of a code page 437 screen character; control characters show as
// the PC's glyphs, so that no cell can send a control sequence to the terminal.
const std::string& Glyph(uint8_t ch);
// A screen line as plain text: UTF-8, trailing blanks removed, no line end.
std::string PlainLine(const Cell* row, int columns);

// SGR sequence for a PC attribute.
std::string AttrSequence(uint8_t attr, int colors);

// A region of the screen that scrolled up, for the presenter to scroll the terminal
// instead of repainting it.
struct ScrollOp {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0; // screen coordinates
    int lines = 0;
};

// The screen as the presenter sees it.
struct ScreenView {
    int columns = 80, rows = 25;
    const Cell* cells = nullptr;
    int cursorX = 1, cursorY = 1; // screen coordinates
    bool cursorVisible = true;
    bool cursorBlock = false; // insert shape
    const std::vector<ScrollOp>* scrolls = nullptr;
};

// What the terminal shows, so that only changes are sent.
struct Presenter {
    bool fullScreen = false;
    int termColumns = 80, termRows = 25;
    const Caps* caps = nullptr;
    bool started = false;
    std::vector<int> shown; // attr << 8 | ch per visible cell; -1 unknown
    int curX = 0, curY = 0; // terminal cursor, 0 when unknown
    int curAttr = -1;
    int cursorState = -1;   // 0 hidden, 1 shown, -1 unknown
    int cursorShape = -1;   // 0 underline, 1 block, -1 unknown
    bool clearNext = false; // the terminal is cleared before the next paint
};

// The bytes that bring the terminal up to date with the screen.
std::string Paint(Presenter& p, const ScreenView& s);
// The bytes that hand the terminal back: the alternate screen left (full screen) or the
// cursor below the output (inline), colours and cursor as they were.
std::string Finish(Presenter& p, const ScreenView& s);
// After a resize or a return from the background: everything is painted again.
void Invalidate(Presenter& p, int termColumns, int termRows);

} // namespace plat::term

namespace plat {
// Tests: a console whose presenter (terminal type termName, a terminal of the given
// size) or plain writer (termName empty) writes into sink instead of standard output.
void ConsoleInitCapture(ConsoleMode mode, const std::string& termName, int termColumns,
                        int termRows, std::string* sink);
} // namespace plat
