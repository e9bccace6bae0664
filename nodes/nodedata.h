// The mailer's node-data file as /NOTIFY reads it: one block of twenty settings
// per linked system, and the template macros that show them to its sysop.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The values of a node block, in the order their keywords are tried and their
// macros replaced.
enum NodeDataValue : size_t {
    kNodeData,
    kNodeSysop,
    kNodeSystem,
    kNodePassword,
    kNodePhone,
    kNodeFlags,
    kNodePrefix,
    kNodeSuffix,
    kNodeMaxAkas,
    kNodeZoneMatch,
    kNodeTaskKey,
    kNodeCapability,
    kNodeOutDir,
    kNodeInDir,
    kNodeCostLog,
    kNodeInfoId,
    kNodeInfoSize,
    kNodeCcbSize,
    kNodeFaxFwdId,
    kNodeFaxFwdAttr,
    kNodeDataValueCount,
};

struct NodeDataField {
    const char* keyword; // matched at the start of the upper-cased line
    const char* macro;   // as the sysop writes it in NOTIFY.MSG
};
extern const std::array<NodeDataField, kNodeDataValueCount> kNodeDataFields;

// One node block; an empty value is an absent one.
struct NodeDataEntry {
    std::array<std::string, kNodeDataValueCount> values;
};

// The node blocks of a node-data file, in file order. False (and no entries) when
// the file cannot be opened.
bool ReadNodeDataList(const std::string& path, std::vector<NodeDataEntry>& list);
// One line of the file into the list: a NODEDATA line starts a new block, other
// keywords set a value of the last block. For callers that have the lines already.
void AddNodeDataLine(std::vector<NodeDataEntry>& list, const std::string& line);
// "Reading NodeDataFile", then the remembered node-data file; when it cannot be
// opened, "<path> not found!" is logged and false returned.
bool ReadNodeDataFile(std::vector<NodeDataEntry>& list);

// Each macro's first occurrence in the line, without regard to case, replaced by
// the entry's value ("<undefined>" when absent); the line stays within 255 characters.
std::string ReplaceNodeMacros(const std::string& line, const NodeDataEntry& entry);
