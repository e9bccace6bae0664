/*
 * Reads a node-data file into blocks of values and puts those values into template lines. The
 * keyword table drives both halves: the row that matches a line gives the slot its value is stored
 * in, and the same row names the macro that later shows it. Lines must arrive in file order, since
 * a setting goes into the block opened last.
 */
#include "nodes/nodedata.h"

#include "core/log.h"
#include "nodes/passwords.h"
#include "support/text.h"
#include "support/textfile.h"

// The rows must stand in the order of NodeDataValue, because the row number is the index into
// values.
const std::array<NodeDataField, kNodeDataValueCount> kNodeDataFields = {{
    {"NODEDATA ", "@NodeData@"},  {"SYSOP ", "@Sysop@"},          {"SYSTEM ", "@System@"},
    {"PASSWORD", "@Password@"},   {"PHONE", "@Phone@"},           {"FLAGS", "@Flags@"},
    {"PREFIX", "@Prefix@"},       {"SUFFIX", "@Suffix@"},         {"MAXAKAS", "@MaxAKAs@"},
    {"ZONEMATCH", "@ZoneMatch@"}, {"TASKKEY", "@TaskKey@"},       {"CAPABILITY", "@Capability@"},
    {"OUTDIR", "@OutDir@"},       {"INDIR", "@InDir@"},           {"COSTLOG", "@CostLog@"},
    {"INFOID", "@InfoID@"},       {"INFOSIZE", "@InfoSize@"},     {"CCBSIZE", "@CCBSize@"},
    {"FAXFWDID", "@FaxFwdID@"},   {"FAXFWDATTR", "@FaxFwdAttr@"},
}};

namespace {

constexpr size_t kLineMax = 255;

// The text after the keyword word: tabs count as blanks; a line of one word
// leaves the value absent.
std::string ValueOf(std::string line) {
    for (char& c : line)
        if (c == '\t') c = ' ';
    // "PHONE  12-34" has its first blank at 5; the second blank is trimmed off and "12-34"
    // remains.
    size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : TrimLeft(line.substr(blank + 1));
}

} // namespace

void AddNodeDataLine(std::vector<NodeDataEntry>& list, const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') return;
    std::string upper = UpperCase(line);
    for (size_t i = 0; i < kNodeDataValueCount; ++i) {
        // Most keywords have no blank behind them, so they also match a longer word.
        if (!StartsWith(upper, kNodeDataFields[i].keyword)) continue;
        // The block has to exist before the value is stored, so that the NODEDATA line's own value
        // goes into the new block.
        if (i == kNodeData) list.emplace_back();
        // Lines before the first node block belong to no system.
        if (!list.empty()) list.back().values[i] = ValueOf(line);
        return;
    }
}

bool ReadNodeDataList(const std::string& path, std::vector<NodeDataEntry>& list) {
    list.clear();
    TextFile f;
    if (OpenFileRead(f, path) != 0) return false;
    while (!TextEof(f)) AddNodeDataLine(list, ReadTextLine(f));
    CloseTextFile(f);
    return true;
}

bool ReadNodeDataFile(std::vector<NodeDataEntry>& list) {
    StatusLine("Reading NodeDataFile");
    if (ReadNodeDataList(gNodeDataFile, list)) return true;
    LogLine(gNodeDataFile + " not found!");
    return false;
}

std::string ReplaceNodeMacros(const std::string& line, const NodeDataEntry& entry) {
    std::string out = line;
    // Each pass works on the result of the one before, so a value that contains the macro of a
    // later row has that macro replaced too.
    for (size_t i = 0; i < kNodeDataValueCount; ++i) {
        std::string macro = kNodeDataFields[i].macro;
        size_t at = UpperCase(out).find(UpperCase(macro));
        if (at == std::string::npos) continue;
        const std::string& value = entry.values[i];
        out.replace(at, macro.size(), value.empty() ? "<undefined>" : value);
        out = Cut(out, kLineMax);
    }
    return out;
}
