// The full-screen setup program for KVXUTIL.CMP: start-up with the create and
// overwrite prompts, the main menu, the "ANSi Setup" and "Options" screens, the
// save prompt and the exit. Everything runs on the screen kit, so the same code
// runs on a terminal and on a headless console with scripted keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the setup program keeps while it runs.
struct SetupState {
    std::string programDir; // full path with trailing separator; KVXUTIL.CMP lives there
    int mainItem = 1;       // 1 to 6, kept while the program runs
    int ansiItem = 1;       // 1 to 14, back to 1 each time the screen opens
    int mainRow = 0;        // window row of the highlighted main item, where editing takes place
    int ansiRow = 0;        // the same for "ANSi Setup"
};
extern SetupState gSetupState;

// Kit colours of the whole program, and the colour of labels that are not highlighted.
constexpr uint8_t kSetupNormalAttr = 0x1E;
constexpr uint8_t kSetupFrameAttr = 0x1F;
constexpr uint8_t kSetupHighlightAttr = 0x70;
constexpr uint8_t kSetupLabelAttr = 0x1F;

constexpr int kMainItems = 6;
constexpr int kAnsiItems = 14;

// The whole run: start-up, main menu, save prompt, exit (plat::ExitProgram(0)).
// argv0 is the program file as started; it finds the program directory.
[[noreturn]] void RunSetup(const char* argv0);

// Start-up step by step, for the run and for tests.
void StartSetupKit(); // screen kit, hidden cursor, the program's colours
void DrawMainScreen();
// Reads KVXUTIL.CMP, or asks to create or overwrite it; a no ends the program.
void LoadOrCreateConfig();
// What the start-up does with the reader's result: nothing when the file was read,
// else the create or overwrite prompt, whose yes writes the default record.
void HandleConfigRead(bool opened, int rc);
std::string SetupConfigPath(); // ProgramDir + KVXUTIL.CMP

void DrawMainMenu();
void MainMenu(); // until Escape or "-"
void AnsiSetupScreen();
void DrawAnsiMenu();
void OptionsScreen();
void DrawOptions();

// Writes the whole record; a failed write ends through the runtime's error exit.
void SaveSetup();
// Whole screen cleared in 0x07, cursor shown, exit code 0.
[[noreturn]] void ExitSetup();

// Shared by the menus of the program.
struct MenuKey {
    bool extended = false; // a key without a character: code is its scan code
    int code = 0;
};
MenuKey ReadMenuKey();
// A menu waits for keys that can no longer come once the terminal's input has
// ended: the program then ends without saving what was not saved yet.
void EndWhenInputEnded();
// Escape or "-" leave a menu. The test is made on the last code read, so an
// extended key whose scan code is 27 or 45 (Alt+X) leaves as well.
bool IsLeaveKey(const MenuKey& key);
bool IsActKey(const MenuKey& key); // Enter or "+"
// Up and Down wrap around, Home and Page Up go to the first item, End and Page
// Down to the last; other scan codes leave the item as it is.
void MoveHighlight(int& item, int count, int scanCode);
// A menu label at the cursor: highlighted and its row remembered when it is the
// current item, else in the label colour; the normal attribute afterwards.
void WriteMenuLabel(const std::string& label, bool current, int& currentRow);
// A value at the cursor, padded with blanks to the end of the window line; a value
// longer than the rest of the line is cut so that it never runs into the next item.
void WriteFieldValue(const std::string& value);
// A path that a field cannot hold is refused with an error box that says so.
bool FitsField(const std::string& path, size_t maxLength);
