// binkd's fdinhist/fdouthist records and the history records made of them: texts
// within their fields and free of NULs, a rate above 0 and at most 999999, the
// start as hh:mm and the date as dd-Mon-yy, whatever the record holds.
//
// Input: records of 116 bytes.
#include "fuzzkit.h"

#include "bbs/binkdhist.h"
#include "bbs/binkdsessions.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + kFdRecordSize <= size; at += kFdRecordSize) {
        FdRecord r = DecodeFdRecord(data + at);
        FUZZ_CHECK(r.domain.size() <= 16 && r.sysName.size() <= 32 && r.location.size() <= 40);
        FUZZ_CHECK(r.sysName.find('\0') == std::string::npos);
        ImportedSession s = FdSession(r, data[at] & 1);
        for (uint32_t fixed : {0u, 115200u}) {
            HistoryRecord h = SessionRecord(s, fixed);
            FUZZ_CHECK(h.connectRate >= 1 && h.connectRate <= 999999);
            if (fixed) FUZZ_CHECK(h.connectRate == 115200);
            FUZZ_CHECK(h.startTime.size() == 5 && h.startTime[2] == ':');
            FUZZ_CHECK(h.date.size() == 9 && h.date[2] == '-' && h.date[6] == '-');
            FUZZ_CHECK(h.text2 == (s.outgoing ? s.address : s.location));
            auto image = EncodeHistoryRecord(h);
            HistoryRecord back = DecodeHistoryRecord(image.data());
            FUZZ_CHECK(back.startTime == h.startTime && back.date == h.date);
            FUZZ_CHECK(back.connectRate == h.connectRate && back.minutes == h.minutes);
        }
    }
    return 0;
}
