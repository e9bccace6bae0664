// The mailer's own log: the lines the utility adds to it, in the mailer's form ("+ ",
// the date as dd Mon, left out with the mailer's short log, the time hh:mm:ss), and
// the reading of the files it names as sent.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// "+ 05 Mar 07:08:09", or "+ 07:08:09" with SHORTLOG, for now.
std::string MailerLogStamp();

// The log is read this much at a time, forwards and backwards.
constexpr size_t kMailerLogBlock = 1 << 20;

// How a kind of log names the files the mailer sent: a second kind of log is a second
// format beside the mailer's.
struct SentLineFormat {
    // The first place in p[from, n) that may lie in a line naming a sent file; npos
    // when none. It misses no such line and may stop at others: each line it stops
    // at is given to path.
    size_t (*find)(const char* p, size_t from, size_t n);
    // The path the line (without its line end) names as sent, as the log has it;
    // false for any other line.
    bool (*path)(std::string_view line, std::string& path);
};

// The mailer's: a line holding "SENT-" (in any case), see SentPath.
extern const SentLineFormat kMailerSentLines;

// The path of the file a mailer log line names as sent, when it holds "SENT-"
// (in any case): from the drive letter in front of the first ":\" behind it on, to
// the first blank; false for any other line.
bool SentPath(std::string_view line, std::string& path);

// binkd's: a line whose text behind the "[pid] " of its stamp is "sent: ", see
// BinkdSentPath.
extern const SentLineFormat kBinkdSentLines;

// The path of the file a binkd log line names as sent, "+ dd Mon hh:mm:ss [pid]
// sent: <path> (<size>, <cps> CPS, <address>)": the text behind "sent: " up to the
// last " (" that the size, the CPS and the address follow to the line's end (a path
// may hold blanks and " ("); false for any other line.
bool BinkdSentPath(std::string_view line, std::string& path);

// What a pass over a log gives on.
struct SentLineHandlers {
    // Each path sent, in the log's order.
    std::function<void(std::string path)> sent;
    // The file another program announced in the log with a "  Found " line, the text
    // behind it without its blanks at either end; given before the line's sent path.
    // Left empty, such lines are not looked for.
    std::function<void(std::string file)> found;
    // Left empty or not: behind each line given to sent, where the line after it
    // starts in the log. The caller may end a step of its work there.
    std::function<void(int64_t next)> after;
};

// The lines of log[from, to) that name a sent file (and with a found handler, the
// "  Found " lines), read once, in blocks; a line cut by `to` is taken as far as it
// goes, a line longer than a block in parts.
void ScanSentLines(plat::File& log, int64_t from, int64_t to, const SentLineFormat& format,
                   const SentLineHandlers& on);

// The marker that ends each /DLC run's part of the mailer's log (two blanks after KvU).
constexpr const char* kDlcMarker = "KvU  DLC lastread";

// The marker line, stamped now, with its line end.
std::string DlcMarkerLine();

// Where the lines not counted yet start: the start of the line after the last marker
// in log[0, end), found from the end backwards; end when that line has no end yet,
// 0 when the log holds no marker.
int64_t DlcRestartPoint(plat::File& log, int64_t end);

// The lines after the last marker in log[0, end) (the whole log without one), as
// ScanSentLines gives those of [DlcRestartPoint, end), in one pass: the lines that name
// a sent file are gathered while the marker is searched for from the end backwards,
// and given on once it is found. Only where they would hold more than keep bytes is
// the stretch before the gathered part read a second time, forwards.
void ScanSentLinesSinceMarker(plat::File& log, int64_t end, const SentLineFormat& format,
                              const SentLineHandlers& on, size_t keep = 4 << 20);
