// The screen model (cells, window, cursor, attribute), the choice of presenter, the
// terminal's input mode and the signals that must not leave the terminal in a mess.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/files.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

using plat::Cell;
using plat::ConsoleMode;

enum class Output {
    None,     // headless, or after ConsoleDone
    Terminal, // the presenter
    Plain,    // finished lines as UTF-8 text
};

struct Console {
    ConsoleMode mode = ConsoleMode::Headless;
    Output output = Output::None;
    int columns = 80, rows = 25;
    std::vector<Cell> cells = std::vector<Cell>(80 * 25);
    int wx1 = 1, wy1 = 1, wx2 = 80, wy2 = 25; // the text window, screen coordinates
    int cx = 1, cy = 1;                       // the cursor, screen coordinates
    uint8_t attr = 0x07;
    bool cursorVisible = true;
    int shapeTop = 12, shapeBottom = 14;
    std::deque<int> keys;     // scripted keys, or the scan code after a 0
    bool keyboard = false;    // standard input is our terminal, in raw mode
    bool linePending = false; // plain: the cursor's row was written and is not out yet
    bool blocks = false;      // plain output to a file or a pipe: written a block at a time
    std::vector<plat::term::ScrollOp> scrolls;
    int beeps = 0;
    std::string* sink = nullptr;
    plat::term::Caps caps;
    plat::term::KeyTable keyTable;
    plat::term::KeyDecoder decoder;
    plat::term::Presenter presenter;
};
Console gConsole;

// What the signal handlers need, prepared outside them.
struct SignalState {
    termios saved{};
    bool rawSet = false;
    char restore[512] = {};
    size_t restoreLen = 0;
    char resume[256] = {};
    size_t resumeLen = 0;
    bool terminalHandlers = false; // stop, continue and resize
    struct sigaction old[NSIG] = {};
};
SignalState gSignals;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gResumed = 0;
bool gAtExitSet = false;

void WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return; // a closed pipe: the screen output is lost, the work goes on
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// Screen output to a file or a pipe (cron, a batch file's redirection) is gathered and
// written a block at a time, not with a write for every line. It goes out when the
// block is full, when the program sleeps or waits for a key (ConsoleFlush), before a
// line goes to standard error, at ConsoleDone, and from the handler of a signal that
// ends the run; only SIGKILL loses it.
constexpr size_t kBlockSize = 8192;
struct OutputBlock {
    char bytes[kBlockSize] = {};
    volatile sig_atomic_t used = 0;    // counted only once the bytes are in place
    volatile sig_atomic_t writing = 0; // a write of it is under way
};
OutputBlock gBlock;

void WriteOut(const char* data, size_t len) {
    gBlock.writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    WriteAll(STDOUT_FILENO, data, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gBlock.writing = 0;
}

void WriteBlock() {
    if (gBlock.used == 0) return;
    WriteOut(gBlock.bytes, static_cast<size_t>(gBlock.used));
    gBlock.used = 0;
}

void Gather(const std::string& bytes) {
    if (static_cast<size_t>(gBlock.used) + bytes.size() > kBlockSize) WriteBlock();
    if (bytes.size() > kBlockSize) {
        WriteOut(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(gBlock.bytes + gBlock.used, bytes.data(), bytes.size());
    std::atomic_signal_fence(std::memory_order_release);
    gBlock.used = gBlock.used + static_cast<sig_atomic_t>(bytes.size());
}

// For a signal handler: what is gathered, unless the signal came during a write of it
// (how much of that went out is not known there; the rest is lost).
void WriteBlockFromSignal() {
    std::atomic_signal_fence(std::memory_order_acquire);
    if (gBlock.writing == 0 && gBlock.used > 0)
        WriteAll(STDOUT_FILENO, gBlock.bytes, static_cast<size_t>(gBlock.used));
}

void Emit(const std::string& bytes) {
    if (bytes.empty()) return;
    if (gConsole.sink != nullptr) {
        *gConsole.sink += bytes;
    } else if (gConsole.blocks) {
        Gather(bytes);
    } else {
        WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    }
}

bool Foreground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void SetRaw() {
    termios t = gSignals.saved;
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Signals stay on: Ctrl-C ends the program as it did on the PC.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void RestoreTerminalFromSignal() {
    if (gSignals.restoreLen > 0) WriteAll(STDOUT_FILENO, gSignals.restore, gSignals.restoreLen);
    if (gSignals.rawSet && Foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &gSignals.saved);
}

// A signal that ends the run: the gathered screen output, then the terminal.
void EndFromSignal() {
    WriteBlockFromSignal();
    RestoreTerminalFromSignal();
}

void OnStop(int) {
    int saved = errno;
    RestoreTerminalFromSignal();
    plat::RaiseDefault(SIGTSTP);
    // Continued: SIGCONT takes the terminal back.
    signal(SIGTSTP, OnStop);
    errno = saved;
}

void OnContinue(int) {
    int saved = errno;
    if (gSignals.rawSet && Foreground()) SetRaw();
    if (gSignals.resumeLen > 0) WriteAll(STDOUT_FILENO, gSignals.resume, gSignals.resumeLen);
    gResumed = 1;
    errno = saved;
}

void OnResize(int) {
    gResized = 1;
}

// A signal that ends the run writes the gathered output and hands the terminal back;
// on a terminal also stopping, continuing and resizing are handled. Without one (cron,
// a pipe) nothing more is needed: the ending signals remove the run's own files in
// any case.
void InstallHandlers(bool terminal) {
    plat::SetEndingSignalHook(EndFromSignal);
    plat::CatchEndingSignals();
    if (!terminal || gSignals.terminalHandlers) return;
    plat::SetSignalHandler(SIGTSTP, OnStop, gSignals.old[SIGTSTP]);
    plat::SetSignalHandler(SIGCONT, OnContinue, gSignals.old[SIGCONT]);
    plat::SetSignalHandler(SIGWINCH, OnResize, gSignals.old[SIGWINCH]);
    gSignals.terminalHandlers = true;
}

void RemoveHandlers() {
    if (!gSignals.terminalHandlers) return;
    for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaction(sig, &gSignals.old[sig], nullptr);
    gSignals.terminalHandlers = false;
}

void CopySignalText(char* buf, size_t cap, size_t& len, const std::string& text) {
    len = std::min(cap, text.size());
    std::memcpy(buf, text.data(), len);
}

// The bytes a signal handler writes: the same as ConsoleDone would, as far as they do
// not depend on the screen.
void PrepareSignalTexts() {
    const plat::term::Caps& caps = gConsole.caps;
    std::string restore, resume;
    if (gConsole.output == Output::Terminal && gConsole.sink == nullptr &&
        gConsole.presenter.started) {
        restore = "\x1b[0m" + caps.cursorDefault;
        if (gConsole.mode == ConsoleMode::FullScreen) {
            restore += caps.leaveFullScreen;
            resume = caps.enterFullScreen;
        } else {
            int y = std::min(gConsole.rows, gConsole.presenter.termRows);
            restore += "\x1b[" + std::to_string(y) + ";1H\r\n";
        }
        restore += caps.cursorOn;
    }
    CopySignalText(gSignals.restore, sizeof gSignals.restore, gSignals.restoreLen, restore);
    CopySignalText(gSignals.resume, sizeof gSignals.resume, gSignals.resumeLen, resume);
}

void TerminalSize(int& columns, int& rows) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    } else {
        columns = 80;
        rows = 25;
    }
}

Cell& At(int x, int y) {
    return gConsole.cells[static_cast<size_t>(y - 1) * gConsole.columns + (x - 1)];
}

bool RowBlank(int y) {
    for (int x = 1; x <= gConsole.columns; ++x) {
        uint8_t ch = At(x, y).ch;
        if (ch != ' ' && ch != 0) return false;
    }
    return true;
}

void EmitRow(int y) {
    Emit(plat::term::PlainLine(&At(1, y), gConsole.columns) + "\n");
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
    for (int y = y1; y <= y2; ++y) {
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

// Standard input as a source of key bytes.
int TerminalByte(int timeoutMs) {
    for (;;) {
        if (gResized || gResumed) plat::ConsoleFlush();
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
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return plat::term::kEnded;
    }
}

} // namespace

namespace plat {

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
    if (inTty && Foreground() && tcgetattr(STDIN_FILENO, &gSignals.saved) == 0) {
        SetRaw();
        gSignals.rawSet = true;
        c.keyboard = true;
    }
    PrepareSignalTexts();
    InstallHandlers(c.output == Output::Terminal || c.keyboard);
    if (!gAtExitSet) {
        std::atexit(ConsoleDone);
        gAtExitSet = true;
    }
}

void ConsoleInitCapture(ConsoleMode mode, const std::string& termName, int termColumns,
                        int termRows, std::string* sink) {
    ConsoleInit(ConsoleMode::Headless);
    Console& c = gConsole;
    c.mode = mode;
    c.sink = sink;
    if (mode == ConsoleMode::Headless) return;
    c.caps = term::LoadCaps(termName);
    c.keyTable = term::BuildKeyTable(c.caps);
    if (c.caps.known) {
        c.output = Output::Terminal;
        ResetModel(std::clamp(termColumns, 80, 512), std::clamp(termRows, 25, 256));
    } else {
        c.output = Output::Plain;
        ResetModel(80, 25);
    }
    StartPresenter(termColumns, termRows);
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
    if (gSignals.rawSet) {
        if (Foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &gSignals.saved);
        gSignals.rawSet = false;
    }
    c.keyboard = false;
    gSignals.restoreLen = gSignals.resumeLen = 0;
    RemoveHandlers();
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
    if (gResized || gResumed) {
        gResized = 0;
        gResumed = 0;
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

void ScriptKeys(const std::string& keys) {
    for (char k : keys) gConsole.keys.push_back(static_cast<uint8_t>(k));
}

bool KeyInputEnded() {
    const Console& c = gConsole;
    if (!c.keys.empty()) return false;
    return !c.keyboard || c.decoder.ended;
}

int BeepCount() {
    return gConsole.beeps;
}

std::string ScreenRowText(int y) {
    std::string row;
    if (y < 1 || y > gConsole.rows) return row;
    for (int x = 1; x <= gConsole.columns; ++x) row += static_cast<char>(At(x, y).ch);
    return row;
}

} // namespace plat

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
    for (char ch : text) PutChar(static_cast<uint8_t>(ch));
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
