/*
 * Works out which stretches of a growing log are still unread, and keeps the place reached in a
 * small text state file between runs. PlanLogReading takes the recorded position, looks for the
 * file it belongs to by identity at the log's path and then at its rotated name, checks the
 * remembered tail bytes, and collects open parts plus the position for the next run. The other
 * half turns positions into escaped text lines and back, refusing a text that breaks the format.
 * Planning stores nothing itself: the caller reads the parts, then hands the new position to
 * WriteLogPositions.
 */
#include "support/logposition.h"

#include "support/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kHeader = "KVXPOS 1\n";
// Read backwards this much at a time for the last line end.
constexpr size_t kBlock = 64 * 1024;

// Blanks, tabs, line ends and other control bytes, and the backslash, as \xHH: a
// source's fields stay on one line, whatever bytes they hold.
std::string Escaped(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned first: where char is signed, bytes from 0x80 up would be negative, pass the
        // test for control bytes and index kHex out of range.
        auto b = static_cast<uint8_t>(c);
        // A blank becomes \x20, so Fields can split on blanks; escaping the backslash too keeps
        // the way back unambiguous. Bytes from 0x80 up stay as they are.
        if (b <= 0x20 || b == '\\' || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes Escaped, but takes only its exact form: a backslash, a small x and two capital hex
// digits. On false, out holds what was decoded so far.
bool Unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Index i + 3 must exist, as the second digit stands there.
        if (i + 3 >= text.size()) return false;
        if (text[i + 1] != 'x') return false;
        int hi = HexDigit(text[i + 2]), lo = HexDigit(text[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return true;
}

bool Number(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        // Catches wrapping past 64 bits: 18446744073709551616 wraps to 0 at its last digit, and 0
        // / 10 is not the value before it.
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (true) {
        size_t blank = line.find(' ', at);
        // Without a further blank the length is huge and substr cuts it at the line's end. Two
        // blanks in a row give an empty field, which the caller's count of five then refuses.
        fields.push_back(line.substr(at, blank - at));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return fields;
}

int OpenLog(plat::File& f, const std::string& path, bool& present) {
    int rc =
        plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone, plat::OpenMode::Existing);
    present = rc == plat::kOk;
    // A missing file is reported as success with present false, so callers must test present
    // before using f.
    return rc == plat::kFileNotFound || rc == plat::kPathNotFound ? plat::kOk : rc;
}

// The position behind the last line end in f[from, size); from when there is none.
int LastLineEnd(plat::File& f, int64_t from, int64_t size, int64_t& end) {
    std::vector<char> buf(kBlock);
    int64_t high = size;
    while (high > from) {
        // Blocks are taken from the end towards from and never reach below it, so a line end
        // already read in an earlier run is not found again.
        int64_t low = std::max(from, high - static_cast<int64_t>(kBlock));
        size_t got = 0;
        int rc = plat::ReadAt(f, low, buf.data(), static_cast<size_t>(high - low), got);
        if (rc != plat::kOk) return rc;
        const void* lf = memrchr(buf.data(), '\n', got);
        if (lf) {
            // Example: from 100, size 150, last line end at byte 139: the block starts at 100, the
            // line end is at index 39, end becomes 140.
            end = low + (static_cast<const char*>(lf) - buf.data()) + 1;
            return plat::kOk;
        }
        high = low;
    }
    end = from;
    return plat::kOk;
}

int TailAt(plat::File& f, int64_t offset, std::string& tail) {
    // Offset 1000 gives the bytes from 744 to 1000; offset 100 gives just the 100 there are.
    int64_t from = std::max<int64_t>(0, offset - static_cast<int64_t>(kLogPositionTailMax));
    tail.assign(static_cast<size_t>(offset - from), '\0');
    size_t got = 0;
    int rc = plat::ReadAt(f, from, tail.data(), tail.size(), got);
    tail.resize(got);
    return rc;
}

// The file still holds what was read up to the position: it is long enough, and the
// bytes before the offset are those read last.
int StillHolds(plat::File& f, int64_t size, const LogPosition& last, bool& holds) {
    holds = false;
    if (last.offset > size || last.offset < 0) return plat::kOk;
    std::string tail;
    int rc = TailAt(f, last.offset, tail);
    if (rc != plat::kOk) return rc;
    // Compared from the back, since both tails end at the offset and the recorded one may be
    // shorter. An empty recorded tail matches whatever the file holds.
    holds = tail.size() >= last.tail.size() &&
            tail.compare(tail.size() - last.tail.size(), last.tail.size(), last.tail) == 0;
    return plat::kOk;
}

// The part of f from from to its last line end (or to its end); of a file of
// records, to the end of its last whole record.
int AddPart(LogReading& reading, plat::File& f, const std::string& path, int64_t from, bool toEnd,
            size_t record) {
    int64_t size = 0;
    int rc = plat::FileSize(f, size);
    if (rc != plat::kOk) return rc;
    int64_t to = size;
    if (record > 0) {
        // With from 100, size 1050 and records of 300 bytes, three are whole and to is 1000; the
        // 50 bytes left wait for a later run. toEnd has no effect here.
        int64_t whole = size > from ? (size - from) / static_cast<int64_t>(record) : 0;
        to = from + whole * static_cast<int64_t>(record);
    } else if (!toEnd) {
        rc = LastLineEnd(f, from, size, to);
        if (rc != plat::kOk) return rc;
    }
    LogPart part;
    // The part takes over the open file, so the caller's f must not be used afterwards.
    part.file = std::move(f);
    part.path = path;
    part.from = from;
    part.to = to;
    reading.parts.push_back(std::move(part));
    return plat::kOk;
}

// Where to go on in the file of the recorded position: at its offset when it still
// holds what was read, else (noted) at its start.
int ResumeAt(plat::File& f, const std::string& path, const LogPosition& last, LogReading& reading,
             int64_t& from) {
    int64_t size = 0;
    int rc = plat::FileSize(f, size);
    if (rc != plat::kOk) return rc;
    bool holds = false;
    rc = StillHolds(f, size, last, holds);
    if (rc != plat::kOk) return rc;
    from = last.offset;
    if (!holds) {
        reading.notes.push_back(path + " no longer holds what was read of it up to " +
                                std::to_string(last.offset) + "; read again from its start");
        from = 0;
    }
    return plat::kOk;
}

} // namespace

std::string LogPositionsText(const LogPositions& positions) {
    std::string text = kHeader;
    // One line per source: name, device, inode, offset, tail. The dash keeps an empty tail from
    // leaving its field empty.
    for (const auto& [source, p] : positions)
        text += Escaped(source) + " " + std::to_string(p.file.device) + " " +
                std::to_string(p.file.inode) + " " + std::to_string(p.offset) + " " +
                (p.tail.empty() ? "-" : Escaped(p.tail)) + "\n";
    return text;
}

// positions is filled line by line, so after false it may hold the lines before the bad one; use
// it only on true.
bool ParseLogPositions(const std::string& text, LogPositions& positions) {
    positions.clear();
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0) return false;
    size_t at = header.size();
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) return false; // a state file is written whole
        std::vector<std::string> f = Fields(text.substr(at, lf - at));
        at = lf + 1;
        LogPosition p;
        std::string source;
        uint64_t offset = 0;
        if (f.size() != 5 || !Unescaped(f[0], source) || source.empty() ||
            !Number(f[1], p.file.device) || !Number(f[2], p.file.inode) || !Number(f[3], offset) ||
            offset > static_cast<uint64_t>(INT64_MAX))
            return false;
        p.offset = static_cast<int64_t>(offset);
        if (f[4] != "-" && !Unescaped(f[4], p.tail)) return false;
        // A tail cannot be longer than what precedes its offset: 120 bytes of tail at offset 100
        // is refused.
        if (p.tail.size() > kLogPositionTailMax || static_cast<int64_t>(p.tail.size()) > p.offset)
            return false;
        positions[source] = p;
    }
    return true;
}

int ReadLogPositions(const std::string& path, LogPositions& positions) {
    positions.clear();
    plat::File f;
    int rc =
        plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone, plat::OpenMode::Existing);
    if (rc != plat::kOk) return rc;
    int64_t size = 0;
    rc = plat::FileSize(f, size);
    if (rc != plat::kOk) return rc;
    std::string text(static_cast<size_t>(size), '\0');
    size_t got = 0;
    rc = plat::ReadAt(f, 0, text.data(), text.size(), got);
    if (rc != plat::kOk) return rc;
    text.resize(got);
    return ParseLogPositions(text, positions) ? plat::kOk : plat::kReadError;
}

int WriteLogPositions(const std::string& path, const LogPositions& positions) {
    Journal j;
    // A journal of one file, completed directly without being placed on disk: replacing a single
    // file is one step already.
    j.files.push_back({path, LogPositionsText(positions)});
    JournalOutcome out;
    return CompleteJournal(j, out);
}

int PositionAt(LogPart& part, LogPosition& position) {
    position = LogPosition{};
    int rc = plat::IdentityOf(part.file, position.file);
    if (rc != plat::kOk) return rc;
    // The part's end, not the file's size: a half-written line or record behind it is left for the
    // next run.
    position.offset = part.to;
    return TailAt(part.file, part.to, position.tail);
}

int PlanLogReading(const std::string& path, const std::optional<LogPosition>& last,
                   LogReading& reading, size_t record) {
    reading = LogReading{};
    bool present = false;
    plat::File log;
    int rc = OpenLog(log, path, present);
    if (rc != plat::kOk) return rc;
    plat::FileIdentity id;
    if (present && (rc = plat::IdentityOf(log, id)) != plat::kOk) return rc;

    int64_t from = 0;
    // Identity decides, not the name: after a rotation the same path leads to another file.
    if (last && present && id == last->file) {
        // the same log as last time, grown
        rc = ResumeAt(log, path, *last, reading, from);
        if (rc != plat::kOk) return rc;
    } else if (last) {
        const std::string rotated = path + ".1";
        bool rotatedPresent = false;
        plat::File old;
        rc = OpenLog(old, rotated, rotatedPresent);
        if (rc != plat::kOk) return rc;
        plat::FileIdentity oldId;
        if (rotatedPresent && (rc = plat::IdentityOf(old, oldId)) != plat::kOk) return rc;
        if (rotatedPresent && oldId == last->file) {
            // rotated since: its rest first; nothing comes to it once the new log is there
            int64_t oldFrom = 0;
            rc = ResumeAt(old, rotated, *last, reading, oldFrom);
            // Without a new log at path the writer may still be adding to the rotated file, so it
            // is then read only to its last line end.
            if (rc == plat::kOk) rc = AddPart(reading, old, rotated, oldFrom, present, record);
            if (rc != plat::kOk) return rc;
        } else {
            reading.notes.push_back("The log read last (" + path +
                                    ") is gone from there and from " + rotated +
                                    "; what it held after the last run is not counted");
        }
    }
    if (present) {
        // from is still 0 here unless the log was recognised above, so a new log is read from its
        // start.
        rc = AddPart(reading, log, path, from, false, record);
        if (rc != plat::kOk) return rc;
    }
    if (reading.parts.empty()) {
        // Nothing was found to read; the old position is kept, so that a later run can still look
        // for its file.
        reading.next = last;
        return plat::kOk;
    }
    LogPosition next;
    // The last part is the log itself when present, otherwise the rotated file, whose identity
    // lets the next run resume there.
    rc = PositionAt(reading.parts.back(), next);
    if (rc != plat::kOk) return rc;
    reading.next = next;
    return plat::kOk;
}
