// New files that appear whole or not at all: written without a name (O_TMPFILE), or
// under a hidden temporary name where the file system makes no nameless files, and
// linked or renamed into their name once they are whole and on the disk.
#include "platform/files_internal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>

namespace plat {

namespace {

constexpr const char* kTempPrefix = ".kvxnew.";
// Held while a temporary of ours is open; far beyond any real size, apart from the
// share-mode and run-flag bytes.
constexpr off_t kTempLockByte = 0x7FFFFFFF00000020LL;

struct flock TempLock(short type) {
    return ByteLock(type, kTempLockByte);
}

// 1 taken, 0 refused by another holder, -1 this file system keeps no record locks.
int LockTemp(int fd) {
    struct flock l = TempLock(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) == 0) return 1;
    return errno == EINVAL || errno == ENOLCK ? -1 : 0;
}

// The name still stands for the open file.
bool NamesFile(int dirFd, const char* name, int fd) {
    struct stat named {
    }, mine{};
    return fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &mine) == 0 &&
           named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

// Temporaries that a killed run left: nobody holds their lock. A temporary being
// written holds it from the moment it is made (its maker checks that it got it
// before the name was swept away), so only the left ones go.
void SweepLeftTemporaries(const std::string& dirHost) {
    static std::set<std::string> swept; // once per directory and run
    if (!swept.insert(dirHost).second) return;
    DIR* d = opendir(dirHost.c_str());
    if (!d) return;
    int dirFd = dirfd(d);
    while (dirent* ent = readdir(d)) {
        if (std::string(ent->d_name).compare(0, std::strlen(kTempPrefix), kTempPrefix) != 0)
            continue;
        int fd = openat(dirFd, ent->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockTemp(fd) == 1 &&
            NamesFile(dirFd, ent->d_name, fd))
            unlinkat(dirFd, ent->d_name, 0);
        close(fd);
    }
    closedir(d);
}

bool gNamedOnly = false;

// Nameless files can be linked through /proc alone without privileges.
bool CanLinkNameless() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can && !gNamedOnly;
}

int OpenNameless(const std::string& dirHost, int& fd) {
    if (!CanLinkNameless()) return kLookup;
    fd = open(dirHost.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return kOk;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kLookup;
    return MapErrno(errno, false);
}

int OpenTemporary(const std::string& dirHost, int& fd, std::string& tempHost) {
    static unsigned serial = 0;
    int dirFd = open(dirHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return MapErrno(errno, false);
    int rc = kAccessDenied;
    for (int tries = 0; tries < 100 && rc == kAccessDenied; ++tries) {
        std::string name = kTempPrefix + std::to_string(getpid()) + "." + std::to_string(++serial);
        fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            rc = MapErrno(errno, false);
            continue;
        }
        // a sweep of another run may have met it in the moment before the lock
        if (LockTemp(fd) != 0 && NamesFile(dirFd, name.c_str(), fd)) {
            tempHost = JoinHost(dirHost, name);
            rc = kOk;
        } else {
            close(fd);
            fd = -1;
            rc = kAccessDenied;
        }
    }
    close(dirFd);
    return rc;
}

// The new name on the disk too, as far as the file system can tell it so; the file
// has its name whatever this says, so a failure here is no failure of the placing.
void SyncDir(const std::string& dirHost) {
    int fd = open(dirHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Renames temp to target, never over an entry of that spelling.
int RenameNoReplace(const std::string& temp, const std::string& target) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return kOk;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno, false);
    // no RENAME_NOREPLACE: a link never replaces, where the file system has links
    if (link(temp.c_str(), target.c_str()) == 0) {
        unlink(temp.c_str());
        return kOk;
    }
    if (errno == EEXIST) return kAccessDenied;
    struct stat ts {};
    if (lstat(target.c_str(), &ts) == 0) return kAccessDenied;
    return rename(temp.c_str(), target.c_str()) == 0 ? kOk : MapErrno(errno, false);
}

// The whole file on the disk, and its name in the directory.
int Finish(NewFile& nf, const std::string& dirHost) {
    SyncDir(dirHost);
    nf.tempHost.clear();
    // synced before: nothing written can be lost by the close
    close(nf.file.fd);
    nf.file.fd = -1;
    return kOk;
}

// The file has its name: closed, or with later kept open in it (not yet on the disk).
int Named(NewFile& nf, const std::string& dirHost, File* later) {
    if (!later) return Finish(nf, dirHost);
    nf.tempHost.clear();
    *later = std::move(nf.file);
    return kOk;
}

int PlaceUnnoted(NewFile& nf, const std::string& path, bool replacing, File* later = nullptr) {
    if (!nf.file.IsOpen()) return kFileNotOpen;
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    // only a plain file is ever replaced: never a link, a device or a directory
    if (r.exists && (!replacing || !S_ISREG(r.mode))) return kAccessDenied;
    if (!nf.synced && !later) {
        if (fsync(nf.file.fd) != 0) return MapErrno(errno, true, kWriteError);
        nf.synced = true;
    }
    std::string target = r.exists ? r.host : r.spelled;
    if (replacing && r.exists) {
        // as ReplaceFile: only a file that could have been written is replaced
        File old;
        rc = Open(old, path, Access::Write, Share::DenyNone, OpenMode::Existing);
        if (rc != kOk) return rc;
    }
    if (nf.tempHost.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(nf.file.fd);
        if (!replacing || !r.exists) {
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return MapErrno(errno, false);
            return Named(nf, HostDirOf(target), later);
        }
        // a link never replaces: through a temporary name of ours beside the target
        std::string temp;
        for (unsigned n = 0; temp.empty() && n < 100; ++n) {
            std::string cand = JoinHost(HostDirOf(target), kTempPrefix + std::to_string(getpid()) +
                                                               ".r" + std::to_string(n));
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, cand.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp = cand;
            else if (errno != EEXIST)
                return MapErrno(errno, false);
        }
        if (temp.empty()) return kAccessDenied;
        nf.tempHost = temp;
    }
    if (replacing) {
        if (rename(nf.tempHost.c_str(), target.c_str()) != 0) return MapErrno(errno, false);
    } else {
        rc = RenameNoReplace(nf.tempHost, target);
        if (rc != kOk) return rc;
    }
    return Named(nf, HostDirOf(target), later);
}

} // namespace

void UseNamedNewFiles(bool on) {
    gNamedOnly = on;
}

NewFile::NewFile(NewFile&& other) noexcept
    : file(std::move(other.file)), tempHost(std::move(other.tempHost)), synced(other.synced) {
    other.tempHost.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        DiscardNewFile(*this);
        file = std::move(other.file);
        tempHost = std::move(other.tempHost);
        synced = other.synced;
        other.tempHost.clear();
    }
    return *this;
}

NewFile::~NewFile() {
    DiscardNewFile(*this);
}

int BeginNewFile(NewFile& nf, const std::string& path) {
    DiscardNewFile(nf);
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return NoteFailure(rc, "creating", path);
    std::string dirHost = HostDirOf(r.spelled.empty() ? r.host : r.spelled);
    SweepLeftTemporaries(dirHost);
    int fd = -1;
    std::string temp;
    rc = OpenNameless(dirHost, fd);
    if (rc == kOk) LockTemp(fd); // also the name it may take on the way to a replacement
    if (rc == kLookup) rc = OpenTemporary(dirHost, fd, temp);
    if (rc != kOk) return NoteFailure(rc, "creating", path);
    nf.file.fd = fd;
    // the name it is meant to get, for messages and the test disk's account
    nf.file.hostPath = r.exists ? r.host : r.spelled;
    nf.file.access = Access::ReadWrite;
    nf.file.sizeAtOpen = 0;
    nf.tempHost = temp;
    nf.synced = false;
    return kOk;
}

int PlaceNewFile(NewFile& nf, const std::string& path) {
    return NoteFailure(PlaceUnnoted(nf, path, false), "creating", path);
}

int PlaceNewFileReplacing(NewFile& nf, const std::string& path) {
    return NoteFailure(PlaceUnnoted(nf, path, true), "replacing", path);
}

int PlaceNewFileUnsynced(NewFile& nf, const std::string& path, File& placed) {
    return NoteFailure(PlaceUnnoted(nf, path, false, &placed), "creating", path);
}

int SyncPlacedFiles(std::vector<File>& files, const std::string& dir) {
    // every write under way first, so that the waits below overlap and the file
    // system commits them together; only a start: the waits report what failed
    for (File& f : files)
        if (f.IsOpen()) sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int rc = kOk;
    std::string failed;
    for (File& f : files) {
        if (rc == kOk && f.IsOpen() && fsync(f.fd) != 0) {
            rc = MapErrno(errno, true, kWriteError);
            failed = f.hostPath;
        }
        // synced (or failed already): the close can lose nothing more
        (void)Close(f);
    }
    files.clear();
    if (rc != kOk) return NoteFailure(rc, "writing", failed, true);
    Resolved r;
    rc = Resolve(dir, r);
    if (rc != kOk) return NoteFailure(rc, "writing", dir);
    int fd = open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return NoteFailure(MapErrno(errno), "writing", r.host, true);
    // a file system that keeps no directory on the disk of its own refuses to sync one
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        rc = MapErrno(errno, true, kWriteError);
    close(fd);
    return NoteFailure(rc, "writing", r.host, true);
}

void DiscardNewFile(NewFile& nf) {
    if (nf.file.IsOpen()) {
        // its bytes given back at once (also to a test disk's account)
        (void)Truncate(nf.file, 0); // best effort: the file goes below anyway
        if (!nf.tempHost.empty()) unlink(nf.tempHost.c_str());
        (void)Close(nf.file); // a file thrown away
    }
    nf.tempHost.clear();
    nf.synced = false;
}

int StampNow(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
    if (futimens(f.fd, times) != 0)
        return NoteFailure(MapErrno(errno), "stamping", f.hostPath, true);
    return kOk;
}

} // namespace plat
