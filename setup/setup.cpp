/*
 * Runs a full-screen configuration editor: it loads the settings, or creates them from defaults,
 * lets the user edit them in a menu, and saves on request. RunSetup prepares the screen and shared
 * state, then hands control to MainMenu, which redraws, reads one key and acts on it until a leave
 * key comes. Drawing and editing are tied through gSetupState: drawing the menu records the
 * highlighted row, and the editors place their cursor there. Edits change the configuration in
 * memory at once; SaveSetup alone writes it out.
 */
#include "setup/setup.h"

#include "core/utilconfig.h"
#include "core/version.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/screenkit.h"
#include "support/text.h"

SetupState gSetupState;

namespace {

// Editing column and width of the main menu's values.
constexpr int kMainValueColumn = 19;
constexpr int kMainValueWidth = 43;

// Each label is 14 characters wide. With the blank before it and " : " after it that makes 18
// columns, so values start at kMainValueColumn, 19.
const char* const kMainLabels[kMainItems] = {
    " KVX Directory", " KORVEX.CFG   ", " Rcvd Mail Dir",
    " Sent Mail Dir", " ANSi Setup   ", " Options      ",
};

// Items count from 1. nullptr marks the entries that open a screen of their own, and DrawMainMenu
// then writes no value.
std::string* MainField(int item) {
    switch (item) {
    case 1:
        return &MutableUtilConfig().MailerDir;
    case 2:
        return &MutableUtilConfig().MailerCfgFile;
    case 3:
        return &MutableUtilConfig().RcvdMailDir;
    case 4:
        return &MutableUtilConfig().SentMailDir;
    default:
        return nullptr;
    }
}

// Edits a main value in place; Up and Down end the edit and move the highlight.
// The editor shows no more than its width: Escape gives back the whole old value.
void EditMainText(std::string& text) {
    SetTextAttr(gKitSettings.NormalAttr);
    // mainRow is right only after DrawMainMenu has drawn the current highlight.
    GotoXY(kMainValueColumn, gSetupState.mainRow);
    const std::string old = text;
    EditExit exit = EditLine(text, kMainValueWidth, false);
    if (exit == EditExit::Escape) text = old;
    // Stops at the first and last item, where MoveHighlight would wrap round.
    if (exit == EditExit::Down && gSetupState.mainItem < kMainItems) ++gSetupState.mainItem;
    if (exit == EditExit::Up && gSetupState.mainItem > 1) --gSetupState.mainItem;
}

// A directory is kept only when it exists; it is stored expanded, without a trailing
// backslash. An empty value stays empty: the folder is then not used.
void EditDirectoryField(std::string& field, size_t maxLength) {
    int row = gSetupState.mainRow;
    std::string old = field;
    EditMainText(field);
    if (!field.empty()) {
        std::string path = ExpandPath(StripTrailingBackslash(field));
        // A missing directory brings the old value back without a message; the length is checked
        // only for one that exists, so FitsField's error box appears just for that case.
        field = DirExists(path) && FitsField(path, maxLength) ? path : old;
    }
    // Written again because the stored path can differ from what was typed.
    SetTextAttr(gKitSettings.NormalAttr);
    GotoXY(kMainValueColumn, row);
    WriteFieldValue(field);
}

void ActOnMainItem() {
    switch (gSetupState.mainItem) {
    case 1:
        EditDirectoryField(MutableUtilConfig().MailerDir, kUtilTextMax);
        break;
    case 2:
        EditMainText(MutableUtilConfig().MailerCfgFile);
        break;
    case 3:
        EditDirectoryField(MutableUtilConfig().RcvdMailDir, kMailDirMax);
        break;
    case 4:
        EditDirectoryField(MutableUtilConfig().SentMailDir, kMailDirMax);
        break;
    case 5:
        AnsiSetupScreen();
        break;
    case 6:
        OptionsScreen();
        break;
    }
}

// Answering no leaves the program with nothing written. The defaults are set again before saving,
// so that values from a failed read don't end up in the new file.
void AskToWriteDefaults(const std::string& question) {
    if (!AskYesNo(question, true)) ExitSetup();
    SetDefaultConfig();
    SaveSetup();
}

} // namespace

// After input ends the key decoder returns Enter for ever; without this check the menu would keep
// acting on its current item.
void EndWhenInputEnded() {
    if (plat::KeyInputEnded()) ExitSetup();
}

// An extended key takes two reads, 0 and then the scan code: Alt-X arrives as 0, 0x2D.
MenuKey ReadMenuKey() {
    MenuKey key;
    key.code = ReadKey();
    if (key.code == 0) {
        key.extended = true;
        key.code = ReadKey();
    }
    return key;
}

// The extended flag is deliberately not looked at: Alt-X has scan code 0x2D, the same number as
// '-', and so leaves too.
bool IsLeaveKey(const MenuKey& key) {
    return key.code == plat::kKeyEscape || key.code == '-';
}

void MoveHighlight(int& item, int count, int scanCode) {
    switch (scanCode) {
    case plat::kScanUp:
        item = item == 1 ? count : item - 1;
        break;
    case plat::kScanDown:
        item = item == count ? 1 : item + 1;
        break;
    case plat::kScanHome:
    case plat::kScanPageUp:
        item = 1;
        break;
    case plat::kScanEnd:
    case plat::kScanPageDown:
        item = count;
        break;
    }
}

// A scan code may equal a character's number, so extended keys are ruled out first.
bool IsActKey(const MenuKey& key) {
    return !key.extended && (key.code == plat::kKeyEnter || key.code == '+');
}

void WriteMenuLabel(const std::string& label, bool current, int& currentRow) {
    if (current) currentRow = WhereY();
    SetTextAttr(current ? gKitSettings.HighlightAttr : kSetupLabelAttr);
    WriteText(label);
    SetTextAttr(gKitSettings.NormalAttr);
}

void WriteFieldValue(const std::string& value) {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GetWindow(x1, y1, x2, y2);
    // In a window 64 columns wide, a value at column 19 gets 64 - 19 = 45 characters, filling
    // columns 19 to 63.
    int room = x2 - x1 + 1 - WhereX(); // writing the last column would wrap the line
    if (room < 0) room = 0;
    // Blanks up to the line's end, beyond the field's width: a longer value shown
    // before (one that the editor cut) leaves nothing behind.
    WriteText(PadRight(Cut(value, static_cast<size_t>(room)), static_cast<size_t>(room)));
}

bool FitsField(const std::string& path, size_t maxLength) {
    if (path.size() <= maxLength) return true;
    ErrorBox("Path too long: at most " + std::to_string(maxLength) + " characters");
    return false;
}

// No separator is added, so programDir must already end with one.
std::string SetupConfigPath() {
    return gSetupState.programDir + kUtilConfigName;
}

void StartSetupKit() {
    ResetScreenKit();
    HideCursor();
    gKitSettings.NormalAttr = kSetupNormalAttr;
    gKitSettings.FrameAttr = kSetupFrameAttr;
    gKitSettings.HighlightAttr = kSetupHighlightAttr;
}

void DrawMainScreen() {
    const int columns = plat::Columns();
    const int rows = plat::Rows();
    SetWindow(1, 1, columns, rows);
    SetTextAttr(0x07);
    ClearWindow();

    SetTextAttr(0x1E);
    GotoXY(1, 1);
    WriteCentered(std::string("\xC4\xCD\xFE KVXUtil Setup ") + kProgramVersion + " \xFE\xCD\xC4",
                  columns, ' ');

    SetTextAttr(0x07);
    for (int y = 2; y < rows; ++y) {
        GotoXY(1, y);
        WriteText(std::string(static_cast<size_t>(columns), '\xB2'));
    }

    // Files are always opened shared, hence " [SHARE] ".
    SetTextAttr(0x1E);
    GotoXY(1, rows);
    // One column short, since writing the bottom right cell could scroll the screen;
    // ClearToEndOfLine colours that cell instead.
    WriteCentered("\xB3 F2 : Save Cfg \xB3 ESC / - Exit \xB3 [OS\xFD] \xB3 [SHARE] \xB3",
                  columns - 1, ' ');
    ClearToEndOfLine();

    DrawFrame(8, 6, 73, 17, " Configurations ");
}

void LoadOrCreateConfig() {
    bool opened = false;
    int rc = ReadUtilConfigFile(SetupConfigPath(), opened);
    HandleConfigRead(opened, rc);
}

void HandleConfigRead(bool opened, int rc) {
    if (!opened)
        AskToWriteDefaults(std::string(kUtilConfigName) + " not found. Create it ?");
    else if (rc != plat::kOk)
        AskToWriteDefaults(std::string(kUtilConfigName) + " corrupted. overwrite it ?");
}

void DrawMainMenu() {
    SetTextAttr(gKitSettings.NormalAttr);
    GotoXY(1, 2);
    for (int item = 1; item <= kMainItems; ++item) {
        // The four values take rows 2 to 5, row 6 stays blank, and the two screens follow on rows
        // 7 and 8.
        if (item == 5) NewLine();
        WriteText(" ");
        WriteMenuLabel(kMainLabels[item - 1], item == gSetupState.mainItem, gSetupState.mainRow);
        if (const std::string* field = MainField(item)) {
            WriteText(" : ");
            WriteFieldValue(*field);
        }
        NewLine();
    }
}

void MainMenu() {
    for (;;) {
        DrawMainMenu();
        EndWhenInputEnded();
        MenuKey key = ReadMenuKey();
        if (key.extended) {
            if (key.code == plat::kScanF2)
                SaveSetup();
            else
                MoveHighlight(gSetupState.mainItem, kMainItems, key.code);
        } else if (IsActKey(key)) {
            ActOnMainItem();
            HideCursor();
        }
        // Tests the key read by the menu itself, so an Escape that ended a field edit doesn't
        // leave the program.
        if (IsLeaveKey(key)) return;
    }
}

void SaveSetup() {
    plat::CheckIo(SaveUtilConfig(SetupConfigPath()));
}

void ExitSetup() {
    // The whole screen becomes the window first, or only the current window would be cleared.
    SetWindow(1, 1, plat::Columns(), plat::Rows());
    SetTextAttr(0x07);
    ClearWindow();
    ShowCursor();
    FreeSavedScreens();
    plat::ExitProgram(0);
}

void RunSetup(const char* argv0) {
    StartSetupKit();
    gSetupState = SetupState{};
    // Must come after the state is reset and before LoadOrCreateConfig, which builds the file's
    // path from it.
    gSetupState.programDir = plat::ProgramDirectory(argv0);
    SetDefaultConfig();
    DrawMainScreen();
    LoadOrCreateConfig();
    MainMenu();
    if (AskYesNo("Save Configurations ?", true)) SaveSetup();
    ExitSetup();
}
