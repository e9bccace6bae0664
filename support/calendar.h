// Seconds since 1970 for MSGID serials and call lengths, with the time-zone
// offset taken from TZ the way the DOS tools of the time read it.
#pragma once

#include <cstdint>

// The local offset from universal time in whole hours, from the TZ table
// ("CET-1" gives +1, "EST05EDT" -6); 0 for an unset or unknown TZ.
int TzOffsetHours();
// Every year divisible by 4 (no exception for whole centuries).
bool IsLeapYear(unsigned year);
// Seconds since 1 January 1970 in universal time, in signed 32 bits (wrapping as
// 32-bit arithmetic does). A year before 1970 counts only the seconds within it.
int32_t DateToSeconds(unsigned second, unsigned minute, unsigned hour, unsigned day, unsigned month,
                      unsigned year);
