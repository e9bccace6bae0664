// What the parts of the console share: the screen model's record and the services
// each part gives the others. Only the console's own files include it.
#pragma once

#include "platform/console.h"
#include "platform/terminal.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace plat::con {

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
    std::string missing;      // what a full-screen program lacks here; empty: nothing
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
extern Console gConsole;

Cell& At(int x, int y);
void ResetModel(int columns, int rows);
void StartPresenter(int termColumns, int termRows);

// Output (consoleoutput.cpp): bytes for the screen, to the capture sink, gathered in
// blocks for a file or a pipe, or straight to the terminal.
void WriteAll(int fd, const char* data, size_t len);
void Emit(const std::string& bytes);
void WriteBlock(); // what is gathered goes out
void WriteBlockFromSignal();

// The terminal (consolesignals.cpp): its size, its input mode and the signals that
// must not leave it in a mess.
void TerminalSize(int& columns, int& rows);
bool Foreground();
// Standard input is a terminal, in raw mode, that is not our controlling terminal:
// its interrupt key comes as a byte.
bool ForeignTerminal();
// Standard input in raw mode when it is our terminal and we are in the foreground.
bool TakeRawInput(bool inTty);
// The input mode as it was, and the terminal's handlers removed.
void GiveBackInput();
void InstallHandlers(bool terminal);
// The bytes a signal handler writes, prepared outside it.
void PrepareSignalTexts();
// The terminal was resized or the program continued since the last look (cleared).
bool TerminalChanged(bool clear);

} // namespace plat::con
