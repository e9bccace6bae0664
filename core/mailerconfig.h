// The part of the mailer's configuration (KORVEX<n>.CFG and its INCLUDE files)
// that the utility uses: paths, own addresses, log form and screen colours.
#pragma once

#include "core/address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr unsigned kMaxAkas = 80;
constexpr size_t kSysopNameMax = 40;
// INCLUDE files nested deeper than this end the run: a file that includes itself
// (directly or through others) would otherwise recurse without end.
constexpr unsigned kMaxIncludeDepth = 16;
// Exit code of that run, the DOS code for "too many open files": where the mailer
// would run out of file handles.
constexpr int kIncludeTooDeepExitCode = 4;

// A ROUTE line: mail for systems that match Pattern ("*", "1:*", "2:240/*", or one
// address) goes by way of Via.
struct RouteRule {
    std::string pattern;
    FidoAddress via;
};

// The keywords for a system whose mailer is binkd. They are kept only where the
// configuration says MAILER BINKD: the Korvex mailer reads the same file, and lines
// meant for it must not change what the utility does.
struct BinkdSettings {
    std::string ConfigFile; // BINKDCFG: binkd's own configuration, read only
    std::vector<RouteRule> Routes;
    std::string InboundDir;       // INBOUND
    bool WohFromOutbound = false; // WOHSOURCE BSO
    std::string LogFile;          // BINKDLOG: binkd's text log
    std::string InHistory;        // BINKDINHIST: binkd's fdinhist
    std::string OutHistory;       // BINKDOUTHIST: binkd's fdouthist
    std::optional<uint16_t> Node; // BINKDNODE; none: the running node
    uint32_t FixedRate = 0;       // BINKDRATE <number>; 0: CPS, the session's bytes a second
};
constexpr uint32_t kBinkdRateMax = 999999;

struct MailerConfig {
    uint16_t ComPort = 0;
    std::string NetmailDir;
    std::string OutboundDir;
    std::string LogFile;
    std::string SemaphoreDir; // ends with a backslash after start-up
    // Own addresses, entries 1 to 80 (entry 0 is not used and stays zero).
    std::array<FidoAddress, kMaxAkas + 1> Akas{};
    uint16_t AkaCount = 1; // number of the next free entry
    FidoAddress MainAka;   // entry 1, the first AKA line
    bool Version7 = false;
    std::string NodelistDir; // ends with a backslash
    std::string SysopName;   // at most 40 characters
    bool ShortLog = false;
    // Screen attributes 1 to 8 (entry 0 is not used).
    std::array<uint8_t, 9> Colors = {0x00, 0x74, 0x70, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F};
    uint8_t TextColor = 0x07;
    bool BinkdMode = false; // MAILER BINKD
    BinkdSettings Binkd;    // empty unless BinkdMode
};

// Read by everyone; written only by this reader (LoadMailerConfig at start-up).
extern const MailerConfig& gMailerConfig;
// The record for its writer and for tests that lay out a configuration.
MailerConfig& MutableMailerConfig();
// A record of no configuration.
void ResetMailerConfig();
// The start-up's read: a fresh record whose NETMAIL is netmailDir (a /TOSS folder)
// unless the file names one, the file and its INCLUDE files, then the directories in
// the form the commands use (NetmailDir and OutboundDir without, SemaphoreDir with a
// trailing separator) and MainAka.
void LoadMailerConfig(const std::string& path, const std::string& netmailDir);

// Lines the reader does not use itself but hands on, each to the handler the
// application installs (the nodelist domains, the node passwords): DOMAIN, NODEDATA
// and NODEDATAFILE, whose value comes with its macros expanded. A line without a
// handler is skipped.
using ConfigLineHandler = void (*)(const std::string& value);
struct ConfigLineHandlers {
    ConfigLineHandler domain = nullptr;
    ConfigLineHandler nodeData = nullptr;
    ConfigLineHandler nodeDataFile = nullptr;
};
void SetConfigLineHandlers(const ConfigLineHandlers& handlers);

// Reads one configuration file, INCLUDE files at the place of their line. A file
// that cannot be opened ends the run with its I/O code after a log line. The binkd
// keywords (BINKDCFG, ROUTE, INBOUND, WOHSOURCE, BINKDLOG, BINKDINHIST, BINKDOUTHIST,
// BINKDNODE, BINKDRATE) of the file and its INCLUDE files replace Binkd when the
// read ends, and only when BinkdMode is on then; otherwise they change nothing.
void ReadMailerConfig(const std::string& path);
// Splits a line into its upper-case keyword and value, applying a leading
// %NAME=VALUE% condition and the first %NAME% substitution in the value. False for
// comments, empty lines and lines whose condition does not hold.
bool ParseConfigLine(const std::string& line, std::string& keyword, std::string& value);
// $T, $P, *DD, *MM, *YY and *WW, with the start-up date.
std::string ExpandMacros(const std::string& text);
// The COLOR value into Colors (and TextColor with colour 4).
void ParseColors(const std::string& value);
