// What the tests drive the console with: a screen captured into a string, scripted
// keys, the bells rung, a row's text.
#include "platform/console_internal.h"

#include <algorithm>

namespace plat {

using con::gConsole;

// Sets up gConsole for a test and reads results back from it. ConsoleInitCapture comes first: it
// runs a headless ConsoleInit, then lays mode, sink and screen model over it. From then on Emit
// appends to the sink instead of writing to standard output.
void ConsoleInitCapture(ConsoleMode mode, const std::string& termName, int termColumns,
                        int termRows, std::string* sink) {
    ConsoleInit(ConsoleMode::Headless);
    con::Console& c = gConsole;
    c.mode = mode;
    c.sink = sink;
    if (mode == ConsoleMode::Headless) return;
    c.caps = term::LoadCaps(termName);
    c.keyTable = term::BuildKeyTable(c.caps);
    if (c.caps.known) {
        c.output = con::Output::Terminal;
        // The model is clamped but the presenter gets the real size: 60 by 20 gives an 80 by 25
        // model.
        con::ResetModel(std::clamp(termColumns, 80, 512), std::clamp(termRows, 25, 256));
    } else {
        c.output = con::Output::Plain;
        con::ResetModel(80, 25);
    }
    con::StartPresenter(termColumns, termRows);
}

void ScriptKeys(const std::string& keys) {
    for (char k : keys) gConsole.keys.push_back(static_cast<uint8_t>(k));
}

int BeepCount() {
    return gConsole.beeps;
}

std::string ScreenRowText(int y) {
    std::string row;
    if (y < 1 || y > gConsole.rows) return row;
    for (int x = 1; x <= gConsole.columns; ++x) row += static_cast<char>(con::At(x, y).ch);
    return row;
}

} // namespace plat
