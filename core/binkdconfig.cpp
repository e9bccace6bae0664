/*
 * Reads a binkd configuration into a BinkdConfig by walking the file line by line and descending
 * into each include where it stands. A line is split into words, its first word picks the setting,
 * and the address and time parsers check the values. One Reader carries the result, the main
 * address and the stack of open files through the whole walk, so the order of lines matters: a
 * short node address can be completed only after an address line has been read. Node entries are
 * stored and found through one shared key.
 */
#include "core/binkdconfig.h"

#include "core/log.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/text.h"
#include "support/textfile.h"

#include <algorithm>

namespace {

// Packs the four 16-bit parts side by side, so two addresses share a key only when all four are
// equal. The domain is not part of it: node lines that differ only in domain meet in one entry.
uint64_t NodeKey(const FidoAddress& a) {
    return (uint64_t(a.Zone) << 48) | (uint64_t(a.Net) << 32) | (uint64_t(a.Node) << 16) |
           uint64_t(a.Point);
}

// Longer lines are cut there; binkd's own lines are far shorter.
constexpr size_t kLineMax = 65536;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number of one to five digits up to 65535.
bool Number16(const std::string& text, uint16_t& value) {
    // The length limit keeps n at 99999 or less, so it fits any long; 65536 still fails the range
    // check below. On failure value is left as it was.
    if (text.empty() || text.size() > 5) return false;
    long n = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        n = n * 10 + (c - '0');
    }
    if (n > 0xFFFF) return false;
    value = static_cast<uint16_t>(n);
    return true;
}

struct Reader {
    BinkdConfig config;
    std::optional<FidoAddress> mainAddress; // the first address of the first address line
    std::vector<std::string> open;          // the files being read, outermost first

    void ReadFile(const std::string& path);
    void Line(const std::string& text);
    void Node(const std::vector<std::string>& words);
};

void LogLeftOut(const std::string& path, int code) {
    std::string what = "binkd configuration " + OutsideText(path);
    if (code == plat::kFileNotFound || code == plat::kPathNotFound)
        LogLine(what + " not found" + plat::UnmappedDriveNote(path) + "; going on without it");
    else if (code == plat::kAccessDenied)
        LogLine("File access denied for " + what + "; going on without it");
    else
        LogLine("Unhandled error [" + std::to_string(code) + "] while opening " + what +
                "; going on without it");
}

void Reader::ReadFile(const std::string& path) {
    // The comparison is by path as written. A loop that spells the same file in two ways passes
    // here and is ended by the depth limit.
    if (std::find(open.begin(), open.end(), path) != open.end()) {
        LogLine("binkd configuration " + OutsideText(path) +
                " includes itself; the include is left out");
        return;
    }
    // The top file is in the list too, so it and eight nested includes are read, and a ninth
    // include finds nine entries and is left out.
    if (open.size() > kBinkdIncludeDepthMax) {
        LogLine("binkd configuration " + OutsideText(path) + " nested more than " +
                std::to_string(kBinkdIncludeDepthMax) + " includes deep; left out");
        return;
    }
    TextFile f;
    int rc = OpenFileRead(f, path);
    if (rc != plat::kOk) {
        LogLeftOut(path, rc);
        return;
    }
    // Listed only once it is open, and taken off after its last line, so including one file twice
    // in a row is allowed.
    open.push_back(path);
    std::string line;
    int64_t start = 0;
    while (ReadWholeLine(f, line, start, kLineMax)) Line(plat::Utf8ToCp437(line));
    open.pop_back();
}

void Reader::Line(const std::string& text) {
    std::vector<std::string> words = BinkdWords(text);
    if (words.empty()) return;
    std::string keyword = LowerCase(words[0]);
    if (keyword == "node") {
        Node(words);
    } else if (keyword == "defnode") {
        config.hasDefnode = true;
    } else if (keyword == "include") {
        // Recursion in mid-file: the included lines take effect before the rest of this file,
        // which can then override them.
        if (words.size() >= 2) ReadFile(words[1]);
    } else if (keyword == "tzoff") {
        if (words.size() < 2) return;
        std::optional<long> seconds = ParseBinkdTime(words[1]);
        if (!seconds || *seconds < -kBinkdTzOffMax || *seconds > kBinkdTzOffMax) return;
        // An offset of -1 clears what an earlier tzoff line gave, whereas an invalid value
        // returned above and left it standing.
        config.tzOffSeconds = *seconds == -1 ? std::nullopt : seconds;
    } else if (keyword == "log" || keyword == "fdinhist" || keyword == "fdouthist") {
        if (words.size() < 2) return;
        std::string& file = keyword == "log"        ? config.logFile
                            : keyword == "fdinhist" ? config.inHistory
                                                    : config.outHistory;
        file = words[1];
    } else if (keyword == "address") {
        // The first address that parses is kept for the whole run. No main address is passed on,
        // so it must be written in full, as 2:5020/1042; a line that fails leaves the place free
        // for the next address line.
        if (mainAddress || words.size() < 2) return;
        FidoAddress a;
        std::string domain;
        if (ParseBinkdAddress(words[1], std::nullopt, a, domain)) mainAddress = a;
    }
}

// node <address> [-flags] [hosts [password [flavour [outbox [inbox]]]]]; a "-" field
// leaves what an earlier line for the address gave.
void Reader::Node(const std::vector<std::string>& words) {
    if (words.size() < 2) return;
    BinkdNode node;
    if (!ParseBinkdAddress(words[1], mainAddress, node.address, node.domain)) return;
    size_t at = 2;
    // A lone "-" is no flag but an empty hosts field, so it ends the flags.
    while (at < words.size() && words[at].size() > 1 && words[at][0] == '-') {
        std::string flag = LowerCase(words[at++]);
        // These two flags take the next word as their argument. It is joined on in its own case,
        // so "-bw 2k" is one flag and the 2k is not mistaken for the hosts field.
        if ((flag == "-bw" || flag == "-pipe") && at < words.size()) flag += " " + words[at++];
        node.flags.push_back(flag);
    }
    std::optional<char> flavour;
    // Counted from the hosts field at at: password is next, flavour the one after. Any other text
    // there, "-" included, leaves flavour unset, so that a merge can tell "not given" from an
    // explicit "f".
    if (at + 2 < words.size()) {
        std::string f = LowerCase(words[at + 2]);
        if (f.size() == 1 && std::string("icdfh").find(f[0]) != std::string::npos) flavour = f[0];
    }
    const BinkdNode* known = FindBinkdNode(config, node.address);
    if (!known) {
        if (flavour) node.flavour = *flavour;
        // The index must be taken before the push, while size() is still the new entry's position.
        config.nodeIndex[NodeKey(node.address)] = config.nodes.size();
        config.nodes.push_back(node);
        return;
    }
    // The lookup hands out a const pointer; its distance from the start of the vector gives the
    // entry to change.
    BinkdNode& entry = config.nodes[static_cast<size_t>(known - config.nodes.data())];
    if (!node.domain.empty()) entry.domain = node.domain;
    if (flavour) entry.flavour = *flavour;
    // Flags add up over the lines for an address, and none is ever taken away.
    for (const std::string& flag : node.flags)
        if (std::find(entry.flags.begin(), entry.flags.end(), flag) == entry.flags.end())
            entry.flags.push_back(flag);
}

} // namespace

std::vector<std::string> BinkdWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && IsBlank(line[i])) ++i;
        // Tested only where a word begins, so a "#" inside a word stays part of it.
        if (i >= n || line[i] == '#') break;
        std::string word;
        bool quoted = false;
        // Quotes may open and close anywhere in a word, and "" gives an empty word that still
        // holds its place. A quote left open runs to the end of the line.
        while (i < n && (quoted || !IsBlank(line[i]))) {
            char c = line[i++];
            if (c == '\\') {
                // A backslash as the last character is dropped. Elsewhere c:\\log is needed to get
                // c:\log.
                if (i < n) word += line[i++];
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == '%') {
                // The name runs to the next "%" or blank, which goes with it.
                size_t end = i;
                while (end < n && line[end] != '%' && !IsBlank(line[end])) ++end;
                std::string name = line.substr(i, end - i);
                bool closed = end < n && line[end] == '%';
                // A blank that ends the name is swallowed without ending the word, even outside
                // quotes: "%DIR log" becomes one word, the value of DIR followed by "log". The
                // value is not split again, so blanks in it stay in the word.
                i = end < n ? end + 1 : end;
                if (name.empty() && closed)
                    word += '%';
                else if (!name.empty())
                    word += plat::GetEnv(UpperCase(name));
            } else {
                word += c;
            }
        }
        words.push_back(word);
    }
    return words;
}

std::optional<long> ParseBinkdTime(const std::string& text) {
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    // Empty text or a bare "-" is no time.
    if (i >= text.size()) return std::nullopt;
    long total = 0;
    // Each round takes a number and its unit and adds them up, the sign applying to the sum:
    // "-1h30m" is -(3600 + 1800) = -5400. A number at the end without a unit counts as seconds.
    while (i < text.size()) {
        if (!IsDigit(text[i])) return std::nullopt;
        long value = 0;
        while (i < text.size() && IsDigit(text[i])) {
            value = value * 10 + (text[i++] - '0');
            if (value > 10L * kBinkdTzOffMax) return std::nullopt;
        }
        long unit = 1;
        if (i < text.size()) {
            // Setting this bit folds an upper case letter to lower case.
            switch (text[i] | 0x20) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 60 * 60;
                break;
            case 'd':
                unit = 24 * 60 * 60;
                break;
            case 'w':
                unit = 7 * 24 * 60 * 60;
                break;
            default:
                return std::nullopt;
            }
            ++i;
        }
        total += value * unit;
        if (total > 10L * kBinkdTzOffMax) return std::nullopt;
    }
    return negative ? -total : total;
}

// Cuts the text from the left: domain, zone, net, then node and point. With main 2:5020/1042,
// "5030/1" becomes 2:5030/1 and ".7" becomes 2:5020/1042.7. The address is written only on
// success, but domain may have changed on failure too.
bool ParseBinkdAddress(const std::string& text, const std::optional<FidoAddress>& main,
                       FidoAddress& address, std::string& domain) {
    std::string rest = text;
    domain.clear();
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        domain = LowerCase(rest.substr(at + 1));
        if (domain.empty()) return false;
        rest = rest.substr(0, at);
    }
    FidoAddress a;
    bool hasZone = false, hasNet = false;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        if (!Number16(rest.substr(0, colon), a.Zone)) return false;
        rest = rest.substr(colon + 1);
        hasZone = true;
        // A zone must be followed by a net: "2:1042" is refused.
        if (rest.find('/') == std::string::npos) return false;
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        if (!Number16(rest.substr(0, slash), a.Net)) return false;
        rest = rest.substr(slash + 1);
        hasNet = true;
    }
    size_t dot = rest.find('.');
    std::string nodeText = rest.substr(0, dot);
    bool hasNode = !nodeText.empty();
    if (hasNode && !Number16(nodeText, a.Node)) return false;
    if (dot != std::string::npos && !Number16(rest.substr(dot + 1), a.Point)) return false;
    // The node may be missing only in the form ".7"; "5020/.7" and empty text are refused.
    if (!hasNode && (hasNet || dot == std::string::npos)) return false;
    if (!hasZone) {
        if (!main) return false;
        // The point is never taken from main: without one in the text it is 0.
        a.Zone = main->Zone;
        if (!hasNet) a.Net = main->Net;
        if (!hasNode) a.Node = main->Node;
    }
    address = a;
    return true;
}

BinkdConfig ReadBinkdConfig(const std::string& path) {
    Reader reader;
    reader.ReadFile(path);
    return reader.config;
}

// The pointer leads into config.nodes, so it holds only until an entry is added or the config goes
// away.
const BinkdNode* FindBinkdNode(const BinkdConfig& config, const FidoAddress& address) {
    auto it = config.nodeIndex.find(NodeKey(address));
    return it == config.nodeIndex.end() ? nullptr : &config.nodes[it->second];
}
