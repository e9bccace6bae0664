// DOS attributes on Linux (the write bit, a leading dot, user.DOSATTRIB for hidden,
// system and archive), and what a path's entry tells: attributes, size, time.
#include "platform/files_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

// getxattrat(2) came with Linux 6.13; the C library may not name it yet. New system
// calls have one number on every architecture that shares the generic table.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

namespace plat {

namespace {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

// The attribute byte of user.DOSATTRIB ("0x20"; Samba may append more after a NUL)
// from the n bytes of the value.
bool ParseDosAttrib(const char* buf, ssize_t n, uint8_t& value) {
    if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
    unsigned v = 0;
    ssize_t i = 2;
    for (; i < n && i < 6; ++i) {
        char c = buf[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (i == 2) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

bool ReadDosAttrib(const std::string& host, uint8_t& value) {
    char buf[256];
    return ParseDosAttrib(buf, getxattr(host.c_str(), kDosAttribXattr, buf, sizeof buf), value);
}

#ifdef SYS_getxattrat
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};
// an older kernel: the path is walked (a folder's helper thread may find it out)
std::atomic<bool> gNoXattrAt{false};
#endif

// The same for the entry name of the open directory dirFd (dirHost), without walking
// the path to it again.
bool ReadDosAttribAt(int dirFd, const std::string& dirHost, const char* name, uint8_t& value) {
#ifdef SYS_getxattrat
    if (!gNoXattrAt) {
        char buf[256];
        XattrArgs args{reinterpret_cast<uintptr_t>(buf), sizeof buf, 0};
        long n = syscall(SYS_getxattrat, dirFd, name, 0, kDosAttribXattr, &args, sizeof args);
        if (n >= 0 || errno != ENOSYS) return ParseDosAttrib(buf, n, value);
        gNoXattrAt = true;
    }
#else
    (void)dirFd;
    (void)name;
#endif
    return ReadDosAttrib(JoinHost(dirHost, name), value);
}

std::string BaseName(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

} // namespace

namespace {

// The bits that the mode and the name give, and those of the extended attribute
// when there is one (found).
uint8_t CombinedAttr(const std::string& name, const struct stat& st, bool found, uint8_t x) {
    uint8_t a = 0;
    bool dir = S_ISDIR(st.st_mode);
    if (dir) a |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
    if (found)
        a |= x & (kAttrHidden | kAttrSystem | kAttrArchive);
    else if (!dir)
        a |= kAttrArchive;
    return a;
}

} // namespace

uint8_t AttrOf(const std::string& host, const struct stat& st) {
    uint8_t x = 0;
    bool found = ReadDosAttrib(host, x);
    return CombinedAttr(BaseName(host), st, found, x);
}

uint8_t AttrOfAt(int dirFd, const std::string& dirHost, const char* name, const struct stat& st) {
    uint8_t x = 0;
    bool found = ReadDosAttribAt(dirFd, dirHost, name, x);
    return CombinedAttr(name, st, found, x);
}

// Unnoted: the existence tests ask it of many names that are not there.
static int QueryPathInfoUnnoted(const std::string& path, FileInfo& info) {
    struct stat st {};
    std::string host;
    int rc = StatPath(path, st, host);
    if (rc != kOk) return rc;
    info.attr = AttrOf(host, st);
    info.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    info.dosTime = DosTimeOf(st.st_mtim.tv_sec);
    return kOk;
}

int QueryPathInfo(const std::string& path, FileInfo& info) {
    return NoteFailure(QueryPathInfoUnnoted(path, info), "looking at", path);
}

int QueryPathSize(const std::string& path, int64_t& size) {
    struct stat st {};
    std::string host;
    int rc = StatPath(path, st, host);
    if (rc == kOk) size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return NoteFailure(rc, "looking at", path);
}

bool FileExists(const std::string& path) {
    FileInfo info;
    return QueryPathInfoUnnoted(path, info) == kOk && !(info.attr & (kAttrDirectory | kAttrSystem));
}

bool DirectoryExists(const std::string& path) {
    if (HasDrive(path) && (path.size() == 2 || (path.size() == 3 && IsSep(path[2]))))
        return DriveExists(path[0]);
    FileInfo info;
    return QueryPathInfoUnnoted(path, info) == kOk && (info.attr & kAttrDirectory);
}

static int SetAttributesUnnoted(const std::string& path, uint8_t attr) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    struct stat st {};
    if (stat(r.host.c_str(), &st) != 0) return MapErrno(errno);
    bool dir = S_ISDIR(st.st_mode);
    uint8_t kept = attr & (kAttrHidden | kAttrSystem | kAttrArchive);
    uint8_t old = 0;
    bool hadXattr = ReadDosAttrib(r.host, old);
    // without the attribute a file counts as archive only
    bool needXattr = hadXattr || kept != (dir ? 0 : kAttrArchive);
    bool readOnly = attr & kAttrReadOnly;
    mode_t mode = st.st_mode & 07777;
    mode_t newMode =
        readOnly ? mode & ~static_cast<mode_t>(0222) : (mode & S_IWUSR ? mode : mode | S_IWUSR);
    // user extended attributes need write permission, also on a file that is and
    // stays read-only: the owner has it while the text is written
    mode_t during = needXattr && readOnly ? mode | S_IWUSR : newMode;
    if (during != mode && chmod(r.host.c_str(), during) != 0) return MapErrno(errno);
    if (needXattr) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%x",
                      static_cast<unsigned>(kept | (readOnly ? kAttrReadOnly : 0) |
                                            (dir ? kAttrDirectory : 0)));
        if (setxattr(r.host.c_str(), kDosAttribXattr, text, std::strlen(text), 0) != 0 &&
            errno != ENOTSUP) {
            int err = errno;
            if (during != mode) chmod(r.host.c_str(), mode);
            return MapErrno(err);
        }
    }
    if (newMode != during && chmod(r.host.c_str(), newMode) != 0) return MapErrno(errno);
    return kOk;
}

int GetPathTime(const std::string& path, uint32_t& dosTime) {
    FileInfo info;
    int rc = QueryPathInfoUnnoted(path, info);
    if (rc == kOk) dosTime = info.dosTime;
    return NoteFailure(rc, "reading the time of", path);
}

static int SetPathTimeUnnoted(const std::string& path, uint32_t dosTime) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (!r.exists) return kFileNotFound;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!TimeOfDos(dosTime, times[1])) return kInvalidParameter;
    if (utimensat(AT_FDCWD, r.host.c_str(), times, 0) != 0) return MapErrno(errno);
    return kOk;
}

int SetAttributes(const std::string& path, uint8_t attr) {
    return NoteFailure(SetAttributesUnnoted(path, attr), "setting the attributes of", path);
}

int SetPathTime(const std::string& path, uint32_t dosTime) {
    return NoteFailure(SetPathTimeUnnoted(path, dosTime), "setting the time of", path);
}

} // namespace plat
