// Writing the mailer's outbound files: opened shared with the mailer, a refusal
// retried, and appended to in whole lines only. Where the files lie is
// outboundnames.h; the flags that guard them busyflags.h; the files a toss keeps
// open heldsystems.h.
#pragma once

#include "netmail/heldsystems.h"
#include "netmail/outboundnames.h"
#include "platform/files.h"
#include "support/textfile.h"

#include <cstdint>
#include <string>
#include <vector>

// Attempts on an outbound file that the mailer refuses, one second apart.
constexpr int kOutboundAttempts = 4;

// Opens an outbound file (shared, deny none). With retry, a refusal (5) is retried
// four times with "Waiting for outbound... [n]"; after the fourth "Unable to update
// outbound !" is logged and false returned. Other failures end the run through the
// error exit.
bool OpenOutboundFile(plat::File& f, const std::string& path, plat::Access access,
                      plat::OpenMode mode, bool retry);
// Opens an outbound file for appending, creating it when missing, never emptying
// it, retried as above; end, when given, receives the size the file had.
bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end = nullptr);
// Whether a file of size bytes ends with a line end (CR or LF) or is empty: its
// last byte read once. A failure to read ends the run through the error exit.
bool EndsWithLineEnd(plat::File& f, int64_t size);
// Appends the lines, each with CR LF, to a file OpenOutboundAppend opened, in one
// write, on a line of their own (a last line without its end gets it first): one that fails or
// falls short (a full disk) cuts the file back to the size it had before the run ends through the
// error exit, so that the mailer never reads half an entry (and sends, or with "^" deletes,
// whatever file the cut name names).
void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines);
// The same for a held flow or request file, whose size it keeps.
void AppendOutboundLines(HeldFile& f, const std::vector<std::string>& lines);
