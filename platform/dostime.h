// Dates and times of the system: a broken-down local time, and the packed DOS date
// and time that file times and stored messages carry.
#pragma once

#include <cstdint>

namespace plat {

struct DateTime {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
    uint8_t weekday = 0; // 0 = Sunday
};

// Packed DOS date and time (date in the high word) <-> broken-down time. A year
// outside 1980 to 2107 packs to 0, which no file time accepts.
uint32_t PackDosTime(const DateTime& t);
// Local time minus universal time, in seconds, at a moment given in seconds since
// 1970 (universal): the system's time zone with its summer time.
long LocalOffsetAt(int64_t utcSeconds);
DateTime UnpackDosTime(uint32_t dosTime);

} // namespace plat
