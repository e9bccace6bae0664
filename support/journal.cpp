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

constexpr uint64_t kFnvPrime = 1099511628211ULL;

// The sum of kept bytes (megabytes of records): FNV-1a taken 8 bytes at a time.
uint64_t WideChecksum(const std::string& bytes) {
    KeptSum sum;
    sum.Add(bytes.data(), bytes.size());
    return sum.Value();
}

std::string SumBytes(uint64_t sum) {
    std::string bytes;
    for (int i = 7; i >= 0; --i) bytes += static_cast<char>(sum >> (8 * i));
    return Hex(bytes);
}

std::string SumText(const std::string& text, bool wide = false) {
    return SumBytes(wide ? WideChecksum(text) : Checksum(text));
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
            const bool left = a.line.empty() && a.keptSize >= 0; // the bytes only in keptIn
            t += std::to_string(left ? a.keptSize : static_cast<int64_t>(a.line.size()));
            t += ' ';
            t += left ? SumBytes(a.keptSum) : SumText(a.line, true);
            if (a.block) {
                t += ' ';
                t += std::to_string(a.block);
            }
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

// A packed block: a byte below 128 is followed by that many bytes and one more as
// they are, one of 128 or more stands for that many zero bytes less 127.
constexpr size_t kRunMax = 128;

bool UnpackBlock(const char* p, size_t n, std::string& out, size_t size) {
    const size_t start = out.size();
    out.resize(start + size);
    char* to = out.data() + start;
    size_t made = 0;
    for (size_t i = 0; i < n;) {
        const auto t = static_cast<uint8_t>(p[i++]);
        const size_t len = t < 0x80 ? size_t{t} + 1 : size_t{t} - 0x7F;
        if (len > size - made || (t < 0x80 && len > n - i)) return false;
        if (t < 0x80) {
            std::memcpy(to + made, p + i, len);
            i += len;
        } else {
            std::memset(to + made, 0, len);
        }
        made += len;
    }
    return made == size;
}

uint32_t Le32(const char* p) {
    return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

// The next packed block of f at pos (moved behind it), unpacked to size bytes at the
// end of out: false where it is not there whole.
bool ReadKeptBlock(plat::File& f, int64_t& pos, size_t size, std::string& packed,
                   std::string& out) {
    char head[4];
    size_t got = 0;
    if (plat::ReadAt(f, pos, head, sizeof head, got) != plat::kOk || got != sizeof head)
        return false;
    const uint32_t n = Le32(head);
    // a block packs to at most half as much again as its size
    if (n > size + size / 2 + 2) return false;
    packed.resize(n);
    if (plat::ReadAt(f, pos + 4, packed.data(), n, got) != plat::kOk || got != n) return false;
    pos += 4 + static_cast<int64_t>(n);
    return UnpackBlock(packed.data(), n, out, size);
}

// The bytes of an append in blocks, size of them, from the packed blocks at of path.
bool ReadKeptBlocks(const std::string& path, int64_t at, int64_t size, size_t block,
                    std::string& bytes) {
    plat::File f;
    if (size < 0 || plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone,
                               plat::OpenMode::Existing) != plat::kOk)
        return false;
    bytes.clear();
    std::string packed;
    for (int64_t done = 0; done < size;) {
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), size - done));
        if (!ReadKeptBlock(f, at, n, packed, bytes)) return false;
        done += static_cast<int64_t>(n);
    }
    return true;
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
        } else if (f[0] == "K" && (f.size() == 7 || f.size() == 8)) {
            // the bytes from the file they are kept in, whole and as they were written
            JournalAppend e;
            int64_t size = 0, block = 0;
            if (!FromHex(f[1], e.path) || !FromDecimal(f[2], e.from) || !FromHex(f[3], e.keptIn) ||
                !FromDecimal(f[4], e.keptAt) || !FromDecimal(f[5], size) ||
                (f.size() == 8 && (!FromDecimal(f[7], block) || block <= 0)) ||
                !(block
                      ? ReadKeptBlocks(e.keptIn, e.keptAt, size, static_cast<size_t>(block), e.line)
                      : ReadKept(e.keptIn, e.keptAt, size, e.line)) ||
                SumText(e.line, true) != f[6])
                return false;
            e.keptWritten = true;
            e.block = static_cast<size_t>(block);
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
int64_t FindLine(plat::File& f, int64_t from, int64_t end, std::string_view line, int& rc) {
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

// An append of whole records a block at a time (a.block): the blocks found behind the
// ones found before are there; from the first that is not, each is written in one
// write. rc: a failure.
int AppendInBlocks(plat::File& f, const JournalAppend& a, int64_t size,
                   JournalOutcome::Appended& done) {
    const bool left = a.line.empty() && a.keptSize >= 0;
    const int64_t total = left ? a.keptSize : static_cast<int64_t>(a.line.size());
    plat::File kept;
    if (left) {
        int rc = plat::Open(kept, a.keptIn, plat::Access::Read, plat::Share::DenyNone,
                            plat::OpenMode::Existing);
        if (rc != plat::kOk) return rc;
    }
    std::string piece; // the block, whole (as written in one write)
    piece.reserve(std::min<size_t>(a.block, static_cast<size_t>(total)));
    std::string packed;
    int64_t keptPos = a.keptAt;
    int64_t pos = done.from;
    bool writing = false;
    done.at = -1;
    for (int64_t off = 0; off < total;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(a.block, total - off));
        if (left) {
            piece.clear();
            if (!ReadKeptBlock(kept, keptPos, n, packed, piece)) return plat::kReadError;
        } else {
            piece.assign(a.line, static_cast<size_t>(off), n);
        }
        int64_t at = -1;
        if (!writing) {
            int rc = plat::kOk;
            at = FindLine(f, pos, size, piece, rc);
            if (rc != plat::kOk) return rc;
            if (at < 0) {
                writing = true;
                // a piece of this block at the end, just behind what was found: cut by a
                // kill; taken back, the block goes in whole
                if (size > pos && size - pos < static_cast<int64_t>(n)) {
                    std::string tail(static_cast<size_t>(size - pos), '\0');
                    size_t got = 0;
                    rc = plat::ReadAt(f, pos, tail.data(), tail.size(), got);
                    if (rc != plat::kOk) return rc;
                    if (got == tail.size() && piece.compare(0, tail.size(), tail) == 0) {
                        rc = plat::Truncate(f, pos);
                        if (rc != plat::kOk) return rc;
                        done.takenBack = size - pos;
                        size = pos;
                    }
                }
            }
        }
        if (writing) {
            int rc = AppendWhole(f, piece, at);
            if (rc != plat::kOk) return rc;
        }
        if (off == 0) done.at = at;
        pos = at + static_cast<int64_t>(n);
        off += static_cast<int64_t>(n);
    }
    return plat::kOk;
}

} // namespace

void AppendKeptBlock(std::string& out, const char* p, size_t n) {
    const size_t head = out.size();
    out.append(4, '\0');
    for (size_t i = 0; i < n;) {
        const size_t most = std::min(n - i, kRunMax);
        size_t len = 0;
        if (p[i] == 0) {
            while (len < most && p[i + len] == 0) ++len;
            out += static_cast<char>(0x7F + len);
        } else {
            const void* zero = std::memchr(p + i, 0, most);
            len = zero ? static_cast<size_t>(static_cast<const char*>(zero) - (p + i)) : most;
            out += static_cast<char>(len - 1);
            out.append(p + i, len);
        }
        i += len;
    }
    const auto size = static_cast<uint32_t>(out.size() - head - 4);
    for (int k = 0; k < 4; ++k)
        out[head + static_cast<size_t>(k)] = static_cast<char>(size >> (8 * k));
}

void KeptSum::Add(const char* bytes, size_t n) {
    while (n > 0) {
        if (inWord > 0 || n < 8) {
            size_t take = std::min(n, 8 - inWord);
            std::memcpy(pending + inWord, bytes, take);
            inWord += take;
            bytes += take;
            n -= take;
            if (inWord < 8) continue;
            uint64_t w = 0;
            std::memcpy(&w, pending, 8);
            sum = (sum ^ w) * kFnvPrime;
            inWord = 0;
            continue;
        }
        for (; n >= 8; bytes += 8, n -= 8) {
            uint64_t w = 0;
            std::memcpy(&w, bytes, 8);
            sum = (sum ^ w) * kFnvPrime;
        }
    }
}

uint64_t KeptSum::Value() const {
    uint64_t h = sum;
    for (size_t i = 0; i < inWord; ++i) h = (h ^ static_cast<uint8_t>(pending[i])) * kFnvPrime;
    return h;
}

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
        std::string packed;
        if (a.block)
            for (size_t at = 0; at < a.line.size(); at += a.block)
                AppendKeptBlock(packed, a.line.data() + at, std::min(a.block, a.line.size() - at));
        int rc = a.keptAt == 0 ? ReplaceWhole(a.keptIn, a.block ? packed : a.line)
                               : plat::kInvalidParameter;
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
        if (a.block) {
            rc = AppendInBlocks(*t.file, a, size, done);
            if (rc != plat::kOk) return fail(JournalStep::Append, i, rc);
            out.appended.push_back(done);
            continue;
        }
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
