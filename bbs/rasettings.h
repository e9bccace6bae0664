// What the utility takes from the RemoteAccess BBS at start-up: its system
// directory (RA), and from CONFIG.RA the message and file base paths and BBS name.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kConfigRaSize = 6331;
constexpr size_t kRaPathMax = 67;
constexpr size_t kBbsNameMax = 30;

struct RaSettings {
    std::string systemDir;   // ends with a backslash unless empty
    std::string msgBasePath; // ends with a backslash unless empty
    std::string fileBasePath;
    std::string bbsName;
    bool loaded = false;
};

extern const RaSettings& gRaSettings;
// Not loaded: the next LoadRaSettings reads them again.
void ResetRaSettings();

// Once per run; later calls do nothing. A missing RA or CONFIG.RA leaves the
// values empty, so the BBS files are looked up in the current directory.
void LoadRaSettings();
