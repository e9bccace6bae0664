// MSGID serials that stay unique across runs. A receiving tosser drops a second
// message with the same MSGID as a duplicate, so two messages written in the same
// second, by one run or by two at once, must never share a serial: the last one is
// kept in the program directory and taken under a lock.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kSerialFileName = "KVXMSG.SER"; // the last serial, 8 hex digits
constexpr const char* kSerialLockName = "KVXMSG.LCK"; // held exclusively while it is taken

// The serial after last at the time now (seconds since 1970 in universal time, as
// the utility's own serials count them): now, or one more than last when that is not
// newer, so a clock set back goes on counting up.
uint32_t NextSerialValue(uint32_t last, uint32_t now);
// Takes the next serial (eight upper-case hexadecimal digits) and keeps it as the
// last one. programDir ends with a separator. Gives 0, or the I/O code of the lock
// or the state file that failed (5: no permission, or the lock held for too long).
int TakeMsgIdSerial(const std::string& programDir, std::string& serial);
