// The screen model (cells, window, cursor, attribute) and what the programs write
// and read through it; the presenter shows it on a terminal.
#include "platform/console_internal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/files.h"

namespace plat::con {

Console gConsole;

namespace {

bool gAtExitSet = false;

} // namespace

Cell& At(int x, int y) {
    return gConsole.cells[static_cast<size_t>(y - 1) * gConsole.columns + (x - 1)];
}

namespace {

bool RowBlank(int y) {
    for (int x = 1; x <= gConsole.columns; ++x) {
        uint8_t ch = At(x, y).ch;
        if (ch != ' ' && ch != 0) return false;
    }
    return true;
}

void EmitRow(int y) {
    std::string line = plat::term::PlainLine(&At(1, y), gConsole.columns);
    line += '\n';
    Emit(line);
}

// Plain output: a row goes out once the program has moved on from it. A line feed
// also gives the empty lines; moving away with the cursor gives only written rows.
void LeaveRow(bool lineFeed) {
    Console& c = gConsole;
    if (c.output == Output::Plain) {
        bool blank = RowBlank(c.cy);
        bool emit = c.linePending ? (lineFeed || !blank) : (lineFeed && blank);
        if (emit) EmitRow(c.cy);
    }
    c.linePending = false;
}

void MoveCursor(int x, int y) {
    if (y != gConsole.cy) LeaveRow(false);
    gConsole.cx = x;
    gConsole.cy = y;
}

void ScrollUp(int x1, int y1, int x2, int y2, int lines) {
    Console& c = gConsole;
    // row by row as whole runs of cells: the utility scrolls once for every log line
    const size_t width = static_cast<size_t>(x2 - x1 + 1);
    int first = y1; // the first row still to move row by row
    if (x1 == 1 && x2 == c.columns && lines >= 1 && lines <= y2 - y1) {
        // whole rows lie side by side: one move for all that stay
        std::copy(&At(1, y1 + lines), &At(1, y2) + width, &At(1, y1));
        std::fill(&At(1, y2 - lines + 1), &At(1, y2) + width, Cell{' ', c.attr});
        first = y2 + 1;
    }
    for (int y = first; y <= y2; ++y) {
        Cell* row = &At(x1, y);
        if (y + lines <= y2)
            std::copy_n(&At(x1, y + lines), width, row);
        else
            std::fill_n(row, width, Cell{' ', c.attr});
    }
    if (c.output == Output::Terminal) {
        if (c.scrolls.size() < static_cast<size_t>(c.rows)) {
            c.scrolls.push_back({x1, y1, x2, y2, lines});
        }
    }
}

void LineFeed() {
    Console& c = gConsole;
    if (c.cy < c.wy2) {
        LeaveRow(true);
        c.cy++;
    } else {
        LeaveRow(true);
        ScrollUp(c.wx1, c.wy1, c.wx2, c.wy2, 1);
    }
}

void Bell() {
    gConsole.beeps++;
    if (gConsole.output == Output::Terminal) {
        plat::ConsoleFlush(); // the bell comes with what it belongs to
        Emit("\a");
    }
}

void PutChar(uint8_t ch) {
    Console& c = gConsole;
    switch (ch) {
    case '\r':
        c.cx = c.wx1;
        return;
    case '\n':
        LineFeed();
        return;
    case '\b':
        if (c.cx > c.wx1) c.cx--;
        return;
    case '\a':
        Bell();
        return;
    default:
        break;
    }
    At(c.cx, c.cy) = Cell{ch, c.attr};
    c.linePending = true;
    if (++c.cx > c.wx2) {
        c.cx = c.wx1;
        LineFeed();
    }
}

plat::term::ScreenView View() {
    const Console& c = gConsole;
    plat::term::ScreenView v;
    v.columns = c.columns;
    v.rows = c.rows;
    v.cells = c.cells.data();
    v.cursorX = c.cx;
    v.cursorY = c.cy;
    v.cursorVisible = c.cursorVisible;
    v.cursorBlock = c.shapeBottom - c.shapeTop >= 4;
    v.scrolls = &c.scrolls;
    return v;
}

// The utility shows its progress as it goes; the setup program paints when it waits.
void AfterOutput() {
    if (gConsole.mode == ConsoleMode::Inline && gConsole.output == Output::Terminal) {
        plat::ConsoleFlush();
    }
}

} // namespace

void ResetModel(int columns, int rows) {
    Console& c = gConsole;
    c.columns = columns;
    c.rows = rows;
    c.cells.assign(static_cast<size_t>(columns) * rows, Cell{});
    c.wx1 = c.wy1 = 1;
    c.wx2 = columns;
    c.wy2 = rows;
    c.cx = c.cy = 1;
    c.attr = 0x07;
    c.cursorVisible = true;
    c.shapeTop = 12;
    c.shapeBottom = 14;
    c.keys.clear();
    c.linePending = false;
    c.scrolls.clear();
    c.beeps = 0;
    c.decoder = plat::term::KeyDecoder{};
    c.presenter = plat::term::Presenter{};
}

void StartPresenter(int termColumns, int termRows) {
    Console& c = gConsole;
    c.presenter.fullScreen = c.mode == ConsoleMode::FullScreen;
    c.presenter.caps = &c.caps;
    c.presenter.termColumns = termColumns;
    c.presenter.termRows = termRows;
}

namespace {

// Standard input as a source of key bytes.
int TerminalByte(int timeoutMs) {
    for (;;) {
        if (TerminalChanged(false)) plat::ConsoleFlush();
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return plat::term::kEnded;
        }
        if (r == 0) return plat::term::kTimeout;
        if ((p.revents & POLLIN) == 0) return plat::term::kEnded;
        unsigned char b = 0;
        ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n == 1 && b == 0x03 && ForeignTerminal()) raise(SIGINT); // Ctrl-C, as ISIG would
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return plat::term::kEnded;
    }
}

} // namespace

} // namespace plat::con

namespace plat {

using namespace con;

void ConsoleInit(ConsoleMode mode) {
    ConsoleDone();
    Console& c = gConsole;
    c.mode = mode;
    c.sink = nullptr;
    c.output = Output::None;
    c.keyboard = false;
    c.blocks = false;
    if (mode == ConsoleMode::Headless) {
        ResetModel(80, 25);
        return;
    }
    // Screen output to a closed pipe must not end a run halfway through its work.
    signal(SIGPIPE, SIG_IGN);
    bool outTty = isatty(STDOUT_FILENO) == 1;
    bool inTty = isatty(STDIN_FILENO) == 1;
    std::string termName;
    if (const char* t = std::getenv("TERM")) termName = t;
    if (termName == "dumb") termName.clear();
    c.caps = (outTty || inTty) ? term::LoadCaps(termName) : term::Caps{};
    c.keyTable = term::BuildKeyTable(c.caps);
    int termColumns = 80, termRows = 25;
    if (outTty && c.caps.known) {
        c.output = Output::Terminal;
        TerminalSize(termColumns, termRows);
        ResetModel(std::clamp(termColumns, 80, 512), std::clamp(termRows, 25, 256));
    } else {
        c.output = Output::Plain;
        // a terminal that terminfo does not know still sees each line at once
        c.blocks = !outTty;
        ResetModel(80, 25);
    }
    StartPresenter(termColumns, termRows);
    c.decoder.table = &c.keyTable;
    // A program in the background or without a terminal never waits for a key.
    c.keyboard = TakeRawInput(inTty);
    if (!outTty)
        c.missing = "standard output is not a terminal (run it in a terminal, without "
                    "redirecting its output)";
    else if (!c.caps.known)
        c.missing = termName.empty() ? std::string("TERM names no terminal type (set it, such "
                                                   "as TERM=xterm)")
                                     : "the terminal type TERM=" + termName +
                                           " is not known to terminfo (set TERM, such as "
                                           "TERM=xterm)";
    else if (!inTty)
        c.missing = "standard input is not a terminal (run it in a terminal, without "
                    "redirecting its input)";
    else if (!c.keyboard)
        c.missing = "it runs in the background of its terminal (start it in the foreground)";
    else
        c.missing.clear();
    PrepareSignalTexts();
    InstallHandlers(c.output == Output::Terminal || c.keyboard);
    if (!gAtExitSet) {
        std::atexit(ConsoleDone);
        gAtExitSet = true;
    }
}

namespace {
std::vector<std::string> gErrorNotes;
} // namespace

void NoteOnStandardError(const std::string& text) {
    gErrorNotes.push_back(text);
}

void ConsoleDone() {
    Console& c = gConsole;
    if (c.output == Output::Terminal) {
        ConsoleFlush();
        Emit(term::Finish(c.presenter, View()));
    } else if (c.output == Output::Plain) {
        if (c.linePending && !RowBlank(c.cy)) EmitRow(c.cy);
        c.linePending = false;
    }
    WriteBlock();
    c.blocks = false;
    c.output = Output::None;
    GiveBackInput();
    c.keyboard = false;
    c.sink = nullptr;
    if (!gErrorNotes.empty()) {
        std::fflush(stdout);
        for (const std::string& note : gErrorNotes)
            std::fprintf(stderr, "%s\n", Cp437ToUtf8(note).c_str());
        std::fflush(stderr);
        gErrorNotes.clear();
    }
}

bool ConsoleIsTerminal() {
    return gConsole.output == Output::Terminal;
}

void ConsoleFlush() {
    Console& c = gConsole;
    if (c.output != Output::Terminal) {
        c.scrolls.clear();
        WriteBlock();
        return;
    }
    if (TerminalChanged(true)) {
        int cols = c.presenter.termColumns, rows = c.presenter.termRows;
        if (c.sink == nullptr) TerminalSize(cols, rows);
        term::Invalidate(c.presenter, cols, rows);
    }
    bool wasStarted = c.presenter.started;
    Emit(term::Paint(c.presenter, View()));
    c.scrolls.clear();
    if (!wasStarted) PrepareSignalTexts();
}

int Columns() {
    return gConsole.columns;
}
int Rows() {
    return gConsole.rows;
}

std::vector<Cell> ReadScreenCells() {
    return gConsole.cells;
}

void WriteScreenCells(const std::vector<Cell>& cells) {
    size_t n = std::min(cells.size(), gConsole.cells.size());
    std::copy(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n),
              gConsole.cells.begin());
    AfterOutput();
}

Cell ReadCellAt(int x, int y) {
    if (x < 1 || y < 1 || x > gConsole.columns || y > gConsole.rows) return Cell{};
    return At(x, y);
}

void PutTextAt(int x, int y, const std::string& text, uint8_t attr) {
    if (y < 1 || y > gConsole.rows) return;
    for (size_t i = 0; i < text.size(); ++i) {
        int col = x + static_cast<int>(i);
        if (col < 1) continue;
        if (col > gConsole.columns) break;
        At(col, y) = Cell{static_cast<uint8_t>(text[i]), attr};
    }
    if (y == gConsole.cy) gConsole.linePending = true;
    AfterOutput();
}

std::string ConsoleMissing() {
    return gConsole.missing;
}

bool KeyInputEnded() {
    const Console& c = gConsole;
    if (!c.keys.empty()) return false;
    return !c.keyboard || c.decoder.ended;
}

} // namespace plat

using namespace plat::con;
using plat::Cell;

void SetWindow(int x1, int y1, int x2, int y2) {
    Console& c = gConsole;
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > c.columns || y2 > c.rows) return;
    c.wx1 = x1;
    c.wy1 = y1;
    c.wx2 = x2;
    c.wy2 = y2;
    MoveCursor(x1, y1);
}

void GetWindow(int& x1, int& y1, int& x2, int& y2) {
    x1 = gConsole.wx1;
    y1 = gConsole.wy1;
    x2 = gConsole.wx2;
    y2 = gConsole.wy2;
}

void GotoXY(int x, int y) {
    Console& c = gConsole;
    if (x < 1 || y < 1 || x > c.wx2 - c.wx1 + 1 || y > c.wy2 - c.wy1 + 1) return;
    MoveCursor(c.wx1 + x - 1, c.wy1 + y - 1);
    AfterOutput();
}

int WhereX() {
    return gConsole.cx - gConsole.wx1 + 1;
}
int WhereY() {
    return gConsole.cy - gConsole.wy1 + 1;
}

void ClearWindow() {
    Console& c = gConsole;
    // Clearing is moving on: a written line must not vanish from plain output.
    LeaveRow(false);
    for (int y = c.wy1; y <= c.wy2; ++y) {
        for (int x = c.wx1; x <= c.wx2; ++x) At(x, y) = Cell{' ', c.attr};
    }
    c.cx = c.wx1;
    c.cy = c.wy1;
    AfterOutput();
}

void ClearToEndOfLine() {
    Console& c = gConsole;
    for (int x = c.cx; x <= c.wx2; ++x) At(x, c.cy) = Cell{' ', c.attr};
    c.linePending = true;
    AfterOutput();
}

void WriteText(const std::string& text) {
    Console& c = gConsole;
    size_t i = 0;
    while (i < text.size()) {
        // a run of plain characters inside the window's row goes in as PutChar would
        // put it, without a call for each
        size_t n = 0;
        if (c.cx >= c.wx1 && c.cx <= c.wx2 && c.cy >= 1 && c.cy <= c.rows) {
            Cell* row = &At(c.cx, c.cy);
            size_t room = static_cast<size_t>(c.wx2 - c.cx + 1);
            while (n < room && i + n < text.size()) {
                uint8_t ch = static_cast<uint8_t>(text[i + n]);
                if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a') break;
                row[n] = Cell{ch, c.attr};
                ++n;
            }
        }
        if (n == 0) {
            PutChar(static_cast<uint8_t>(text[i++]));
            continue;
        }
        i += n;
        c.linePending = true;
        c.cx += static_cast<int>(n);
        if (c.cx > c.wx2) {
            c.cx = c.wx1;
            LineFeed();
        }
    }
    AfterOutput();
}

void WriteChar(char ch) {
    PutChar(static_cast<uint8_t>(ch));
    AfterOutput();
}

void NewLine() {
    PutChar('\r');
    PutChar('\n');
    AfterOutput();
}

void SetTextAttr(uint8_t attr) {
    gConsole.attr = attr;
}
uint8_t TextAttr() {
    return gConsole.attr;
}

int ReadKey() {
    Console& c = gConsole;
    plat::ConsoleFlush();
    if (c.keys.empty() && c.keyboard && !c.decoder.ended) {
        std::vector<int> k = c.decoder.Next(TerminalByte);
        c.keys.insert(c.keys.end(), k.begin(), k.end());
    }
    if (c.keys.empty()) return plat::kKeyEnter; // no input, or it has ended
    int key = c.keys.front();
    c.keys.pop_front();
    return key;
}

void ShowCursor() {
    gConsole.cursorVisible = true;
    AfterOutput();
}

void HideCursor() {
    gConsole.cursorVisible = false;
    AfterOutput();
}

void SetCursorShape(int top, int bottom) {
    gConsole.shapeTop = top;
    gConsole.shapeBottom = bottom;
    AfterOutput();
}

void Beep(int frequency, int ms) {
    (void)frequency; // a terminal has one bell
    Bell();
    if (gConsole.output == Output::Terminal && gConsole.sink == nullptr && ms > 0) {
        // Keeps the rhythm of a beep sequence.
        plat::ConsoleFlush();
        const int wait = std::min(ms, 1000);
        timespec ts{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    }
}
