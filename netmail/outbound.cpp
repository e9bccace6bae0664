#include "netmail/outbound.h"

#include "core/log.h"
#include "platform/runtime.h"

bool OpenOutboundFile(plat::File& f, const std::string& path, plat::Access access,
                      plat::OpenMode mode, bool retry) {
    for (int attempt = 1;; ++attempt) {
        int rc = plat::Open(f, path, access, plat::Share::DenyNone, mode);
        if (rc == plat::kOk) return true;
        if (rc != plat::kAccessDenied || !retry) plat::RuntimeErrorExit(rc);
        StatusLine("Waiting for outbound... [" + std::to_string(attempt) + "]");
        plat::SleepMs(1000);
        if (attempt == kOutboundAttempts) {
            LogLine("Unable to update outbound !");
            return false;
        }
    }
}

bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end) {
    // Each write lands at the end as the file is then.
    // read as well: the last byte tells whether the last line has its end
    if (!OpenOutboundFile(f.file, path, plat::Access::ReadWrite, plat::OpenMode::Append, retry))
        return false;
    if (end) *end = f.file.sizeAtOpen;
    return true;
}

bool EndsWithLineEnd(plat::File& f, int64_t size) {
    if (size <= 0) return true;
    char last = 0;
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(f, size - 1, &last, 1, got));
    return got == 1 && (last == '\n' || last == '\r');
}

namespace {

// The lines with CR LF in one write, after a line end when the file's last line
// lacks one: one that fails or falls short cuts the file back to before, its size,
// before the run ends. The bytes written.
int64_t AppendBlock(plat::File& f, int64_t before, bool ended,
                    const std::vector<std::string>& lines) {
    std::string block = ended ? "" : "\r\n";
    for (const std::string& line : lines) block += line + "\r\n";
    // The system's busy flag is ours: nobody else appends meanwhile.
    int rc = plat::Write(f, block.data(), block.size());
    if (rc == plat::kOk) return static_cast<int64_t>(block.size());
    // Best effort: the run ends on the write's failure either way, and a cut that
    // fails too leaves no more than the failed write did.
    (void)plat::Truncate(f, before);
    plat::RuntimeErrorExit(rc);
}

} // namespace

void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines) {
    int64_t size = f.file.sizeAtOpen;
    AppendBlock(f.file, size, EndsWithLineEnd(f.file, size), lines);
}

void AppendOutboundLines(HeldFile& f, const std::vector<std::string>& lines) {
    f.size += AppendBlock(f.file, f.size, f.ended, lines);
    f.ended = true;
}
