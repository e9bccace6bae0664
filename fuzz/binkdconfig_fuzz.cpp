// binkd's configuration as a sysop keeps it beside the utility: node and defnode
// lines, tzoff, log and history files, quotes and %VAR%, include files.
//
// Input: up to three files separated by lines "%%%%": binkd.cfg, then binkd.inc and
// nodes.inc, which its include lines may name (relative names are opened from the
// scratch directory, the current directory of the run). BINKDFUZZ=ON is set for
// %BINKDFUZZ%.
#include "fuzzkit.h"

#include "core/binkdconfig.h"
#include "core/log.h"

#include <cstdlib>
#include <unistd.h>

namespace {

const char* const kFileNames[] = {"binkd.cfg", "binkd.inc", "nodes.inc"};
constexpr size_t kFileCount = sizeof kFileNames / sizeof kFileNames[0];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chdir(fuzzkit::Scratch().c_str()) != 0) std::abort();
    setenv("BINKDFUZZ", "ON", 1);
    SetLogFileName(""); // the lines would only fill the scratch directory
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzzkit::Split(data, size, "\n%%%%\n", kFileCount);
    for (size_t i = 0; i < kFileCount; ++i) {
        if (i < files.size())
            fuzzkit::WriteFile(kFileNames[i], files[i]);
        else
            fuzzkit::RemoveFile(kFileNames[i]);
    }
    BinkdConfig config = ReadBinkdConfig(fuzzkit::InScratch(kFileNames[0]));
    // Every entry is found again by its address, and by no other entry's.
    for (const BinkdNode& node : config.nodes) {
        const BinkdNode* found = FindBinkdNode(config, node.address);
        FUZZ_CHECK(found == &node);
    }
    FUZZ_CHECK(config.nodeIndex.size() == config.nodes.size());
    if (config.tzOffSeconds)
        FUZZ_CHECK(*config.tzOffSeconds >= -12 * 3600 && *config.tzOffSeconds <= 12 * 3600);
    return 0;
}
