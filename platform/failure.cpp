// The last file operation that failed, for the second line of "Runtime error": what
// was done to which file, and why it failed.
#include "platform/files_internal.h"

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// The last few failures: a failure the caller handles (a probe that finds nothing,
// the cut back of a short write) may follow the one that ends the run.
constexpr size_t kKeptFailures = 8;
FailedOperation gFailures[kKeptFailures];
size_t gNextFailure = 0;
const FailedOperation kNoFailure;

// Gives null for a code without a text of its own; DescribeFailure then prints the number instead.
const char* ReasonOf(int code) {
    switch (code) {
    case kFileNotFound:
    case kPathNotFound:
        return std::strerror(ENOENT);
    case kTooManyOpenFiles:
        return std::strerror(EMFILE);
    case kAccessDenied:
        return "Permission denied, or held by another program";
    case kNotSameDevice:
        return std::strerror(EXDEV);
    case kNoMoreFiles:
        return "No more files";
    case kInvalidParameter:
        return std::strerror(EINVAL);
    case kReadError:
        return "Read error";
    case kWriteError:
        return "Write error (disk full?)";
    case kFileNotOpen:
        return "File not open";
    default:
        return nullptr;
    }
}

} // namespace

int NoteFailure(int code, const char* action, const std::string& path, bool isHost) {
    if (code == kOk) return code;
    gFailures[gNextFailure] = {action, path, isHost, code};
    gNextFailure = (gNextFailure + 1) % kKeptFailures;
    return code;
}

const FailedOperation& LastFailure() {
    return gFailures[(gNextFailure + kKeptFailures - 1) % kKeptFailures];
}

const FailedOperation& LastFailureOf(int code) {
    for (size_t back = 1; back <= kKeptFailures; ++back) {
        const FailedOperation& f = gFailures[(gNextFailure + kKeptFailures - back) % kKeptFailures];
        if (f.code == code) return f;
    }
    return kNoFailure;
}

void ForgetLastFailure() {
    for (FailedOperation& f : gFailures) f = FailedOperation{};
}

// A host path "/a/b" with action "opening" and kReadError gives "while opening /a/b: Read error".
std::string DescribeFailure(const FailedOperation& f) {
    std::string where = f.isHost ? f.path : HostFormOf(f.path);
    const char* reason = ReasonOf(f.code);
    std::string text = "while " + f.action + (where.empty() ? "" : " " + where) + ": ";
    text += reason ? reason : "error " + std::to_string(f.code);
    if (!f.isHost) text += UnmappedDriveNote(f.path);
    return text;
}

} // namespace plat
