// The two sub-screens of the setup program: "ANSi Setup" for the bulletin files
// and switches, "Options" for the option flags.
#include "setup/setup.h"

#include "core/utilconfig.h"
#include "platform/console.h"
#include "support/screenkit.h"
#include "support/text.h"

#include <string>

namespace {

// Editing column and widths of the "ANSi Setup" values.
constexpr int kAnsiValueColumn = 18;
constexpr int kFileWidth = 50;
constexpr int kNumberWidth = 3;

enum class AnsiKind { File, Number, Switch };

// Just one of the three member pointers is set, the one that kind names. ActOnAnsiItem and
// DrawAnsiMenu follow it without a null check, so build entries through the three helpers below,
// which keep the pair in step.
struct AnsiItem {
    const char* label;
    AnsiKind kind;
    std::string UtilConfig::*file;
    uint16_t UtilConfig::*number;
    bool UtilConfig::*flag;
};

constexpr AnsiItem FileItem(const char* label, std::string UtilConfig::*field) {
    return {label, AnsiKind::File, field, nullptr, nullptr};
}
constexpr AnsiItem NumberItem(const char* label, uint16_t UtilConfig::*field) {
    return {label, AnsiKind::Number, nullptr, field, nullptr};
}
constexpr AnsiItem SwitchItem(const char* label, bool UtilConfig::*field) {
    return {label, AnsiKind::Switch, nullptr, nullptr, field};
}

// The position in this table is the item number less one: item 3 is kAnsiMenu[2], "Check Nodes".
// Each label is 14 characters wide; with the three of " : " the value starts in column 18, which
// is kAnsiValueColumn. A label of another width would put the edit line beside the drawn value.
constexpr AnsiItem kAnsiMenu[kAnsiItems] = {
    FileItem(" MULTI LC ANS ", &UtilConfig::MultiLcAnsFile),
    FileItem(" MULTI LC ASC ", &UtilConfig::MultiLcAscFile),
    NumberItem(" Check Nodes  ", &UtilConfig::CheckNodes),
    FileItem(" LASTCALL.ANS ", &UtilConfig::LastCallAnsFile),
    FileItem(" LASTCALL.ASC ", &UtilConfig::LastCallAscFile),
    SwitchItem(" Use Handles  ", &UtilConfig::UseHandles),
    SwitchItem(" Hidden Users ", &UtilConfig::HiddenUsers),
    SwitchItem(" Local Calls  ", &UtilConfig::LocalCalls),
    FileItem(" OUTMAIL .ANS ", &UtilConfig::OutAnsFile),
    FileItem(" OUTMAIL .ASC ", &UtilConfig::OutAscFile),
    SwitchItem(" List Dumbterm", &UtilConfig::ListDumbterm),
    NumberItem(" Max. Entries ", &UtilConfig::MaxEntries),
    FileItem(" WOH.ANS      ", &UtilConfig::WohAnsFile),
    FileItem(" WOH.ASC      ", &UtilConfig::WohAscFile),
};

// A line is drawn as label, mark and "]", so the label ends with the open bracket. The key must be
// a capital, because OptionsScreen compares it with the pressed key in upper case.
struct OptionLine {
    const char* label;
    char key;
    uint16_t bit;
};

constexpr OptionLine kOptionLines[] = {
    {"  (R)oute Pointmail   [", 'R', OptRoutePointmail},
    {"  (D)el Exported      [", 'D', OptDelExported},
    {"  Del (M)ine 0-Length [", 'M', OptDelMineEmpty},
    {"  Del (A)ll Sent      [", 'A', OptDelAllSent},
    {"  Use (Z)ones         [", 'Z', OptUseZones},
    {"  (S)et Send-Flag     [", 'S', OptSetSendFlag},
    {"  (N)otify DIRect     [", 'N', OptNotifyDirect},
    {"  (*)No endscreen     [", '*', OptNoEndScreen},
    {"  (O)B dirs untouched [", 'O', OptObDirsUntouched},
};

// Relies on ansiRow, which DrawAnsiMenu sets while drawing the highlighted item; the menu must
// therefore be drawn before an edit starts.
void StartAnsiEdit() {
    SetTextAttr(gKitSettings.NormalAttr);
    GotoXY(kAnsiValueColumn, gSetupState.ansiRow);
}

// A bulletin file is stored as a full path, and only when its directory exists;
// Escape or an empty text keep the old name (a file field cannot be emptied).
void EditFileField(std::string& field) {
    StartAnsiEdit();
    // The edit works on a copy, so each early return below leaves the stored name untouched.
    std::string copy = field;
    EditExit exit = EditLine(copy, kFileWidth, false);
    HideCursor();
    if (exit == EditExit::Escape || copy.empty()) return;
    std::string path = ExpandPath(copy);
    std::string dir, name, ext;
    SplitPath(path, dir, name, ext);
    dir = StripTrailingBackslash(dir);
    // For a file in the root of a drive, such as C:\X.ANS, only "C:" is left of the directory; it
    // is accepted without asking DirExists.
    bool bareDrive = dir.size() == 2 && dir[1] == ':';
    if (!bareDrive && !DirExists(dir)) return;
    // The length is tested on the expanded path, which can be longer than the text typed.
    if (FitsField(path, kUtilTextMax)) field = path;
}

// Unlike a file field, an emptied text is not ignored here: it goes through DecimalOr0 and the
// result is stored.
void EditNumberField(uint16_t& field) {
    StartAnsiEdit();
    std::string text = std::to_string(field);
    EditExit exit = EditLine(text, kNumberWidth, true);
    HideCursor();
    // Escape keeps the number, also one of more digits than the field shows.
    if (exit != EditExit::Escape) field = static_cast<uint16_t>(DecimalOr0(text));
}

void ActOnAnsiItem() {
    const AnsiItem& item = kAnsiMenu[gSetupState.ansiItem - 1];
    switch (item.kind) {
    case AnsiKind::File:
        EditFileField(MutableUtilConfig().*item.file);
        break;
    case AnsiKind::Number:
        EditNumberField(MutableUtilConfig().*item.number);
        break;
    case AnsiKind::Switch:
        // The switch flips in the configuration in memory; the redraw at the top of the menu loop
        // shows it.
        MutableUtilConfig().*item.flag = !(MutableUtilConfig().*item.flag);
        break;
    }
}

} // namespace

// Redraws every item on each pass of the loop, which shows a moved highlight or an edited value
// and also renews ansiRow for the next edit.
void DrawAnsiMenu() {
    SetTextAttr(gKitSettings.NormalAttr);
    GotoXY(1, 2);
    for (int i = 1; i <= kAnsiItems; ++i) {
        const AnsiItem& item = kAnsiMenu[i - 1];
        WriteMenuLabel(item.label, i == gSetupState.ansiItem, gSetupState.ansiRow);
        WriteText(" : ");
        switch (item.kind) {
        case AnsiKind::File:
            WriteFieldValue(MutableUtilConfig().*item.file);
            break;
        case AnsiKind::Number:
            WriteFieldValue(std::to_string(MutableUtilConfig().*item.number));
            break;
        case AnsiKind::Switch:
            WriteFieldValue(std::string("[") + (MutableUtilConfig().*item.flag ? '\xFE' : ' ') +
                            "]");
            break;
        }
        NewLine();
    }
}

void AnsiSetupScreen() {
    SaveScreen();
    DrawFrame(2, 4, 78, 22, " ANSi Setup ");
    // Must be set before the first DrawAnsiMenu, or the highlight and ansiRow would still belong
    // to the item left last time.
    gSetupState.ansiItem = 1;
    for (;;) {
        DrawAnsiMenu();
        EndWhenInputEnded();
        MenuKey key = ReadMenuKey();
        if (key.extended) {
            MoveHighlight(gSetupState.ansiItem, kAnsiItems, key.code);
        } else if (IsActKey(key)) {
            ActOnAnsiItem();
        }
        if (IsLeaveKey(key)) break;
    }
    RestoreScreen();
}

void DrawOptions() {
    SetTextAttr(gKitSettings.NormalAttr);
    GotoXY(1, 1);
    NewLine();
    for (const OptionLine& line : kOptionLines) {
        // The bracket can follow \xFE directly because it is no hexadecimal digit; a digit or a
        // letter from A to F there would be read as part of the escape.
        WriteText(std::string(line.label) + (HasOption(line.bit) ? "\xFE]" : " ]"));
        NewLine();
    }
}

// There is no highlighted item here: a letter flips its option at once, and Enter or "+" match no
// line and change nothing.
void OptionsScreen() {
    SaveScreen();
    DrawFrame(49, 5, 78, 18, " Options ");
    for (;;) {
        DrawOptions();
        EndWhenInputEnded();
        MenuKey key = ReadMenuKey();
        // Only character keys toggle: the scan codes of the cursor keys are letters too.
        if (!key.extended) {
            // Both "r" and "R" give 'R' and flip OptRoutePointmail. Without the test above, the
            // Right key, scan code 77, would read as 'M' and flip OptDelMineEmpty.
            const std::string pressed = UpperCase(std::string(1, static_cast<char>(key.code)));
            for (const OptionLine& line : kOptionLines)
                if (pressed[0] == line.key) ToggleOption(line.bit);
        }
        // Neither Escape nor "-" is the key of an option line, so leaving never flips an option on
        // the way out.
        if (IsLeaveKey(key)) break;
    }
    RestoreScreen();
}
