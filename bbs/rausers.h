// The RemoteAccess caller and user files: LASTCALL.BBS (one record per logon,
// newest last), the user index USERSIDX.BBS with its name checksums and the user
// file USERS.BBS. Only the fields the utility uses are decoded; the record image
// is kept whole so a record can be carried on unchanged.
#pragma once

#include "platform/files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kLastCallRecordSize = 118;
constexpr size_t kUserIdxRecordSize = 8;
constexpr size_t kUserRecordSize = 1016;

constexpr uint8_t kLastCallHidden = 0x01; // attribute bit: the caller is hidden

struct LastCallRecord {
    uint8_t line = 0; // the node of the logon
    std::string userName;
    std::string handle;
    std::string city;
    uint16_t connectRate = 0; // 0 for a local logon
    int32_t callCounter = 0;  // changes with every call of the user
    std::string logonTime;    // hh:mm
    std::string logoffTime;   // hh:mm
    uint8_t attributes = 0;
    std::array<uint8_t, kLastCallRecordSize> image{}; // the record as read
};

struct UserIdxRecord {
    uint32_t nameCrc = 0;
    uint32_t handleCrc = 0;
};

struct UserRecord {
    std::string name;
    std::string lastCallTime; // hh:mm
    std::string lastCallDate; // mm-dd-yy
    int32_t kbCounter = 0;
};

LastCallRecord DecodeLastCall(const uint8_t* bytes);
UserIdxRecord DecodeUserIdx(const uint8_t* bytes);
UserRecord DecodeUser(const uint8_t* bytes);

// The checksum of a user name or handle in USERSIDX.BBS: the CRC-32 register
// (preset to all ones, not inverted at the end) over the text with a-z and the
// umlauts upper-cased; all bits set for an empty text.
uint32_t NameChecksum(const std::string& text);

// RaSettings.SystemDir + LASTCALL.BBS; the message base path + USERSIDX.BBS / USERS.BBS.
std::string LastCallPath();
std::string UsersIdxPath();
std::string UsersPath();

// The number of whole records of a file of fixed records: a record the BBS is
// still writing at the end does not count.
int64_t WholeRecords(const plat::File& f, size_t recordSize);

// Reads record index of an open LASTCALL.BBS; false when it is not there whole.
bool ReadLastCall(plat::File& f, int64_t index, LastCallRecord& record);

// Searches LASTCALL.BBS backwards from its newest whole record for the newest
// logon of line. False when the file holds none.
bool FindNewestLogon(plat::File& f, unsigned line, LastCallRecord& record);

// The index of the first USERSIDX.BBS record whose checksums match; a name or
// handle checksum of an empty text is not compared. -1 when none matches.
int64_t FindUserIndex(plat::File& idx, const std::string& name, const std::string& handle);

// Record index of USERS.BBS; false when it is not there whole.
bool ReadUser(plat::File& f, int64_t index, UserRecord& user);
