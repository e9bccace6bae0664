// /DLC: the download counters of the BBS's file database raised for the files the
// mailer sent, found in the mailer's log after the last "DLC lastread" marker.
#pragma once

#include <string>

// The marker that ends each run's part of the mailer's log (two blanks after KvU).
constexpr const char* kDlcMarker = "KvU  DLC lastread";
// What a "  Found " line names is remembered up to this length (/NOEEP).
constexpr size_t kExcludedFileMax = 127;

// /DLC, with /NOEEP and /DRVREP= from gRunContext.
void UpdateDownloadCounters();
// The drive letter of a path through the /DRVREP= map, in place.
void MapDrive(std::string& path);
// The path of the file a mailer log line names as sent, when it holds "SENT-"
// (in any case); false for any other line.
bool SentPath(const std::string& line, std::string& path);
