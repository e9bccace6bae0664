// /IMPORT: the netmail of the packets binkd received, as new stored messages in
// the netmail folder.
#pragma once

#include <string>

// In the program directory: the MSGIDs of the last imports, and the intent of the
// packet being imported (completed first by the next run when one was cut off).
constexpr const char* kImportDupeName = "KVXIMP.DUP";
constexpr const char* kImportJournalName = "KVXIMP.JNL";
constexpr const char* kImportLockName = "KVXIMP.NOW";
constexpr size_t kImportDupeMax = 10000;

// /IMPORT: every *.pkt of the inbound, oldest first. Without MAILER BINKD, or with
// no inbound at all, it logs that and the run ends with 1.
void ImportNetmail();
