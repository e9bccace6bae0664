// /DLC: the download counters of the BBS's file database raised for the files the
// mailer sent, found in the mailer's log after the last "DLC lastread" marker.
#pragma once

#include <string>

// What a "  Found " line names is remembered up to this length (/NOEEP).
constexpr size_t kExcludedFileMax = 127;

// /DLC, with /NOEEP and /DRVREP= from gRunContext.
void UpdateDownloadCounters();
// The drive letter of a path through the /DRVREP= map, in place.
void MapDrive(std::string& path);