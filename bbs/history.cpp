/*
 * Reads the mailer's call history files, made of fixed-size binary records, and gathers them into
 * a list that can span several files. Loading streams each file through a buffered reader,
 * corrects the date of calls that crossed midnight, filters the records, derives sort keys and
 * adds the rest to the list. The list is cut to its newest `keep` items as it grows, and is only
 * in final order once a load has sorted it. Single records can also be read by index and encoded
 * back into their binary form.
 */
#include "bbs/history.h"

#include "core/utilconfig.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte offsets within a record. A string slot is a length byte plus its maximum text, so the start
// time at 178 takes 1 + 5 bytes and the minutes follow at 184.
constexpr size_t kRate = 2;
constexpr size_t kBytes = 10;
constexpr size_t kText1 = 14;
constexpr size_t kText2 = 55;
constexpr size_t kText3 = 96;
constexpr size_t kText4 = 137;
constexpr size_t kStart = 178;
constexpr size_t kMinutes = 184;
constexpr size_t kDate = 190;
constexpr size_t kTimeMax = 5;
constexpr size_t kDateMax = 11;

// Records read at once: a history of any length streams through this buffer.
constexpr size_t kChunkRecords = 256;

// The date of a record split the way the mailer's dd-Mon-yy and /INH's dd Mon yyyy
// both come apart.
void SplitDate(const std::string& date, std::string& day, int& month, std::string& year) {
    // "07-Mar-98" gives "07", 3 and "1998"; "07 Mar 2004" gives "07", 3 and "2004". A two-digit
    // year falls in the 1900s only if it starts with 9.
    std::string d = date;
    std::replace(d.begin(), d.end(), '-', ' ');
    day = d.substr(0, 2);
    d = TrimLeft(d.size() > 2 ? d.substr(2) : std::string());
    month = MonthNumber(d.substr(0, 3));
    year = Trim(d.size() > 3 ? d.substr(3) : std::string());
    if (year.size() == 2) year = (year[0] == '9' ? "19" : "20") + year;
}

void MakeKey(HistoryItem& item) {
    SplitDate(item.record.date, item.sortDay, item.sortMonth, item.sortYear);
}

// Year and day compare as text, which matches calendar order as long as they have four and two
// digits. The month has to be a number, since its names don't sort by calendar.
int CompareKeys(const HistoryItem& a, const HistoryItem& b) {
    if (int c = a.sortYear.compare(b.sortYear)) return c;
    if (a.sortMonth != b.sortMonth) return a.sortMonth < b.sortMonth ? -1 : 1;
    if (int c = a.sortDay.compare(b.sortDay)) return c;
    return a.record.startTime.compare(b.record.startTime);
}

// Drops what can no longer be shown: everything before the newest Keep items.
void Prune(HistoryList& list) {
    if (list.items.size() <= list.keep) return;
    auto before = [&list](const HistoryItem& a, const HistoryItem& b) {
        return EntryBefore(list, a, b);
    };
    size_t drop = list.items.size() - list.keep;
    // Only partitions: the newest items end up behind the cut, but in no particular order, so the
    // list still has to be sorted before it is shown.
    std::nth_element(list.items.begin(), list.items.begin() + static_cast<long>(drop),
                     list.items.end(), before);
    list.items.erase(list.items.begin(), list.items.begin() + static_cast<long>(drop));
}

// Filters before storing, so rejected items never push out wanted ones. With a keep of 20 the list
// grows to 104 items and is then cut back to 20; SIZE_MAX means no limit.
void Add(HistoryList& list, HistoryItem&& item) {
    if (list.keep == 0) return;
    if (list.shows && !list.shows(item)) return;
    list.items.push_back(std::move(item));
    // pruned in batches, so that a long history costs O(n) and not O(n log Keep)
    if (list.keep != SIZE_MAX && list.items.size() >= 2 * list.keep + 64) Prune(list);
}

} // namespace

HistoryRecord DecodeHistoryRecord(const uint8_t* bytes) {
    HistoryRecord r;
    std::memcpy(r.image.data(), bytes, kHistoryRecordSize);
    r.connectRate = static_cast<int32_t>(GetU32(bytes + kRate));
    r.byteCount = static_cast<int32_t>(GetU32(bytes + kBytes));
    r.text1 = ReadPascalString(bytes + kText1, kHistoryTextMax);
    r.text2 = ReadPascalString(bytes + kText2, kHistoryTextMax);
    r.text3 = ReadPascalString(bytes + kText3, kHistoryTextMax);
    r.text4 = ReadPascalString(bytes + kText4, kHistoryTextMax);
    r.startTime = ReadPascalString(bytes + kStart, kTimeMax);
    r.minutes = GetU16(bytes + kMinutes);
    r.date = ReadPascalString(bytes + kDate, kDateMax);
    return r;
}

std::array<uint8_t, kHistoryRecordSize> EncodeHistoryRecord(const HistoryRecord& r) {
    // Starts from the bytes the record was decoded from, so that the parts no field covers, such
    // as offsets 6 to 9, survive a rewrite.
    std::array<uint8_t, kHistoryRecordSize> b = r.image;
    PutU32(b.data() + kRate, static_cast<uint32_t>(r.connectRate));
    PutU32(b.data() + kBytes, static_cast<uint32_t>(r.byteCount));
    WritePascalString(b.data() + kText1, kHistoryTextMax, r.text1);
    WritePascalString(b.data() + kText2, kHistoryTextMax, r.text2);
    WritePascalString(b.data() + kText3, kHistoryTextMax, r.text3);
    WritePascalString(b.data() + kText4, kHistoryTextMax, r.text4);
    WritePascalString(b.data() + kStart, kTimeMax, r.startTime);
    PutU16(b.data() + kMinutes, r.minutes);
    WritePascalString(b.data() + kDate, kDateMax, r.date);
    return b;
}

std::string HistoryPath(bool inbound, uint16_t node) {
    return JoinDosName(gUtilConfig.MailerDir,
                       "KORVEX" + std::to_string(node) + (inbound ? ".INH" : ".OUH"));
}

bool IsBbsEntry(const HistoryRecord& record) {
    return StartsWith(record.text2, "[BBS] ") || IsHiddenBbsEntry(record);
}

// Only the case of the tag tells a hidden entry from a normal one, so text2 must not be
// case-converted before this test.
bool IsHiddenBbsEntry(const HistoryRecord& record) {
    return StartsWith(record.text2, "[bbs] ");
}

// Expects "HH:MM" and wraps at midnight: "23:50" plus 25 minutes gives 75 minutes, hence hour 24
// and minute 15, returned as "00:15". An end that sorts before its start therefore marks a call
// that ran past midnight.
std::string EndTime(const std::string& start, unsigned minutes) {
    long h = DecimalOr0(start.substr(0, 2));
    long m = start.size() > 3 ? DecimalOr0(start.substr(3, 2)) : 0;
    long add = static_cast<long>(minutes % 60);
    long hours = h + static_cast<long>(minutes / 60) + (m + add) / 60;
    long mins = (m + add) % 60;
    if (hours > 24) hours -= 24;
    if (hours == 24) hours = 0;
    auto two = [](long v) {
        std::string text = std::to_string(v);
        if (v >= 0 && v < 10) text.insert(text.begin(), '0');
        return text;
    };
    return two(hours) + ":" + two(mins);
}

int OpenHistory(HistoryReader& reader, const std::string& path) {
    reader = HistoryReader{};
    int rc = plat::Open(reader.file, path, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return rc;
    // The count is fixed here and the division ignores an incomplete last record. Records appended
    // later are not seen until the file is reopened.
    reader.records = reader.file.sizeAtOpen / static_cast<int64_t>(kHistoryRecordSize);
    return plat::kOk;
}

bool ReadNextHistory(HistoryReader& reader, HistoryRecord& record) {
    if (reader.bufPos == reader.bufRecords) {
        int64_t left = reader.records - reader.next;
        if (left <= 0) return false;
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kChunkRecords));
        reader.buf.resize(want * kHistoryRecordSize);
        size_t got = 0;
        plat::CheckIo(plat::ReadAt(reader.file, reader.next * kHistoryRecordSize, reader.buf.data(),
                                   reader.buf.size(), got));
        // A short read counts only its whole records. The next refill starts at `next`, so a
        // record that was cut off is read again from its beginning.
        reader.bufRecords = got / kHistoryRecordSize;
        reader.bufPos = 0;
        if (reader.bufRecords == 0) { // the file was cut meanwhile
            // Makes further calls stop at once instead of trying the file again.
            reader.records = reader.next;
            return false;
        }
    }
    record = DecodeHistoryRecord(reader.buf.data() + reader.bufPos * kHistoryRecordSize);
    ++reader.bufPos;
    ++reader.next;
    return true;
}

// Leaves the buffer and position of the sequential reader alone, so both ways of reading can be
// mixed on one reader.
bool ReadHistoryAt(HistoryReader& reader, int64_t index, HistoryRecord& record) {
    if (index < 0 || index >= reader.records) return false;
    std::array<uint8_t, kHistoryRecordSize> b{};
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(reader.file, index * kHistoryRecordSize, b.data(), b.size(), got));
    if (got != b.size()) return false;
    record = DecodeHistoryRecord(b.data());
    return true;
}

void LoadHistory(HistoryList& list, bool inbound, uint16_t node) {
    LoadHistoryFile(list, HistoryPath(inbound, node), inbound, node);
}

void LoadHistoryFile(HistoryList& list, const std::string& path, bool inbound, uint16_t node) {
    HistoryReader reader;
    // A history that can't be opened adds nothing and leaves the list as it was.
    if (OpenHistory(reader, path) != plat::kOk) return;
    std::string previousDate;
    HistoryRecord rec;
    while (ReadNextHistory(reader, rec)) {
        // the mailer dates a call that ran past midnight with the day it ended
        if (EndTime(rec.startTime, rec.minutes) < rec.startTime &&
            !StartsWith(UpperCase(rec.text2), "[BBS] "))
            rec.date = previousDate;
        // Taken before the filters, so a skipped record still passes its date on, and before the
        // record's contents are moved into the item.
        previousDate = rec.date;
        if (inbound) {
            if (StartsWith(rec.text4, "Fax ") || StartsWith(rec.text2, "ID:")) continue;
        } else if (!gUtilConfig.ListDumbterm) {
            // Unless ListDumbterm is set, outbound entries are listed only if text2 holds both a
            // ':' and a '/' and doesn't start with "PhoneBook".
            if (StartsWith(rec.text2, "PhoneBook") || rec.text2.find(':') == std::string::npos ||
                rec.text2.find('/') == std::string::npos)
                continue;
        }
        HistoryItem item;
        item.record = std::move(rec);
        item.node = node;
        // Numbering continues across files loaded into the same list, which keeps `seq` unique and
        // gives EntryBefore a final tie-break.
        item.seq = list.nextSeq++;
        MakeKey(item);
        Add(list, std::move(item));
    }
    // Add prunes only in batches, so a surplus may remain here.
    Prune(list);
    auto before = [&list](const HistoryItem& a, const HistoryItem& b) {
        return EntryBefore(list, a, b);
    };
    std::sort(list.items.begin(), list.items.end(), before);
}

// Accepts English and German abbreviations in any case. An unknown one gives 0, which sorts before
// January.
int MonthNumber(const std::string& abbreviation) {
    static const char* const kMonths[][2] = {
        {"JAN", nullptr},
        {"FEB", nullptr},
        {"MAR", "M\x8E"
                "R"},
        {"APR", nullptr},
        {"MAY", "MAI"},
        {"JUN", nullptr},
        {"JUL", nullptr},
        {"AUG", nullptr},
        {"SEP", nullptr},
        {"OCT", "OKT"},
        {"NOV", nullptr},
        {"DEC", "DEZ"},
    };
    std::string up = UpperCase(abbreviation);
    for (int i = 0; i < 12; ++i)
        if (up == kMonths[i][0] || (kMonths[i][1] && up == kMonths[i][1])) return i + 1;
    return 0;
}

bool EntryBefore(const HistoryList& list, const HistoryItem& a, const HistoryItem& b) {
    if (!list.ordered) return a.seq < b.seq;
    if (int c = CompareKeys(a, b)) return c < 0;
    // the same date and time: higher nodes first, and a later read item before
    // the ones read earlier
    if (a.node != b.node) return a.node > b.node;
    // Without this last step, items equal in time and node would have no defined order, and which
    // of them survive pruning would be arbitrary.
    return a.seq > b.seq;
}
