// The mailer's call histories (KORVEX<n>.INH and .OUH): whole 202-byte records,
// read forwards into the ordered lists the bulletins show and backwards by index,
// and written back unchanged.
//
// Input: the history file, read as an inbound and as an outbound one.
#include "fuzzkit.h"

#include "bbs/history.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzkit::WriteFile("KORVEX1.INH", std::string(reinterpret_cast<const char*>(data), size));
    const std::string path = fuzzkit::InScratch("KORVEX1.INH");
    const size_t whole = size / kHistoryRecordSize;

    for (bool inbound : {true, false}) {
        HistoryList list;
        LoadHistoryFile(list, path, inbound, 1);
        FUZZ_CHECK(list.items.size() <= whole);
        for (size_t i = 1; i < list.items.size(); ++i)
            FUZZ_CHECK(!EntryBefore(list, list.items[i], list.items[i - 1]));
        HistoryList newest;
        newest.keep = 3;
        LoadHistoryFile(newest, path, inbound, 1);
        FUZZ_CHECK(newest.items.size() <= 3 && newest.items.size() <= list.items.size());
    }

    HistoryReader reader;
    if (OpenHistory(reader, path) != 0) return 0;
    FUZZ_CHECK(static_cast<size_t>(reader.records) == whole);
    HistoryRecord record;
    size_t n = 0;
    while (ReadNextHistory(reader, record)) {
        FUZZ_CHECK(n < whole);
        // What the program does not use stays as read.
        FUZZ_CHECK(std::memcmp(record.image.data(), data + n * kHistoryRecordSize,
                               kHistoryRecordSize) == 0);
        // A record written back reads as the same entry.
        std::array<uint8_t, kHistoryRecordSize> image = EncodeHistoryRecord(record);
        HistoryRecord back = DecodeHistoryRecord(image.data());
        FUZZ_CHECK(back.text1 == record.text1 && back.text2 == record.text2 &&
                   back.text3 == record.text3 && back.text4 == record.text4 &&
                   back.startTime == record.startTime && back.date == record.date &&
                   back.minutes == record.minutes && back.connectRate == record.connectRate &&
                   back.byteCount == record.byteCount);
        EndTime(record.startTime, record.minutes);
        ++n;
    }
    FUZZ_CHECK(n == whole);
    for (int64_t i = static_cast<int64_t>(whole); i-- > 0 && i + 8 >= static_cast<int64_t>(whole);)
        FUZZ_CHECK(ReadHistoryAt(reader, i, record));
    FUZZ_CHECK(!ReadHistoryAt(reader, static_cast<int64_t>(whole), record));
    return 0;
}
