// The screen kit on the console's text window.
#include "support/screenkit.h"

#include <cmath>
#include <new>
#include <vector>

#include "platform/files.h"
#include "support/text.h"

// Shared by all drawing here. ErrorBox and AskYesNo change its two colours for their red box and
// must put them back before they return.
KitSettings gKitSettings;

namespace {

struct WindowState {
    int x1 = 1, y1 = 1, x2 = 80, y2 = 25;
    int x = 1, y = 1; // cursor, relative to the window
};

struct SavedScreen {
    std::vector<plat::Cell> cells;
    WindowState window;
    int rows = 25;
};

// A single slot that ErrorBox and AskYesNo use as well, so a state saved by a caller does not
// survive either of them.
WindowState gSavedWindow;
std::vector<SavedScreen> gSavedScreens;

WindowState CurrentWindow() {
    WindowState w;
    GetWindow(w.x1, w.y1, w.x2, w.y2);
    w.x = WhereX();
    w.y = WhereY();
    return w;
}

void ApplyWindow(const WindowState& w) {
    // The cursor position is relative to the window, so the window has to be set first.
    SetWindow(w.x1, w.y1, w.x2, w.y2);
    GotoXY(w.x, w.y);
}

// n / 2 rounded to the nearest integer, halves away from zero.
int HalfRounded(int n) {
    return static_cast<int>(std::lround(n / 2.0));
}

int Width(const std::string& s) {
    return static_cast<int>(s.size());
}

// The longest message or question whose box still fits on an 80-column screen.
constexpr size_t kMaxBoxText = 75;

// Draws the border and leaves the inside as the current text window. With rows 10 to 15, the top
// line is on row 10, the sides on 11 to 13 and the bottom line on 14; row 15 is left alone. When
// the rectangle does not fit, nothing is drawn and the previous window and colour stay in force,
// so later text goes there.
void DrawBorder(int x1, int y1, int x2, int y2, const std::string* title) {
    const auto& f = gKitSettings.FrameChars;
    int w = x2 - x1 + 1;
    int h = y2 - y1 + 1;
    // A frame needs its two lines apart and an inside of at least one cell.
    if (x1 < 1 || y1 < 1 || x2 > plat::Columns() || y2 > plat::Rows() || w < 3 || h < 4) return;
    SetWindow(1, 1, plat::Columns(), plat::Rows());
    SetWindow(x1, y1, x2, y2);
    SetTextAttr(gKitSettings.FrameAttr);
    std::string top;
    if (title != nullptr && x2 - x1 >= 4) {
        // Corners, brackets and one leading line cell take five columns, and at least one more
        // line cell follows a cut title. A frame 24 columns wide leaves 18 for the title. At the
        // minimum width of 5 the title is empty and the row is just full.
        std::string cut = Cut(*title, static_cast<size_t>(std::max(0, x2 - x1 - 5)));
        WriteChar(f[kFrameTopLeft]);
        WriteChar(f[kFrameHorizontal]);
        WriteChar(f[kFrameTitleLeft]);
        SetTextAttr(gKitSettings.HighlightAttr);
        WriteText(cut);
        SetTextAttr(gKitSettings.FrameAttr);
        WriteChar(f[kFrameTitleRight]);
        WriteText(std::string(static_cast<size_t>(w - Width(cut) - 5), f[kFrameHorizontal]));
        WriteChar(f[kFrameTopRight]);
    } else {
        WriteChar(f[kFrameTopLeft]);
        WriteText(std::string(static_cast<size_t>(w - 2), f[kFrameHorizontal]));
        WriteChar(f[kFrameTopRight]);
    }
    for (int y = 2; y <= h - 2; ++y) {
        GotoXY(1, y);
        WriteChar(f[kFrameVertical]);
        GotoXY(w, y);
        WriteChar(f[kFrameVertical]);
    }
    // The last line of the window stays untouched: the corner wraps into it, never scrolls.
    GotoXY(1, h - 1);
    WriteChar(f[kFrameBottomLeft]);
    WriteText(std::string(static_cast<size_t>(w - 2), f[kFrameHorizontal]));
    WriteChar(f[kFrameBottomRight]);
    // The inside leaves out the border and the spare last row, so it is h - 3 rows high; this is
    // why h must be at least 4.
    SetWindow(x1 + 1, y1 + 1, x2 - 1, y2 - 2);
    SetTextAttr(gKitSettings.NormalAttr);
    ClearWindow();
}

void Beeps(bool defaultYes) {
    if (!gKitSettings.SoundOn) return;
    if (defaultYes) {
        Beep(400, 75);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        Beep(200, 75);
        Beep(300, 75);
    }
}

// Changes only a to z. Other keys, including code page 437 letters above 0x7F, are just narrowed
// to char, in the same way for a key and for an answer letter, so that the two still compare
// equal.
char UpperChar(int key) {
    if (key >= 'a' && key <= 'z') return static_cast<char>(key - 'a' + 'A');
    return static_cast<char>(key);
}

char LowerChar(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

// Changes only the kit's own data; the window, cursor and colour on the console stay as they are.
void ResetScreenKit() {
    gKitSettings = KitSettings{};
    gSavedWindow = WindowState{};
    gSavedScreens.clear();
}

void WriteCentered(const std::string& text, int width, char fill) {
    if (width <= 0) return;
    std::string cut = Cut(text, static_cast<size_t>(width));
    // For a text of 3 in a width of 8, this gives 2 fill characters before and leaves 3 for after.
    int before = (width - Width(cut)) / 2;
    WriteText(std::string(static_cast<size_t>(before), fill) + cut +
              std::string(static_cast<size_t>(width - before - Width(cut)), fill));
}

void DrawFrame(int x1, int y1, int x2, int y2, const std::string& title) {
    DrawBorder(x1, y1, x2, y2, &title);
}

void DrawBox(int x1, int y1, int x2, int y2) {
    DrawBorder(x1, y1, x2, y2, nullptr);
}

void SaveWindowState() {
    gSavedWindow = CurrentWindow();
}

void RestoreWindowState() {
    ApplyWindow(gSavedWindow);
}

void SaveScreen() {
    try {
        // The entry is completed before it goes on the stack, so running out of memory at any step
        // leaves the earlier saved screens as they were.
        SavedScreen entry;
        entry.cells = plat::ReadScreenCells();
        entry.window = CurrentWindow();
        entry.rows = plat::Rows();
        gSavedScreens.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        ErrorBox("! Memory to low for screen-saving");
    }
}

void RestoreScreen() {
    if (gSavedScreens.empty()) return;
    SavedScreen entry = std::move(gSavedScreens.back());
    gSavedScreens.pop_back();
    // Window first, then the cells, then the cursor, whose position counts from the window's
    // corner. The text colour is not part of the entry; a caller that changed it restores it
    // itself.
    SetWindow(entry.window.x1, entry.window.y1, entry.window.x2, entry.window.y2);
    plat::WriteScreenCells(entry.cells);
    GotoXY(entry.window.x, entry.window.y);
}

int SavedScreenCount() {
    return static_cast<int>(gSavedScreens.size());
}

void FreeSavedScreens() {
    gSavedScreens.clear();
}

// Draws with the kit's colours switched to red, then waits for a key. It uses the one window slot
// and not the screen stack, which lets SaveScreen call it when there is no memory for a copy.
void ErrorBox(const std::string& message) {
    std::string text = Cut(message, kMaxBoxText);
    SaveWindowState();
    uint8_t normal = gKitSettings.NormalAttr;
    uint8_t frame = gKitSettings.FrameAttr;
    uint8_t current = TextAttr();
    gKitSettings.FrameAttr = 0x4F;
    gKitSettings.NormalAttr = 0x4F;
    int len = Width(text);
    // A message of 20 gives x1 = 28 and x2 = 51, an inside of 22 columns for a space and the text.
    // The longest message, 75, gives 1 and 79; one more character would give x1 = 0, which
    // DrawBorder refuses.
    int x1 = HalfRounded(80 - len - 4);
    int x2 = x1 + len + 3;
    DrawFrame(x1, 10, x2, 15, " [ENTER] ");
    // Leaves the first inside row empty, so the message stands on the middle one of three.
    NewLine();
    WriteText(" " + text);
    if (gKitSettings.SoundOn) WriteChar('\a');
    // The settings are needed only while drawing, so they go back before the wait. Setting the
    // caller's colour here also means that the box is later cleared in that colour and not in red.
    gKitSettings.NormalAttr = normal;
    gKitSettings.FrameAttr = frame;
    SetTextAttr(current);
    int key = ReadKey();
    if (key == 0) ReadKey(); // the scan code of an extended key
    // The whole rectangle, border and spare row included, since the current window covers only the
    // inside.
    SetWindow(x1, 10, x2, 15);
    ClearWindow();
    RestoreWindowState();
}

// Saves the screen, asks in a red box, and loops until a key counts as an answer. Unlike ErrorBox
// it brings back what was under the box.
bool AskYesNo(const std::string& question, bool defaultYes) {
    std::string text = Cut(question, kMaxBoxText);
    SaveWindowState();
    SaveScreen();
    uint8_t normal = gKitSettings.NormalAttr;
    uint8_t frame = gKitSettings.FrameAttr;
    uint8_t current = TextAttr();
    // The box spans w + 1 columns and its inside w - 1, which holds a leading space, the question
    // and one free column, so the question does not wrap. The minimum of 7 leaves 6 inside columns
    // for the five-character hint.
    int w = std::max(Width(text) + 3, 7);
    int x1 = HalfRounded(80 - w);
    gKitSettings.FrameAttr = 0x4F;
    gKitSettings.NormalAttr = 0x4F;
    Beeps(defaultYes);
    DrawBox(x1, 10, x1 + w, 14);
    // Raised to upper case like the keys below, so an answer letter set in lower case still
    // matches.
    char yes = UpperChar(static_cast<uint8_t>(gKitSettings.YesLetter));
    char no = UpperChar(static_cast<uint8_t>(gKitSettings.NoLetter));
    WriteText(" " + text);
    NewLine();
    std::string hint = "(";
    // The capital letter marks the default: (Y/n) or (y/N) with the initial letters.
    hint += defaultYes ? yes : LowerChar(yes);
    hint += "/";
    hint += defaultYes ? LowerChar(no) : no;
    hint += ")";
    // A short question's hint fills the inside's last line; the wrap after it goes onto the
    // frame's bottom line (nothing is written there) instead of scrolling the question away.
    SetWindow(x1 + 1, 11, x1 + w - 1, 13);
    GotoXY(1, 2);
    WriteText(std::string(static_cast<size_t>(std::max(0, HalfRounded(w - 5))), ' ') + hint);
    // Zero means no answer yet; other keys leave it at zero and the loop reads on.
    char answer = 0;
    while (answer == 0) {
        int key = ReadKey();
        if (key == 0) {
            ReadKey(); // extended keys are no answer
            continue;
        }
        char k = UpperChar(key);
        if (key == plat::kKeyEnter) {
            answer = defaultYes ? yes : no;
        } else if (key == plat::kKeyEscape) {
            answer = no;
        } else if (k == '+' || k == '-' || k == yes || k == no) {
            answer = k;
        }
    }
    // Only plus, minus or one of the two answer letters can arrive here, Enter and Escape having
    // been turned into a letter above.
    bool result = defaultYes ? !(answer == '-' || answer == no) : (answer == '+' || answer == yes);
    gKitSettings.NormalAttr = normal;
    gKitSettings.FrameAttr = frame;
    SetTextAttr(current);
    RestoreWindowState();
    RestoreScreen();
    return result;
}

// Redraws the whole field before each key and applies that key to text and pos. Two rules hold at
// every redraw: the text is no longer than width, and pos is at most the text's length and at most
// width - 1. The padding and the string edits rely on them, so a new key must keep both.
EditExit EditLine(std::string& text, int width, bool digitsOnly) {
    int wx1, wy1, wx2, wy2;
    GetWindow(wx1, wy1, wx2, wy2);
    int startX = WhereX();
    int row = WhereY();
    int fieldX = wx1 + startX - 1; // screen coordinates of the field
    int fieldY = wy1 + row - 1;
    // A field never reaches past the window's edge.
    width = std::min(width, wx2 - fieldX + 1);
    // With no room at all, text is returned unchanged, without waiting for a key.
    if (width < 1) return EditExit::Enter;
    uint8_t entryAttr = TextAttr();
    text = Cut(text, static_cast<size_t>(width));
    // Taken after the cut, so Escape brings back at most width characters.
    const std::string original = text;
    ShowCursor();
    SetCursorShape(3, 14);
    EditExit exit = EditExit::Enter;
    bool insert = true;
    bool untouched = true;
    int pos = 0; // 0-based column in the field
    for (;;) {
        std::string field = text + std::string(static_cast<size_t>(width - Width(text)), '\xB1');
        // PutTextAt gets screen coordinates, while GotoXY below counts from the window's corner;
        // hence the two sets of positions.
        plat::PutTextAt(fieldX, fieldY, field, gKitSettings.HighlightAttr);
        GotoXY(startX + pos, row);
        int key = ReadKey();
        int len = Width(text);
        bool done = false;
        if (key == plat::kKeyEscape) {
            text = original;
            exit = EditExit::Escape;
            done = true;
        } else if (key == plat::kKeyEnter) {
            done = true;
        } else if (key == 0) {
            switch (ReadKey()) {
            case plat::kScanUp:
                exit = EditExit::Up;
                done = true;
                break;
            case plat::kScanDown:
                exit = EditExit::Down;
                done = true;
                break;
            case plat::kScanHome:
                pos = 0;
                break;
            case plat::kScanEnd:
                // In a full field this is the last character, not the column after it.
                pos = std::min(len, width - 1); // never beyond the field
                break;
            case plat::kScanLeft:
                if (pos > 0) --pos;
                break;
            case plat::kScanRight:
                if (pos < len && pos < width - 1) ++pos;
                break;
            case plat::kScanInsert:
                insert = !insert;
                if (insert) {
                    SetCursorShape(3, 14);
                } else {
                    SetCursorShape(12, 14);
                }
                break;
            case plat::kScanDelete:
                // As the first key, Delete wipes the field wherever the cursor is; later it
                // removes only the character under the cursor.
                if (untouched || text.empty()) {
                    text.clear();
                    pos = 0;
                } else if (pos < len) {
                    text.erase(static_cast<size_t>(pos), 1);
                }
                break;
            default:
                break;
            }
        } else if (key == plat::kKeyBackspace) {
            if (untouched) {
                text.clear();
                pos = 0;
            } else if (pos > 0) {
                text.erase(static_cast<size_t>(pos - 1), 1);
                --pos;
            }
        } else {
            bool accepted = digitsOnly ? (key >= '0' && key <= '9') : (key >= 0x20 && key <= 0xFE);
            if (accepted) {
                char ch = static_cast<char>(key);
                if (!insert || pos == len) {
                    if (pos < len) {
                        text[static_cast<size_t>(pos)] = ch;
                    } else {
                        text += ch;
                    }
                } else {
                    // In a full field the last character drops out: X typed at the start of ABCD
                    // in a width of 4 gives XABC.
                    text.insert(static_cast<size_t>(pos), 1, ch);
                    if (Width(text) > width) text.pop_back();
                }
                if (pos < width - 1) ++pos;
            }
        }
        // Any key ends the first-key state, even a cursor move: Home followed by Delete removes
        // one character, not the whole value.
        untouched = false;
        if (done) break;
    }
    // Replaces the fill marks by blanks and shows the final text in the colour found on entry.
    std::string shown = text + std::string(static_cast<size_t>(width - Width(text)), ' ');
    plat::PutTextAt(fieldX, fieldY, shown, entryAttr);
    // The cursor goes just behind the field, or to the window's last column when the field ends
    // there.
    GotoXY(std::min(startX + width, wx2 - wx1 + 1), row);
    ShowCursor();
    return exit;
}

bool DirExists(const std::string& path) {
    if (path == "\\") return true;
    // Tested before the trailing backslash is dropped, because a drive root is looked up as a
    // drive and not as a directory.
    bool bareDrive = (path.size() == 2 && path[1] == ':') ||
                     (path.size() == 3 && path[1] == ':' && path[2] == '\\');
    if (bareDrive) return plat::DriveExists(path[0]);
    if (path.find_first_of("*?") != std::string::npos) return false;
    std::string dir = path;
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    if (dir.empty()) return false;
    return plat::DirectoryExists(dir);
}

std::string ExpandPath(const std::string& path) {
    return plat::FullPath(path);
}

// A colon ends the directory part only as the second character, and the dot is looked for only
// after that part, so one in a directory name does not count. "A.B.C" gives the name "A.B" and the
// extension ".C"; ".CFG" gives an empty name.
void SplitPath(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) cut = i + 1;
    }
    dir = path.substr(0, cut);
    std::string rest = path.substr(cut);
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        name = rest;
        ext.clear();
    } else {
        name = rest.substr(0, dot);
        ext = rest.substr(dot);
    }
}

std::string StripTrailingBackslash(const std::string& text) {
    if (text.empty() || !IsSeparator(text.back())) return text;
    // The three-character test keeps "C:\" and "C:/" whole, as without the separator they would no
    // longer name the root.
    bool root = text.size() == 1 || (text.size() == 3 && text[1] == ':');
    if (root) return text;
    return text.substr(0, text.size() - 1);
}
