// The text-mode screen kit: framed boxes with titles, centred lines, a stack of
// saved screens, an error box, a yes/no prompt and a one-line input editor, on the
// console's text window (platform/console.h). Texts are code page 437.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/console.h"

// Positions in KitSettings::FrameChars.
enum FramePart : int {
    kFrameTopLeft = 0,
    kFrameTopRight = 1,
    kFrameBottomLeft = 2,
    kFrameBottomRight = 3,
    kFrameVertical = 4,
    kFrameHorizontal = 5,
    kFrameTitleLeft = 6,  // left bracket of a box title
    kFrameTitleRight = 7, // right bracket of a box title
};

// The kit's settings; a program may change them after start-up (the setup program
// uses NormalAttr 0x1E and FrameAttr 0x1F).
struct KitSettings {
    uint8_t NormalAttr = 0x07;
    uint8_t FrameAttr = 0x0F;
    uint8_t HighlightAttr = 0x70; // also box titles and input fields
    bool SoundOn = true;
    char YesLetter = 'Y'; // answer letters of AskYesNo, upper case
    char NoLetter = 'N';
    // Single vertical and double horizontal lines.
    std::array<char, 8> FrameChars = {'\xD5', '\xB8', '\xD4', '\xBE',
                                      '\xB3', '\xCD', '\xB5', '\xC6'};
};
extern KitSettings gKitSettings;

// Back to the initial settings and an empty saved-screen stack.
void ResetScreenKit();

// Writes a field of width characters at the cursor: the text cut to width, centred
// between fill characters (the odd one goes to the right).
void WriteCentered(const std::string& text, int width, char fill);

// Draws a frame in FrameAttr on screen rows y1 to y2 - 1 (row y2 stays untouched) with
// the title, cut to x2 - x1 - 5 characters, in HighlightAttr between the title
// brackets; then makes (x1 + 1, y1 + 1, x2 - 1, y2 - 2) the text window and clears it
// in NormalAttr.
void DrawFrame(int x1, int y1, int x2, int y2, const std::string& title);
// The same without a title.
void DrawBox(int x1, int y1, int x2, int y2);

// One slot: the text window and the cursor position (a second save overwrites the first).
void SaveWindowState();
void RestoreWindowState();

// A stack of whole screens with cursor, window and row count. SaveScreen shows
// ErrorBox "! Memory to low for screen-saving" and saves nothing when no memory is
// left for the copy; RestoreScreen on an empty stack does nothing.
void SaveScreen();
void RestoreScreen();
int SavedScreenCount();
void FreeSavedScreens(); // at program end

// A red box with the message, centred on an 80-column screen, until a key comes;
// its rectangle is then cleared (what was under it is not restored).
void ErrorBox(const std::string& message);

// Asks in a red box; Enter gives the default, Escape no, + and - and the answer
// letters (either case) yes and no.
bool AskYesNo(const std::string& question, bool defaultYes);

enum class EditExit { Enter, Escape, Up, Down };
// Edits text in place in a field of width columns starting at the cursor. Escape
// brings back the text as it was on entry. Delete or Backspace as the very first key
// wipes the old value; typing at once inserts before it.
EditExit EditLine(std::string& text, int width, bool digitsOnly);

// Path helpers for the setup program's field checks, on DOS or POSIX path texts.
// "\" exists; a bare drive ("D:" or "D:\") exists when it is mapped; otherwise one
// trailing backslash is dropped and a directory of that name must exist, with no
// '*' or '?' in the path.
bool DirExists(const std::string& path);
// Absolute against the current directory and drive, "." and ".." resolved.
std::string ExpandPath(const std::string& path);
// dir keeps its trailing separator (or the drive's ':'), ext its leading '.':
// "C:\MAIL\KVXUTIL.CMP" gives "C:\MAIL\", "KVXUTIL", ".CMP".
void SplitPath(const std::string& path, std::string& dir, std::string& name, std::string& ext);
// Drops one trailing '\' (or '/'), but keeps a root: "\", "/", "C:\".
std::string StripTrailingBackslash(const std::string& text);
