// Packed DOS dates and times, and file times in that form.
#include "platform/dostime.h"

#include "platform/files_internal.h"

#include <ctime>

namespace plat {

// Converts between packed DOS words, DateTime and system seconds. DosTimeOf packs through
// PackDosTime after clamping the year, and TimeOfDos reads through UnpackDosTime. Packing masks
// the fields without checking them and unpacking takes any bits, so validation happens in
// TimeOfDos.
uint32_t PackDosTime(const DateTime& t) {
    if (t.year < 1980 || t.year > 2107) return 0;
    uint32_t date =
        static_cast<uint32_t>((t.year - 1980) << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
    // Five bits hold the seconds in steps of two: 59 is stored as 29 and comes back as 58.
    uint32_t time = static_cast<uint32_t>((t.hour & 0x1F) << 11 | (t.minute & 0x3F) << 5 |
                                          ((t.second / 2) & 0x1F));
    return date << 16 | time;
}

DateTime UnpackDosTime(uint32_t dosTime) {
    DateTime t;
    uint32_t date = dosTime >> 16;
    uint32_t time = dosTime & 0xFFFF;
    t.year = static_cast<uint16_t>(1980 + (date >> 9));
    t.month = static_cast<uint8_t>((date >> 5) & 0x0F);
    t.day = static_cast<uint8_t>(date & 0x1F);
    t.hour = static_cast<uint8_t>(time >> 11);
    t.minute = static_cast<uint8_t>((time >> 5) & 0x3F);
    t.second = static_cast<uint8_t>((time & 0x1F) * 2);
    if (t.month >= 1 && t.month <= 12) {
        static const int kShift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        // January and February count with the year before, so a leap day affects only the dates
        // after it. For 1 January 1980, y is 1979 and the sum 1979 + 494 - 19 + 4 + 0 + 1 = 2459,
        // which leaves 2, a Tuesday.
        int y = t.year - (t.month < 3 ? 1 : 0);
        t.weekday =
            static_cast<uint8_t>((y + y / 4 - y / 100 + y / 400 + kShift[t.month - 1] + t.day) % 7);
    }
    return t;
}

long LocalOffsetAt(int64_t utcSeconds) {
    time_t t = static_cast<time_t>(utcSeconds);
    tm lt{};
    if (!localtime_r(&t, &lt)) return 0;
    return lt.tm_gmtoff;
}

uint32_t DosTimeOf(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    int year = lt.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16; // 1 January 1980, the earliest DOS date
    if (year > 2107) return 0xFF9FBF7Du;          // 31 December 2107, 23:59:58
    DateTime d;
    d.year = static_cast<uint16_t>(year);
    d.month = static_cast<uint8_t>(lt.tm_mon + 1);
    d.day = static_cast<uint8_t>(lt.tm_mday);
    d.hour = static_cast<uint8_t>(lt.tm_hour);
    d.minute = static_cast<uint8_t>(lt.tm_min);
    // A leap second of 60 would pack as 30, which TimeOfDos refuses.
    d.second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);
    return PackDosTime(d);
}

// The local time a packed DOS date and time names; false when it is no valid date.
bool TimeOfDos(uint32_t dosTime, timespec& out) {
    DateTime d = UnpackDosTime(dosTime);
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes kDays.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.month == 2 && d.day == 29 && !leap) return false;
    // Stored seconds of 30 or 31 unpack to 60 or 62 and fail here.
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return false;
    tm lt{};
    lt.tm_year = d.year - 1900;
    lt.tm_mon = d.month - 1;
    lt.tm_mday = d.day;
    lt.tm_hour = d.hour;
    lt.tm_min = d.minute;
    lt.tm_sec = d.second;
    // Negative lets mktime work out whether summer time applies.
    lt.tm_isdst = -1;
    time_t t = mktime(&lt);
    if (t == static_cast<time_t>(-1)) return false;
    out.tv_sec = t;
    out.tv_nsec = 0;
    return true;
}

} // namespace plat
