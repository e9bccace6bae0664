#include "msgtool/msgserial.h"

#include "platform/files.h"
#include "platform/runtime.h"
#include "support/calendar.h"
#include "support/pathtext.h"

namespace {

// The lock is held for the few file operations of an update; a run that waits
// longer than this meets a lock that something else keeps.
constexpr int kLockTries = 300;
constexpr unsigned kLockWaitMs = 10;
constexpr size_t kSerialDigits = 8;

uint32_t SecondsNow() {
    plat::DateTime now = plat::Now();
    return static_cast<uint32_t>(
        DateToSeconds(now.second, now.minute, now.hour, now.day, now.month, now.year));
}

std::string Hex8(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(kSerialDigits, '0');
    for (size_t i = kSerialDigits; i-- > 0; value >>= 4) text[i] = digits[value & 0xF];
    return text;
}

// The serial the file holds; 0 for a missing file or one that holds no serial.
int ReadLastSerial(const std::string& path, uint32_t& last) {
    last = 0;
    plat::File f;
    int rc = plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone);
    if (rc == plat::kFileNotFound) return plat::kOk;
    if (rc != plat::kOk) return rc;
    char text[kSerialDigits];
    size_t got = 0;
    rc = plat::Read(f, text, sizeof text, got);
    (void)plat::Close(f); // read only: nothing of ours to lose
    if (rc != plat::kOk) return rc;
    uint32_t value = 0;
    for (size_t i = 0; i < got; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (digit < 0) return plat::kOk;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    if (got == kSerialDigits) last = value;
    return plat::kOk;
}

// Written beside the old file and put in its place in one step.
int WriteLastSerial(const std::string& path, const std::string& serial) {
    std::string temp = path + ".$$$";
    plat::File f;
    int rc =
        plat::Open(f, temp, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create);
    if (rc != plat::kOk) return rc;
    std::string line = serial + "\r\n";
    rc = plat::Write(f, line.data(), line.size());
    int closeRc = plat::Close(f);
    if (rc == plat::kOk) rc = closeRc;
    if (rc == plat::kOk) rc = plat::ReplaceFile(temp, path);
    // best effort: the failure is what is reported
    if (rc != plat::kOk) (void)plat::DeleteFile(temp);
    return rc;
}

} // namespace

uint32_t NextSerialValue(uint32_t last, uint32_t now) {
    return now > last ? now : last + 1;
}

int TakeMsgIdSerial(const std::string& programDir, std::string& serial) {
    // The lock is the open itself: the system releases it however the run ends, so
    // a killed run never keeps the next one out.
    plat::File lock;
    std::string lockPath = JoinPath(programDir, kSerialLockName);
    int rc = plat::kOk;
    for (int tries = 0; tries < kLockTries; ++tries) {
        rc = plat::Open(lock, lockPath, plat::Access::ReadWrite, plat::Share::Exclusive,
                        plat::OpenMode::OpenOrCreate);
        if (rc != plat::kAccessDenied) break;
        // A lock that cannot be made, or is read-only, is no permission, not another
        // run's hold.
        plat::FileInfo info;
        if (plat::QueryPathInfo(lockPath, info) != plat::kOk || (info.attr & plat::kAttrReadOnly))
            break;
        plat::SleepMs(kLockWaitMs);
    }
    if (rc != plat::kOk) return rc;
    std::string path = JoinPath(programDir, kSerialFileName);
    uint32_t last = 0;
    rc = ReadLastSerial(path, last);
    if (rc == plat::kOk) {
        std::string next = Hex8(NextSerialValue(last, SecondsNow()));
        rc = WriteLastSerial(path, next);
        if (rc == plat::kOk) serial = next;
    }
    (void)plat::Close(lock); // the lock goes with it; nothing was written to it
    return rc;
}
