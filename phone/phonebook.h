// The phonebook converter: the dialling directories of Terminate (TERMINAT.FON) and
// FrontDoor 2.02 / 2.20 (TERMPHON.FD) turned into entries of the mailer's BBSDATA.CFG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One phonebook record; an empty text means the record has none.
struct PhonebookEntry {
    std::string SystemName;
    std::string Phone; // blanks removed
    std::string Password;
    uint16_t CapabilityFlags = 0; // FrontDoor's flag word; 0 for Terminate
};

enum PhonebookMode : int {
    kModeTerminate = 1, // Terminate 1.4+ TERMINAT.FON
    kModeFd202 = 2,     // FrontDoor 2.02 TERMPHON.FD
    kModeFd220 = 3,     // FrontDoor 2.20 TERMPHON.FD
};

constexpr size_t kTerminateHeaderSize = 101;
constexpr size_t kTerminateRecordSize = 247;
constexpr size_t kFd202RecordSize = 90;
constexpr size_t kFd220RecordSize = 107;

// One record of each layout; rec holds the record's full size.
PhonebookEntry ReadTerminateRecord(const uint8_t* rec);
PhonebookEntry ReadFd202Record(const uint8_t* rec);
PhonebookEntry ReadFd220Record(const uint8_t* rec);

// The record size of a mode, 0 for an unknown mode.
size_t RecordSize(int mode);
enum class ParseResult {
    Ok,
    ShortHeader,   // the Terminate header is incomplete
    PartialRecord, // the book ends inside a record: damaged, or read in the wrong mode
};
// The entries of a whole phonebook image (the Terminate header included). A book that
// is not Ok is not converted at all.
ParseResult ParsePhonebook(const std::string& image, int mode,
                           std::vector<PhonebookEntry>& entries);

// The mailer's capability list for a FrontDoor flag word.
std::string CapabilityList(uint16_t flags);
// Appends one entry's line group (CR LF after every line) to out.
void WriteBbsDataEntry(std::string& out, const PhonebookEntry& entry, int mode);
// The block one run appends: the comment lines, then every entry but the first.
std::string BbsDataBlock(const std::vector<PhonebookEntry>& entries, int mode);

// The phonebook path for the directory argument.
std::string PhonebookPath(const std::string& dir, const std::string& name);

// "Fatal: <message>" on the screen, then the program ends with exit code 0.
[[noreturn]] void Fatal(const std::string& message);
// The title the converter shows, and its --version line.
constexpr const char* kPhoneTitle = "KVUPHONE 1.02\xFD";

// The whole run; args are the command-line arguments after the program name.
void ConvertPhonebook(const std::vector<std::string>& args);
