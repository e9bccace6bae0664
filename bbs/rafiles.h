// The RemoteAccess files that the BBS shares with the utility for its updates: the
// file areas (FILES.RA, FILES.RDX), the file database headers (HDR\FDB<n>.HDR below
// the file base path) and the time log (TIMELOG.BBS). The BBS holds these files
// open while it runs: records are read and written whole, in place, and every byte
// the utility does not use is written back as it was read.
#pragma once

#include "platform/files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kFilesRaRecordSize = 168;
constexpr size_t kAreaDirMax = 40;
constexpr size_t kHeaderRecordSize = 194;
// The file name field: the room before the last-download time at offset 65.
constexpr size_t kHeaderNameMax = 64;
constexpr size_t kTimeLogRecordSize = 71;
constexpr unsigned kTimeLogHours = 24;

// One record of FILES.RA.
struct FileArea {
    uint16_t number = 0;   // stored, or the record's position from 1 (see ReadFileAreas)
    std::string directory; // as stored, at most 40 characters
};

// The system directory's FILES.RA, in file order. The stored area numbers count
// only when FILES.RDX exists (storedNumbers); otherwise the position from 1 does.
// strayBytes: the bytes of a last record cut short, which are not used. Gives the
// open's or the read's result code.
int ReadFileAreas(bool storedNumbers, std::vector<FileArea>& areas, size_t& strayBytes);
// True when the system directory holds FILES.RDX.
bool HasFilesRdx();

// File base path + kind + "\FDB" + area + "." + kind; the kind in use is "HDR".
std::string FileDbPath(const std::string& kind, uint16_t area);

// One 194-byte record of a file database header.
struct HeaderRecord {
    std::array<uint8_t, kHeaderRecordSize> bytes{};
};
std::string HeaderFileName(const HeaderRecord& r);
uint32_t HeaderLastDownload(const HeaderRecord& r); // packed DOS date and time
void SetHeaderLastDownload(HeaderRecord& r, uint32_t dosTime);
uint16_t HeaderDownloads(const HeaderRecord& r);
void SetHeaderDownloads(HeaderRecord& r, uint16_t count);

// The header of an area, for reading and writing, deny none: the BBS reads it too.
int OpenFileDbHeader(plat::File& f, uint16_t area);
// Record index of an open header; 100 for a record the file does not hold whole.
int ReadHeaderRecord(plat::File& f, uint32_t index, HeaderRecord& r);
int WriteHeaderRecord(plat::File& f, uint32_t index, const HeaderRecord& r);

// The one record of TIMELOG.BBS: minutes of use per hour of the day.
struct TimeLog {
    std::array<uint8_t, kTimeLogRecordSize> bytes{};
};
// Minutes of hour 0 to 23; 0 for any other hour.
uint16_t TimeLogMinutes(const TimeLog& t, unsigned hour);
// Adds to the counter of an hour, wrapping as the 16-bit counter does; false (and
// nothing changed) for an hour outside 0 to 23.
bool AddTimeLogMinutes(TimeLog& t, unsigned hour, uint16_t minutes);

// TIMELOG.BBS (the path as given), for reading and writing, deny none.
int OpenTimeLog(plat::File& f, const std::string& path);
// Record 0; 100 when the file is shorter than a record.
int ReadTimeLog(plat::File& f, TimeLog& t);
// Record 0, whole, in place.
int WriteTimeLog(plat::File& f, const TimeLog& t);
