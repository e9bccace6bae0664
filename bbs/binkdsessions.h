// binkd's sessions as its files tell them: the text log read line by line into
// sessions (one process each, between its first line and its done line), and the
// 116-byte records of its fdinhist and fdouthist files. Both are only read.
#pragma once

#include "core/address.h"
#include "platform/memory.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t kFdRecordSize = 116;
// A call that failed to connect is over once no line of its process came for this
// long (binkd tries a node's hosts one after another, each within its timeout).
constexpr int64_t kUnconnectedQuietSeconds = 10 * 60;
// A session none of whose process's lines came for this long ended without its done
// line (binkd was killed): it is not imported.
constexpr int64_t kSessionQuietSeconds = 24 * 60 * 60;

// A place in the stream of log parts read one after another: which part, and the
// offset in its file.
struct StreamAt {
    size_t part = 0;
    int64_t offset = 0;
    auto operator<=>(const StreamAt&) const = default;
};

// A log line's time as it stands (no year), and how many year ends lie between the
// first line read and it.
struct LogStamp {
    int wraps = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// What is kept of SYS, ZYZ and LOC (as binkd keeps them), and of the address of
// "call to" (more than a history's field or an address holds).
constexpr size_t kTextKept = 120;
constexpr size_t kAkasKept = 16;

// A session once it is over (or, for the importer, as it stands at the end of what
// was read): 88 bytes, its addresses and texts kept in its reader's store, where they
// stay as long as the reader.
struct BinkdSession {
    StreamAt startAt;    // the first line's start
    StreamAt lastLineAt; // where its last line (done, or the failure) begins
    uint64_t bytesSent = 0, bytesReceived = 0;
    uint64_t startStamp = 0, endStamp = 0; // start() and end(), packed
    // the addresses (8 bytes each), then called, sysName, sysop and location
    const char* kept = nullptr;
    uint32_t lastLineSize = 0; // with its line end
    uint8_t akaCount = 0;      // the remote's addresses, from its addr: lines
    uint8_t calledSize = 0, sysNameSize = 0, sysopSize = 0, locationSize = 0;
    bool outgoing = false;
    bool connected = false; // false: a call that never connected
    bool ok = false;        // its done line says OK

    // the first line (of its protocol, where it got that far) and the last
    LogStamp start() const;
    LogStamp end() const;
    // behind its last line
    StreamAt endAt() const {
        return {lastLineAt.part, lastLineAt.offset + static_cast<int64_t>(lastLineSize)};
    }
    FidoAddress aka(size_t i) const;
    // the address of "call to", as written
    std::string_view called() const { return {Text(), calledSize}; }
    std::string_view sysName() const { return {Text() + calledSize, sysNameSize}; }
    std::string_view sysop() const { return {Text() + calledSize + sysNameSize, sysopSize}; }
    std::string_view location() const {
        return {Text() + calledSize + sysNameSize + sysopSize, locationSize};
    }
    const char* Text() const { return kept ? kept + size_t{akaCount} * 8 : ""; }
};

// A session whose last line has not come yet, with what its lines said so far.
struct OpenSession {
    uint32_t pid = 0;
    bool outgoing = false, connected = false, ok = false;
    std::string called, sysName, sysop, location;
    FidoAddress akas[kAkasKept];
    size_t akaCount = 0;
    uint64_t bytesSent = 0, bytesReceived = 0;
    LogStamp start, end;
    StreamAt startAt, lastLineAt, endAt;
    int64_t lastSeen = 0;  // the time of its last line, in the reader's own count
    int64_t failedAt = -1; // an unconnected call: the time of its failure line
};

// Room that never moves for the finished sessions and their texts: blocks of 64 KB
// of ordinary memory first, then, once a run keeps many sessions, blocks of large
// pages (most of what a long log costs beyond reading it were the faults of 4 KB
// pages filled once).
struct SessionArena {
    static constexpr size_t kBlock = 64 << 10;
    static constexpr size_t kSmallBlocks = 8;
    std::vector<std::unique_ptr<char[]>> small;
    std::vector<plat::LargeBlock> large;
    char* free = nullptr;
    size_t room = 0;

    // n bytes aligned to 8 (n at most kBlock)
    char* Take(size_t n);
};

// Finished sessions in blocks that never move.
struct SessionList {
    static constexpr size_t kBlock = 512;
    std::vector<BinkdSession*> blocks; // in the reader's arena
    size_t count = 0;

    void push_back(const BinkdSession& s, SessionArena& arena) {
        if (count == blocks.size() * kBlock)
            blocks.push_back(
                reinterpret_cast<BinkdSession*>(arena.Take(kBlock * sizeof(BinkdSession))));
        new (&blocks[count / kBlock][count % kBlock]) BinkdSession(s);
        ++count;
    }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const BinkdSession& operator[](size_t i) const { return blocks[i / kBlock][i % kBlock]; }
    struct Iterator {
        const SessionList* list;
        size_t i;
        const BinkdSession& operator*() const { return (*list)[i]; }
        Iterator& operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i != o.i; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count}; }
};

// Sessions are read from a stream of whole lines. Finished ones are given in the
// order their last lines came; those still open at the end are kept.
struct SessionReader {
    SessionList finished;
    // a few at a time (binkd's processes), looked through in place
    std::vector<OpenSession> open;
    int wraps = 0;
    int lastMonth = 0;
    int64_t lastTime = 0;  // the newest line's time, in the reader's own count
    int64_t lastSweep = 0; // when open sessions were looked through last
    LogStamp lastStamp;
    bool anyLine = false;
    char minuteText[12] = {}; // "dd Mon hh:mm" of the newest line: later lines of it
    int64_t minuteTime = 0;   // parse only their second; its time at second 0
    // the finished sessions and their addresses and texts
    SessionArena arena;
};

// An open session as it stands, its addresses and texts put in the reader's store.
BinkdSession SettledSession(SessionReader& reader, const OpenSession& open);

// One line (without its line end) that begins at at. Lines of no session are passed
// over; so is anything that is not a line of binkd's form.
void ReadLogLine(SessionReader& reader, std::string_view line, StreamAt at);
// The lines of text (whole lines, LF-ended; a last line without one is left out)
// starting at offset from of part.
void ReadLogText(SessionReader& reader, std::string_view text, size_t part, int64_t from);

// A parsed log line: its stamp, process id and text.
bool SplitLogLine(std::string_view line, LogStamp& stamp, uint32_t& pid, std::string_view& text);

// Seconds since 1970 of a stamp, the year that of its wraps counted back from
// lastYear, the year of the line with lastWraps.
int64_t StampSeconds(const LogStamp& stamp, int lastYear, int lastWraps);
// The year of a log's last line: the file's year, or the one before where that line's
// day lies after the file's day (it was written before a year end).
int LastLineYear(const LogStamp& last, unsigned fileYear, unsigned fileMonth, unsigned fileDay);

// One record of fdinhist or fdouthist.
struct FdRecord {
    FidoAddress address;
    std::string domain;
    uint32_t start = 0, end = 0; // local seconds since 1970
    std::string sysName, location;
    uint32_t received = 0, sent = 0;
};
FdRecord DecodeFdRecord(const uint8_t* bytes);

// An address as binkd writes it ("2:240/1@fidonet", "2:240/1.5"); false for any
// other text.
bool ParseSessionAddress(std::string_view text, FidoAddress& address);
// "zone:net/node" with ".point" only for a point.
std::string ShortAddress(const FidoAddress& address);
