/*
 * Reads records of the RemoteAccess file areas, file database headers and time log by byte offset,
 * and puts changed headers and time logs back in place. A number from ReadFileAreas leads through
 * FileDbPath to an area's header; its records stay raw bytes, which the getters and setters
 * address directly. A setter changes memory alone, so the caller must follow it with the matching
 * write. The paths built here use gRaSettings, so LoadRaSettings has to run first.
 */
#include "bbs/rafiles.h"

#include "bbs/rasettings.h"
#include "support/fields.h"

namespace {

constexpr size_t kAreaNumberOffset = 0;
constexpr size_t kAreaDirOffset = 46;
constexpr size_t kHeaderNameOffset = 0;
// The name's length byte and 64 characters fill bytes 0 to 64; the four-byte time then takes 65 to
// 68 and the count starts at 69.
constexpr size_t kHeaderLastDownloadOffset = 65;
constexpr size_t kHeaderDownloadsOffset = 69;
constexpr size_t kTimeLogHoursOffset = 9;
// FILES.RA is read this many records at a time.
constexpr size_t kAreaChunk = 256;

// A read that meets the end of the file succeeds with fewer bytes. That becomes kReadError here,
// so a caller that checks the code does not use a partly filled record.
int ReadRecordAt(plat::File& f, int64_t pos, uint8_t* bytes, size_t size) {
    size_t got = 0;
    int rc = plat::ReadAt(f, pos, bytes, size, got);
    if (rc != plat::kOk) return rc;
    return got == size ? plat::kOk : plat::kReadError;
}

} // namespace

bool HasFilesRdx() {
    return plat::FileExists(gRaSettings.systemDir + "FILES.RDX");
}

int ReadFileAreas(bool storedNumbers, std::vector<FileArea>& areas, size_t& strayBytes) {
    areas.clear();
    strayBytes = 0;
    plat::File f;
    int rc = plat::Open(f, gRaSettings.systemDir + "FILES.RA", plat::Access::Read,
                        plat::Share::DenyNone, plat::OpenMode::Existing);
    if (rc != plat::kOk) return rc;
    // The size is a multiple of the record size, so a full read ends on a record boundary and no
    // record is split between two reads.
    std::vector<uint8_t> chunk(kAreaChunk * kFilesRaRecordSize);
    int64_t pos = 0;
    for (;;) {
        size_t got = 0;
        rc = plat::ReadAt(f, pos, chunk.data(), chunk.size(), got);
        if (rc != plat::kOk) return rc;
        size_t whole = got / kFilesRaRecordSize;
        for (size_t i = 0; i < whole; ++i) {
            const uint8_t* r = chunk.data() + i * kFilesRaRecordSize;
            FileArea a;
            a.number = storedNumbers ? GetU16(r + kAreaNumberOffset)
                                     : static_cast<uint16_t>(areas.size() + 1);
            a.directory = ReadPascalString(r + kAreaDirOffset, kAreaDirMax);
            areas.push_back(std::move(a));
        }
        pos += static_cast<int64_t>(got);
        // A short read marks the end: 400 bytes give two records and 64 stray bytes. A file that
        // fills its last chunk exactly takes one more, empty read.
        if (got < chunk.size()) {
            strayBytes = got % kFilesRaRecordSize;
            return plat::Close(f);
        }
    }
}

std::string FileDbPath(const std::string& kind, uint16_t area) {
    return gRaSettings.fileBasePath + kind + "\\FDB" + std::to_string(area) + "." + kind;
}

std::string HeaderFileName(const HeaderRecord& r) {
    return ReadPascalString(r.bytes.data() + kHeaderNameOffset, kHeaderNameMax);
}

uint32_t HeaderLastDownload(const HeaderRecord& r) {
    return GetU32(r.bytes.data() + kHeaderLastDownloadOffset);
}

void SetHeaderLastDownload(HeaderRecord& r, uint32_t dosTime) {
    PutU32(r.bytes.data() + kHeaderLastDownloadOffset, dosTime);
}

uint16_t HeaderDownloads(const HeaderRecord& r) {
    return GetU16(r.bytes.data() + kHeaderDownloadsOffset);
}

void SetHeaderDownloads(HeaderRecord& r, uint16_t count) {
    PutU16(r.bytes.data() + kHeaderDownloadsOffset, count);
}

int OpenFileDbHeader(plat::File& f, uint16_t area) {
    return plat::Open(f, FileDbPath("HDR", area), plat::Access::ReadWrite, plat::Share::DenyNone,
                      plat::OpenMode::Existing);
}

int ReadHeaderRecord(plat::File& f, uint32_t index, HeaderRecord& r) {
    // The index counts from 0 and is widened before the multiplication, so the offset does not
    // wrap at 32 bits.
    return ReadRecordAt(f, static_cast<int64_t>(index) * kHeaderRecordSize, r.bytes.data(),
                        r.bytes.size());
}

int WriteHeaderRecord(plat::File& f, uint32_t index, const HeaderRecord& r) {
    return plat::WriteAt(f, static_cast<int64_t>(index) * kHeaderRecordSize, r.bytes.data(),
                         r.bytes.size());
}

uint16_t TimeLogMinutes(const TimeLog& t, unsigned hour) {
    // Hour 23 lies at offset 55; a large hour such as 31 would reach offset 71, just behind the
    // record.
    if (hour >= kTimeLogHours) return 0;
    return GetU16(t.bytes.data() + kTimeLogHoursOffset + 2 * hour);
}

bool AddTimeLogMinutes(TimeLog& t, unsigned hour, uint16_t minutes) {
    if (hour >= kTimeLogHours) return false;
    uint8_t* counter = t.bytes.data() + kTimeLogHoursOffset + 2 * hour;
    // The sum is cut to 16 bits: 65530 plus 10 leaves 4.
    PutU16(counter, static_cast<uint16_t>(GetU16(counter) + minutes));
    return true;
}

int OpenTimeLog(plat::File& f, const std::string& path) {
    return plat::Open(f, path, plat::Access::ReadWrite, plat::Share::DenyNone,
                      plat::OpenMode::Existing);
}

int ReadTimeLog(plat::File& f, TimeLog& t) {
    return ReadRecordAt(f, 0, t.bytes.data(), t.bytes.size());
}

int WriteTimeLog(plat::File& f, const TimeLog& t) {
    return plat::WriteAt(f, 0, t.bytes.data(), t.bytes.size());
}
