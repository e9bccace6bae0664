#include "support/filemover.h"

#include "platform/files.h"

#include <cstdint>
#include <cstring>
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
    int64_t copied = 0;
    for (;;) {
        size_t got = 0;
        int rc = plat::Read(from, buf.data(), buf.size(), got);
        if (rc != plat::kOk) return rc;
        if (got == 0) break;
        rc = plat::Write(to, buf.data(), got);
        if (rc != plat::kOk) return rc;
        copied += static_cast<int64_t>(got);
    }
    // a file that grew or shrank meanwhile is taken whole another time
    int64_t size = -1;
    int rc = plat::FileSize(from, size);
    if (rc != plat::kOk) return rc;
    return size == copied ? plat::kOk : plat::kReadError;
}

// Whether an existing target may be replaced: a plain file, not a link that would
// take the copy elsewhere, and not the source itself.
int CheckTarget(plat::File& from, const std::string& target) {
    if (plat::IsLink(target)) return plat::kAccessDenied;
    plat::FileInfo info;
    if (plat::QueryPathInfo(target, info) != plat::kOk) {
        if (plat::DirectoryExists(target)) return plat::kAccessDenied;
        return plat::kOk; // missing: nothing to replace
    }
    plat::File to;
    int rc = plat::OpenNoLink(to, target, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return rc == plat::kFileNotFound ? plat::kOk : rc;
    return plat::SameFile(from, to) ? plat::kAccessDenied : plat::kOk;
}

int CopyInto(const std::string& source, const std::string& target, bool replacing) {
    plat::File from;
    int rc = plat::Open(from, source, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return rc;
    if (replacing) {
        rc = CheckTarget(from, target);
        if (rc != plat::kOk) return rc;
    } else {
        int64_t size = 0;
        if (plat::QueryPathSize(target, size) == plat::kOk || plat::IsLink(target))
            return plat::kAccessDenied;
    }
    plat::NewFile to;
    rc = plat::BeginNewFile(to, target);
    if (rc == plat::kOk) rc = CopyContents(from, to.file);
    if (rc == plat::kOk) rc = plat::CopyFileTime(from, to.file);
    // whole and on the disk before it has the name: the source may be erased next
    if (rc == plat::kOk)
        rc = replacing ? plat::PlaceNewFileReplacing(to, target) : plat::PlaceNewFile(to, target);
    return rc; // a copy that did not get its name goes with `to`
}

} // namespace

int CopyFile(const std::string& source, const std::string& target) {
    return CopyInto(source, target, true);
}

int CopyFileToNewName(const std::string& source, const std::string& target) {
    return CopyInto(source, target, false);
}

int MoveFile(const std::string& source, const std::string& target) {
    if (plat::Rename(source, target) == plat::kOk) return plat::kOk;
    int rc = CopyFile(source, target);
    if (rc != plat::kOk) return rc;
    rc = plat::DeleteFile(source);
    if (rc != plat::kOk) {
        // the source stays (held or read-only): take the copy back, so that the file
        // is in one place only; the source's failure is what is reported
        (void)plat::DeleteFile(target);
    }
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
    if (rc != plat::kOk) (void)plat::DeleteFile(target); // best effort: in one place only
    return rc;
}

bool IsWholeCopy(const std::string& source, const std::string& copy) {
    plat::File a, b;
    if (plat::Open(a, source, plat::Access::Read, plat::Share::DenyNone) != plat::kOk ||
        plat::OpenNoLink(b, copy, plat::Access::Read, plat::Share::DenyNone) != plat::kOk)
        return false;
    int64_t sizeA = -1, sizeB = -2;
    // times as the disk's file system keeps them: vfat has two-second steps
    uint32_t timeA = 0, timeB = 1;
    if (plat::SameFile(a, b) || plat::FileSize(a, sizeA) != plat::kOk ||
        plat::FileSize(b, sizeB) != plat::kOk || sizeA != sizeB ||
        plat::GetFileTime(a, timeA) != plat::kOk || plat::GetFileTime(b, timeB) != plat::kOk ||
        timeA != timeB)
        return false;
    std::vector<char> bufA = TakeBuffer(), bufB(bufA.size());
    for (;;) {
        size_t gotA = 0, gotB = 0;
        if (plat::Read(a, bufA.data(), bufA.size(), gotA) != plat::kOk ||
            plat::Read(b, bufB.data(), bufB.size(), gotB) != plat::kOk || gotA != gotB)
            return false;
        if (gotA == 0) return true;
        if (std::memcmp(bufA.data(), bufB.data(), gotA) != 0) return false;
    }
}
