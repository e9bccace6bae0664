#include "bbs/mailerlog.h"

#include "core/mailerconfig.h"
#include "platform/runtime.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kFound = "  Found ";

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsSentAt(const char* p, size_t at) {
    return AsciiUpper(p[at]) == 'S' && AsciiUpper(p[at + 1]) == 'E' &&
           AsciiUpper(p[at + 2]) == 'N' && AsciiUpper(p[at + 3]) == 'T' && p[at + 4] == '-';
}

// The first "SENT-", in any case, in p[from, n); npos when none. A log holds many a
// "-", but hardly a "T-": sixteen places at a time are tested for a "-" behind a
// "T" or "t", and only those are looked at.
size_t FindSent(const char* p, size_t from, size_t n) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    constexpr size_t kWidth = sizeof(Bytes);
    size_t at = from + 4; // the "-"
    for (; at + kWidth <= n; at += kWidth) {
        Bytes dash, tee;
        std::memcpy(&dash, p + at, kWidth);
        std::memcpy(&tee, p + at - 1, kWidth);
        auto hit = (dash == '-') & ((tee | 0x20) == 't');
        uint64_t halves[2];
        std::memcpy(halves, &hit, kWidth);
        if ((halves[0] | halves[1]) == 0) continue;
        for (size_t i = 0; i < kWidth; ++i)
            if (IsSentAt(p, at + i - 4)) return at + i - 4;
    }
    for (; at < n; ++at)
        if (IsSentAt(p, at - 4)) return at - 4;
    return std::string_view::npos;
}

size_t FindFound(const char* p, size_t from, size_t n) {
    if (from >= n) return std::string_view::npos;
    const void* hit = memmem(p + from, n - from, kFound.data(), kFound.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
}

// next: where the line after this one starts in the log.
void HandleLine(std::string_view line, const SentLineFormat& format, const SentLineHandlers& on,
                int64_t next) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (on.found) {
        size_t found = FindFound(line.data(), 0, line.size());
        if (found != std::string_view::npos)
            on.found(Trim(std::string(line.substr(found + kFound.size()))));
    }
    std::string path;
    if (format.path(line, path)) {
        on.sent(std::move(path));
        if (on.after) on.after(next);
    }
}

// The whole lines of p[0, n), which starts at base in the log: only the lines that
// hold a candidate are looked at.
void HandleLines(const char* p, size_t n, const SentLineFormat& format, const SentLineHandlers& on,
                 int64_t base) {
    constexpr size_t npos = std::string_view::npos;
    size_t nextSent = format.find(p, 0, n);
    size_t nextFound = on.found ? FindFound(p, 0, n) : npos;
    size_t at = 0; // always the start of a line
    while (at < n) {
        if (nextSent != npos && nextSent < at) nextSent = format.find(p, at, n);
        if (nextFound != npos && nextFound < at) nextFound = FindFound(p, at, n);
        size_t hit = std::min(nextSent, nextFound);
        if (hit == npos) return;
        size_t start = at;
        for (size_t i = hit; i > at; --i)
            if (p[i - 1] == '\n') {
                start = i;
                break;
            }
        const void* lf = std::memchr(p + hit, '\n', n - hit);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
        at = end + 1;
        HandleLine(std::string_view(p + start, end - start), format, on,
                   base + static_cast<int64_t>(std::min(at, n)));
    }
}

constexpr std::string_view kBinkdSent = "] sent: ";

size_t FindBinkdSent(const char* p, size_t from, size_t n) {
    if (from >= n) return std::string_view::npos;
    const void* hit = memmem(p + from, n - from, kBinkdSent.data(), kBinkdSent.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits from at on, at least one; at behind them.
bool SkipDigits(std::string_view text, size_t& at) {
    size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at > start;
}

bool SkipText(std::string_view text, size_t& at, std::string_view what) {
    if (text.substr(at, what.size()) != what) return false;
    at += what.size();
    return true;
}

// "(<size>, <cps> CPS, <address>)" and nothing behind it; the CPS as binkd prints
// them, with two decimals.
bool IsSentTail(std::string_view tail) {
    size_t at = 0;
    if (!SkipText(tail, at, "(") || !SkipDigits(tail, at) || !SkipText(tail, at, ", ") ||
        !SkipDigits(tail, at))
        return false;
    if (at < tail.size() && tail[at] == '.') {
        ++at;
        if (!SkipDigits(tail, at)) return false;
    }
    if (!SkipText(tail, at, " CPS, ")) return false;
    size_t address = at;
    size_t close = tail.find(')', address);
    return close != std::string_view::npos && close > address && close + 1 == tail.size();
}

// The last marker text in p[0, n), found from the end: its "U" is rarer in a log
// than any other of its letters.
const char* LastMarker(const char* p, size_t n) {
    const std::string_view marker = kDlcMarker;
    constexpr size_t kU = 2; // "KvU"
    size_t end = n;
    while (end > kU) {
        const void* u = memrchr(p + kU, 'U', end - kU);
        if (!u) return nullptr;
        const char* at = static_cast<const char*>(u) - kU;
        if (static_cast<size_t>(at - p) + marker.size() <= n &&
            std::memcmp(at, marker.data(), marker.size()) == 0)
            return at;
        end = static_cast<size_t>(static_cast<const char*>(u) - p);
    }
    return nullptr;
}

} // namespace

std::string MailerLogStamp() {
    plat::DateTime now = plat::Now();
    std::string time =
        TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
    return gMailerConfig.ShortLog ? "+ " + time
                                  : "+ " + DayMonthText(now.day, now.month) + " " + time;
}

const SentLineFormat kMailerSentLines = {FindSent, SentPath};

bool SentPath(std::string_view line, std::string& path) {
    size_t at = FindSent(line.data(), 0, line.size());
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at);
    // from the drive letter in front of the first ":\" on, to the first blank
    size_t drive = rest.find(":\\");
    if (drive != std::string_view::npos && drive > 0) rest.remove_prefix(drive - 1);
    size_t first = rest.find_first_not_of(' ');
    rest.remove_prefix(first == std::string_view::npos ? rest.size() : first);
    path.assign(rest.substr(0, rest.find(' ')));
    return true;
}

const SentLineFormat kBinkdSentLines = {FindBinkdSent, BinkdSentPath};

bool BinkdSentPath(std::string_view line, std::string& path) {
    // the stamp's "[pid]" is the line's first "]"
    size_t close = line.find(']');
    if (close == std::string_view::npos || line.substr(close, kBinkdSent.size()) != kBinkdSent)
        return false;
    size_t open = line.rfind('[', close);
    if (open == std::string_view::npos || open + 1 == close) return false;
    for (size_t i = open + 1; i < close; ++i)
        if (!IsDigit(line[i])) return false;
    std::string_view rest = line.substr(close + kBinkdSent.size());
    for (size_t at = rest.rfind(" ("); at != std::string_view::npos && at > 0;
         at = rest.rfind(" (", at - 1)) {
        if (IsSentTail(rest.substr(at + 1))) {
            path.assign(rest.substr(0, at));
            return true;
        }
    }
    return false;
}

// A line that runs past a block waits for the next one; a line longer than a block is
// taken in parts.
void ScanSentLines(plat::File& log, int64_t from, int64_t to, const SentLineFormat& format,
                   const SentLineHandlers& on) {
    std::vector<char> buf(kMailerLogBlock);
    size_t have = 0;
    int64_t pos = from;
    while (pos < to || have > 0) {
        size_t want =
            std::min(buf.size() - have, static_cast<size_t>(std::max<int64_t>(0, to - pos)));
        size_t got = 0;
        if (want > 0) plat::CheckIo(plat::ReadAt(log, pos, buf.data() + have, want, got));
        pos += static_cast<int64_t>(got);
        have += got;
        bool last = pos >= to || got < want; // at the end, or the log was cut meanwhile
        size_t whole = have;
        if (!last) {
            const void* lf = memrchr(buf.data(), '\n', have);
            if (lf)
                whole = static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
            else if (have < buf.size())
                continue;
        }
        HandleLines(buf.data(), whole, format, on, pos - static_cast<int64_t>(have));
        std::memmove(buf.data(), buf.data() + whole, have - whole);
        have -= whole;
        if (last) break;
    }
}

std::string DlcMarkerLine() {
    return MailerLogStamp() + " " + kDlcMarker + "\r\n";
}

int64_t DlcRestartPoint(plat::File& log, int64_t end) {
    const std::string_view marker = kDlcMarker;
    std::vector<char> buf(kMailerLogBlock + marker.size());
    int64_t high = end;
    while (high > 0) {
        int64_t low = std::max<int64_t>(0, high - static_cast<int64_t>(kMailerLogBlock));
        // a marker that crosses into the block above is found here
        int64_t top = std::min<int64_t>(end, high + static_cast<int64_t>(marker.size()) - 1);
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(log, low, buf.data(), static_cast<size_t>(top - low), got));
        const char* last = LastMarker(buf.data(), got);
        if (last) {
            int64_t pos = low + (last - buf.data()) + static_cast<int64_t>(marker.size());
            // on to the next line end
            while (pos < end) {
                size_t n = 0;
                plat::CheckIo(plat::ReadAt(log, pos, buf.data(),
                                           static_cast<size_t>(std::min<int64_t>(
                                               end - pos, static_cast<int64_t>(kMailerLogBlock))),
                                           n));
                if (n == 0) break;
                const void* lf = std::memchr(buf.data(), '\n', n);
                if (lf) return pos + (static_cast<const char*>(lf) - buf.data()) + 1;
                pos += static_cast<int64_t>(n);
            }
            return end;
        }
        high = low;
    }
    return 0;
}

namespace {

// What a pass met, kept to be given on later in the same order.
struct SentEvent {
    bool sent = false; // else a "  Found " line
    std::string text;
    int64_t next = 0; // of a sent line: where the next line starts
};

SentLineHandlers Recorder(std::vector<SentEvent>& events, size_t& bytes, bool found) {
    constexpr size_t kEventCost = sizeof(SentEvent) + 16;
    SentLineHandlers rec;
    if (found)
        rec.found = [&events, &bytes](std::string file) {
            bytes += kEventCost + file.size();
            events.push_back({false, std::move(file), 0});
        };
    rec.sent = [&events, &bytes](std::string path) {
        bytes += kEventCost + path.size();
        events.push_back({true, std::move(path), 0});
    };
    rec.after = [&events](int64_t next) { events.back().next = next; };
    return rec;
}

void Replay(std::vector<SentEvent>& events, const SentLineHandlers& on) {
    for (SentEvent& e : events) {
        if (!e.sent) {
            on.found(std::move(e.text));
            continue;
        }
        on.sent(std::move(e.text));
        if (on.after) on.after(e.next);
    }
    events.clear();
    events.shrink_to_fit();
}

} // namespace

void ScanSentLinesSinceMarker(plat::File& log, int64_t end, const SentLineFormat& format,
                              const SentLineHandlers& on, size_t keep) {
    // blocks read from the end backwards, each with the rest of the line it ends in
    // (the head of the block above up to its first line end)
    std::vector<char> buf;
    std::string carry;
    std::vector<std::vector<SentEvent>> gathered; // per block, the latest first
    size_t lastEvents = 0; // room for a block's events as many as the block before had
    size_t gatheredBytes = 0;
    bool gathering = true;
    int64_t covered = end; // the gathered lines are those of [covered, end)
    int64_t restart = 0;
    for (int64_t high = end; high > 0;) {
        int64_t low = std::max<int64_t>(0, high - static_cast<int64_t>(kMailerLogBlock));
        size_t len = static_cast<size_t>(high - low);
        buf.resize(len + carry.size());
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(log, low, buf.data(), len, got));
        if (got < len) { // cut meanwhile: what is left is read forwards
            gathered.clear();
            covered = end;
            restart = DlcRestartPoint(log, std::min(end, low + static_cast<int64_t>(got)));
            break;
        }
        std::memcpy(buf.data() + len, carry.data(), carry.size());
        const size_t n = buf.size();
        // the lines that begin in this block: behind its first line end, or from its
        // start at the start of the log (a line without an end in the block: in parts)
        size_t start = 0;
        if (low > 0) {
            const void* lf = std::memchr(buf.data(), '\n', len);
            start = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1 : 0;
        }
        const char* marker = LastMarker(buf.data(), n);
        size_t from = start;
        bool found = false;
        if (marker) {
            size_t after = static_cast<size_t>(marker - buf.data()) + std::strlen(kDlcMarker);
            const void* lf = std::memchr(buf.data() + after, '\n', n - after);
            size_t at = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1 : n;
            restart = low + static_cast<int64_t>(at);
            from = std::max(from, at);
            found = true;
        }
        if (gathering) {
            std::vector<SentEvent> events;
            events.reserve(lastEvents + lastEvents / 4 + 16);
            size_t bytes = 0;
            if (from < n)
                HandleLines(buf.data() + from, n - from, format,
                            Recorder(events, bytes, static_cast<bool>(on.found)),
                            low + static_cast<int64_t>(from));
            lastEvents = events.size();
            if (gatheredBytes + bytes > keep) {
                gathering = false;
            } else {
                gatheredBytes += bytes;
                gathered.push_back(std::move(events));
                covered = low + static_cast<int64_t>(from);
            }
        }
        if (found) break;
        carry.assign(buf.data(), start);
        high = low;
    }
    if (restart < covered) ScanSentLines(log, restart, covered, format, on);
    for (auto it = gathered.rbegin(); it != gathered.rend(); ++it) Replay(*it, on);
}
