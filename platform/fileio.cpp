// Open files: opening with a share mode, reading, writing, positions, sizes and
// file times through the handle.
#include "platform/files_internal.h"
#include "platform/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>

namespace plat {

File::File(File&& other) noexcept
    : fd(other.fd), hostPath(std::move(other.hostPath)), access(other.access),
      sizeAtOpen(other.sizeAtOpen) {
    other.fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close(*this); // an open being replaced: a writer closes it itself first
        fd = other.fd;
        hostPath = std::move(other.hostPath);
        access = other.access;
        sizeAtOpen = other.sizeAtOpen;
        other.fd = -1;
    }
    return *this;
}

File::~File() {
    (void)Close(*this); // a writer closes it itself first and looks at the result
}

namespace {

// noFollow: the name must not be a symbolic link (ELOOP, code 3, when it is).
int OpenFlags(OpenMode mode, bool noFollow) {
    int flags = O_CLOEXEC | O_NOCTTY;
    if (mode == OpenMode::Append) flags |= O_APPEND;
    if (noFollow) flags |= O_NOFOLLOW;
    return flags;
}

// A descriptor for reading and writing can take the share-mode guard, whatever
// this open is allowed to do; fall back to what the access needs.
int OpenDescriptor(int dirFd, const char* name, int flags, Access access, int& fdMode) {
    fdMode = O_RDWR;
    int fd = openat(dirFd, name, O_RDWR | flags, 0666);
    if (fd < 0 && access != Access::ReadWrite &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fdMode = access == Access::Read ? O_RDONLY : O_WRONLY;
        fd = openat(dirFd, name, fdMode | flags, 0666);
    }
    return fd;
}

// The share-mode locks (unless the file is closed at once: locks), and the emptying
// for Create, on a descriptor just opened; size is the file's size. The descriptor
// is closed when the open fails.
int FinishOpen(File& f, int fd, int fdMode, const std::string& host, Access access, Share share,
               OpenMode mode, int64_t size, bool locks) {
    int rc =
        locks ? TakeShareLocks(fd, fdMode != O_WRONLY, fdMode != O_RDONLY, access, share) : kOk;
    if (rc == kOk && mode == OpenMode::Create && size > 0) {
        if (fdMode == O_RDONLY)
            rc = kAccessDenied;
        else if (ftruncate(fd, 0) != 0)
            rc = MapErrno(errno, true, kWriteError);
        size = 0;
    }
    if (rc != kOk) {
        close(fd);
        return rc;
    }
    f.fd = fd;
    f.hostPath = host;
    f.access = access;
    f.sizeAtOpen = size;
    return kOk;
}

// A file that exists with the text's own spelling, opened without a lookup: the
// open itself finds it, and one fstat tells what it is. Nothing is created here,
// since a missing name may exist in another spelling.
// dirFd and name: where the open finds it (AT_FDCWD and the host path, or an open
// directory and the entry's name).
int OpenSpelled(File& f, int dirFd, const char* name, const std::string& host, Access access,
                Share share, OpenMode mode, bool noFollow, bool& missing, int extraFlags = 0) {
    // O_NONBLOCK: no hang on a FIFO or a device; it is left on for a plain file,
    // where reads and writes do not heed it
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(dirFd, name, OpenFlags(mode, noFollow) | O_NONBLOCK | extraFlags,
                            access, fdMode);
    if (fd < 0) {
        // missing, another spelling, or a lease to wait for
        missing = errno == ENOENT;
        return kLookup;
    }
    struct stat st {};
    bool wantWrite = access != Access::Read;
    int rc = kOk;
    // a pipe or socket under a file's name would block the first read for ever
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) rc = kAccessDenied;
    // read-only holds for root too
    else if ((wantWrite || mode == OpenMode::Create) && !(st.st_mode & S_IWUSR))
        rc = kAccessDenied;
    else if (S_ISCHR(st.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (rc != kOk) {
        close(fd);
        return rc;
    }
    return FinishOpen(f, fd, fdMode, host, access, share, mode, st.st_size, true);
}

// A new file whose directory is spelled as on disk: one pass over the directory
// shows that no name of any case is taken, and the file is made through the same
// descriptor. A taken name goes to the lookup, which says why; so does a failure
// of a mode that may also open an existing file.
// listed: the caller has just listed the directory and found no other spelling.
int OpenNew(File& f, const Direct& d, Access access, Share share, OpenMode mode, bool locks,
            bool listed = false) {
    std::string dir = DirectDir(d);
    std::string name = d.host.substr(d.name);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return kLookup;
    if (!listed && NameTaken(dirFd, dir, name) != 0) {
        close(dirFd);
        return kLookup;
    }
    // DOS names carry no case; the mailers look for lower case
    if (d.dos) name = LowerAscii(name);
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(dirFd, name.c_str(), OpenFlags(mode, false) | O_CREAT | O_EXCL, access,
                            fdMode);
    int err = errno;
    close(dirFd);
    if (fd < 0) return mode == OpenMode::CreateNew ? MapErrno(err) : kLookup;
    // made by O_EXCL: a new, empty plain file, nothing to look at
    return FinishOpen(f, fd, fdMode, JoinHost(dir, name), access, share, mode, 0, locks);
}

int OpenPath(File& f, const std::string& path, Access access, Share share, OpenMode mode,
             bool locks, bool noFollow = false) {
    (void)Close(f); // an open being replaced: a writer closes it itself first
    if (access == Access::Read && mode == OpenMode::OpenOrCreate) mode = OpenMode::Existing;
    if (access == Access::Read && mode != OpenMode::Existing) return kInvalidParameter;
    Direct d;
    if (path.find('\0') == std::string::npos && DirectHost(path, d)) {
        bool missing = mode == OpenMode::CreateNew;
        int rc = missing ? kLookup
                         : OpenSpelled(f, AT_FDCWD, d.host.c_str(), d.host, access, share, mode,
                                       noFollow, missing);
        if (rc == kLookup && missing)
            rc = mode == OpenMode::Existing ? MissingInEverySpelling(d)
                                            : OpenNew(f, d, access, share, mode, locks);
        if (rc != kLookup) return rc;
    }
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    const std::string& host = r.host;
    bool wantWrite = access != Access::Read;
    struct stat st {};
    // a plain file found by the lookup needs no second look, and cannot block an open
    if (noFollow && S_ISLNK(r.mode)) return kAccessDenied;
    bool plain = S_ISREG(r.mode);
    if (plain) st.st_mode = r.mode;
    bool exists = plain || stat(host.c_str(), &st) == 0;
    if (!exists) {
        if (errno != ENOENT) return MapErrno(errno);
        if (mode == OpenMode::Existing) return kFileNotFound;
    } else {
        if (S_ISDIR(st.st_mode)) return kAccessDenied;
        if (mode == OpenMode::CreateNew) return kAccessDenied;
        // read-only holds for root too
        if ((wantWrite || mode == OpenMode::Create) && !(st.st_mode & S_IWUSR))
            return kAccessDenied;
    }
    int flags = OpenFlags(mode, noFollow);
    if (!plain) flags |= O_NONBLOCK; // no hang on a FIFO in the outbound
    if (mode == OpenMode::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (mode != OpenMode::Existing)
        flags |= O_CREAT;
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(AT_FDCWD, host.c_str(), flags, access, fdMode);
    if (fd < 0) return MapErrno(errno);
    if (!plain) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // a pipe or socket under a file's name would block the first read for ever
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        close(fd);
        return kAccessDenied;
    }
    return FinishOpen(f, fd, fdMode, host, access, share, mode, st.st_size, locks);
}

} // namespace

int Open(File& f, const std::string& path, Access access, Share share, OpenMode mode) {
    return NoteFailure(OpenPath(f, path, access, share, mode, true), "opening", path);
}

int OpenNoLink(File& f, const std::string& path, Access access, Share share, OpenMode mode) {
    return NoteFailure(OpenPath(f, path, access, share, mode, true, true), "opening", path);
}

int OpenFound(const Search& s, File& f, Access access, Share share) {
    (void)Close(f); // an open being replaced: a writer closes it itself first
    if (!s.dir) return NoteFailure(kFileNotFound, "opening", s.hostName, true);
    std::string host = JoinHost(s.hostDir, s.hostName);
    int dirFd = dirfd(static_cast<DIR*>(s.dir));
    bool missing = false;
    // Read without touching its access time (DOS files have none) where we may: a
    // toss reads every message of the folder, and each such update is a write.
    int rc = OpenSpelled(f, dirFd, s.hostName.c_str(), host, access, share, OpenMode::Existing,
                         true, missing, O_NOATIME);
    if (rc == kLookup && !missing) // not the file's owner (EPERM), or a link
        rc = OpenSpelled(f, dirFd, s.hostName.c_str(), host, access, share, OpenMode::Existing,
                         true, missing);
    // gone since the search saw it, or a link: as OpenNoLink would say
    if (rc == kLookup) rc = missing ? kFileNotFound : kAccessDenied;
    return NoteFailure(rc, "opening", host, true);
}

namespace {

// dirFd: the open directory that holds the entry hostName (e as listed).
int OpenListedAt(int dirFd, const std::string& hostDir, const std::string& hostName,
                 const FindEntry& e, File& f, Access access, Share share) {
    (void)Close(f); // an open being replaced: a writer closes it itself first
    if (e.attr & kAttrDirectory) return kAccessDenied;
    // read-only holds for root too
    if (access != Access::Read && (e.attr & kAttrReadOnly)) return kAccessDenied;
    // O_NONBLOCK: what took the name since the search (a FIFO) cannot block the open
    // or a read; O_NOATIME where the file is ours, as OpenFound
    const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(dirFd, hostName.c_str(), flags | O_NOATIME, access, fdMode);
    if (fd < 0 && errno == EPERM)
        fd = OpenDescriptor(dirFd, hostName.c_str(), flags, access, fdMode);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    return FinishOpen(f, fd, fdMode, JoinHost(hostDir, hostName), access, share, OpenMode::Existing,
                      e.size, true);
}

int OpenListedUnnoted(const Search& s, const FindEntry& e, File& f, Access access, Share share) {
    (void)Close(f); // an open being replaced: a writer closes it itself first
    if (!s.dir) return kFileNotFound;
    return OpenListedAt(dirfd(static_cast<DIR*>(s.dir)), s.hostDir, s.hostName, e, f, access,
                        share);
}

} // namespace

int OpenListed(const Search& s, const FindEntry& e, File& f, Access access, Share share) {
    int rc = OpenListedUnnoted(s, e, f, access, share);
    // the name is made for a failure alone: a toss opens every message this way
    return rc == kOk ? rc : NoteFailure(rc, "opening", JoinHost(s.hostDir, s.hostName), true);
}

int OpenInFolder(Folder& folder, const FindEntry& e, File& f, Access access, Share share) {
    std::string name = Cp437ToUtf8(e.name);
    int rc = folder.fd < 0 ? kFileNotOpen
             : name.find('/') != std::string::npos
                 ? kAccessDenied
                 : OpenListedAt(folder.fd, folder.hostDir, name, e, f, access, share);
    return NoteFailure(rc, "opening", JoinHost(folder.hostDir, name), true);
}

int ReadOnce(File& f, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Write) return kAccessDenied;
    for (;;) {
        ssize_t r = read(f.fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return NoteFailure(kReadError, "reading", f.hostPath, true);
        got = static_cast<size_t>(r);
        return kOk;
    }
}

bool IsLink(const std::string& path) {
    Resolved r;
    return Resolve(path, r) == kOk && r.exists && S_ISLNK(r.mode);
}

int CreateNewFile(const std::string& path) {
    File f;
    // nothing was written, so there is nothing a failed close could lose
    return CreateNewFile(path, f);
}

int CreateNewFile(const std::string& path, File& f) {
    return NoteFailure(
        OpenPath(f, path, Access::Write, Share::DenyNone, OpenMode::CreateNew, false), "creating",
        path);
}

int CreateNewFileListed(const std::string& path, File& f) {
    (void)Close(f); // an open being replaced: a writer closes it itself first
    Direct d;
    if (path.find('\0') == std::string::npos && DirectHost(path, d)) {
        int rc = OpenNew(f, d, Access::Write, Share::DenyNone, OpenMode::CreateNew, false, true);
        if (rc != kLookup) return NoteFailure(rc, "creating", path);
    }
    return CreateNewFile(path, f);
}

static int ReadUnnoted(File& f, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Write) return kAccessDenied;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = read(f.fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            int rc = MapErrno(errno, true, kReadError);
            return rc == kWriteError ? kReadError : rc;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return kOk;
}

int ReadExact(File& f, void* buf, size_t n) {
    size_t got = 0;
    int rc = Read(f, buf, n, got);
    if (rc != kOk) return rc;
    return got == n ? kOk : NoteFailure(kReadError, "reading", f.hostPath, true);
}

static int ReadAtUnnoted(File& f, int64_t pos, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Write) return kAccessDenied;
    if (pos < 0) return kInvalidParameter;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r =
            pread(f.fd, p + got, n - got, static_cast<off_t>(pos) + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return kReadError;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return kOk;
}

namespace {

// A disk that fills up, for tests on machines where no small file system can be
// mounted: KVX_DISK_ROOM="<host directory>:<bytes>" gives the files below that
// directory that many bytes to grow by in all (a file cut shorter gives its bytes
// back); a write that would grow them further writes what fits and fails as on a
// full disk.
struct DiskRoom {
    std::string dir;
    int64_t left = -1; // -1: no such disk
};

DiskRoom& TestDiskRoom() {
    static DiskRoom room = [] {
        DiskRoom r;
        std::string setting = GetEnv("KVX_DISK_ROOM");
        size_t colon = setting.rfind(':');
        if (colon == std::string::npos || colon == 0) return r;
        r.dir = setting.substr(0, colon);
        if (r.dir.back() != '/') r.dir += '/';
        r.left = std::max<int64_t>(0, std::strtoll(setting.c_str() + colon + 1, nullptr, 10));
        return r;
    }();
    return room;
}

bool OnTestDisk(const File& f) {
    const DiskRoom& room = TestDiskRoom();
    return room.left >= 0 && f.hostPath.compare(0, room.dir.size(), room.dir) == 0;
}

// What of n bytes written at pos (negative: the file position) still fits.
size_t TestDiskFits(const File& f, int64_t pos, size_t n) {
    if (!OnTestDisk(f)) return n;
    DiskRoom& room = TestDiskRoom();
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return n;
    off_t at = pos >= 0 ? static_cast<off_t>(pos) : lseek(f.fd, 0, SEEK_CUR);
    if (fcntl(f.fd, F_GETFL) & O_APPEND) at = st.st_size;
    int64_t grows = std::max<int64_t>(0, at + static_cast<int64_t>(n) - st.st_size);
    int64_t over = std::max<int64_t>(0, grows - room.left);
    room.left -= grows - over;
    return n - static_cast<size_t>(std::min<int64_t>(over, static_cast<int64_t>(n)));
}

void TestDiskTruncated(const File& f, int64_t before, int64_t after) {
    if (OnTestDisk(f) && after < before) TestDiskRoom().left += before - after;
}

// Writes n bytes at pos, or at the file position when pos is negative.
int WriteAll(File& f, int64_t pos, const void* buf, size_t n, size_t* written = nullptr) {
    size_t done = 0;
    if (written) *written = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Read) return kAccessDenied;
    const char* p = static_cast<const char*>(buf);
    size_t fits = TestDiskFits(f, pos, n);
    while (done < fits) {
        ssize_t w = pos < 0 ? write(f.fd, p + done, fits - done)
                            : pwrite(f.fd, p + done, fits - done,
                                     static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return kWriteError;
        }
        if (w == 0) return kWriteError;
        done += static_cast<size_t>(w);
        if (written) *written = done;
    }
    if (fits < n) {
        errno = ENOSPC;
        return kWriteError;
    }
    return kOk;
}

} // namespace

static int WriteUnnoted(File& f, const void* buf, size_t n) {
    return WriteAll(f, -1, buf, n);
}

static int WriteAtUnnoted(File& f, int64_t pos, const void* buf, size_t n) {
    if (pos < 0) return f.IsOpen() ? kInvalidParameter : kFileNotOpen;
    return WriteAll(f, pos, buf, n);
}

static int SeekUnnoted(File& f, int64_t pos) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (pos < 0) return kInvalidParameter;
    if (lseek(f.fd, static_cast<off_t>(pos), SEEK_SET) < 0) return kInvalidParameter;
    return kOk;
}

namespace {

int PositionAt(File& f, int whence, int64_t& pos) {
    if (!f.IsOpen()) return kFileNotOpen;
    off_t p = lseek(f.fd, 0, whence);
    if (p < 0) return kInvalidParameter;
    pos = p;
    return kOk;
}

} // namespace

static int SeekEndUnnoted(File& f, int64_t& pos) {
    return PositionAt(f, SEEK_END, pos);
}

static int TellUnnoted(File& f, int64_t& pos) {
    return PositionAt(f, SEEK_CUR, pos);
}

static int SetAppendingUnnoted(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    int flags = fcntl(f.fd, F_GETFL);
    if (flags < 0 || fcntl(f.fd, F_SETFL, flags | O_APPEND) != 0) return kAccessDenied;
    return kOk;
}

static int FileSizeUnnoted(File& f, int64_t& size) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return kReadError;
    size = st.st_size;
    return kOk;
}

static int TruncateUnnoted(File& f, int64_t size) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Read) return kAccessDenied;
    if (size < 0) return kInvalidParameter;
    struct stat st {};
    int64_t before = OnTestDisk(f) && fstat(f.fd, &st) == 0 ? st.st_size : 0;
    if (ftruncate(f.fd, static_cast<off_t>(size)) != 0) return MapErrno(errno, true, kWriteError);
    TestDiskTruncated(f, before, size);
    return kOk;
}

static int SyncFileUnnoted(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (fsync(f.fd) != 0) return MapErrno(errno, true, kWriteError);
    return kOk;
}

static int GetFileTimeUnnoted(File& f, uint32_t& dosTime) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return kReadError;
    dosTime = DosTimeOf(st.st_mtim.tv_sec);
    return kOk;
}

static int SetFileTimeUnnoted(File& f, uint32_t dosTime) {
    if (!f.IsOpen()) return kFileNotOpen;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!TimeOfDos(dosTime, times[1])) return kInvalidParameter;
    if (futimens(f.fd, times) != 0) return MapErrno(errno);
    return kOk;
}

static int CopyFileTimeUnnoted(File& from, File& to) {
    if (!from.IsOpen() || !to.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(from.fd, &st) != 0) return kReadError;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (futimens(to.fd, times) != 0) return MapErrno(errno);
    return kOk;
}

bool SameFile(const File& a, const File& b) {
    struct stat sa {
    }, sb{};
    if (!a.IsOpen() || !b.IsOpen() || fstat(a.fd, &sa) != 0 || fstat(b.fd, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int IdentityOf(const File& f, FileIdentity& id) {
    struct stat st {};
    if (!f.IsOpen()) return kFileNotOpen;
    if (fstat(f.fd, &st) != 0) return NoteFailure(kReadError, "reading", f.hostPath, true);
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return kOk;
}

int Close(File& f) {
    if (!f.IsOpen()) return kOk;
    int rc = close(f.fd) == 0 || errno == EINTR ? kOk : kWriteError;
    f.fd = -1;
    return NoteFailure(rc, "closing", f.hostPath, true);
}

int Read(File& f, void* buf, size_t n, size_t& got) {
    return NoteFailure(ReadUnnoted(f, buf, n, got), "reading", f.hostPath, true);
}

int ReadAt(File& f, int64_t pos, void* buf, size_t n, size_t& got) {
    return NoteFailure(ReadAtUnnoted(f, pos, buf, n, got), "reading", f.hostPath, true);
}

int Write(File& f, const void* buf, size_t n) {
    return NoteFailure(WriteUnnoted(f, buf, n), "writing", f.hostPath, true);
}

int WriteCounted(File& f, const void* buf, size_t n, size_t& written) {
    return NoteFailure(WriteAll(f, -1, buf, n, &written), "writing", f.hostPath, true);
}

int WriteAt(File& f, int64_t pos, const void* buf, size_t n) {
    return NoteFailure(WriteAtUnnoted(f, pos, buf, n), "writing", f.hostPath, true);
}

int Truncate(File& f, int64_t size) {
    return NoteFailure(TruncateUnnoted(f, size), "truncating", f.hostPath, true);
}

int SetFileTime(File& f, uint32_t dosTime) {
    return NoteFailure(SetFileTimeUnnoted(f, dosTime), "setting the time of", f.hostPath, true);
}

int Seek(File& f, int64_t pos) {
    return NoteFailure(SeekUnnoted(f, pos), "positioning in", f.hostPath, true);
}

int SeekEnd(File& f, int64_t& pos) {
    return NoteFailure(SeekEndUnnoted(f, pos), "positioning in", f.hostPath, true);
}

int Tell(File& f, int64_t& pos) {
    return NoteFailure(TellUnnoted(f, pos), "positioning in", f.hostPath, true);
}

int SetAppending(File& f) {
    return NoteFailure(SetAppendingUnnoted(f), "appending to", f.hostPath, true);
}

int FileSize(File& f, int64_t& size) {
    return NoteFailure(FileSizeUnnoted(f, size), "reading the size of", f.hostPath, true);
}

int SyncFile(File& f) {
    return NoteFailure(SyncFileUnnoted(f), "writing", f.hostPath, true);
}

int GetFileTime(File& f, uint32_t& dosTime) {
    return NoteFailure(GetFileTimeUnnoted(f, dosTime), "reading the time of", f.hostPath, true);
}

int CopyFileTime(File& from, File& to) {
    return NoteFailure(CopyFileTimeUnnoted(from, to), "setting the time of", to.hostPath, true);
}

} // namespace plat
