#include "core/log.h"

#include "core/mailerconfig.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

namespace {

constexpr size_t kLogLineMax = 255;
constexpr size_t kScreenLineMax = 79;

void ShowOnScreen(const std::string& line) {
    if (WhereX() > 1) NewLine();
    if (line.size() <= kScreenLineMax)
        WriteText(line);
    else
        WriteText(line.substr(0, kScreenLineMax));
}

std::string CurrentLogLine(const std::string& message) {
    return FormatLogLine(message, plat::Now(), gMailerConfig.ShortLog);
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
    (void)plat::Close(gRunLog.file); // each line went out whole in its own write
}

std::string RunLogName(const std::string& mailerLogFile, unsigned nodeNumber) {
    // Beside the mailer's log, in its form: under a POSIX directory the name keeps its spelling.
    return SplitPath(mailerLogFile).dir +
           (nodeNumber == 0 ? "KVXUTIL.LOG" : "KVXUT" + std::to_string(nodeNumber) + ".LOG");
}

std::string FormatLogLine(const std::string& message, const plat::DateTime& when, bool shortLog) {
    // built in place: the toss formats two of these a message
    std::string line;
    line.reserve(24 + message.size());
    line += "u ";
    if (!shortLog) line += DayMonthText(when.day, when.month) + " ";
    line += TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second);
    line += shortLog ? " " : " KvU  ";
    line += message;
    if (line.size() > kLogLineMax) line.resize(kLogLineMax);
    return line;
}

// Unlike LogLine, this also replaces 0x10, so outside text cannot imitate the separator's arrow.
// Bytes from 0x80 up are kept; the unsigned cast stops them from counting as negative.
std::string OutsideText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

namespace {

// The text as the log takes it: control bytes but the separator's arrow as '?'.
std::string LogMessage(const std::string& text) {
    std::string message = text;
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\x10') c = '?';
    return message;
}

// A log that cannot be opened loses the lines, also on screen; the next line tries again.
bool LogOpen() {
    plat::File& f = gRunLog.file;
    return f.IsOpen() || plat::Open(f, gLogFileName, plat::Access::ReadWrite, plat::Share::DenyNone,
                                    plat::OpenMode::Append) == plat::kOk;
}

} // namespace

void LogLine(const std::string& text) {
    if (gLogFileName.empty() || !LogOpen()) return;
    std::string line = CurrentLogLine(LogMessage(text));
    line += "\r\n";
    // one write: never cut by another node's line; one the disk refuses is lost whole
    (void)AppendWhole(gRunLog.file, line); // a lost line is no failure
    line.resize(line.size() - 2);
    ShowOnScreen(line);
}

void LogLines(const std::vector<std::string>& texts) {
    constexpr size_t kBlock = 64 * 1024;
    if (gLogFileName.empty() || texts.empty() || !LogOpen()) return;
    std::string block;
    // a step logs thousands of lines: the stamp is made again when the second changes
    plat::DateTime stampedAt;
    std::string stamp;
    for (size_t i = 0; i < texts.size(); ++i) {
        plat::DateTime now = plat::Now();
        if (stamp.empty() || now.second != stampedAt.second || now.minute != stampedAt.minute ||
            now.hour != stampedAt.hour || now.day != stampedAt.day ||
            now.month != stampedAt.month) {
            stamp = FormatLogLine("", now, gMailerConfig.ShortLog);
            stampedAt = now;
        }
        // as FormatLogLine(LogMessage(text)) makes it
        const size_t start = block.size();
        block += stamp;
        block.append(texts[i], 0, kLogLineMax - std::min(kLogLineMax, stamp.size()));
        for (size_t at = start + stamp.size(); at < block.size(); ++at)
            if (static_cast<unsigned char>(block[at]) < 0x20 && block[at] != '\x10')
                block[at] = '?';
        block += "\r\n";
        if (block.size() < kBlock && i + 1 < texts.size()) continue;
        // whole lines in one write: none cut by another node's line, none left cut by the disk
        (void)AppendWhole(gRunLog.file, block); // a lost line is no failure
        for (size_t from = 0; from < block.size();) {
            size_t end = block.find("\r\n", from);
            ShowOnScreen(block.substr(from, std::min(end - from, kScreenLineMax)));
            from = end + 2;
        }
        block.clear();
    }
}

void StatusLine(const std::string& message) {
    ShowOnScreen(CurrentLogLine(message));
}
