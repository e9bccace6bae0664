// The template rules shared by every bulletin the utility writes (lastcaller,
// multinode lastcaller, outgoing mail, WOH): reading a sysop's template, the
// macro helpers, the ANSI cursor-forward expansion, output names with $T, the
// refusal to write a bulletin over its own template, and writing the bulletin
// beside the old one so a BBS showing it never sees half of it.
#pragma once

#include "platform/files.h"
#include "support/textfile.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

constexpr size_t kTemplateLineMax = 255;

// A template open for reading. Lines end with CR LF (or a bare LF, from an editor
// on Linux); a longer line is cut to 255 characters; a Ctrl-Z ends the text, as in
// every DOS text file (ANSI editors put their picture data behind it).
struct TemplateFile {
    plat::File file;
    std::string buf;
    size_t pos = 0;
    int64_t readPos = 0;
    bool atEnd = false;
};
int OpenTemplate(TemplateFile& t, const std::string& path);
// False at the end of the template.
bool ReadTemplateLine(TemplateFile& t, std::string& line);

// ProgramDir + base + ".ANS" or ".ASC".
std::string TemplatePath(const std::string& base, bool ansi);

// Positions counting from 1, 0 for "not there", as the template rules count.
size_t MacroPos(const std::string& line, const std::string& macro);
bool ContainsAny(const std::string& line, std::initializer_list<const char*> macros);
// The list bulletins' lines: a day header holds "@DATE"; an entry line is
// recognised by "@CALLER:", "@LOCATION:", "@LOGIN" or "@BAUD" only (a line with
// "@USER:", "@LOGON" or "@N#" but none of these is a plain line).
bool IsDayHeaderLine(const std::string& line);
bool IsEntryLine(const std::string& line);
// Every "@BBSNAME" becomes the BBS name from CONFIG.RA.
void ReplaceBbsName(std::string& line);

// The number written right behind the macro at pos (its length macroLength); the
// line's last character never belongs to it; modulo 256; 0 without digits.
unsigned MacroWidth(const std::string& line, size_t pos, size_t macroLength);
// The text replaces the characters from pos on, one for one; the line keeps its length.
void OverwriteAt(std::string& line, size_t pos, const std::string& text);
// Replaces the leftmost x by y until none is left, the line cut at 255 characters;
// a y that itself holds x leaves the line as it is.
void ReplaceEvery(std::string& line, const std::string& x, const std::string& y);
// ESC [ n C (cursor forward) becomes n blanks, so that macros sit in the line at
// the column the screen shows them; the line is cut at 255 characters.
std::string ExpandCursorForward(const std::string& line);

// An output name as configured: "$T" (or "$t") becomes the node number; a DOS-form
// name is upper-cased, a POSIX one keeps its spelling.
std::string BulletinOutputName(const std::string& configured, unsigned node);

// "TPL has the same name as ANSi, aborting!" / "... ASCii, aborting!"
std::string SameNameLine(bool ansi);
// True (after logging SameNameLine) when output names the open template's file on
// disk, whatever its spelling: another case, DOS against POSIX form, a drive letter.
bool RefuseSameFile(const TemplateFile& tpl, const std::string& output, bool ansi);

// A bulletin being written: into a new file beside the target, which takes the
// target's place in one step by FinishBulletin. Until then the old bulletin stays
// whole; a run that ends early removes the new file.
struct BulletinFile {
    TextFile text;
    std::string target;
    std::string temp;
    bool finished = false;
    BulletinFile() = default;
    BulletinFile(const BulletinFile&) = delete;
    BulletinFile& operator=(const BulletinFile&) = delete;
    ~BulletinFile();
};
// Creates the new file (target + ".$" + node, so that nodes writing the same
// bulletin do not meet); a failure ends the run through the error exit.
void CreateBulletin(BulletinFile& b, const std::string& target, unsigned node);
// Closes the new file and puts it in the target's place; a failure ends the run
// through the error exit, leaving the old bulletin.
void FinishBulletin(BulletinFile& b);

// One template rendered into a bulletin, the frame every bulletin shares: a
// configured name equal to the template's path is refused (SameNameLine); the
// template opened (notFound logged when it cannot be); an output naming the
// template's file refused; the bulletin created beside output; every template line
// (its ANSI cursor-forward expanded where it holds a macro) given to eachLine, which
// writes what it makes of it; an ANSI bulletin closed with the attribute reset; the
// bulletin put in place. False when nothing was written.
bool RenderTemplate(const std::string& tplPath, const std::string& configured,
                    const std::string& output, bool ansi, const std::string& notFound,
                    const std::function<void(std::string& line, TextFile& out)>& eachLine);
