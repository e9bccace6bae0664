// The Version 7 nodelist the mailer compiles: per DOMAIN line an index (".NDX", a
// B-tree of 512-byte blocks keyed by address) and a data file (".DAT", one record
// per system). Only read, to find a system's names by its address.
//
// The files of a nodelist stay open from its first lookup to CloseNodelists (or the
// end of the run), and an open that failed is not tried again in the run: a bulletin
// looks up thousands of systems.
#pragma once

#include "core/address.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr size_t kIndexBlockSize = 512;     // what one block read takes
constexpr unsigned kMaxIndexDepth = 32;     // no real nodelist comes near it
constexpr size_t kNodelistRecordRead = 182; // the fixed part and 160 bytes of texts
constexpr size_t kNodelistFixedPart = 22;

struct NodelistEntry {
    uint16_t Zone = 0;
    uint16_t Net = 0;
    uint16_t Node = 0;
    uint16_t HubOrPoint = 0;
    uint16_t CallCost = 0;
    uint16_t MsgFee = 0;
    uint16_t NodeFlags = 0;
    uint8_t ModemType = 0;
    std::string Password;   // at most 9 characters
    std::string Phone;      // at most 39
    std::string SystemName; // at most 39
    std::string SysopName;  // at most 39, as the nodelist spells it (upper case)
    std::string Location;   // at most 39
    uint8_t BaudCode = 0;   // baud rate / 300
    // 22 + the lengths of phone, password and packed texts, as the record gives them.
    uint16_t RecordLength = 0;
};

// The I/O result of the last attempt to open a nodelist data file; 0 = it was opened.
extern const uint16_t& gLastNodelistError;

// Finds a system through the domain of its zone. Nothing is found without DOMAIN
// lines (and nothing is opened then), when the nodelist's files cannot be opened,
// the address is not in the index or its record cannot be read. A damaged index
// finds nothing and logs "Nodelist index <path> is damaged" once in the run; an
// index block outside the file ends the run with exit code 1.
bool LookupNode(const FidoAddress& address, NodelistEntry& entry);
// The same for a text of the form zone:net/node.point (a missing part counts as 0).
bool LookupNode(const std::string& addressText, NodelistEntry& entry);
// The sysop's name of a system in proper case ("John Doe"); empty when not found.
std::string NodelistSysopName(const FidoAddress& address);
std::string NodelistSysopName(const std::string& addressText);
// Closes the nodelist files kept open by the lookups; the next lookup opens them anew.
void CloseNodelists();
// As at the start of a run: no file open, no error, no block read.
void ResetNodelistLookups();

// Index blocks read by the lookups of the run (the control block included), for
// the benchmark.
extern const uint64_t& gIndexBlocksRead;

// The pieces of a lookup, each on bytes, for tests and fuzz targets.

// Address text -> address by the nodelist's rule: zone before ':', net before '/',
// node before '.', point the rest; a part that is not a number counts as 0.
FidoAddress NodelistAddress(const std::string& addressText);

enum class IndexOutcome {
    Found,           // DataOffset holds the record's position
    NotFound,        // also for an empty index (block size 0)
    Damaged,         // a loop, a level too deep, entries or keys past their block
    BlockUnreadable, // a block lies (partly) outside the file
};
struct IndexSearch {
    IndexOutcome outcome = IndexOutcome::NotFound;
    uint32_t dataOffset = 0;
    unsigned blocksRead = 0;
};
// Fills block with the 512 bytes at a byte position of the index; false when the
// index does not hold them all.
using IndexBlockReader = std::function<bool(int64_t position, uint8_t* block)>;
// The B-tree walk from the control block down, for an index of indexSize bytes.
IndexSearch SearchNodelistIndex(const IndexBlockReader& read, int64_t indexSize,
                                const FidoAddress& key);
// The same over an index held in memory.
IndexSearch SearchNodelistIndex(const std::string& index, const FidoAddress& key);

// A data record from the bytes read at its offset (at most 182); texts that reach
// past those bytes are cut to them. False when they do not hold the fixed part.
bool DecodeNodelistRecord(const uint8_t* bytes, size_t size, NodelistEntry& entry);
// Three characters of " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789" per 16-bit word;
// a last single byte carries none.
std::string UnpackNodelistText(const uint8_t* bytes, size_t size);
// Every letter lower case (with the PC's umlauts), then the first one and each one
// after a blank upper case.
std::string ProperCaseName(const std::string& name);
