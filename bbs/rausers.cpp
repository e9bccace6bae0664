/*
 * Decodes records of the RemoteAccess caller and user files and searches them by node or by name
 * checksum. Single reads and both searches go through ReadRecords, which counts the records that
 * arrived whole, so one that is absent or cut short ends as false or -1 instead of a half-filled
 * struct. Result codes of the reads go to plat::CheckIo. The searches take their range from the
 * size kept in the file handle, not from a fresh look at the file.
 */
#include "bbs/rausers.h"

#include "bbs/rasettings.h"
#include "platform/runtime.h"
#include "support/fields.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// LASTCALL.BBS
constexpr size_t kLcLine = 0;
// Each text takes a length byte and its maximum, so the fields join without gaps: the name fills 1
// to 36, the handle 37 to 72, the city 73 to 98. The attribute byte at 117 is the last of the 118.
constexpr size_t kLcName = 1;
constexpr size_t kLcHandle = 37;
constexpr size_t kLcCity = 73;
constexpr size_t kLcRate = 99;
constexpr size_t kLcCalls = 101;
constexpr size_t kLcLogon = 105;
constexpr size_t kLcLogoff = 111;
constexpr size_t kLcAttr = 117;
constexpr size_t kLcNameMax = 35;
constexpr size_t kLcCityMax = 25;
constexpr size_t kTimeMax = 5;

// USERS.BBS
constexpr size_t kUserName = 0;
constexpr size_t kUserLastTime = 419;
constexpr size_t kUserLastDate = 425;
constexpr size_t kUserKb = 476;
constexpr size_t kUserDateMax = 8;

// Records read at once when LASTCALL.BBS or the user index is searched.
constexpr size_t kChunkRecords = 512;

// The umlauts are single bytes of the DOS code page. Other accented letters keep their code, and
// changing this mapping would change the checksums compared with the index.
uint8_t UpperName(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    switch (c) {
    case 0x84:
        return 0x8E; // ä
    case 0x94:
        return 0x99; // ö
    case 0x81:
        return 0x9A; // ü
    default:
        return c;
    }
}

// Reads count whole records from index on; gives how many arrived whole.
size_t ReadRecords(plat::File& f, int64_t index, size_t count, size_t recordSize,
                   std::vector<uint8_t>& buf) {
    // Bytes behind the part read are not record data, so callers must stay within the count
    // returned.
    buf.resize(count * recordSize);
    size_t got = 0;
    plat::CheckIo(
        plat::ReadAt(f, index * static_cast<int64_t>(recordSize), buf.data(), buf.size(), got));
    return got / recordSize;
}

} // namespace

LastCallRecord DecodeLastCall(const uint8_t* bytes) {
    LastCallRecord r;
    std::memcpy(r.image.data(), bytes, kLastCallRecordSize);
    r.line = bytes[kLcLine];
    r.userName = ReadPascalString(bytes + kLcName, kLcNameMax);
    r.handle = ReadPascalString(bytes + kLcHandle, kLcNameMax);
    r.city = ReadPascalString(bytes + kLcCity, kLcCityMax);
    r.connectRate = GetU16(bytes + kLcRate);
    r.callCounter = static_cast<int32_t>(GetU32(bytes + kLcCalls));
    r.logonTime = ReadPascalString(bytes + kLcLogon, kTimeMax);
    r.logoffTime = ReadPascalString(bytes + kLcLogoff, kTimeMax);
    r.attributes = bytes[kLcAttr];
    return r;
}

UserIdxRecord DecodeUserIdx(const uint8_t* bytes) {
    return UserIdxRecord{GetU32(bytes), GetU32(bytes + 4)};
}

UserRecord DecodeUser(const uint8_t* bytes) {
    UserRecord u;
    u.name = ReadPascalString(bytes + kUserName, kLcNameMax);
    u.lastCallTime = ReadPascalString(bytes + kUserLastTime, kTimeMax);
    u.lastCallDate = ReadPascalString(bytes + kUserLastDate, kUserDateMax);
    u.kbCounter = static_cast<int32_t>(GetU32(bytes + kUserKb));
    return u;
}

uint32_t NameChecksum(const std::string& text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        // The cast to an unsigned byte keeps codes above 0x7F, the umlauts among them, from being
        // sign-extended where char is signed.
        crc ^= UpperName(static_cast<uint8_t>(ch));
        // The subtraction gives a mask of all ones when the lowest bit is set and zero otherwise,
        // so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

std::string LastCallPath() {
    return gRaSettings.systemDir + "LASTCALL.BBS";
}

std::string UsersIdxPath() {
    return gRaSettings.msgBasePath + "USERSIDX.BBS";
}

std::string UsersPath() {
    return gRaSettings.msgBasePath + "USERS.BBS";
}

int64_t WholeRecords(const plat::File& f, size_t recordSize) {
    // The division drops a partial record: 250 bytes of 118-byte records count as 2.
    return f.sizeAtOpen / static_cast<int64_t>(recordSize);
}

bool ReadLastCall(plat::File& f, int64_t index, LastCallRecord& record) {
    std::vector<uint8_t> buf;
    if (index < 0 || ReadRecords(f, index, 1, kLastCallRecordSize, buf) != 1) return false;
    record = DecodeLastCall(buf.data());
    return true;
}

bool FindNewestLogon(plat::File& f, unsigned line, LastCallRecord& record) {
    std::vector<uint8_t> buf;
    int64_t end = WholeRecords(f, kLastCallRecordSize);
    while (end > 0) {
        // Blocks are taken from the end: with 1000 records, first 488 to 999, then 0 to 487.
        int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(kChunkRecords));
        size_t whole =
            ReadRecords(f, from, static_cast<size_t>(end - from), kLastCallRecordSize, buf);
        // The test comes before the decrement, so the unsigned index runs from whole - 1 down to 0
        // without wrapping, and an empty block is skipped.
        for (size_t i = whole; i-- > 0;) {
            const uint8_t* rec = buf.data() + i * kLastCallRecordSize;
            if (rec[kLcLine] == line) {
                record = DecodeLastCall(rec);
                return true;
            }
        }
        end = from;
    }
    return false;
}

int64_t FindUserIndex(plat::File& idx, const std::string& name, const std::string& handle) {
    uint32_t nameCrc = NameChecksum(name);
    uint32_t handleCrc = NameChecksum(handle);
    std::vector<uint8_t> buf;
    int64_t count = WholeRecords(idx, kUserIdxRecordSize);
    for (int64_t from = 0; from < count; from += kChunkRecords) {
        size_t want = static_cast<size_t>(std::min<int64_t>(kChunkRecords, count - from));
        size_t whole = ReadRecords(idx, from, want, kUserIdxRecordSize, buf);
        for (size_t i = 0; i < whole; ++i) {
            UserIdxRecord r = DecodeUserIdx(buf.data() + i * kUserIdxRecordSize);
            // A match rests on the checksums alone, so different names with equal checksums are
            // not told apart. With both texts empty the first record matches.
            if ((name.empty() || r.nameCrc == nameCrc) &&
                (handle.empty() || r.handleCrc == handleCrc))
                return from + static_cast<int64_t>(i);
        }
        // Fewer records than the size promised means the file ends here, so later blocks are not
        // tried.
        if (whole < want) break;
    }
    return -1;
}

bool ReadUser(plat::File& f, int64_t index, UserRecord& user) {
    std::vector<uint8_t> buf;
    // The negative index is ruled out before an offset is formed from it; on false, user keeps its
    // old contents.
    if (index < 0 || ReadRecords(f, index, 1, kUserRecordSize, buf) != 1) return false;
    user = DecodeUser(buf.data());
    return true;
}
