/*
 * Reads file metadata through stat calls and copies owner and mode from one file to another. Each
 * public function hands the result of its Unnoted twin to NoteFailure, with a phrase and the path
 * concerned. Path texts go through HostPath first, while an open File is looked at by its
 * descriptor or its stored host path. Output parameters are set only on the way to kOk.
 */
#include "platform/filemeta.h"

#include "platform/files_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

int64_t Nanoseconds(const struct stat& st) {
    // Widened before the multiplication, so the product is 64-bit whatever time_t is: 2 s and 5 ns
    // give 2000000005.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

static int IdentityOfNameUnnoted(const File& f, FileIdentity& id) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    // By name, not through f.fd: the descriptor would still lead to the old file after a
    // replacement.
    if (stat(f.hostPath.c_str(), &st) != 0) return MapErrno(errno);
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return kOk;
}

static int LinkTargetUnnoted(const std::string& path, std::string& target) {
    std::string host;
    int rc = HostPath(path, host);
    if (rc != kOk) return rc;
    struct stat st {};
    // lstat, since stat would follow the link and the test below could not see it.
    if (lstat(host.c_str(), &st) != 0) return MapErrno(errno);
    if (!S_ISLNK(st.st_mode)) {
        target = path;
        return kOk;
    }
    char resolved[PATH_MAX];
    // Resolves links in the directories too, and fails on a dangling link.
    if (!realpath(host.c_str(), resolved)) return MapErrno(errno);
    target = Utf8ToCp437(resolved);
    return kOk;
}

static int CopyModeAndOwnerUnnoted(const std::string& from, const std::string& to) {
    std::string fromHost, toHost;
    int rc = HostPath(from, fromHost);
    if (rc == kOk) rc = HostPath(to, toHost);
    if (rc != kOk) return rc;
    struct stat st {};
    if (stat(fromHost.c_str(), &st) != 0) return MapErrno(errno);
    // the owner first: a change of owner may clear the set-id bits the mode then restores
    if (lchown(toHost.c_str(), st.st_uid, st.st_gid) != 0)
        (void)!lchown(toHost.c_str(), static_cast<uid_t>(-1), st.st_gid); // not root: the group
    // The mask drops the file type: 0100644 becomes 0644. Unlike a refused change of owner, a
    // failure here is returned.
    if (chmod(toHost.c_str(), st.st_mode & 07777) != 0) return MapErrno(errno);
    return kOk;
}

static int ModifiedTimeUnnoted(File& f, int64_t& nanoseconds) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    // Through the descriptor, so a rename or removal of the name does not matter.
    if (fstat(f.fd, &st) != 0) return kReadError;
    nanoseconds = Nanoseconds(st);
    return kOk;
}

static int ModifiedTimeUnnoted(const std::string& path, int64_t& nanoseconds) {
    std::string host;
    int rc = HostPath(path, host);
    if (rc != kOk) return rc;
    struct stat st {};
    // Follows a symlink: the time is that of its target.
    if (stat(host.c_str(), &st) != 0) return MapErrno(errno);
    nanoseconds = Nanoseconds(st);
    return kOk;
}

int LinkTarget(const std::string& path, std::string& target) {
    return NoteFailure(LinkTargetUnnoted(path, target), "following the link", path);
}

int CopyModeAndOwner(const std::string& from, const std::string& to) {
    return NoteFailure(CopyModeAndOwnerUnnoted(from, to), "setting the owner and mode of", to);
}

int ModifiedTime(File& f, int64_t& nanoseconds) {
    return NoteFailure(ModifiedTimeUnnoted(f, nanoseconds), "reading the time of", f.hostPath,
                       true);
}

int ModifiedTime(const std::string& path, int64_t& nanoseconds) {
    return NoteFailure(ModifiedTimeUnnoted(path, nanoseconds), "reading the time of", path);
}

int IdentityOfName(const File& f, FileIdentity& id) {
    return NoteFailure(IdentityOfNameUnnoted(f, id), "looking at", f.hostPath, true);
}

} // namespace plat
