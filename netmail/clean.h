// The outbound cleanup (/CLEAN): zero-length leftovers, flow-file lines that name
// a file twice or name files that are gone, flow files with nothing left to send,
// and empty zone and point outbound directories are removed; busy flags, poll
// markers and the files of systems the mailer is serving stay.
#pragma once

#include <string>

// A zone outbound directory's name: the main outbound's name, a dot, and three
// characters that read as a hexadecimal number above 0 (of a longer extension only
// the first three count).
bool IsZoneOutboundName(const std::string& name, const std::string& mainName);
// ext (beginning with the dot) first occurs in the name right behind an
// 8-character node part, without regard to case.
bool HasExtensionAt9(const std::string& name, const std::string& ext);

// The outbound base is OutboundDir up to and including its last separator
// ("/srv/fido/" for /srv/fido/outbound); the main outbound and its zone
// directories are searched there.
void CleanOutbound();
// One outbound or point directory (its full path).
void CleanOutboundDir(const std::string& dir);
void CleanFlowFile(const std::string& path);
