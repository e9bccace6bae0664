// The disk poll (/DPOLL=<adr1>,<adr2>;<dir>): the mail packets and the files that
// the flow files list for some systems are gathered into one directory, carried to
// the other system on a disk. What was handed over counts as sent.
#pragma once

#include <string>

// Where the poll goes when the command names no directory.
constexpr const char* kDefaultDpollDir = "C:\\DPOLL.KVU";

void DiskPoll();
void DiskPollAddress(const std::string& text);
// The packets and flow files of one node or point: directory and base name.
void DiskPollFiles(const std::string& dir, const std::string& base);
// False when the target's disk filled up: the rest of that system stays.
bool DiskPollFlowFile(const std::string& path);
