// The mailer's call histories, KORVEX<n>.INH (inbound) and KORVEX<n>.OUH
// (outbound): plain sequences of 202-byte records, appended as calls end. The
// record, the whole-record reading, and the ordered list the bulletins are
// rendered from.
#pragma once

#include "platform/files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kHistoryRecordSize = 202;
constexpr size_t kHistoryTextMax = 40;

struct HistoryRecord {
    int32_t connectRate = 0; // 0 or less: a local logon
    int32_t byteCount = 0;
    std::string text1;     // BBS entries: the handle
    std::string text2;     // "[BBS] "/"[bbs] " and details, or the mailer's location/address
    std::string text3;     // BBS entries: the city; mailer entries: the user
    std::string text4;     // BBS entries: the name; mailer entries: the user with handles
    std::string startTime; // hh:mm
    uint16_t minutes = 0;
    std::string date; // dd-Mon-yy from the mailer, dd Mon yyyy from /INH
    // The record as read; the bytes the program does not use are carried in it.
    std::array<uint8_t, kHistoryRecordSize> image{};
};

HistoryRecord DecodeHistoryRecord(const uint8_t* bytes);
// The record's image with its fields written over it (texts cut to their fields).
std::array<uint8_t, kHistoryRecordSize> EncodeHistoryRecord(const HistoryRecord& record);

// KORVEX<node>.INH or .OUH in MailerDir, joined in its form (lower case under a
// POSIX directory, as the mailer's own names are).
std::string HistoryPath(bool inbound, uint16_t node);

// Text field 2 begins with "[BBS] " or "[bbs] ": a caller of the BBS, put there by /INH.
bool IsBbsEntry(const HistoryRecord& record);
// Begins with "[bbs] ": a hidden caller.
bool IsHiddenBbsEntry(const HistoryRecord& record);

// The end of a call as hh:mm (past midnight it wraps to 00).
std::string EndTime(const std::string& start, unsigned minutes);

// A history file open for reading, shared: only whole records count, for the
// mailer may be appending one right now.
struct HistoryReader {
    plat::File file;
    int64_t records = 0; // whole records when it was opened
    int64_t next = 0;    // the next record ReadNextHistory gives
    std::vector<uint8_t> buf;
    size_t bufRecords = 0, bufPos = 0;
};
// The I/O result of the open (0 = open).
int OpenHistory(HistoryReader& reader, const std::string& path);
// The next record in file order; false behind the last whole record.
bool ReadNextHistory(HistoryReader& reader, HistoryRecord& record);
// Record index (0 = oldest), for readers that go backwards; false when not there whole.
bool ReadHistoryAt(HistoryReader& reader, int64_t index, HistoryRecord& record);

// One list element: a record and the node whose history it came from.
struct HistoryItem {
    HistoryRecord record;
    uint16_t node = 0;
    uint64_t seq = 0; // order of reading, for entries of equal date, time and node
    std::string sortYear, sortDay;
    int sortMonth = 0;
};

// Items in ascending entry order (date, start time; among equals, higher nodes
// first, and a later read item before earlier ones), or in the order of reading
// when Ordered is off. A list may keep only what a bulletin can show: the newest
// Keep items that Shows passes; the others never reach a bulletin, so a history
// of any length costs no more memory than the entries shown.
struct HistoryList {
    bool ordered = true;
    size_t keep = SIZE_MAX;
    bool (*shows)(const HistoryItem&) = nullptr; // nullptr: every item
    std::vector<HistoryItem> items;
    uint64_t nextSeq = 0;
};

// Appends the entries of KORVEX<node>.INH (inbound) or .OUH: calls past midnight
// take the date of the record before them; inbound Fax and ID calls, and outbound
// calls that name no network address (unless ListDumbterm), are left out. A file
// that cannot be opened adds nothing. Items are in entry order afterwards.
void LoadHistory(HistoryList& list, bool inbound, uint16_t node);
// The same from a file path.
void LoadHistoryFile(HistoryList& list, const std::string& path, bool inbound, uint16_t node);

// The month number of a three-letter abbreviation, English or German; 0 for others.
int MonthNumber(const std::string& abbreviation);
// True when a comes before b in the entry order of list.
bool EntryBefore(const HistoryList& list, const HistoryItem& a, const HistoryItem& b);
