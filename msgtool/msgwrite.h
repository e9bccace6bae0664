// kvxmsg write: a new stored netmail message in the netmail folder, as the toss
// expects one entered on this system (Local set, INTL, FMPT/TOPT, MSGID, PID, FLAGS).
#pragma once

#include "core/address.h"

#include <string>
#include <vector>

// An address as a sysop types it: zone:net/node or zone:net/node.point, each part
// a number from 0 to 65535 and the zone not 0; an "@domain" is dropped.
bool ParseAddressStrictly(const std::string& text, FidoAddress& address);
// The subject of a file attach: the files as full paths, blank-separated. Refuses
// (exit code 1) a name with a blank and, unless check is off, a file that does not
// exist.
std::string AttachSubject(const std::vector<std::string>& files, bool check);
// The subject of a file request: "NAME" or "NAME !PASSWORD" for each FILE[!PASSWORD].
std::string RequestSubject(const std::vector<std::string>& requests);
// The message text from standard input, in UTF-8: its lines in code page 437.
std::vector<std::string> BodyLines(const std::string& utf8, bool& lostCharacters);

// The write command: gMsgToolArgs into a new message; prints its host path.
void WriteNetmail();
