// Where the reading of a file others append to (binkd's log, its histories) stopped,
// kept between runs in a small state file of ours, since such a file takes no marker
// of ours: for each source the identity of the file read (device and inode), the
// offset read to, and the last bytes read before it, to see that the file there is
// still the one that was read. A log rotated meanwhile (renamed to <log>.1, a new one
// begun by the writer's next line) is finished from <log>.1, then the new log is
// read from its start.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// At most this many bytes before the offset are kept to recognise the file by.
constexpr size_t kLogPositionTailMax = 256;

struct LogPosition {
    plat::FileIdentity file;
    int64_t offset = 0;
    std::string tail; // the bytes read last, ending at offset (the last line without its end)
    bool operator==(const LogPosition&) const = default;
};

// The positions of a state file, by the name of the source.
using LogPositions = std::map<std::string, LogPosition>;

// The state file's contents, and back: false for a text that is none.
std::string LogPositionsText(const LogPositions& positions);
bool ParseLogPositions(const std::string& text, LogPositions& positions);
// The state file at path: 2 when there is none, 100 when it is damaged.
int ReadLogPositions(const std::string& path, LogPositions& positions);
// The state file put in the place of the old one whole, in one step.
int WriteLogPositions(const std::string& path, const LogPositions& positions);

// One stretch of a file to read: [from, to).
struct LogPart {
    plat::File file;
    std::string path;
    int64_t from = 0;
    int64_t to = 0;
};

// What a run reads of a log, and where the next run goes on.
struct LogReading {
    std::vector<LogPart> parts; // the rotated log's rest first, then the log
    // Where the next run goes on once the parts are read; none when there is no log
    // and no position yet.
    std::optional<LogPosition> next;
    // What the sysop is told: a log read again from its start, a rotated log gone.
    std::vector<std::string> notes;
};

// The parts of the text log at path not read yet, given where the previous run
// stopped (none: from its start), each up to the end of its last whole line (a
// rotated log, no longer written to, to its end when a new log is there). The log
// at path missing is no failure: binkd makes it with its next line. Gives the code of
// a log that cannot be opened or read (other than a missing one). A file of records
// of that size (record above 0) is read to the end of its last whole record instead.
int PlanLogReading(const std::string& path, const std::optional<LogPosition>& last,
                   LogReading& reading, size_t record = 0);
// The position at the end of a part read.
int PositionAt(LogPart& part, LogPosition& position);
