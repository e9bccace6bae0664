// The utility's own configuration record, KVXUTIL.CMP: 3,221 bytes, no header.
// Shared by the utility (which reads it once at start-up) and the setup program
// (which creates and edits it), so the layout and defaults live here only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kUtilConfigSize = 3221;
constexpr const char* kUtilConfigName = "KVXUTIL.CMP";

// Capacities of the text fields (characters; the field takes one byte more).
constexpr size_t kUtilTextMax = 255;
constexpr size_t kMailDirMax = 67; // RcvdMailDir, SentMailDir

// Options bits.
enum : uint16_t {
    OptDelExported = 0x0001,
    OptUseZones = 0x0002,
    OptSetSendFlag = 0x0004,
    OptNotifyDirect = 0x0008,
    OptDelMineEmpty = 0x0010,
    OptDelAllSent = 0x0020,
    OptRoutePointmail = 0x0040,
    OptNoEndScreen = 0x0080,
    OptObDirsUntouched = 0x0100,
};

struct UtilConfig {
    std::string MailerDir; // without trailing backslash
    std::string WohAnsFile;
    std::string WohAscFile;
    std::string LastCallAnsFile; // "$T" stands for the node number
    std::string LastCallAscFile;
    uint16_t MaxEntries = 0;
    bool UseHandles = false;
    uint16_t Options = 0;
    bool HiddenUsers = false;
    std::string OutAnsFile;
    std::string OutAscFile;
    bool ListDumbterm = false;
    std::string RcvdMailDir; // at most 67 characters
    std::string SentMailDir; // at most 67 characters
    bool LocalCalls = false;
    std::string MultiLcAnsFile;
    std::string MultiLcAscFile;
    uint16_t CheckNodes = 0;
    std::string MailerCfgFile; // empty: the node's KORVEX<n>.CFG

    // The record as last read or defaulted. Reserved bytes and the bytes behind
    // each text are written back as they came, so a rewrite changes only fields.
    std::array<uint8_t, kUtilConfigSize> Image{};
};

// Read by everyone; written only through this file's functions and by the setup
// program's editor (MutableUtilConfig).
extern const UtilConfig& gUtilConfig;
UtilConfig& MutableUtilConfig();

// Zero record with the defaults (MailerDir from KVX, bulletin names, CheckNodes 10).
void SetDefaultConfig();
bool HasOption(uint16_t bit);
void ToggleOption(uint16_t bit);

// For the setup program: opens path shared and reads up to 3,221 bytes over what
// gUtilConfig holds (a short file leaves the rest as it is). opened tells whether
// the open succeeded; the result is the I/O code of the open or of the read.
int ReadUtilConfigFile(const std::string& path, bool& opened);
// Creates or replaces path with all 3,221 bytes of gUtilConfig; texts longer than
// their field are cut. Gives the I/O result (0 = written).
int SaveUtilConfig(const std::string& path);

// The byte image of a record, and a record from the first count bytes of an image
// laid over the record's current content (texts cut to their field's maximum).
std::array<uint8_t, kUtilConfigSize> EncodeUtilConfig(const UtilConfig& cfg);
void DecodeUtilConfig(UtilConfig& cfg, const uint8_t* bytes, size_t count);
