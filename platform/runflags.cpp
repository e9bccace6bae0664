// Run flags: a temporary file without a name (O_TMPFILE), or a hidden temporary
// name where the file system has none, written whole, locked, then linked into
// place, so that the flag never appears empty or without its lock.
#include "platform/runflags.h"

#include "platform/files_internal.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace plat {

namespace {

constexpr const char* kOwnerWord = "kvxutil ";
// Far beyond any real size, apart from the share-mode bytes.
constexpr off_t kFlagLockByte = 0x7FFFFFFF00000010LL;

struct flock FlagLock(short type) {
    return ByteLock(type, kFlagLockByte);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The flag's content and lock on a new descriptor; false with errno and the step
// that failed on failure.
bool Fill(int fd, const char*& action) {
    action = "writing";
    if (!WriteAll(fd, kOwnerWord + std::to_string(getpid()) + "\r\n")) return false;
    action = "locking";
    struct flock l = FlagLock(F_WRLCK);
    // A file system without record locks gives a flag that never looks stale.
    if (fcntl(fd, F_OFD_SETLK, &l) != 0 && errno != EINVAL && errno != ENOLCK) return false;
    return true;
}

// Through a hidden temporary name beside the flag.
int CreateNamed(int dirFd, const std::string& name, int& fdOut, const char*& action) {
    std::string temp = "." + name + "." + std::to_string(getpid());
    unlinkat(dirFd, temp.c_str(), 0); // ours from an earlier life of this pid, at most
    action = "creating";
    int fd = openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return MapErrno(errno, false);
    int rc = kOk;
    if (!Fill(fd, action)) {
        rc = MapErrno(errno, true, kWriteError);
    } else if (linkat(dirFd, temp.c_str(), dirFd, name.c_str(), 0) != 0) {
        action = "linking into place";
        rc = MapErrno(errno);
    }
    unlinkat(dirFd, temp.c_str(), 0);
    if (rc != kOk) {
        close(fd);
        return rc;
    }
    fdOut = fd;
    return kOk;
}

// 1 made, 0 this file system makes no nameless files, -1 failed with the code in rc.
int CreateNameless(int dirFd, const std::string& name, int& fdOut, int& rc, const char*& action) {
    action = "creating";
    int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return 0;
        rc = MapErrno(errno, false);
        return -1;
    }
    if (!Fill(fd, action)) {
        rc = MapErrno(errno, true, kWriteError);
        close(fd);
        return -1;
    }
    action = "linking into place";
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOENT) return 0; // no /proc: the named way
        rc = MapErrno(err);
        return -1;
    }
    fdOut = fd;
    return 1;
}

// The flag's directory, open, and its name as it is made: 5 when a file of that name
// exists in any spelling. A path spelled as on disk needs one pass over the
// directory and no look at each component.
int FlagPlace(const std::string& path, bool listed, int& dirFd, std::string& dir,
              std::string& name) {
    Direct d;
    if (DirectHost(path, d)) {
        dir = DirectDir(d);
        dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            int taken = listed ? 0 : NameTaken(dirFd, dir, d.host.substr(d.name));
            if (taken == 0) {
                // DOS names carry no case; the mailers look for lower case
                name = d.dos ? LowerAscii(d.host.substr(d.name)) : d.host.substr(d.name);
                return kOk;
            }
            close(dirFd);
            dirFd = -1;
            if (taken > 0) return kAccessDenied;
        }
    }
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (r.exists) return kAccessDenied;
    dir = HostDirOf(r.host);
    name = HostNameOf(r.host);
    dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dirFd >= 0 ? kOk : MapErrno(errno, false);
}

// Our flag still lies under its name (not renamed aside by a look of another run).
bool StillNamed(const File& f) {
    struct stat mine {
    }, named{};
    return fstat(f.fd, &mine) == 0 && lstat(f.hostPath.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// The open file is a flag of ours that nobody holds.
bool StaleAt(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char head[64] = {};
    ssize_t n = pread(fd, head, sizeof head - 1, 0);
    if (n <= 0) return false;
    size_t word = std::strlen(kOwnerWord);
    if (static_cast<size_t>(n) <= word || std::memcmp(head, kOwnerWord, word) != 0) return false;
    size_t i = word;
    while (i < static_cast<size_t>(n) && head[i] >= '0' && head[i] <= '9') ++i;
    if (i == word || (i < static_cast<size_t>(n) && head[i] != '\r' && head[i] != '\n'))
        return false;
    struct flock l = FlagLock(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return false; // cannot tell: someone's
    return l.l_type == F_UNLCK;
}

bool StaleHost(const std::string& host) {
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    bool stale = StaleAt(fd);
    close(fd);
    return stale;
}

} // namespace

RunFlag::~RunFlag() {
    ReleaseRunFlag(*this);
}

int CreateRunFlag(const std::string& path, RunFlag& flag, bool listed) {
    ReleaseRunFlag(flag);
    int dirFd = -1;
    std::string dir, name;
    int rc = FlagPlace(path, listed, dirFd, dir, name);
    if (rc != kOk) return NoteFailure(rc, "creating", path);
    int fd = -1;
    const char* action = "creating";
    int made = CreateNameless(dirFd, name, fd, rc, action);
    if (made == 0) {
        rc = CreateNamed(dirFd, name, fd, action);
        made = rc == kOk ? 1 : -1;
    }
    close(dirFd);
    std::string host = JoinHost(dir, name);
    if (made < 0) return NoteFailure(rc, action, host, true);
    flag.file.fd = fd;
    flag.file.hostPath = host;
    flag.file.access = Access::ReadWrite;
    flag.file.sizeAtOpen = 0;
    flag.runSlot = KeepUntilRunEnds(host);
    return kOk;
}

void ReleaseRunFlag(RunFlag& flag) {
    ForgetRunFile(flag.runSlot);
    flag.runSlot = -1;
    if (!flag.file.IsOpen()) return;
    if (StillNamed(flag.file)) unlink(flag.file.hostPath.c_str());
    (void)Close(flag.file); // and with it the lock
}

bool IsStaleRunFlag(const std::string& path) {
    Resolved r;
    if (Resolve(path, r) != kOk || !r.exists) return false;
    return StaleHost(r.host);
}

bool RemoveStaleRunFlag(const std::string& path) {
    Resolved r;
    if (Resolve(path, r) != kOk || !r.exists) return false;
    // Built by appending: GCC 12's -Wrestrict misreads "." + std::string in Release.
    std::string asideName = ".";
    asideName += HostNameOf(r.host);
    asideName += ".stale.";
    asideName += std::to_string(getpid());
    std::string aside = JoinHost(HostDirOf(r.host), asideName);
    // Of several runs that found it stale only one moves it.
    if (rename(r.host.c_str(), aside.c_str()) != 0) return false;
    int fd = open(aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    bool stale = fd >= 0 && StaleAt(fd);
    if (fd >= 0) close(fd);
    if (stale) {
        unlink(aside.c_str());
        return true;
    }
    // Taken up by another run between the two looks: its flag goes back.
    if (link(aside.c_str(), r.host.c_str()) == 0) unlink(aside.c_str());
    return false;
}

} // namespace plat
