// Files and directories by name: delete, rename, replace, make and remove
// directories, free space.
#include "platform/files_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace plat {

static int DeleteFileUnnoted(const std::string& path) {
    Direct d;
    struct stat st {};
    std::string host;
    bool direct = path.find('\0') == std::string::npos && DirectHost(path, d);
    if (direct && lstat(d.host.c_str(), &st) == 0) {
        host = std::move(d.host);
    } else if (direct && errno == ENOENT && MissingInEverySpelling(d) == kFileNotFound) {
        return kFileNotFound;
    } else {
        Resolved r;
        int rc = Resolve(path, r);
        if (rc != kOk) return rc;
        if (lstat(r.host.c_str(), &st) != 0) return MapErrno(errno);
        host = std::move(r.host);
    }
    // files and links only: a device or FIFO named as a file is never removed
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kAccessDenied;
    HeldCheck hc;
    if (S_ISREG(st.st_mode)) {
        if (!(st.st_mode & S_IWUSR)) return kAccessDenied;
        int rc = CheckNotHeld(host, hc);
        if (rc != kOk) return rc;
    }
    if (unlink(host.c_str()) != 0) return MapErrno(errno);
    return kOk;
}

static int DeleteOpenFileUnnoted(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    // As DeleteFile: refused while another open holds the file, and the guard keeps
    // an open from slipping in between the look and the removal. The descriptor
    // can write, so it takes the guard itself.
    int rc = GuardAgainstHolders(f.fd);
    if (rc == kOk && unlink(f.hostPath.c_str()) != 0) rc = MapErrno(errno);
    (void)Close(f); // lets go of the guard
    return rc;
}

namespace {

// The entry a move or replacement starts from, and its lstat.
int ResolveSource(const std::string& from, Resolved& src, struct stat& st) {
    int rc = Resolve(from, src);
    if (rc != kOk) return rc;
    return lstat(src.host.c_str(), &st) == 0 ? kOk : MapErrno(errno);
}

// Renames the entry at host (its lstat st) to target, never over an existing entry
// of that exact spelling; 5 while another process holds the file open.
int RenameHost(const std::string& host, const struct stat& st, const std::string& target) {
    HeldCheck hc;
    if (S_ISREG(st.st_mode)) {
        int rc = CheckNotHeld(host, hc);
        if (rc != kOk) return rc;
    }
    if (renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return kOk;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno, false);
    // a file system without RENAME_NOREPLACE
    struct stat ts {};
    if (lstat(target.c_str(), &ts) == 0) return kAccessDenied;
    if (rename(host.c_str(), target.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

} // namespace

static int ReplaceFileUnnoted(const std::string& from, const std::string& to) {
    Resolved src, dst;
    struct stat st {};
    int rc = ResolveSource(from, src, st);
    if (rc != kOk) return rc;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    rc = Resolve(to, dst);
    if (rc != kOk) return rc;
    // the target is replaced only where it could have been written: not read-only,
    // and no holder denies writing; a reader keeps the old contents it has open
    File target;
    if (dst.exists) {
        rc = Open(target, to, Access::Write, Share::DenyNone, OpenMode::Existing);
        if (rc != kOk) return rc;
    }
    if (rename(src.host.c_str(), dst.host.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

static int RenameUnnoted(const std::string& from, const std::string& to) {
    Resolved src, dst;
    struct stat st {};
    int rc = ResolveSource(from, src, st);
    if (rc != kOk) return rc;
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return kAccessDenied;
    rc = Resolve(to, dst);
    if (rc != kOk) return rc;
    std::string target = dst.host;
    if (dst.exists) {
        struct stat ts {};
        if (lstat(dst.host.c_str(), &ts) == 0 && (ts.st_dev != st.st_dev || ts.st_ino != st.st_ino))
            return kAccessDenied;
        // the target found is the source itself: a change of case only
        if (dst.exact || dst.spelled == src.host) return kOk;
        target = dst.spelled;
    }
    return RenameHost(src.host, st, target);
}

static int RenameInDirUnnoted(const std::string& dir, const std::string& from,
                              const std::string& to) {
    if (to.empty() || to.find_first_of("/\\") != std::string::npos ||
        to.find('\0') != std::string::npos || to == "." || to == "..")
        return kAccessDenied;
    const char sep = IsDosForm(dir) ? '\\' : '/';
    std::string dirText = dir.empty() || IsSep(dir.back()) ? dir : dir + sep;
    Resolved src;
    struct stat st {};
    int rc = ResolveSource(dirText + from, src, st);
    if (rc != kOk) return rc;
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return kAccessDenied;
    size_t cut = src.host.rfind('/');
    std::string target = src.host.substr(0, cut + 1) + Cp437ToUtf8(to);
    if (target.size() - cut - 1 > NAME_MAX) return kPathNotFound;
    return RenameHost(src.host, st, target);
}

static int MakeDirUnnoted(const std::string& path) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (r.exists) return kAccessDenied;
    if (mkdir(r.host.c_str(), 0777) != 0) return MapErrno(errno, false);
    return kOk;
}

static int RemoveDirUnnoted(const std::string& path) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (!r.exists) return kPathNotFound;
    if (rmdir(r.host.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

static int FreeSpaceUnnoted(const std::string& path, uint64_t& bytes) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    struct statvfs vfs {};
    if (statvfs(r.host.c_str(), &vfs) != 0) return MapErrno(errno, false);
    bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return kOk;
}

int DeleteFile(const std::string& path) {
    return NoteFailure(DeleteFileUnnoted(path), "deleting", path);
}

int DeleteOpenFile(File& f) {
    return NoteFailure(DeleteOpenFileUnnoted(f), "deleting", f.hostPath, true);
}

int ReplaceFile(const std::string& from, const std::string& to) {
    return NoteFailure(ReplaceFileUnnoted(from, to), "replacing", to);
}

int Rename(const std::string& from, const std::string& to) {
    return NoteFailure(RenameUnnoted(from, to), "renaming", from);
}

int RenameInDir(const std::string& dir, const std::string& from, const std::string& to) {
    const char sep = IsDosForm(dir) ? '\\' : '/';
    std::string source = dir.empty() || IsSep(dir.back()) ? dir + from : dir + sep + from;
    return NoteFailure(RenameInDirUnnoted(dir, from, to), "renaming", source);
}

int FreeSpace(const std::string& path, uint64_t& bytes) {
    return NoteFailure(FreeSpaceUnnoted(path, bytes), "reading the free space of", path);
}

int MakeDir(const std::string& path) {
    return NoteFailure(MakeDirUnnoted(path), "creating the directory", path);
}

int RemoveDir(const std::string& path) {
    return NoteFailure(RemoveDirUnnoted(path), "removing the directory", path);
}

} // namespace plat
