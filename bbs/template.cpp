/*
 * Renders a template into a finished bulletin. RenderTemplate opens the template, pulls lines
 * through ReadTemplateLine, which Fill feeds from the file in chunks, hands each line to the
 * caller's function and swaps the new file in at the end. Macro positions count from 1 with 0 for
 * absent, so what MacroPos finds can go straight into OverwriteAt. A BulletinFile goes through
 * CreateBulletin and then FinishBulletin; destroyed before the second succeeds, it deletes its
 * temporary file.
 */
#include "bbs/template.h"

#include "bbs/rasettings.h"
#include "core/log.h"
#include "core/runcontext.h"
#include "platform/runtime.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <cctype>

namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
// More replacements than a 255-character line can hold macros: a y that keeps
// forming a new x with the text around it must not loop.
constexpr int kMaxReplacements = 256;

// Drops the part of buf already read and appends the next chunk, so pos restarts at 0 while
// readPos keeps the place in the file. Once atEnd is set nothing changes any more, and callers see
// the end as pos having reached the size of buf.
void Fill(TemplateFile& t) {
    if (t.atEnd) return;
    t.buf.erase(0, t.pos);
    t.pos = 0;
    size_t old = t.buf.size();
    t.buf.resize(old + kReadChunk);
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(t.file, t.readPos, t.buf.data() + old, kReadChunk, got));
    t.buf.resize(old + got);
    t.readPos += static_cast<int64_t>(got);
    if (got == 0) t.atEnd = true;
    // The search starts at the new bytes, since the older ones were searched when they came in.
    size_t eof = t.buf.find(kCtrlZ, old);
    if (eof != std::string::npos) {
        t.buf.resize(eof);
        t.atEnd = true;
    }
}

} // namespace

int OpenTemplate(TemplateFile& t, const std::string& path) {
    // A struct used before must not carry over its old buffer, positions or end mark.
    t = TemplateFile{};
    return plat::Open(t.file, path, plat::Access::Read, plat::Share::DenyNone);
}

bool ReadTemplateLine(TemplateFile& t, std::string& line) {
    if (t.pos >= t.buf.size()) Fill(t);
    if (t.pos >= t.buf.size()) return false;
    // at most one character more than a line keeps, to see a CR before the LF;
    // the rest of a longer line is read past, never held
    line.clear();
    size_t total = 0;
    bool ended = false;
    while (!ended) {
        size_t lf = t.buf.find('\n', t.pos);
        size_t end = lf == std::string::npos ? t.buf.size() : lf;
        size_t n = end - t.pos;
        // Up to 256 characters are kept here, while total counts all of them, so that the length
        // of the whole line is still known below.
        if (line.size() <= kTemplateLineMax)
            line.append(t.buf, t.pos, std::min(n, kTemplateLineMax + 1 - line.size()));
        total += n;
        t.pos = lf == std::string::npos ? end : end + 1;
        ended = lf != std::string::npos;
        if (!ended) {
            Fill(t);
            if (t.pos >= t.buf.size()) break;
        }
    }
    // A CR is dropped only if it stands right before the LF. With 255 characters and CR LF, line
    // holds 256, total is 256, and the CR goes. With 300 characters, line holds 256 but total is
    // larger, so its last character comes from the middle of the line and is left to the cut
    // below.
    if (ended && total == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kTemplateLineMax) line.resize(kTemplateLineMax);
    return true;
}

std::string TemplatePath(const std::string& base, bool ansi) {
    return JoinPath(gRunContext.ProgramDir, base + (ansi ? ".ANS" : ".ASC"));
}

size_t MacroPos(const std::string& line, const std::string& macro) {
    size_t at = line.find(macro);
    return at == std::string::npos ? 0 : at + 1;
}

bool ContainsAny(const std::string& line, std::initializer_list<const char*> macros) {
    for (const char* m : macros)
        if (line.find(m) != std::string::npos) return true;
    return false;
}

bool IsDayHeaderLine(const std::string& line) {
    return line.find("@DATE") != std::string::npos;
}

bool IsEntryLine(const std::string& line) {
    return ContainsAny(line, {"@CALLER:", "@LOCATION:", "@LOGIN", "@BAUD"});
}

void ReplaceBbsName(std::string& line) {
    ReplaceEvery(line, "@BBSNAME", gRaSettings.bbsName);
}

// In "@NAME:25 " with pos 1 and length 6 the digits 2 and 5 are read, giving 25; without the blank
// at the end the 5 is the last character and the width is 2. Digits 300 give 44. The caller must
// rule out pos 0 first.
unsigned MacroWidth(const std::string& line, size_t pos, size_t macroLength) {
    unsigned width = 0;
    // q counts from 1: the character behind the macro, up to the one before the last
    for (size_t q = pos + macroLength; q < line.size(); ++q) {
        unsigned char c = static_cast<unsigned char>(line[q - 1]);
        if (!std::isdigit(c)) break;
        width = (width * 10 + (c - '0')) % 256;
    }
    return width;
}

void OverwriteAt(std::string& line, size_t pos, const std::string& text) {
    if (pos == 0) return;
    // Text running past the end is dropped: "[Zone 2]" at position 8 of a 10-character line leaves
    // just "[Zo".
    for (size_t i = 0; i < text.size() && pos - 1 + i < line.size(); ++i)
        line[pos - 1 + i] = text[i];
}

void ReplaceEvery(std::string& line, const std::string& x, const std::string& y) {
    if (x.empty() || y.find(x) != std::string::npos) return;
    size_t at;
    // Each search starts again at the front, so an x formed by the new text and its neighbours is
    // replaced too.
    for (int n = 0; n < kMaxReplacements && (at = line.find(x)) != std::string::npos; ++n) {
        line.replace(at, x.size(), y);
        if (line.size() > kTemplateLineMax) line.resize(kTemplateLineMax);
    }
}

std::string ExpandCursorForward(const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size() && out.size() < kTemplateLineMax) {
        if (line[i] == kEsc && i + 1 < line.size() && line[i + 1] == '[') {
            size_t j = i + 2;
            size_t n = 0;
            while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) {
                // The cap keeps a long run of digits from overflowing; 1000 is already more than a
                // line can hold.
                n = std::min<size_t>(n * 10 + static_cast<size_t>(line[j] - '0'), 1000);
                ++j;
            }
            // At least one digit is required: ESC [ 5 C gives five blanks, but ESC [ C and
            // sequences with a semicolon are copied unchanged.
            if (j > i + 2 && j < line.size() && line[j] == 'C') {
                out.append(std::min(n, kTemplateLineMax), ' ');
                i = j + 1;
                continue;
            }
        }
        out += line[i++];
    }
    return Cut(out, kTemplateLineMax);
}

std::string BulletinOutputName(const std::string& configured, unsigned node) {
    std::string name = plat::IsDosForm(configured) ? UpperCase(configured) : configured;
    std::string number = std::to_string(node);
    for (size_t at = 0; (at = name.find('$', at)) != std::string::npos;) {
        if (at + 1 < name.size() && (name[at + 1] == 'T' || name[at + 1] == 't')) {
            name.replace(at, 2, number);
            // Continues behind the inserted number: "WOH$T.ANS" for node 12 becomes "WOH12.ANS".
            at += number.size();
        } else {
            ++at;
        }
    }
    return name;
}

std::string SameNameLine(bool ansi) {
    return std::string("TPL has the same name as ") + (ansi ? "ANSi" : "ASCii") + ", aborting!";
}

bool RefuseSameFile(const TemplateFile& tpl, const std::string& output, bool ansi) {
    plat::File out;
    // An output that cannot be opened, such as one not there yet, is not taken for the template.
    if (plat::Open(out, output, plat::Access::Read, plat::Share::DenyNone) != plat::kOk)
        return false;
    if (!plat::SameFile(tpl.file, out)) return false;
    LogLine(SameNameLine(ansi));
    return true;
}

BulletinFile::~BulletinFile() {
    if (!temp.empty() && !finished) {
        text.out.clear();
        (void)plat::Close(text.file); // a bulletin not finished is thrown away
        (void)plat::DeleteFile(temp); // best effort: the failure that left it is reported already
    }
}

void CreateBulletin(BulletinFile& b, const std::string& target, unsigned node) {
    b.target = target;
    b.temp = target + ".$" + std::to_string(node);
    b.finished = false;
    int rc = CreateFileShared(b.text, b.temp);
    if (rc != plat::kOk) {
        // An empty temp tells the destructor that there is no file to delete.
        b.temp.clear();
        plat::RuntimeErrorExit(rc);
    }
}

void FinishBulletin(BulletinFile& b) {
    CloseTextFile(b.text);
    int rc = plat::ReplaceFile(b.temp, b.target);
    if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
    // Set only after the replacement worked, because from here on the destructor leaves temp
    // alone.
    b.finished = true;
}

bool RenderTemplate(const std::string& tplPath, const std::string& configured,
                    const std::string& output, bool ansi, const std::string& notFound,
                    const std::function<void(std::string& line, TextFile& out)>& eachLine) {
    if (configured == tplPath) {
        LogLine(SameNameLine(ansi));
        return false;
    }
    TemplateFile tpl;
    if (OpenTemplate(tpl, tplPath) != plat::kOk) {
        LogLine(notFound);
        return false;
    }
    // Both name checks come before CreateBulletin, so a refusal leaves no new file behind.
    if (RefuseSameFile(tpl, output, ansi)) return false;
    BulletinFile out;
    CreateBulletin(out, output, gRunContext.NodeNumber);
    std::string line;
    while (ReadTemplateLine(tpl, line)) {
        // Lines without a macro keep their cursor movements, as no column has to be found in them.
        if (ansi && line.find('@') != std::string::npos) line = ExpandCursorForward(line);
        eachLine(line, out.text);
    }
    if (ansi) WriteTextString(out.text, "\x1B[0m");
    (void)plat::Close(tpl.file); // read only: nothing of ours to lose
    FinishBulletin(out);
    return true;
}
