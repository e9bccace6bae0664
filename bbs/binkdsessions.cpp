/*
 * Turns the text of a binkd log into finished sessions. ReadLogText cuts the text into lines and
 * ReadLogLine dates each one, handing those whose first letter may matter to ReadSessionLine. That
 * one keeps the running sessions in r.open, found by process id, until a done line, a reused or
 * ended process, or silence closes them. Finish then packs a session through SettledSession into
 * the reader's arena and r.finished. Lines must come in log order, since year changes and silence
 * are judged against the lines before. StampSeconds and LastLineYear give the stamps their real
 * year afterwards.
 */
#include "bbs/binkdsessions.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The month of its three letters, 0 for none: the letters taken as one number.
int MonthOf(const char* p) {
    // Being constexpr, it packs the case labels in the same way as the text read. Upper and lower
    // case differ, so "jan" is no month.
    constexpr auto key = [](const char* m) {
        return static_cast<uint32_t>(static_cast<uint8_t>(m[0])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(m[1])) << 8 | static_cast<uint8_t>(m[2]);
    };
    switch (key(p)) {
    case key("Jan"):
        return 1;
    case key("Feb"):
        return 2;
    case key("Mar"):
        return 3;
    case key("Apr"):
        return 4;
    case key("May"):
        return 5;
    case key("Jun"):
        return 6;
    case key("Jul"):
        return 7;
    case key("Aug"):
        return 8;
    case key("Sep"):
        return 9;
    case key("Oct"):
        return 10;
    case key("Nov"):
        return 11;
    case key("Dec"):
        return 12;
    default:
        return 0;
    }
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// Both bytes must already be known as digits: "07" gives 7, but anything else gives a meaningless
// number.
int Two(const char* p) {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The reader's own count of seconds: enough to tell how long ago a line came, the
// same for the same lines however far back a run begins.
int64_t OwnCount(const LogStamp& s) {
    // A year counts as 12 months of 31 days, hence 372: 1 March is day 62. A later stamp always
    // gets the larger number, but this is no calendar time; StampSeconds gives that.
    return ((int64_t{s.wraps} * 372 + (s.month - 1) * 31 + (s.day - 1)) * 86400) + s.hour * 3600 +
           s.minute * 60 + s.second;
}

// At most 19 digits, so the value cannot overflow 64 bits. On false, value may hold the digits
// read so far.
bool Number(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (!Digit(c)) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// "done (to 2:240/1@fidonet, OK, S/R: 3/1 (305171/20000 bytes))"
bool ParseDone(std::string_view text, OpenSession& s) {
    // Drops "done (", which the caller has already matched.
    text.remove_prefix(6);
    if (StartsWith(text, "to "))
        text.remove_prefix(3);
    else if (StartsWith(text, "from "))
        text.remove_prefix(5);
    size_t comma = text.find(", ");
    if (comma == std::string_view::npos) return false;
    text.remove_prefix(comma + 2);
    if (StartsWith(text, "OK"))
        s.ok = true;
    else if (!StartsWith(text, "failed"))
        return false;
    // From "OK, S/R: 3/1 (305171/20000 bytes))" the search for " (" passes over the file counts
    // 3/1, and the slash is sought only behind it: 305171 is sent, 20000 received.
    size_t open = text.find(" (");
    size_t slash = open == std::string_view::npos ? open : text.find('/', open);
    size_t bytes = text.find(" bytes))");
    if (open == std::string_view::npos || slash == std::string_view::npos ||
        bytes == std::string_view::npos || bytes < slash)
        return false;
    uint64_t sent = 0, received = 0;
    if (!Number(text.substr(open + 2, slash - open - 2), sent) ||
        !Number(text.substr(slash + 1, bytes - slash - 1), received))
        return false;
    s.bytesSent = sent;
    s.bytesReceived = received;
    return true;
}

// Longer text is cut to kTextKept bytes. SettledSession stores the lengths in one byte each, so
// that limit must not go above 255.
void Keep(std::string& to, std::string_view text) {
    to.assign(text.data(), std::min(text.size(), kTextKept));
}

// Days since 1 January 1970 in the Gregorian calendar. The year is taken to begin in March, which
// puts the leap day at its end: 1 January 1970 becomes year 1969, era 4, day 135080 of the era,
// and 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Callers set lastLineAt and endAt before this, and erase the session from r.open after it.
void Finish(SessionReader& r, const OpenSession& o) {
    r.finished.push_back(SettledSession(r, o), r.arena);
}

using OpenSessions = std::vector<OpenSession>;

// At most one open session has a given pid, because ReadSessionLine closes the old one before it
// adds another. Adding or erasing a session invalidates the iterator.
OpenSessions::iterator FindOpen(SessionReader& r, uint32_t pid) {
    return std::find_if(r.open.begin(), r.open.end(),
                        [pid](const OpenSession& o) { return o.pid == pid; });
}

// Calls whose failure stood alone long enough are over; sessions that fell silent
// for a day ended without a done line.
[[gnu::noinline]] void Sweep(SessionReader& r, std::string_view line, StreamAt at) {
    int64_t t = r.lastTime;
    for (auto it = r.open.begin(); it != r.open.end();) {
        OpenSession& s = *it;
        // The silence counts from the last line of the process, not from the failure, so a call
        // still being retried stays open.
        if (!s.connected && s.failedAt >= 0 && t - s.lastSeen > kUnconnectedQuietSeconds) {
            s.lastLineAt = at;
            // The end is the byte after the newline of the line that brought the sweep: a line of
            // 50 bytes at offset 1000 gives 1051.
            s.endAt = {at.part, at.offset + static_cast<int64_t>(line.size()) + 1};
            Finish(r, *it);
            it = r.open.erase(it);
        } else if (t - s.lastSeen > kSessionQuietSeconds) {
            // Dropped without Finish, so it never reaches r.finished.
            it = r.open.erase(it);
        } else {
            ++it;
        }
    }
}

// A session of pid begun or ended elsewhere: a failed call is over here, anything
// else ended without its done line.
void Close(SessionReader& r, uint32_t pid, std::string_view line, StreamAt at) {
    auto it = FindOpen(r, pid);
    if (it == r.open.end()) return;
    OpenSession& s = *it;
    if (!s.connected && s.failedAt >= 0) {
        s.lastLineAt = at;
        s.endAt = {at.part, at.offset + static_cast<int64_t>(line.size()) + 1};
        Finish(r, *it);
    }
    // Erased in both cases, which leaves the pid free for a new session.
    r.open.erase(it);
}

} // namespace

namespace {

// The 12 bytes of "dd Mon hh:mm" the same as those of the line before.
bool SameMinute(const char* p, const char* minute) {
    // Copied with memcpy because a line may begin at any address. Both pointers need 12 readable
    // bytes.
    uint64_t a = 0, b = 0;
    uint32_t c = 0, d = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, minute, 8);
    std::memcpy(&c, p + 8, 4);
    std::memcpy(&d, minute + 8, 4);
    return ((a ^ b) | (c ^ d)) == 0;
}

// The day, month, hour and minute of a line ("dd Mon hh:mm" from its third byte).
bool SplitMinute(const char* p, LogStamp& stamp) {
    // In "+ 07 Mar 21:15:03 [1234] text" the day is at 2, the month at 5, the hour at 9 and the
    // minute at 12. The caller has checked the length.
    if (p[4] != ' ' || p[8] != ' ' || p[11] != ':' || !Digit(p[2]) || !Digit(p[3]) ||
        !Digit(p[9]) || !Digit(p[10]) || !Digit(p[12]) || !Digit(p[13]))
        return false;
    int month = MonthOf(p + 5);
    int day = Two(p + 2), hour = Two(p + 9), minute = Two(p + 12);
    // These ranges also keep each field within the bits PackStamp gives it.
    if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59) return false;
    stamp.month = static_cast<uint8_t>(month);
    stamp.day = static_cast<uint8_t>(day);
    stamp.hour = static_cast<uint8_t>(hour);
    stamp.minute = static_cast<uint8_t>(minute);
    return true;
}

// The digits at the start of 8 bytes, and their value, where fewer than 8: false
// otherwise (and where bytes are not in this order), for the slow way.
bool LeadingDigits(const char* q, size_t& count, uint64_t& value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL, kThree = 0x3030303030303030ULL;
    uint64_t w = 0;
    std::memcpy(&w, q, 8);
    // a byte that is no digit: its high half not 3, or its low half above 9 (a carry
    // of adding 6 only reaches bytes behind such a one)
    const uint64_t other =
        ((w & kHigh) ^ kThree) | (((w + 0x0606060606060606ULL) & kHigh) ^ kThree);
    // Sets the top bit of each byte that is not zero in other. Adding 0x7F to seven bits gives at
    // most 0xFE, so nothing carries into the next byte.
    const uint64_t flags =
        (other | ((other & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL)) & 0x8080808080808080ULL;
    // Eight digits: the number may go on behind them. Count and value are left as they were.
    if (!flags) return false;
    // The first byte in memory is the lowest here, so the lowest flag belongs to the first byte
    // that is no digit.
    count = static_cast<size_t>(__builtin_ctzll(flags)) / 8;
    // Handled apart because the shift below would be by 64 bits, which is undefined.
    if (count == 0) {
        value = 0;
        return true;
    }
    // the digits to the top, zeros (as leading 0s) below; then pairs, fours, eights
    uint64_t v = w << (8 * (8 - count));
    // Each factor is a power of ten moved up one lane, plus 1, so it adds ten, a hundred or ten
    // thousand times a lane to its neighbour. "1234] te" becomes 0,0,0,0,1,2,3,4, then 0,0,12,34,
    // then 0,1234, then 1234.
    v = (v & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    value = (v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
    return true;
#else
    (void)q;
    (void)count;
    (void)value;
    return false;
#endif
}

// The rest: the mark, the second, the process id and the text.
bool SplitRest(std::string_view line, LogStamp& stamp, uint32_t& pid, std::string_view& text) {
    // Needs at least 22 bytes, which both callers check. The outputs are written only when the
    // whole head of the line is valid.
    const char* p = line.data();
    const size_t n = line.size();
    char mark = p[0];
    if (mark != ' ' && mark != '!' && mark != '?' && mark != '+' && mark != '-') return false;
    if (p[1] != ' ' || p[14] != ':' || p[17] != ' ' || p[18] != '[' || !Digit(p[15]) ||
        !Digit(p[16]))
        return false;
    int second = Two(p + 15);
    // A leap second, 60, is let through here and stored as 59 below.
    if (second > 60) return false;
    size_t i = 19;
    uint64_t id = 0;
    size_t digits = 0;
    // The 8 bytes from 19 on are read at once, so the line must have 27.
    if (n >= 27 && LeadingDigits(p + 19, digits, id)) {
        i += digits;
    } else {
        while (i < n && Digit(p[i]) && i < 30) id = id * 10 + static_cast<uint64_t>(p[i++] - '0');
    }
    // Needs a digit, and "] " within the line. The slow way stops after 11 digits, so a longer
    // number meets a digit where the bracket must be.
    if (i == 19 || i + 1 >= n || p[i] != ']' || p[i + 1] != ' ' || id > UINT32_MAX) return false;
    stamp.second = static_cast<uint8_t>(second > 59 ? 59 : second);
    pid = static_cast<uint32_t>(id);
    // A view into the line, valid as long as the caller's text; it may be empty.
    text = std::string_view(p + i + 2, n - i - 2);
    return true;
}

} // namespace

bool SplitLogLine(std::string_view line, LogStamp& stamp, uint32_t& pid, std::string_view& text) {
    // The shortest valid line: 19 bytes up to the bracket, one digit and "] ".
    if (line.size() < 22) return false;
    // Filled apart, so that a refused line leaves the caller's stamp alone.
    LogStamp s;
    if (!SplitMinute(line.data(), s) || !SplitRest(line, s, pid, text)) return false;
    stamp = s;
    return true;
}

namespace {

// A line that may begin, change or end a session (first: its text's first letter).
[[gnu::noinline]] void ReadSessionLine(SessionReader& r, std::string_view line, StreamAt at,
                                       const LogStamp& stamp, uint32_t pid, std::string_view text) {
    const char first = text[0];
    bool callTo = first == 'c' && StartsWith(text, "call to ");
    if (callTo || (first == 'i' && StartsWith(text, "incoming session with "))) {
        // Must come before the new session is added, or two would share the pid and FindOpen would
        // find the old one.
        Close(r, pid, line, at);
        OpenSession& s = r.open.emplace_back();
        s.pid = pid;
        s.outgoing = callTo;
        // An incoming session is connected from its first line, so the rules for failed calls
        // never apply to it.
        s.connected = !callTo;
        if (callTo) {
            std::string_view rest = text.substr(8);
            Keep(s.called, rest.substr(0, rest.find(' ')));
        }
        s.start = s.end = stamp;
        s.startAt = s.lastLineAt = at;
        s.lastSeen = r.lastTime;
        return;
    }
    if (first == 'r' && StartsWith(text, "rc(")) {
        // the daemon tells how a process of it ended
        size_t close = text.find(')');
        // "rc(1234)" ends the open session of process 1234, whichever process wrote the line.
        uint64_t child = 0;
        if (close != std::string_view::npos && Number(text.substr(3, close - 3), child) &&
            child <= UINT32_MAX && child != pid)
            Close(r, static_cast<uint32_t>(child), line, at);
        return;
    }
    auto it = FindOpen(r, pid);
    // A session whose beginning was not read has no entry, and its lines are passed over.
    if (it == r.open.end()) return;
    OpenSession& s = *it;
    s.lastSeen = r.lastTime;
    s.end = stamp;
    // A new kind of line below needs its first letter both here and in the switch of ReadLogLine.
    switch (first) {
    case 'S':
    case 'Z':
    case 'L':
    case 'a':
    case 'o':
    case 'c':
    case 'd':
        break;
    default:
        return; // none of the lines below
    }
    if (StartsWith(text, "SYS ")) {
        Keep(s.sysName, text.substr(4));
    } else if (StartsWith(text, "ZYZ ")) {
        Keep(s.sysop, text.substr(4));
    } else if (StartsWith(text, "LOC ")) {
        Keep(s.location, text.substr(4));
    } else if (StartsWith(text, "addr: ")) {
        std::string_view rest = text.substr(6);
        FidoAddress a;
        // Addresses beyond kAkasKept, and those that do not parse, are left out.
        if (s.akaCount < kAkasKept && ParseSessionAddress(rest.substr(0, rest.find(' ')), a))
            s.akas[s.akaCount++] = a;
    } else if (StartsWith(text, "outgoing session with ")) {
        if (s.outgoing && !s.connected) {
            // The start moves from the call to the connection, while startAt stays at the line of
            // the call. Clearing failedAt forgets earlier failed tries.
            s.connected = true;
            s.failedAt = -1;
            s.start = stamp;
        }
    } else if (StartsWith(text, "connection to ")) {
        if (s.outgoing && !s.connected && text.find(" failed") != std::string_view::npos) {
            // The session stays open, as another try may still connect; Sweep or Close ends it
            // otherwise.
            s.failedAt = r.lastTime;
            s.lastLineAt = at;
        }
    } else if (StartsWith(text, "done (")) {
        // A done line that cannot be parsed leaves the session open.
        if (!s.connected || !ParseDone(text, s)) return;
        s.lastLineAt = at;
        s.endAt = {at.part, at.offset + static_cast<int64_t>(line.size()) + 1};
        // Finish must come before the erase, since s refers to the element erased.
        Finish(r, s);
        r.open.erase(it);
    }
}

} // namespace

void ReadLogLine(SessionReader& r, std::string_view line, StreamAt at) {
    LogStamp stamp;
    uint32_t pid = 0;
    std::string_view text;
    // The mark in front is not compared, as it may differ within a minute; SplitRest checks it.
    if (r.anyLine && line.size() >= 22 && SameMinute(line.data() + 2, r.minuteText)) {
        // the minute of the line before (most lines): its month, so no year end between
        stamp = r.lastStamp;
        // A line that is no log line changes nothing in the reader, on this path or the other.
        if (!SplitRest(line, stamp, pid, text)) return;
        r.lastStamp = stamp;
        r.lastTime = r.minuteTime + stamp.second;
    } else {
        if (!SplitLogLine(line, stamp, pid, text)) return;
        if (r.anyLine) {
            // a month far below the last one is the next year; far above, a line written late
            int delta = stamp.month - r.lastMonth;
            // December to January is 1 - 12 = -11 and counts a year on; a late December line after
            // January is +11 and counts it back.
            if (delta < -6) ++r.wraps;
            if (delta > 6) --r.wraps;
        }
        r.anyLine = true;
        r.lastMonth = stamp.month;
        stamp.wraps = r.wraps;
        r.lastStamp = stamp;
        r.lastTime = OwnCount(stamp);
        // Kept only from a valid line, so equal bytes need no second check.
        std::memcpy(r.minuteText, line.data() + 2, sizeof r.minuteText);
        // The count at second 0 of this minute, to which the quick path adds its seconds.
        r.minuteTime = r.lastTime - stamp.second;
    }
    // At most one sweep for each second of log time. It comes before the line is used, so a
    // session silent too long is over before a line of the same pid could revive it.
    if (!r.open.empty() && r.lastTime - r.lastSweep >= 1) {
        r.lastSweep = r.lastTime;
        Sweep(r, line, at);
    }

    // most lines are none a session needs, told apart by their first letter: they only
    // tell that their process is still there
    const char first = text.empty() ? '\0' : text[0];
    switch (first) {
    case 'c':
    case 'i':
    case 'r':
    case 'S':
    case 'Z':
    case 'L':
    case 'a':
    case 'o':
    case 'd':
        ReadSessionLine(r, line, at, stamp, pid, text);
        return;
    default:
        break;
    }
    // Any other line of the process still moves its last sign of life and its end time.
    auto it = FindOpen(r, pid);
    if (it == r.open.end()) return;
    it->lastSeen = r.lastTime;
    it->end = stamp;
}

namespace {

// A stamp in 58 bits: its wraps, and its fields as a valid line gives them.
uint64_t PackStamp(const LogStamp& t) {
    // Seconds take bits 0 to 5, then minute, hour, day and month follow, with wraps from bit 26.
    // 15 minutes 3 seconds give 15 * 64 + 3 = 963. UnpackStamp must use the same places.
    return uint64_t{static_cast<uint32_t>(t.wraps)} << 26 | uint64_t{t.month & 15u} << 22 |
           uint64_t{t.day & 31u} << 17 | uint64_t{t.hour & 31u} << 12 |
           uint64_t{t.minute & 63u} << 6 | (t.second & 63u);
}

LogStamp UnpackStamp(uint64_t v) {
    LogStamp t;
    // Back through 32 bits, so that a negative wraps keeps its sign.
    t.wraps = static_cast<int>(static_cast<uint32_t>(v >> 26));
    t.month = static_cast<uint8_t>(v >> 22 & 15);
    t.day = static_cast<uint8_t>(v >> 17 & 31);
    t.hour = static_cast<uint8_t>(v >> 12 & 31);
    t.minute = static_cast<uint8_t>(v >> 6 & 63);
    t.second = static_cast<uint8_t>(v & 63);
    return t;
}

} // namespace

LogStamp BinkdSession::start() const {
    return UnpackStamp(startStamp);
}

LogStamp BinkdSession::end() const {
    return UnpackStamp(endStamp);
}

// The result does not own what kept points to: it lies in r.arena and is valid only as long as
// that memory.
BinkdSession SettledSession(SessionReader& r, const OpenSession& o) {
    BinkdSession s;
    s.startAt = o.startAt;
    s.lastLineAt = o.lastLineAt;
    // over: a line, shorter than the blocks the log is read in
    if (o.endAt > o.lastLineAt)
        s.lastLineSize = static_cast<uint32_t>(o.endAt.offset - o.lastLineAt.offset);
    s.bytesSent = o.bytesSent;
    s.bytesReceived = o.bytesReceived;
    s.startStamp = PackStamp(o.start);
    s.endStamp = PackStamp(o.end);
    s.outgoing = o.outgoing;
    s.connected = o.connected;
    s.ok = o.ok;
    s.akaCount = static_cast<uint8_t>(o.akaCount);
    s.calledSize = static_cast<uint8_t>(o.called.size());
    s.sysNameSize = static_cast<uint8_t>(o.sysName.size());
    s.sysopSize = static_cast<uint8_t>(o.sysop.size());
    s.locationSize = static_cast<uint8_t>(o.location.size());
    const size_t akas = o.akaCount * sizeof(FidoAddress);
    const size_t size =
        akas + o.called.size() + o.sysName.size() + o.sysop.size() + o.location.size();
    // With nothing to keep, no arena room is taken.
    if (size == 0) return s;
    char* p = r.arena.Take(size);
    s.kept = p;
    std::memcpy(p, o.akas, akas);
    p += akas;
    // The texts follow the addresses without separators, so only this order and the stored sizes
    // tell them apart.
    for (const std::string* t : {&o.called, &o.sysName, &o.sysop, &o.location}) {
        std::memcpy(p, t->data(), t->size());
        p += t->size();
    }
    return s;
}

char* SessionArena::Take(size_t n) {
    // Rounded up to a multiple of 8, 13 to 16, so each piece begins as well aligned as its block.
    // The rounded size must not exceed kBlock, as a new block is not checked again.
    n = (n + 7) & ~size_t{7};
    if (n > room) {
        char* block = nullptr;
        // Large blocks are asked for only once the small ones have reached their number, so a
        // short log needs none.
        if (small.size() >= kSmallBlocks) {
            // a large block is cut into blocks of the same size as the small ones
            if (!large.empty() && free >= large.back().at &&
                free < large.back().at + plat::kLargeBlockSize &&
                free + room + kBlock <= large.back().at + plat::kLargeBlockSize) {
                // The end of the current block is where the next one in the same large block
                // begins.
                block = free + room;
            } else if (plat::LargeBlock b = plat::AllocateLargeBlock(); b.at) {
                block = b.at;
                large.push_back(std::move(b));
            }
        }
        // No large block to be had: go on with small ones.
        if (!block) {
            small.emplace_back(new char[kBlock]);
            block = small.back().get();
        }
        // What was left of the block before stays unused; pieces handed out earlier do not move.
        free = block;
        room = kBlock;
    }
    char* at = free;
    free += n;
    room -= n;
    return at;
}

// The caller must keep i below akaCount; nothing is checked here.
FidoAddress BinkdSession::aka(size_t i) const {
    FidoAddress a;
    std::memcpy(&a, kept + i * sizeof a, sizeof a);
    return a;
}

// from is the offset of the text's first byte within part. A last line without its newline is not
// read, so the caller must give it again once it is complete.
void ReadLogText(SessionReader& r, std::string_view text, size_t part, int64_t from) {
    const char* const p = text.data();
    const size_t size = text.size();
    size_t at = 0; // where the line begins
    auto lineTo = [&](size_t end) {
        // Empty lines are skipped, and the newline is not part of the line.
        if (end > at) ReadLogLine(r, {p + at, end - at}, {part, from + static_cast<int64_t>(at)});
        at = end + 1;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // the line ends of 64 bytes at a time, as the bits of one word
    const __m128i lf = _mm_set1_epi8('\n');
    auto ends = [lf](const char* q) {
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), lf))));
    };
    for (; i + 64 <= size; i += 64) {
        uint64_t m =
            ends(p + i) | ends(p + i + 16) << 16 | ends(p + i + 32) << 32 | ends(p + i + 48) << 48;
        // Takes the lowest bit and clears it, so that lines are read in their order.
        for (; m; m &= m - 1) lineTo(i + static_cast<size_t>(__builtin_ctzll(m)));
    }
#endif
    // The rest after the blocks of 64, or the whole text without SSE2. A line begun in a block
    // goes on here, since at still marks its beginning.
    while (i < size) {
        const void* end = std::memchr(p + i, '\n', size - i);
        if (!end) break;
        i = static_cast<size_t>(static_cast<const char*>(end) - p);
        lineTo(i++);
    }
}

int64_t StampSeconds(const LogStamp& stamp, int lastYear, int lastWraps) {
    // lastYear is the year of a line with lastWraps: with 2024 and 1, a stamp with 0 wraps lies in
    // 2023. The log's local time is taken as it is, without a time zone.
    int64_t year = int64_t{lastYear} - (lastWraps - stamp.wraps);
    return DaysFromCivil(year, stamp.month, stamp.day) * 86400 + stamp.hour * 3600 +
           stamp.minute * 60 + stamp.second;
}

int LastLineYear(const LogStamp& last, unsigned fileYear, unsigned fileMonth, unsigned fileDay) {
    // A last line dated after the file's own day must be of the year before: 30 December in a file
    // of 2 January 2025 gives 2024. The same day is the file's year.
    bool later = last.month > fileMonth || (last.month == fileMonth && last.day > fileDay);
    return static_cast<int>(fileYear) - (later ? 1 : 0);
}

namespace {

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Long(const uint8_t* p) {
    // Widened before shifting, as a high byte of 0x80 or more moved up 24 bits would not fit an
    // int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Chars(const uint8_t* p, size_t n) {
    // A field filled to its last byte has no closing zero, so the length stops at n.
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

} // namespace

// Needs 112 readable bytes.
FdRecord DecodeFdRecord(const uint8_t* b) {
    FdRecord r;
    r.address = {Word(b), Word(b + 2), Word(b + 4), Word(b + 6)};
    r.domain = Chars(b + 8, 16);
    r.start = Long(b + 24);
    r.end = Long(b + 28);
    r.sysName = Chars(b + 32, 32);
    r.location = Chars(b + 64, 40);
    // Received comes before sent here, the other way round from binkd's done line.
    r.received = Long(b + 104);
    r.sent = Long(b + 108);
    return r;
}

bool ParseSessionAddress(std::string_view text, FidoAddress& a) {
    // The domain is cut off; without an @ the whole text stays.
    text = text.substr(0, text.find('@'));
    uint64_t part[4] = {0, 0, 0, 0};
    const char seps[] = {':', '/', '.'};
    size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        size_t start = i;
        while (i < text.size() && Digit(text[i]))
            part[k] = part[k] * 10 + static_cast<uint64_t>(text[i++] - '0');
        // The digits are limited only after the run is read, but a long run fails by its length,
        // whatever its value became.
        if (i == start || i - start > 5 || part[k] > 0xFFFF) return false;
        if (i == text.size()) {
            // Zone, net and node are required and the point may be missing: "2:240/1" gives point
            // 0, "2:240" is refused.
            if (k < 2) return false;
            break;
        }
        if (k == 3 || text[i] != seps[k]) return false;
        ++i;
        // Nothing behind a separator, as in "2:240/1.", is refused.
        if (i == text.size()) return false;
    }
    a = {static_cast<uint16_t>(part[0]), static_cast<uint16_t>(part[1]),
         static_cast<uint16_t>(part[2]), static_cast<uint16_t>(part[3])};
    return true;
}

std::string ShortAddress(const FidoAddress& a) {
    std::string s = FormatAddress3D(a);
    // Point 0 is the node itself and is not written; point 5 adds ".5".
    if (a.Point) {
        s += '.';
        s += std::to_string(a.Point);
    }
    return s;
}
