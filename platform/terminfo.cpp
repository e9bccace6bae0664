// The only place that includes the terminfo headers: they define many short macro
// names that would clash with ordinary code.
#include "platform/terminal.h"

#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace plat::term {

namespace {

// An absent capability gives a null pointer and a name that is no string capability gives -1; both
// become an empty string. The result is a copy, so it outlives the terminfo entry.
std::string StringCap(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return value;
}

// tiparm returns a buffer that its next call may overwrite, so the expansion is copied at once.
std::string ParamCap(const std::string& pattern, int value) {
    if (pattern.empty()) return {};
    char* out = tiparm(pattern.c_str(), value);
    return out != nullptr ? std::string(out) : std::string();
}

} // namespace

Caps LoadCaps(const std::string& termName) {
    Caps caps;
    if (termName.empty()) return caps;
    int err = 0;
    // Passing err makes a failed setupterm return an error; with a null pointer there it would
    // print a message and end the program.
    if (setupterm(termName.c_str(), STDOUT_FILENO, &err) != OK) return caps;
    caps.known = true;
    int colors = tigetnum(const_cast<char*>("colors"));
    // tigetnum reports a missing number as a negative value, which falls back to 8.
    caps.colors = colors > 0 ? colors : 8;
    caps.enterFullScreen = StringCap("smcup");
    caps.leaveFullScreen = StringCap("rmcup");
    caps.cursorOff = StringCap("civis");
    caps.cursorOn = StringCap("cnorm");
    std::string shape = StringCap("Ss");
    caps.cursorBlock = ParamCap(shape, 1);
    caps.cursorUnderline = ParamCap(shape, 3);
    caps.cursorDefault = StringCap("Se");

    static const std::pair<const char*, int> kKeys[] = {
        {"kcuu1", kScanUp},     {"kcud1", kScanDown},   {"kcub1", kScanLeft},
        {"kcuf1", kScanRight},  {"khome", kScanHome},   {"kend", kScanEnd},
        {"kpp", kScanPageUp},   {"knp", kScanPageDown}, {"kich1", kScanInsert},
        {"kdch1", kScanDelete}, {"kf2", kScanF2},       {"kbs", kKeyBackspace},
        {"kent", kKeyEnter},
    };
    for (const auto& [name, code] : kKeys) {
        std::string seq = StringCap(name);
        if (!seq.empty()) caps.keys.emplace_back(seq, code);
    }
    // This frees the entry, so every lookup and expansion must come before it.
    del_curterm(cur_term);
    return caps;
}

} // namespace plat::term
