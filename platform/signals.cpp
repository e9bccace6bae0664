// The run's own files (toss lock, busy flags) and the handlers of the signals that
// end a run, so that a flag of ours never keeps the mailer away after the run.
#include "platform/signals.h"

#include "platform/runtime.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace plat {

namespace {

// A toss keeps its lock and up to 64 busy flags until it ends; fixed slots, since
// the signal handler that removes them may not allocate.
constexpr int kRunFileSlots = 80;
char gRunFiles[kRunFileSlots][PATH_MAX];
volatile sig_atomic_t gRunFileUsed[kRunFileSlots];

void (*volatile gEndingHook)() = nullptr;
bool gCaught = false;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

void RemoveRunFiles() {
    for (int i = 0; i < kRunFileSlots; ++i) {
        if (!gRunFileUsed[i]) continue;
        gRunFileUsed[i] = 0;
        unlink(gRunFiles[i]);
    }
}

void OnEndingSignal(int sig) {
    RemoveRunFiles();
    if (void (*hook)() = gEndingHook) hook();
    RaiseDefault(sig);
}

} // namespace

void CatchEndingSignals() {
    if (gCaught) return;
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        SetSignalHandler(sig, OnEndingSignal, old);
    }
    gCaught = true;
}

void SetEndingSignalHook(void (*hook)()) {
    gEndingHook = hook;
}

void SetSignalHandler(int sig, void (*handler)(int), struct sigaction& old) {
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = sig == SIGWINCH || sig == SIGCONT ? SA_RESTART : 0;
    sigaction(sig, &sa, &old);
}

// The handler has the signal blocked: it comes through once unblocked.
void RaiseDefault(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

int KeepUntilRunEnds(const std::string& hostPath) {
    CatchEndingSignals();
    if (hostPath.empty() || hostPath.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kRunFileSlots; ++i) {
        if (gRunFileUsed[i]) continue;
        std::memcpy(gRunFiles[i], hostPath.c_str(), hostPath.size() + 1);
        gRunFileUsed[i] = 1;
        return i;
    }
    return -1;
}

void ForgetRunFile(int slot) {
    if (slot >= 0 && slot < kRunFileSlots) gRunFileUsed[slot] = 0;
}

} // namespace plat
