// /WOH: the mailer's outbound summary KORVEX.WOH as a BBS bulletin, grouped by
// zone, with a name for every system from the sysop's KVUWOH.CTL or the nodelist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kWohRecordSize = 53;
constexpr size_t kWohNameMax = 35;

struct WohName {
    std::string address; // always with a point part
    std::string name;
};

// The names of KVUWOH.CTL in file order; empty without the file.
std::vector<WohName> LoadNameTable();
// The name of the first entry for exactly this address, or an empty text.
std::string WohTableName(const std::vector<WohName>& table, const std::string& address);

struct WohRecord {
    int32_t size = 0;
    uint16_t firstCount = 0;
    uint16_t secondCount = 0;
    std::string address;
    bool deleted = false;
    std::string shortText;
    // From the outbound only: the oldest waiting file's time (ns since 1970), -1 for none.
    bool fromOutbound = false;
    int64_t oldestNs = -1;
};
// One 53-byte record; length bytes beyond their fields are cut to the field.
WohRecord DecodeWohRecord(const uint8_t* bytes);
// "1024b", "1K", "4M": the size as the bulletin shows it.
std::string WohSizeText(int32_t size);

// True where the records come from binkd's outbound instead of KORVEX.WOH.
bool WohFromOutbound();
// The records of the outbound's systems (one log line for each system whose flow
// files name missing files), in address order.
std::vector<WohRecord> OutboundWohRecords();
// "   12": the age in days of the oldest waiting file at nowNs, blank without one.
std::string WohAgeText(const WohRecord& record, int64_t nowNs);

// records: those of the outbound, read once for both bulletins; without them the
// bulletin reads its own.
void WriteWohBulletin(const std::vector<WohName>& table, bool ansi,
                      const std::vector<WohRecord>* records = nullptr);
void WohCommand();
