// The terminal's size, its input mode, and the signals that must not leave it in a
// mess: stopping, continuing, resizing and the ending signals.
#include "platform/console_internal.h"
#include "platform/signals.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace plat::con {

namespace {

// What the signal handlers need, prepared outside them.
struct SignalState {
    termios saved{};
    bool rawSet = false;
    char restore[512] = {};
    size_t restoreLen = 0;
    char resume[256] = {};
    size_t resumeLen = 0;
    bool terminalHandlers = false; // stop, continue and resize
    // Standard input is a terminal that is not our controlling one (su -c, setsid):
    // its Ctrl-C reaches another session, so the key is read and ends us here.
    bool foreignTerminal = false;
    struct sigaction old[NSIG] = {};
};
SignalState gSignals;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gResumed = 0;

} // namespace

// A terminal that is not our controlling one has no job control over us: we are
// never its background.
bool Foreground() {
    int saved = errno; // also called in signal handlers
    pid_t group = tcgetpgrp(STDIN_FILENO);
    bool foreground = group == getpgrp() || (group < 0 && errno == ENOTTY && isatty(STDIN_FILENO));
    errno = saved;
    return foreground;
}

bool ForeignTerminal() {
    return gSignals.foreignTerminal;
}

void SetRaw() {
    termios t = gSignals.saved;
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Signals stay on: Ctrl-C ends the program as it did on the PC.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    if (gSignals.foreignTerminal) t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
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

bool TakeRawInput(bool inTty) {
    if (!inTty || !Foreground() || tcgetattr(STDIN_FILENO, &gSignals.saved) != 0) return false;
    gSignals.foreignTerminal = tcgetpgrp(STDIN_FILENO) < 0;
    SetRaw();
    gSignals.rawSet = true;
    return true;
}

void GiveBackInput() {
    if (gSignals.rawSet) {
        if (Foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &gSignals.saved);
        gSignals.rawSet = false;
    }
    gSignals.restoreLen = gSignals.resumeLen = 0;
    RemoveHandlers();
}

bool TerminalChanged(bool clear) {
    bool changed = gResized || gResumed;
    if (clear) {
        gResized = 0;
        gResumed = 0;
    }
    return changed;
}

} // namespace plat::con
