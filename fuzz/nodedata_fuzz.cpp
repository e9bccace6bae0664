// The mailer's node-data file as /NOTIFY reads it (one block of settings per
// linked system) and the NOTIFY.MSG macros that show a block to its sysop.
//
// Input: the node-data file; its lines also serve as the template lines.
#include "fuzzkit.h"

#include "nodes/nodedata.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzkit::WriteFile("NODES.DAT", text);
    std::vector<NodeDataEntry> list;
    FUZZ_CHECK(ReadNodeDataList(fuzzkit::InScratch("NODES.DAT"), list));

    // The same lines one by one, as a caller that holds them already.
    std::vector<NodeDataEntry> again;
    std::vector<std::string> lines = TextLines(text);
    for (const std::string& line : lines) AddNodeDataLine(again, line);

    NodeDataEntry none;
    for (size_t i = 0; i < lines.size() && i < 64; ++i) {
        const std::string& line = lines[i].size() > 255 ? lines[i].substr(0, 255) : lines[i];
        FUZZ_CHECK(ReplaceNodeMacros(line, none).size() <= 255);
        for (const NodeDataEntry& e : list) FUZZ_CHECK(ReplaceNodeMacros(line, e).size() <= 255);
    }
    return 0;
}
