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
        FUZZ_CHECK(list.Items.size() <= whole);
        for (size_t i = 1; i < list.Items.size(); ++i)
            FUZZ_CHECK(!EntryBefore(list, list.Items[i], list.Items[i - 1]));
        HistoryList newest;
        newest.Keep = 3;
        LoadHistoryFile(newest, path, inbound, 1);
        FUZZ_CHECK(newest.Items.size() <= 3 && newest.Items.size() <= list.Items.size());
    }

    HistoryReader reader;
    if (OpenHistory(reader, path) != 0) return 0;
    FUZZ_CHECK(static_cast<size_t>(reader.records) == whole);
    HistoryRecord record;
    size_t n = 0;
    while (ReadNextHistory(reader, record)) {
        FUZZ_CHECK(n < whole);
        // What the program does not use stays as read.
        FUZZ_CHECK(std::memcmp(record.Image.data(), data + n * kHistoryRecordSize,
                               kHistoryRecordSize) == 0);
        // A record written back reads as the same entry.
        std::array<uint8_t, kHistoryRecordSize> image = EncodeHistoryRecord(record);
        HistoryRecord back = DecodeHistoryRecord(image.data());
        FUZZ_CHECK(back.Text1 == record.Text1 && back.Text2 == record.Text2 &&
                   back.Text3 == record.Text3 && back.Text4 == record.Text4 &&
                   back.StartTime == record.StartTime && back.Date == record.Date &&
                   back.Minutes == record.Minutes && back.ConnectRate == record.ConnectRate &&
                   back.ByteCount == record.ByteCount);
        EndTime(record.StartTime, record.Minutes);
        ++n;
    }
    FUZZ_CHECK(n == whole);
    for (int64_t i = static_cast<int64_t>(whole); i-- > 0 && i + 8 >= static_cast<int64_t>(whole);)
        FUZZ_CHECK(ReadHistoryAt(reader, i, record));
    FUZZ_CHECK(!ReadHistoryAt(reader, static_cast<int64_t>(whole), record));
    return 0;
}
