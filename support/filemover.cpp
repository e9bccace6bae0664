#include "support/filemover.h"

#include "platform/files.h"

#include <new>
#include <vector>

namespace {

// The copy buffer: as large as allowed, smaller when memory is short.
std::vector<char> TakeBuffer() {
    for (size_t size = kMoverBufferSize; size >= 512; size /= 2) {
        try {
            return std::vector<char>(size);
        } catch (const std::bad_alloc&) {}
    }
    return std::vector<char>(512);
}

int CopyContents(plat::File& from, plat::File& to) {
    std::vector<char> buf = TakeBuffer();
    for (;;) {
        size_t got = 0;
        int rc = plat::Read(from, buf.data(), buf.size(), got);
        if (rc != plat::kOk) return rc;
        if (got == 0) return plat::kOk;
        rc = plat::Write(to, buf.data(), got);
        if (rc != plat::kOk) return rc;
    }
}

} // namespace

int CopyFile(const std::string& source, const std::string& target) {
    plat::File from;
    int rc = plat::Open(from, source, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return rc;
    plat::File to;
    // opened without emptying it first: a target that is the source itself must
    // not be cut to nothing; never through a symbolic link, or the copy would land
    // wherever it points
    rc = plat::OpenNoLink(to, target, plat::Access::Write, plat::Share::DenyNone,
                          plat::OpenMode::OpenOrCreate);
    if (rc != plat::kOk) return rc;
    if (plat::SameFile(from, to)) return plat::kAccessDenied;
    rc = plat::Truncate(to, 0);
    if (rc == plat::kOk) rc = CopyContents(from, to);
    if (rc == plat::kOk) rc = plat::CopyFileTime(from, to);
    // on the disk before it counts as copied: the source may be erased next
    if (rc == plat::kOk) rc = plat::SyncFile(to);
    int closed = plat::Close(to);
    if (rc == plat::kOk) rc = closed;
    if (rc != plat::kOk) {
        // no half packet left behind on a full disk
        plat::DeleteFile(target);
    }
    return rc;
}

int MoveFile(const std::string& source, const std::string& target) {
    if (plat::Rename(source, target) == plat::kOk) return plat::kOk;
    int rc = CopyFile(source, target);
    if (rc != plat::kOk) return rc;
    rc = plat::DeleteFile(source);
    if (rc != plat::kOk) {
        // the source stays (held or read-only): take the copy back, so that the file
        // is in one place only
        plat::DeleteFile(target);
    }
    return rc;
}

int CopyFileToNewName(const std::string& source, const std::string& target) {
    int rc = plat::CreateNewFile(target);
    if (rc != plat::kOk) return rc;
    rc = CopyFile(source, target);
    if (rc != plat::kOk)
        plat::DeleteFile(target); // the name made for it, also when the source was missing
    return rc;
}

int MoveFileToNewName(const std::string& source, const std::string& target) {
    int rc = plat::Rename(source, target);
    if (rc == plat::kOk) return rc;
    int64_t size = 0;
    if (plat::QueryPathSize(target, size) == plat::kOk) return plat::kAccessDenied;
    rc = CopyFileToNewName(source, target);
    if (rc != plat::kOk) return rc;
    rc = plat::DeleteFile(source);
    if (rc != plat::kOk) plat::DeleteFile(target); // in one place only
    return rc;
}
