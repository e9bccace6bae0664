#include "support/journal.h"

#include "platform/runtime.h"
#include "support/textfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kHeading = "KVXJNL 1";
constexpr const char* kEnd = "END ";
// Files are read this much at a time where a line is looked for.
constexpr size_t kSearchBlock = 1 << 20;

// The file written beside path before it takes its place: its last character
// replaced by "!" ("~" where it is one).
std::string Beside(const std::string& path) {
    std::string temp = path;
    if (!temp.empty()) temp.back() = temp.back() == '!' ? '~' : '!';
    return temp;
}

// FNV-1a, 64 bits: a journal damaged on the disk is told from a whole one.
uint64_t Checksum(const std::string& text) {
    uint64_t h = 14695981039346656037ULL;
    for (char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// The bytes as hexadecimal digits at the end of out ("-" for none). A journal holds
// megabytes of them: two digits a byte from a table, appended a piece at a time.
void AppendHex(std::string& out, const char* bytes, size_t size) {
    static const auto kPairs = [] {
        std::array<char, 512> t{};
        const char* digits = "0123456789ABCDEF";
        for (size_t b = 0; b < 256; ++b) {
            t[2 * b] = digits[b >> 4];
            t[2 * b + 1] = digits[b & 15];
        }
        return t;
    }();
    if (size == 0) {
        out += '-';
        return;
    }
    char piece[512];
    for (size_t at = 0; at < size;) {
        size_t n = std::min(size - at, sizeof piece / 2);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(piece + 2 * i, kPairs.data() + 2 * static_cast<uint8_t>(bytes[at + i]), 2);
        out.append(piece, 2 * n);
        at += n;
    }
}

void AppendHex(std::string& out, const std::string& bytes) {
    AppendHex(out, bytes.data(), bytes.size());
}

std::string Hex(const std::string& bytes) {
    std::string out;
    AppendHex(out, bytes);
    return out;
}

// The sum of kept bytes (megabytes of records): FNV-1a taken 8 bytes at a time.
uint64_t WideChecksum(const std::string& bytes) {
    uint64_t h = 14695981039346656037ULL;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, bytes.data() + i, 8);
        h = (h ^ w) * 1099511628211ULL;
    }
    for (; i < bytes.size(); ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ULL;
    return h;
}

std::string SumText(const std::string& text, bool wide = false) {
    uint64_t sum = wide ? WideChecksum(text) : Checksum(text);
    std::string bytes;
    for (int i = 7; i >= 0; --i) bytes += static_cast<char>(sum >> (8 * i));
    return Hex(bytes);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text == "-") return true;
    if (text.empty() || text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool FromDecimal(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= line.size()) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos) blank = line.size();
        out.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    return out;
}

// The bytes a write leaves, where most of a record stays as it was (a counter and a
// time in it change): "~<n>:" and the bytes from n on, the n before them as before
// has them; else all of them.
void AppendAfter(std::string& out, const std::string& before, const std::string& after) {
    size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
    const std::string count = std::to_string(same);
    if (after.size() != before.size() || count.size() + 2 >= 2 * same) {
        AppendHex(out, after);
        return;
    }
    out += '~';
    out += count;
    out += ':';
    AppendHex(out, after.data() + same, after.size() - same);
}

bool FromAfter(const std::string& text, const std::string& before, std::string& after) {
    if (text.empty() || text[0] != '~') return FromHex(text, after);
    size_t colon = text.find(':');
    int64_t same = 0;
    if (colon == std::string::npos || !FromDecimal(text.substr(1, colon - 1), same) ||
        static_cast<size_t>(same) > before.size() || !FromHex(text.substr(colon + 1), after))
        return false;
    after.insert(0, before, 0, static_cast<size_t>(same));
    return true;
}

// Built in place: a journal of large appends is copied no more than once.
std::string Text(const Journal& j) {
    size_t size = 64;
    for (const JournalFile& f : j.files) size += 2 * (f.path.size() + f.contents.size()) + 8;
    for (const JournalWrite& w : j.writes)
        size += 2 * (w.path.size() + w.before.size() + w.after.size()) + 32;
    for (const JournalAppend& a : j.appends)
        size += 2 * (a.path.size() + a.keptIn.size() + (a.keptIn.empty() ? a.line.size() : 0)) + 64;
    std::string t;
    t.reserve(size);
    t += kHeading;
    t += "\r\n";
    for (const JournalFile& f : j.files) {
        t += "F ";
        AppendHex(t, f.path);
        t += ' ';
        AppendHex(t, f.contents);
        t += "\r\n";
    }
    // a write to the file of the write before it names it "=": the writes of a run
    // come by the thousand, a few files each
    const std::string* lastPath = nullptr;
    for (const JournalWrite& w : j.writes) {
        t += "W ";
        if (lastPath && *lastPath == w.path)
            t += '=';
        else
            AppendHex(t, w.path);
        lastPath = &w.path;
        t += ' ';
        t += std::to_string(w.offset);
        t += ' ';
        AppendHex(t, w.before);
        t += ' ';
        AppendAfter(t, w.before, w.after);
        t += "\r\n";
    }
    for (const JournalAppend& a : j.appends) {
        t += a.keptIn.empty() ? "A " : "K ";
        AppendHex(t, a.path);
        t += ' ';
        t += std::to_string(a.from);
        t += ' ';
        if (a.keptIn.empty()) {
            AppendHex(t, a.line);
        } else {
            AppendHex(t, a.keptIn);
            t += ' ';
            t += std::to_string(a.keptAt);
            t += ' ';
            t += std::to_string(a.line.size());
            t += ' ';
            t += SumText(a.line, true);
        }
        t += "\r\n";
    }
    std::string sum = SumText(t);
    t += kEnd;
    t += sum;
    t += "\r\n";
    return t;
}

// The whole file, or a failure (2 when it is missing).
int ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
    exists = false;
    plat::File f;
    int rc =
        plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone, plat::OpenMode::Existing);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kOk;
    if (rc != plat::kOk) return rc;
    exists = true;
    int64_t size = 0;
    rc = plat::FileSize(f, size);
    if (rc != plat::kOk) return rc;
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    rc = plat::ReadAt(f, 0, bytes.data(), bytes.size(), got);
    bytes.resize(got);
    return rc;
}

// size bytes at of path: false where they are not all there.
bool ReadKept(const std::string& path, int64_t at, int64_t size, std::string& bytes) {
    plat::File f;
    if (size < 0 || plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone,
                               plat::OpenMode::Existing) != plat::kOk)
        return false;
    int64_t now = 0;
    if (plat::FileSize(f, now) != plat::kOk || now < at + size) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    return plat::ReadAt(f, at, bytes.data(), bytes.size(), got) == plat::kOk && got == bytes.size();
}

bool Parse(const std::string& text, Journal& j) {
    size_t end = text.rfind(kEnd);
    if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) return false;
    std::string body = text.substr(0, end);
    if (text.compare(end, std::string::npos, kEnd + SumText(body) + "\r\n") != 0) return false;
    size_t at = 0;
    bool first = true;
    while (at < body.size()) {
        size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos) return false;
        std::string line = body.substr(at, eol - at);
        at = eol + 2;
        if (first) {
            if (line != kHeading) return false;
            first = false;
            continue;
        }
        std::vector<std::string> f = Fields(line);
        if (f[0] == "F" && f.size() == 3) {
            JournalFile e;
            if (!FromHex(f[1], e.path) || !FromHex(f[2], e.contents)) return false;
            j.files.push_back(std::move(e));
        } else if (f[0] == "W" && f.size() == 5) {
            JournalWrite e;
            if (f[1] == "=") {
                if (j.writes.empty()) return false;
                e.path = j.writes.back().path;
            } else if (!FromHex(f[1], e.path)) {
                return false;
            }
            if (!FromDecimal(f[2], e.offset) || !FromHex(f[3], e.before) ||
                !FromAfter(f[4], e.before, e.after) || e.before.size() != e.after.size())
                return false;
            j.writes.push_back(std::move(e));
        } else if (f[0] == "A" && f.size() == 4) {
            JournalAppend e;
            if (!FromHex(f[1], e.path) || !FromDecimal(f[2], e.from) || !FromHex(f[3], e.line))
                return false;
            j.appends.push_back(std::move(e));
        } else if (f[0] == "K" && f.size() == 7) {
            // the bytes from the file they are kept in, whole and as they were written
            JournalAppend e;
            int64_t size = 0;
            if (!FromHex(f[1], e.path) || !FromDecimal(f[2], e.from) || !FromHex(f[3], e.keptIn) ||
                !FromDecimal(f[4], e.keptAt) || !FromDecimal(f[5], size) ||
                !ReadKept(e.keptIn, e.keptAt, size, e.line) || SumText(e.line, true) != f[6])
                return false;
            e.keptWritten = true;
            j.appends.push_back(std::move(e));
        } else {
            return false;
        }
    }
    return !first;
}

// A file written beside the one it replaces; removed on every way out unless it
// was put in place.
struct BesideFile {
    std::string path;
    plat::File file;
    bool placed = false;
    int runSlot = -1;
    int Create(const std::string& at) {
        int rc = plat::Open(file, at, plat::Access::Write, plat::Share::DenyNone,
                            plat::OpenMode::Create);
        if (rc != plat::kOk) return rc;
        path = at;
        runSlot = plat::KeepUntilRunEnds(file.hostPath);
        return rc;
    }
    BesideFile() = default;
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;
    ~BesideFile() {
        (void)plat::Close(file); // a file not put in place is thrown away below
        // best effort: the failure that left it is reported already
        if (!path.empty() && !placed) (void)plat::DeleteFile(path);
        plat::ForgetRunFile(runSlot);
    }
};

// The bytes written beside path, on the disk, then put in its place in one step;
// with keep, an existing file at path is not replaced (5).
int ReplaceWhole(const std::string& path, const std::string& bytes, bool keep = false) {
    BesideFile temp;
    int rc = temp.Create(Beside(path));
    if (rc == plat::kOk) rc = plat::Write(temp.file, bytes.data(), bytes.size());
    if (rc == plat::kOk) rc = plat::SyncFile(temp.file);
    if (rc == plat::kOk) rc = plat::Close(temp.file);
    if (rc == plat::kOk)
        rc = keep ? plat::Rename(temp.path, path) : plat::ReplaceFile(temp.path, path);
    if (rc == plat::kOk) temp.placed = true;
    return rc;
}

// Whether path could be replaced: not a directory, and the file beside it can be made.
int Replaceable(const std::string& path) {
    if (plat::DirectoryExists(path)) return plat::kAccessDenied;
    BesideFile temp;
    return temp.Create(Beside(path));
}

int PutFile(const JournalFile& e) {
    std::string now;
    bool exists = false;
    if (!plat::DirectoryExists(e.path) && ReadWhole(e.path, now, exists) == plat::kOk && exists &&
        now == e.contents)
        return plat::kOk;
    return ReplaceWhole(e.path, e.contents);
}

// The file a step works on: held by the caller, or opened here for the time of the
// steps on it.
struct Target {
    std::string path;
    plat::File own;
    plat::File* file = nullptr;
    int rc = plat::kOk;
};

void Switch(Target& t, const std::string& path, const std::map<std::string, plat::File*>& held,
            plat::OpenMode mode) {
    if (t.file && t.path == path) return;
    (void)plat::Close(t.own); // each of its writes was looked at
    t.file = nullptr;
    t.path = path;
    auto it = held.find(path);
    if (it != held.end() && it->second && it->second->IsOpen()) {
        t.file = it->second;
        t.rc = plat::kOk;
        return;
    }
    t.rc = plat::Open(t.own, path, plat::Access::ReadWrite, plat::Share::DenyNone, mode);
    if (t.rc == plat::kOk) t.file = &t.own;
}

// Writes close together in one file are read in one piece of at most this size.
constexpr int64_t kWriteSpan = 256 * 1024;

// 0 done (or done before), 1 neither value there, 2 the record is not there. now:
// the bytes there, got of them read.
int MakeWrite(plat::File& f, const JournalWrite& w, const char* now, size_t got, int& rc) {
    rc = plat::kOk;
    const size_t size = w.before.size();
    if (got < size) return 2;
    if (w.after.compare(0, size, now, size) == 0) return 0;
    if (w.before.compare(0, size, now, size) != 0) return 1;
    rc = plat::WriteAt(f, w.offset, w.after.data(), w.after.size());
    return 0;
}

// How many of the writes from i on lie in one piece of the same file, in order.
size_t SpanOf(const std::vector<JournalWrite>& writes, size_t i) {
    size_t j = i + 1;
    while (j < writes.size() && writes[j].path == writes[i].path &&
           writes[j].offset >=
               writes[j - 1].offset + static_cast<int64_t>(writes[j - 1].before.size()) &&
           writes[j].offset + static_cast<int64_t>(writes[j].before.size()) - writes[i].offset <=
               kWriteSpan)
        ++j;
    return j - i;
}

// The first place of line in f[from, end), or -1.
int64_t FindLine(plat::File& f, int64_t from, int64_t end, const std::string& line, int& rc) {
    rc = plat::kOk;
    // where it cannot stand, no buffer of its size is taken
    if (line.empty() || end - from < static_cast<int64_t>(line.size())) return -1;
    std::vector<char> buf(kSearchBlock + line.size());
    for (int64_t pos = from; pos < end;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(end - pos, buf.size()));
        size_t got = 0;
        rc = plat::ReadAt(f, pos, buf.data(), want, got);
        if (rc != plat::kOk) return -1;
        if (got < line.size()) return -1;
        const void* hit = memmem(buf.data(), got, line.data(), line.size());
        if (hit) return pos + (static_cast<const char*>(hit) - buf.data());
        if (got < want) return -1;
        pos += static_cast<int64_t>(got - line.size() + 1);
    }
    return -1;
}

} // namespace

int PlaceJournal(const std::string& path, const Journal& journal, bool next) {
    for (const JournalFile& f : journal.files) {
        int rc = Replaceable(f.path);
        if (rc != plat::kOk) return rc;
    }
    // another run's journal keeps the files its bytes are kept in
    if (!next && plat::FileExists(path)) return plat::kAccessDenied;
    auto removeKept = [&journal] {
        for (const JournalAppend& a : journal.appends)
            if (!a.keptIn.empty())
                (void)plat::DeleteFile(a.keptIn); // nothing names it: a failure leaves no harm
    };
    for (const JournalAppend& a : journal.appends) {
        if (a.keptIn.empty() || a.keptWritten) continue;
        int rc = a.keptAt == 0 ? ReplaceWhole(a.keptIn, a.line) : plat::kInvalidParameter;
        if (rc != plat::kOk) {
            removeKept();
            return rc;
        }
    }
    int rc = ReplaceWhole(path, Text(journal), !next);
    if (rc != plat::kOk) removeKept();
    return rc;
}

int ReadJournal(const std::string& path, Journal& journal) {
    journal = Journal{};
    std::string text;
    bool exists = false;
    int rc = ReadWhole(path, text, exists);
    if (rc != plat::kOk) return rc;
    if (!exists) return plat::kFileNotFound;
    if (!Parse(text, journal)) {
        journal = Journal{};
        return plat::kReadError;
    }
    return plat::kOk;
}

int CompleteJournal(const Journal& journal, JournalOutcome& out,
                    const std::map<std::string, plat::File*>& held) {
    out = JournalOutcome{};
    auto fail = [&out](JournalStep step, size_t index, int rc) {
        out.failed = step;
        out.failedIndex = index;
        return rc;
    };
    for (size_t i = 0; i < journal.files.size(); ++i) {
        int rc = PutFile(journal.files[i]);
        if (rc != plat::kOk) return fail(JournalStep::File, i, rc);
    }
    Target t;
    std::string span;
    for (size_t i = 0; i < journal.writes.size();) {
        const JournalWrite& first = journal.writes[i];
        const size_t n = SpanOf(journal.writes, i);
        Switch(t, first.path, held, plat::OpenMode::Existing);
        if (t.rc == plat::kFileNotFound || t.rc == plat::kPathNotFound) {
            for (size_t k = i; k < i + n; ++k) out.missing.push_back(k);
            i += n;
            continue;
        }
        if (t.rc != plat::kOk) return fail(JournalStep::Write, i, t.rc);
        const JournalWrite& last = journal.writes[i + n - 1];
        span.resize(static_cast<size_t>(last.offset - first.offset) + last.before.size());
        size_t got = 0;
        int rc = plat::ReadAt(*t.file, first.offset, span.data(), span.size(), got);
        if (rc != plat::kOk) return fail(JournalStep::Write, i, rc);
        for (size_t k = i; k < i + n; ++k) {
            const JournalWrite& w = journal.writes[k];
            size_t at = static_cast<size_t>(w.offset - first.offset);
            int found =
                MakeWrite(*t.file, w, span.data() + std::min(at, got), got > at ? got - at : 0, rc);
            if (rc != plat::kOk) return fail(JournalStep::Write, k, rc);
            if (found == 1) out.neither.push_back(k);
            if (found == 2) out.missing.push_back(k);
        }
        i += n;
    }
    for (size_t i = 0; i < journal.appends.size(); ++i) {
        const JournalAppend& a = journal.appends[i];
        Switch(t, a.path, held, plat::OpenMode::OpenOrCreate);
        if (t.rc != plat::kOk) return fail(JournalStep::Append, i, t.rc);
        int64_t size = 0;
        int rc = plat::FileSize(*t.file, size);
        if (rc != plat::kOk) return fail(JournalStep::Append, i, rc);
        JournalOutcome::Appended done;
        done.from = size < a.from ? 0 : a.from;
        done.at = FindLine(*t.file, done.from, size, a.line, rc);
        if (rc != plat::kOk) return fail(JournalStep::Append, i, rc);
        if (done.at < 0) {
            rc = AppendWhole(*t.file, a.line, done.at);
            if (rc != plat::kOk) return fail(JournalStep::Append, i, rc);
        }
        out.appended.push_back(done);
    }
    return plat::kOk;
}

std::string FailedPath(const Journal& journal, const JournalOutcome& out) {
    size_t i = out.failedIndex;
    switch (out.failed) {
    case JournalStep::File:
        return i < journal.files.size() ? journal.files[i].path : std::string();
    case JournalStep::Write:
        return i < journal.writes.size() ? journal.writes[i].path : std::string();
    case JournalStep::Append:
        return i < journal.appends.size() ? journal.appends[i].path : std::string();
    case JournalStep::None:
        break;
    }
    return std::string();
}

int RemoveJournal(const std::string& path) {
    int rc = plat::DeleteFile(path);
    return rc == plat::kFileNotFound ? plat::kOk : rc;
}
