// Share modes: open-file-description locks on sentinel bytes far beyond any real
// file size. Each open holds a shared lock on the byte of each access it has and
// each access it denies; the check and the taking of those locks happen under a
// short exclusive lock on the guard byte.
#include "platform/files_internal.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace plat {

namespace {

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum : off_t {
    kGuardByte = 0,
    kReadByte = 1,
    kWriteByte = 2,
    kDenyReadByte = 3,
    kDenyWriteByte = 4,
};
constexpr int kGuardTries = 3000; // one millisecond apart

struct ShareWish {
    bool read = false, write = false, denyRead = false, denyWrite = false;
};

ShareWish WishOf(Access access, Share share) {
    ShareWish w;
    w.read = access != Access::Write;
    w.write = access != Access::Read;
    w.denyRead = share == Share::DenyRead || share == Share::Exclusive;
    w.denyWrite = share == Share::DenyWrite || share == Share::Exclusive;
    return w;
}

int SetLock(int fd, short type, off_t which, off_t len = 1) {
    struct flock l = ByteLock(type, kLockBase + which, len);
    return fcntl(fd, F_OFD_SETLK, &l);
}

// 1 when another open holds a lock in the range, 0 when not, -1 when the file
// system has no record locks.
int HeldElsewhere(int fd, off_t which, off_t len = 1) {
    struct flock l = ByteLock(F_WRLCK, kLockBase + which, len);
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return -1;
    return l.l_type != F_UNLCK ? 1 : 0;
}

void PauseMs(long ms) {
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// 0 taken, 1 still busy after the tries, -1 no record locks here.
int TakeGuard(int fd) {
    for (int i = 0; i < kGuardTries; ++i) {
        if (SetLock(fd, F_WRLCK, kGuardByte) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
        PauseMs(1);
    }
    return 1;
}

// For a descriptor that cannot take the guard: wait while another open holds it.
int WaitGuardFree(int fd) {
    for (int i = 0; i < kGuardTries; ++i) {
        int held = HeldElsewhere(fd, kGuardByte);
        if (held <= 0) return held;
        PauseMs(1);
    }
    return 1;
}

void ReleaseGuard(int fd) {
    SetLock(fd, F_UNLCK, kGuardByte);
}

// The bytes of a wish as runs of neighbours, so that a test or a lock of a run is
// one call: reading and writing, or the access and its denials, lie side by side.
template <typename Fn> int ForEachRun(const bool (&bytes)[5], Fn fn) {
    for (off_t b = 1; b <= 4; ++b) {
        if (!bytes[b]) continue;
        off_t end = b;
        while (end + 1 <= 4 && bytes[end + 1]) ++end;
        int rc = fn(b, end - b + 1);
        if (rc != 0) return rc;
        b = end;
    }
    return 0;
}

// 1 conflict, 0 none, -1 no record locks.
int Conflicts(int fd, const ShareWish& w) {
    bool test[5] = {};
    test[kDenyReadByte] = w.read;
    test[kDenyWriteByte] = w.write;
    test[kReadByte] = w.denyRead;
    test[kWriteByte] = w.denyWrite;
    return ForEachRun(test, [fd](off_t start, off_t len) { return HeldElsewhere(fd, start, len); });
}

void SetOwnLocks(int fd, const ShareWish& w, short type) {
    bool own[5] = {};
    own[kReadByte] = w.read;
    own[kWriteByte] = w.write;
    own[kDenyReadByte] = w.denyRead;
    own[kDenyWriteByte] = w.denyWrite;
    ForEachRun(own, [fd, type](off_t start, off_t len) {
        SetLock(fd, type, start, len);
        return 0;
    });
}

// Another open holds a lock of an access or a denial.
bool HeldByOthers(int fd) {
    return HeldElsewhere(fd, kReadByte, 4) > 0;
}

} // namespace

int TakeShareLocks(int fd, bool fdRead, bool fdWrite, Access access, Share share) {
    ShareWish w = WishOf(access, share);
    // Every open takes its own locks first and checks after, so of two opens that
    // exclude each other at least one sees the other. Opens that deny something go
    // one at a time under the guard, so that of many such opens only one wins; an
    // open that denies nothing needs no guard (it is most opens: logs, flow files).
    bool denies = w.denyRead || w.denyWrite;
    bool guarded = false;
    if (denies && fdWrite) {
        int g = TakeGuard(fd);
        if (g < 0) return kOk; // no record locks on this file system: nothing to see
        if (g > 0) return kAccessDenied;
        guarded = true;
    }
    if (fdRead) SetOwnLocks(fd, w, F_RDLCK);
    // a read-only descriptor that denies cannot take the guard: it waits until no
    // guarded open is half-way; two such opens may then both fail, never both pass
    int c = denies && !guarded ? WaitGuardFree(fd) : 0;
    if (c == 0) c = Conflicts(fd, w);
    if (c > 0) SetOwnLocks(fd, w, F_UNLCK);
    if (guarded) ReleaseGuard(fd);
    return c > 0 ? kAccessDenied : kOk;
}

int GuardAgainstHolders(int fd) {
    int g = TakeGuard(fd);
    if (g < 0) return kOk; // no record locks on this file system: nothing to see
    if (g > 0) return kAccessDenied;
    return HeldByOthers(fd) ? kAccessDenied : kOk;
}

int CheckNotHeld(const std::string& host, HeldCheck& hc) {
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    hc.fd = open(host.c_str(), O_RDWR | flags);
    bool writable = hc.fd >= 0;
    if (hc.fd < 0) hc.fd = open(host.c_str(), O_RDONLY | flags);
    if (hc.fd < 0) return kOk; // cannot be opened, so none of ours holds it through us
    if (writable) return GuardAgainstHolders(hc.fd);
    int g = WaitGuardFree(hc.fd);
    if (g < 0) return kOk;
    if (g > 0) return kAccessDenied;
    return HeldByOthers(hc.fd) ? kAccessDenied : kOk;
}

} // namespace plat
