// Flow and request files: their lines (a mark, a path, a request's password), the
// form an entry takes there, the rules by which each command finds an entry already
// there, the words of a message subject that become entries, and the mark a
// handled line gets in place.
#pragma once

#include "support/textfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The marks a line may start with: the mailer deletes the file once sent (kill),
// cuts it to nothing once sent (truncate), or passes over the line (handled, as the
// mailer, the cleanup and the disk poll leave a line whose file went out).
constexpr char kKillMark = '^';
constexpr char kTruncateMark = '#';
constexpr char kHandledMark = '~';

// One line of a flow file (.?LO) or a request file (.REQ).
struct FlowLine {
    char mark = 0;                       // kKillMark, kTruncateMark, kHandledMark, or 0 for none
    std::string path;                    // the file as the mailer opens it, or the file requested
    std::optional<std::string> password; // of a request, written " !" + password
};

// A flow file's line as the mailer reads it: its leading mark, and the rest the
// path as it stands (a flow line carries no password for the mailer).
FlowLine ParseFlowLine(const std::string& text);
// Only a send mark (kill or truncate) taken off the front, a "~" left in the path:
// how an entry to be sent, or a line compared with one, is split.
FlowLine SplitSendMark(const std::string& text);
// The line as written: mark, path, and " !" + password when there is one.
std::string FormatFlowLine(const FlowLine& line);

// A file entry (an attach or /SEND line, its send mark kept) in the form the flow
// file carries it. With KVX_FLOW_PATHS=host, a DOS-form path that names an existing
// file becomes the host path it stands for (drive mapped, the case found on disk):
// binkd opens flow entries as they stand and knows no drive letters. Otherwise, and
// for any other entry, as given. Whatever compares an entry with a flow file's lines
// compares this form.
std::string FlowEntryForm(const std::string& entry);

// "Already there": each command has its own rule, and they differ on purpose.
// The toss: the line without its send mark, upper-cased ("~" lines keep their mark,
// so a handled entry is sent again), against the whole subject, upper-cased.
std::string TossLineKey(const std::string& line);
std::string TossSubjectKey(const std::string& subject);
bool SameTossEntry(const std::string& subject, const std::string& line);
// /SEND and /REQ: the line against the entry, marks kept, both upper-cased.
bool SameSendEntry(const std::string& entry, const std::string& line);
// /CLEAN: two entries (a line without its first mark) name one file when their keys
// agree: blanks trimmed, upper-cased only for a DOS-form path (the case of a POSIX
// path matters), one more send mark taken off.
std::string CleanEntryKey(const std::string& entry);
bool SameCleanEntry(const std::string& a, const std::string& b);

// The entries of an attach or request subject, one line each; prefix is "", "#"
// (truncate after sending) or "^" (delete after sending). Several separators count
// as one and the prefix alone names no file, so that no entry is empty or a bare
// prefix; a word that begins with "!" (a request password) stays on the line of the
// file before it.
std::vector<std::string> FlowEntries(const std::string& text, const std::string& prefix);
// The subject without the words that begin with "!" (request passwords), for the log.
std::string WithoutPasswords(const std::string& text);

// Overwrites the first byte of the line that starts at start (a position that
// ReadWholeLine gave) with "~". A failure ends the run through the error exit.
void MarkFlowLine(TextFile& f, int64_t start);
