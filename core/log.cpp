/*
 * Writes the run's log and echoes it on screen, and handles the flag files and status records
 * shared with the mailer and other nodes. LogLine cleans a message, opens the log if needed,
 * appends the line in one write and then shows it. Semaphore checks go through RunFlagPresent, so
 * a stale flag does not count. Directories, the short log form and the node number are read from
 * the global configuration and run context at each call, so these must be filled in first.
 */
#include "core/log.h"

#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

namespace {

constexpr size_t kLogLineMax = 255;
constexpr size_t kScreenLineMax = 79;
constexpr size_t kIntRecordSize = 40;
constexpr const char* kMailerStatusFile = "KORVEX.INT";

// The line break comes before the text, not after it, so the cursor stays at the end of the last
// line shown.
void ShowOnScreen(const std::string& line) {
    if (WhereX() > 1) NewLine();
    WriteText(Cut(line, kScreenLineMax));
}

std::string CurrentLogLine(const std::string& message) {
    return FormatLogLine(message, plat::Now(), gMailerConfig.ShortLog);
}

void WriteCenteredLine(const std::string& text) {
    size_t width = 79;
    // Text of 79 characters or more gets no indent, which also keeps the unsigned subtraction from
    // wrapping; a 42-character row gets (79 - 42) / 2 = 18 spaces.
    size_t before = text.size() < width ? (width - text.size()) / 2 : 0;
    WriteText(std::string(before, ' ') + text);
    NewLine();
}

} // namespace

std::string EarlyErrorLogName() {
    return "KVXUT\xADL.ERR";
}

namespace {

// The run's log, opened at its first line and held until the name changes or the run
// ends: one write a line instead of an open, a write and a close. Opened appending, so
// the lines of other nodes and ours still land whole, each at the end as it is then.
struct RunLog {
    std::string name = EarlyErrorLogName();
    plat::File file;
};
RunLog gRunLog;

} // namespace

// A read-only alias of the name in gRunLog: other files see each change but must make it through
// SetLogFileName.
const std::string& gLogFileName = gRunLog.name;

void SetLogFileName(const std::string& name) {
    // LogLine opens a file only when none is open, so without this close later lines would still
    // go to the old log.
    CloseLog();
    gRunLog.name = name;
}

void ResetLogFileName() {
    SetLogFileName(EarlyErrorLogName());
}

void CloseLog() {
    plat::Close(gRunLog.file);
}

std::string RunLogName(const std::string& mailerLogFile, unsigned nodeNumber) {
    // Beside the mailer's log, in its form: under a POSIX directory the name keeps its spelling.
    return SplitPath(mailerLogFile).Dir +
           (nodeNumber == 0 ? "KVXUTIL.LOG" : "KVXUT" + std::to_string(nodeNumber) + ".LOG");
}

std::string FormatLogLine(const std::string& message, const plat::DateTime& when, bool shortLog) {
    std::string time =
        TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second);
    std::string line =
        shortLog ? "u " + time + " " + message
                 : "u " + DayMonthText(when.day, when.month) + " " + time + " KvU  " + message;
    // The limit covers the prefix too, but not the line end, which LogLine adds afterwards.
    return Cut(line, kLogLineMax);
}

// Unlike LogLine, this also replaces 0x10, so outside text cannot imitate the separator's arrow.
// Bytes from 0x80 up are kept; the unsigned cast stops them from counting as negative.
std::string OutsideText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

void LogLine(const std::string& text) {
    if (gLogFileName.empty()) return;
    std::string message = text;
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\x10') c = '?';
    plat::File& f = gRunLog.file;
    // A log that cannot be opened loses the line, also on screen; the next line tries again.
    if (!f.IsOpen() && plat::Open(f, gLogFileName, plat::Access::Write, plat::Share::DenyNone,
                                  plat::OpenMode::Append) != plat::kOk)
        return;
    std::string line = CurrentLogLine(message);
    line += "\r\n";
    plat::Write(f, line.data(), line.size()); // one write: never cut by another node's line
    // The screen gets the line without its CR LF, since ShowOnScreen does its own line breaks.
    line.resize(line.size() - 2);
    ShowOnScreen(line);
}

void StatusLine(const std::string& message) {
    ShowOnScreen(CurrentLogLine(message));
}

std::string SemaphorePath(const std::string& name) {
    return JoinDosName(gMailerConfig.SemaphoreDir, name);
}

bool SemaphoreExists(const std::string& name) {
    return RunFlagPresent(SemaphorePath(name));
}

int TakeRunFlag(plat::RunFlag& flag, const std::string& path, bool listed) {
    int rc = plat::CreateRunFlag(path, flag, listed);
    // Only "access denied" can mean that a flag already exists; any other code goes straight back.
    // After a stale flag is removed there is one more try, not a loop: if another node takes the
    // name in between, its flag stays and the caller gets the error.
    if (rc != plat::kAccessDenied || !RemoveIfStale(path)) return rc;
    return plat::CreateRunFlag(path, flag);
}

// True means the flag was found stale and its removal was requested, not that the name is now
// free; TakeRunFlag learns that from its second create.
bool RemoveIfStale(const std::string& path) {
    if (!plat::IsStaleRunFlag(path)) return false;
    LogLine("Removing stale " + OutsideText(path));
    plat::RemoveStaleRunFlag(path);
    return true;
}

bool RunFlagPresent(const std::string& path) {
    return plat::FileExists(path) && !plat::IsStaleRunFlag(path);
}

// The file is left empty: its presence alone is the signal.
void CreateSemaphore(const std::string& name) {
    plat::File f;
    plat::CheckIo(plat::Open(f, SemaphorePath(name), plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::Create));
    plat::CheckIo(plat::Close(f));
}

void DeleteSemaphore(const std::string& name) {
    plat::DeleteFile(SemaphorePath(name));
}

// The log line appears once, and only if there is something to wait for. Each poll tests for
// staleness again, so a flag that turns stale ends the wait too.
void WaitWhileRouting() {
    if (!SemaphoreExists(kRouteSemaphore)) return;
    LogLine("KVX is routing mail, waiting...");
    while (SemaphoreExists(kRouteSemaphore)) plat::SleepMs(10);
}

void SignalRescan() {
    for (const char* name : {kScanSemaphore, kWohSemaphore}) {
        plat::File f;
        // A failure on the first name does not stop the second from being tried.
        if (plat::Open(f, SemaphorePath(name), plat::Access::Write, plat::Share::DenyNone,
                       plat::OpenMode::Create) == plat::kOk)
            plat::Close(f);
    }
}

void PutIntText(const std::string& text) {
    // Record i belongs to node i + 1; node 0 has none.
    if (gRunContext.NodeNumber == 0) return;
    // Zeroed first, so a short text leaves nothing of a longer earlier one in the slot.
    uint8_t record[kIntRecordSize] = {};
    WritePascalString(record, kIntRecordSize - 1, text);
    plat::File f;
    // OpenOrCreate keeps the other nodes' records, where Create would start the file anew.
    plat::CheckIo(plat::Open(f, JoinDosName(gUtilConfig.MailerDir, kMailerStatusFile),
                             plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::OpenOrCreate));
    // Node 3 writes at offset 2 * 40 = 80.
    plat::CheckIo(plat::Seek(f, static_cast<int64_t>(gRunContext.NodeNumber - 1) *
                                    static_cast<int64_t>(kIntRecordSize)));
    plat::CheckIo(plat::Write(f, record, sizeof record));
    plat::CheckIo(plat::Close(f));
}

void ShowBanner() {
    const std::string rule(40, '\xCD');
    // The high bytes are code page 437 line and block characters. Each row is 42 characters wide;
    // a row of another width would be centred differently and break the frame.
    const std::string logo[] = {
        "\xC9" + rule + "\xBB",
        "\xBA \xDB\xDB \xDC\xDB\xDF \xDB\xDB   \xDB\xDB \xDF\xDB\xDC \xDC\xDB\xDF                 "
        "\xBA",
        "\xBA \xDB\xDB\xDB\xDB    \xDF\xDB\xDC\xDB\xDF    \xDB\xDB\xDB     U T i L       \xBA",
        "\xBA \xDB\xDB \xDF\xDB\xDC   \xDF\xDB\xDF   \xDC\xDB\xDF \xDF\xDB\xDC                 "
        "\xBA",
        "\xBA      netmail  outbound  bulletins      \xBA",
        "\xC8" + rule + "\xBC",
    };
    for (const std::string& line : logo) WriteCenteredLine(line);
    WriteCenteredLine(std::string("Version ") + kProgramVersion);
    WriteCenteredLine("Utility for the Korvex mailer and the RemoteAccess BBS");
}
