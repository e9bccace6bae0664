// Key sequences of real terminal types, decoded through their terminfo entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/terminal.h"

namespace {

using plat::term::DecodeKeys;

// An extended key comes out of DecodeKeys as two values, a 0 and then the scan code, while a plain
// key is one value. Expected lists in this form can therefore be compared directly.
std::vector<int> Ext(int scan) {
    return {0, scan};
}

// The whole output must equal keys, so a stray value left over from a sequence fails a case just
// as a missing key does.
struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
};

// What each terminal type sends for the keys of the PC list, in application
// (keypad on) and in normal cursor mode.
std::vector<KeyCase> CommonKeys() {
    // Home and End are left out because their bytes differ between the terminal types tested here.
    // One table has to accept both cursor modes, and a modifier parameter is dropped: ESC [1;5A
    // gives the same {0, kScanUp} as ESC [A.
    return {
        {"Up app", "\x1bOA", Ext(plat::kScanUp)},
        {"Up normal", "\x1b[A", Ext(plat::kScanUp)},
        {"Down app", "\x1bOB", Ext(plat::kScanDown)},
        {"Down normal", "\x1b[B", Ext(plat::kScanDown)},
        {"Right app", "\x1bOC", Ext(plat::kScanRight)},
        {"Right normal", "\x1b[C", Ext(plat::kScanRight)},
        {"Left app", "\x1bOD", Ext(plat::kScanLeft)},
        {"Left normal", "\x1b[D", Ext(plat::kScanLeft)},
        {"Page Up", "\x1b[5~", Ext(plat::kScanPageUp)},
        {"Page Down", "\x1b[6~", Ext(plat::kScanPageDown)},
        {"Insert", "\x1b[2~", Ext(plat::kScanInsert)},
        {"Delete", "\x1b[3~", Ext(plat::kScanDelete)},
        {"F2", "\x1bOQ", Ext(plat::kScanF2)},
        {"Backspace", "\x7f", {plat::kKeyBackspace}},
        {"Ctrl-H", "\b", {plat::kKeyBackspace}},
        {"Enter", "\r", {plat::kKeyEnter}},
        {"Ctrl-Up", "\x1b[1;5A", Ext(plat::kScanUp)},
        {"Ctrl-Delete", "\x1b[3;5~", Ext(plat::kScanDelete)},
    };
}

void ExpectKeys(const std::string& term, const std::vector<KeyCase>& cases) {
    plat::term::Caps caps = plat::term::LoadCaps(term);
    // A fatal assertion needs a void function and leaves only this helper, so the calling test
    // would carry on after it.
    ASSERT_TRUE(caps.known) << term;
    plat::term::KeyTable table = plat::term::BuildKeyTable(caps);
    for (const KeyCase& c : cases) {
        EXPECT_EQ(DecodeKeys(table, c.bytes), c.keys) << term << ": " << c.name;
    }
}

TEST(TerminalKeys, XtermSendsEveryPcKey) {
    std::vector<KeyCase> cases = CommonKeys();
    cases.push_back({"Home app", "\x1bOH", Ext(plat::kScanHome)});
    cases.push_back({"Home normal", "\x1b[H", Ext(plat::kScanHome)});
    cases.push_back({"End app", "\x1bOF", Ext(plat::kScanEnd)});
    cases.push_back({"End normal", "\x1b[F", Ext(plat::kScanEnd)});
    cases.push_back({"keypad Enter left in keypad mode", "\x1bOM", {plat::kKeyEnter}});
    ExpectKeys("xterm-256color", cases);
}

TEST(TerminalKeys, ScreenSendsEveryPcKey) {
    std::vector<KeyCase> cases = CommonKeys();
    cases.push_back({"Home", "\x1b[1~", Ext(plat::kScanHome)});
    cases.push_back({"End", "\x1b[4~", Ext(plat::kScanEnd)});
    ExpectKeys("screen", cases);
}

TEST(TerminalKeys, LinuxConsoleFunctionKey) {
    // The doubled bracket matters: with one bracket lost, ESC [[B would turn into ESC [B, which is
    // Down.
    ExpectKeys("linux",
               {{"F2", "\x1b[[B", Ext(plat::kScanF2)}, {"Home", "\x1b[1~", Ext(plat::kScanHome)}});
}

TEST(TerminalKeys, EscapeCharactersAndUnknownSequences) {
    plat::term::KeyTable table = plat::term::BuildKeyTable(plat::term::LoadCaps("xterm-256color"));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: \x1b
    // followed directly by A or 1 would be read as one longer number. The NUL case passes a
    // length, since a plain literal would end at the NUL. That byte must vanish, because a 0 in
    // the output announces a scan code and would swallow the 'y'.
    const std::vector<Case> cases = {
        {"a lone Escape", "\x1b", {27}},
        // Alt and a letter or digit come as the PC keyboard gives them (Alt-X: scan 0x2D).
        {"Alt and a letter", "\x1bxy", {0, 0x2D, 'y'}},
        {"Alt and Q, A, M and 1",
         "\x1bq\x1b"
         "A\x1bm\x1b"
         "1",
         {0, 0x10, 0, 0x1E, 0, 0x32, 0, 0x78}},
        {"Alt and a sign", "\x1b-y", {'y'}},
        {"Alt and Backspace", "\x1b\x7fy", {'y'}},
        {"Escape twice", "\x1b\x1b", {27, 27}},
        {"Escape then Enter", "\x1b\r", {27, 13}},
        {"keys in a row", "ab\x1b[Ac", {'a', 'b', 0, plat::kScanUp, 'c'}},
        // Keys this system has no use for vanish whole, no '[' or '~' left over.
        {"F5, F12 and F1", "\x1b[15~\x1b[24~\x1bOPz", {'z'}},
        {"a cut-off sequence", "\x1b[1;", {}},
        {"UTF-8 letters as code page 437", "\xC3\xA4\xE2\x96\x91", {0x84, 0xB0}},
        {"a letter code page 437 lacks",
         "\xE2\x82\xAC"
         "x",
         {'x'}},
        {"Ctrl-@ is no extended key", std::string("\0y", 2), {'y'}},
    };
    // Each string is handed over whole, so its end settles what is pending: a lone ESC becomes 27,
    // while the unfinished ESC [1; yields nothing.
    for (const Case& c : cases) EXPECT_EQ(DecodeKeys(table, c.bytes), c.keys) << c.name;
}

// ExpectKeys relies on this flag to stop before it builds a table for a type without an entry.
TEST(TerminalKeys, UnknownTerminalTypeHasNoEntry) {
    EXPECT_FALSE(plat::term::LoadCaps("no-such-terminal-kvx").known);
    EXPECT_FALSE(plat::term::LoadCaps("").known);
}

} // namespace
