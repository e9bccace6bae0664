// What the utility takes from binkd's own configuration (binkd.cfg and the files it
// includes): the systems binkd has a node line for, whether a defnode line lets it
// call any other, its time offset and the files it logs sessions to. The file is only read, never
// written.
//
// The lines are split into words as binkd does: blanks and tabs separate words; a
// "#" at the start of a word begins a comment; double quotes hold blanks and "#" in a
// word; a backslash takes the next character as it is; %NAME% (NAME in upper case)
// is the environment variable NAME, %% a "%". A "$" is an ordinary character.
// Keywords are matched without regard to case.
#pragma once

#include "core/address.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// binkd gives up on more than this many include files inside one another.
constexpr unsigned kBinkdIncludeDepthMax = 8;
// tzoff is at most twelve hours either way.
constexpr long kBinkdTzOffMax = 12 * 60 * 60;

struct BinkdNode {
    FidoAddress address;
    std::string domain; // as the line writes it, in lower case; empty without "@"
    // The flavour of the node's outbound file box: 'i', 'c', 'd', 'h', or 'f' (binkd's
    // normal) where no line gives one.
    char flavour = 'f';
    std::vector<std::string> flags; // "-nr", "-md", "-bw 2k", ... as written
};

struct BinkdConfig {
    // One entry per address (a later line for the same address adds to it), in the
    // order of their first lines.
    std::vector<BinkdNode> nodes;
    // The entry of each address in Nodes: a configuration or nodelist of many links
    // is looked up once a line and once a system, never searched through.
    std::unordered_map<uint64_t, size_t> nodeIndex;
    bool hasDefnode = false;
    // tzoff in seconds; none where no line gives it or it is binkd's "find out" (-1).
    std::optional<long> tzOffSeconds;
    // The files of its log, fdinhist and fdouthist lines (the last line of each), as
    // written: host paths; empty where no line gives one.
    std::string logFile;
    std::string inHistory;
    std::string outHistory;
};

// binkd's configuration at path, include lines at their place. An include of a
// relative path is opened from the current directory, as binkd opens it. A file
// that cannot be read is logged in one line and left out; the rest is read. Lines
// binkd would refuse (a node line without a valid address, a tzoff out of range) are
// passed over.
BinkdConfig ReadBinkdConfig(const std::string& path);
// The node entry for an address (its point included), or nullptr.
const BinkdNode* FindBinkdNode(const BinkdConfig& config, const FidoAddress& address);

// The words of one line, as binkd splits them; comments dropped.
std::vector<std::string> BinkdWords(const std::string& line);
// A tzoff value ("2h", "-1h30m", "3600", units s, m, h, d, w), or none.
std::optional<long> ParseBinkdTime(const std::string& text);
// A node address "[[z:]n/]n[.p][@domain]", the missing parts from main; false for
// any other text, or a short one without a main address.
bool ParseBinkdAddress(const std::string& text, const std::optional<FidoAddress>& main,
                       FidoAddress& address, std::string& domain);
