#include "support/textfile.h"

#include "platform/runtime.h"

#include <algorithm>

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 16 * 1024;

void Reset(TextFile& f) {
    f.buf.clear();
    f.bufPos = 0;
    f.readPos = 0;
    f.atEnd = false;
    f.out.clear();
}

// Makes at least want bytes available behind bufPos, unless the file ends first.
void Fill(TextFile& f, size_t want) {
    while (!f.atEnd && f.buf.size() - f.bufPos < want) {
        f.buf.erase(0, f.bufPos);
        f.bufPos = 0;
        size_t chunk = kReadChunk;
        if (f.readLimit >= 0)
            chunk = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(chunk), f.readLimit - f.readPos));
        if (chunk == 0) {
            f.atEnd = true;
            break;
        }
        size_t old = f.buf.size();
        f.buf.resize(old + chunk);
        size_t got = 0;
        int rc = plat::ReadAt(f.file, f.readPos, f.buf.data() + old, chunk, got);
        f.buf.resize(old + got);
        if (rc != plat::kOk) plat::RuntimeErrorExit(rc);
        f.readPos += static_cast<int64_t>(got);
        if (got == 0) f.atEnd = true;
    }
}

int Flush(TextFile& f) {
    if (f.out.empty()) return plat::kOk;
    int rc = plat::Write(f.file, f.out.data(), f.out.size());
    f.out.clear();
    return rc;
}

} // namespace

TextFile::~TextFile() {
    Flush(*this);
}

int OpenFileRead(TextFile& f, const std::string& path) {
    Flush(f);
    Reset(f);
    return plat::Open(f.file, path, plat::Access::Read, plat::Share::DenyNone,
                      plat::OpenMode::Existing);
}

int CreateFileShared(TextFile& f, const std::string& path) {
    Flush(f);
    Reset(f);
    return plat::Open(f.file, path, plat::Access::Write, plat::Share::DenyNone,
                      plat::OpenMode::Create);
}

int OpenFileAppend(TextFile& f, const std::string& path) {
    Flush(f);
    Reset(f);
    // created when it is missing, never emptied: a node that created it a moment ago
    // keeps its lines; other nodes append to the same log, so each write lands at
    // the end as it is then
    int rc = plat::Open(f.file, path, plat::Access::Write, plat::Share::DenyNone,
                        plat::OpenMode::Append);
    int64_t end = 0;
    return rc != plat::kOk ? rc : plat::SeekEnd(f.file, end);
}

int OpenFileReadWrite(TextFile& f, const std::string& path) {
    Flush(f);
    Reset(f);
    return plat::Open(f.file, path, plat::Access::ReadWrite, plat::Share::DenyNone,
                      plat::OpenMode::Existing);
}

std::string ReadTextLine(TextFile& f) {
    if (!f.file.IsOpen()) return std::string();
    // one byte more than a part, to see an LF behind a CR that ends it
    Fill(f, kMaxLine + 1);
    size_t avail = f.buf.size() - f.bufPos;
    size_t n = avail < kMaxLine ? avail : kMaxLine;
    const char* p = f.buf.data() + f.bufPos;
    // LF alone ends a line too: files saved by a Linux editor have no CR
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') {
            std::string line(p, i);
            f.bufPos += i + 1;
            return line;
        }
        if (p[i] == '\r' && i + 1 < avail && p[i + 1] == '\n') {
            std::string line(p, i);
            f.bufPos += i + 2;
            return line;
        }
    }
    std::string line(p, n);
    f.bufPos += n;
    return line;
}

bool ReadWholeLine(TextFile& f, std::string& line, int64_t& start, size_t max) {
    line.clear();
    if (!f.file.IsOpen()) return false;
    Fill(f, 1);
    if (f.bufPos >= f.buf.size()) return false;
    start = TextPosition(f);
    size_t total = 0; // the line's length, also where it is longer than what is kept
    char last = 0;
    bool ended = false;
    while (!ended) {
        Fill(f, 1);
        if (f.bufPos >= f.buf.size()) break;
        size_t lf = f.buf.find('\n', f.bufPos);
        size_t stop = lf == std::string::npos ? f.buf.size() : lf;
        size_t take = stop - f.bufPos;
        if (line.size() < max) line.append(f.buf, f.bufPos, std::min(take, max - line.size()));
        if (take > 0) last = f.buf[stop - 1];
        total += take;
        f.bufPos = lf == std::string::npos ? stop : lf + 1;
        ended = lf != std::string::npos;
    }
    // the CR of a CR LF is line end, not text
    if (ended && last == '\r' && line.size() == total) line.pop_back();
    return true;
}

bool TextEof(TextFile& f) {
    if (!f.file.IsOpen()) return true;
    Fill(f, 1);
    return f.bufPos >= f.buf.size();
}

int64_t TextPosition(const TextFile& f) {
    return f.readPos - static_cast<int64_t>(f.buf.size() - f.bufPos);
}

void WriteTextString(TextFile& f, const std::string& text) {
    if (!f.file.IsOpen()) plat::RuntimeErrorExit(plat::kFileNotOpen);
    f.out += text;
    if (f.out.size() >= kWriteChunk) plat::CheckIo(Flush(f));
}

void WriteTextLine(TextFile& f, const std::string& text) {
    WriteTextString(f, text);
    WriteTextString(f, "\r\n");
}

void CloseTextFile(TextFile& f) {
    int rc = Flush(f);
    int closed = plat::Close(f.file);
    f.buf.clear();
    f.bufPos = 0;
    f.atEnd = false;
    plat::CheckIo(rc != plat::kOk ? rc : closed);
}

int AppendWhole(plat::File& f, const std::string& lines, int64_t& at) {
    int rc = plat::SetAppending(f);
    int64_t before = 0;
    if (rc == plat::kOk) rc = plat::FileSize(f, before);
    if (rc != plat::kOk) return rc;
    rc = plat::Write(f, lines.data(), lines.size());
    if (rc != plat::kOk) {
        int64_t size = 0;
        if (plat::FileSize(f, size) == plat::kOk && size > before &&
            size - before < static_cast<int64_t>(lines.size())) {
            std::string piece(static_cast<size_t>(size - before), '\0');
            size_t got = 0;
            if (plat::ReadAt(f, before, piece.data(), piece.size(), got) == plat::kOk &&
                got == piece.size() && lines.compare(0, piece.size(), piece) == 0)
                (void)plat::Truncate(f, before); // best effort: the write's failure is reported
        }
        return rc;
    }
    int64_t end = 0;
    rc = plat::Tell(f, end);
    at = end - static_cast<int64_t>(lines.size());
    return rc;
}

int AppendWhole(plat::File& f, const std::string& lines) {
    size_t written = 0;
    int rc = plat::WriteCounted(f, lines.data(), lines.size(), written);
    if (rc == plat::kOk || written == 0) return rc;
    // the piece the disk took lies at the end, unless another writer came behind it
    int64_t size = 0;
    int64_t piece = static_cast<int64_t>(written);
    if (plat::FileSize(f, size) != plat::kOk || size < piece) return rc;
    std::string tail(written, '\0');
    size_t got = 0;
    if (plat::ReadAt(f, size - piece, tail.data(), tail.size(), got) == plat::kOk &&
        got == tail.size() && lines.compare(0, tail.size(), tail) == 0)
        (void)plat::Truncate(f, size - piece); // best effort: the write's failure is reported
    return rc;
}
