// binkd's log as /DLC reads it: the path of each "sent:" line, the same whether a
// line is read alone or in a pass over the log; and the state file that keeps where
// the reading stopped, read back as it was written.
//
// Input: binkd's log; behind a line "%%%%", a state file.
#include "fuzzkit.h"

#include "bbs/mailerlog.h"
#include "support/logposition.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzzkit::Split(data, size, "\n%%%%\n", 2);
    parts.resize(2);
    const std::string& log = parts[0];

    std::vector<std::string> alone;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string path;
        if (BinkdSentPath(line, path)) {
            // the path stands behind "sent: " and before the size part
            FUZZ_CHECK(!path.empty());
            size_t at = line.find("] sent: ");
            FUZZ_CHECK(at != std::string::npos);
            FUZZ_CHECK(line.compare(at + 8, path.size(), path) == 0);
            FUZZ_CHECK(line.compare(at + 8 + path.size(), 2, " (") == 0);
            FUZZ_CHECK(line.back() == ')');
            alone.push_back(path);
        }
        from = end + 1;
    }
    fuzzkit::WriteFile("binkd.log", log);
    plat::File f;
    if (plat::Open(f, fuzzkit::InScratch("binkd.log"), plat::Access::Read, plat::Share::DenyNone) ==
        plat::kOk) {
        std::vector<std::string> scanned;
        SentLineHandlers on;
        on.sent = [&scanned](std::string path) { scanned.push_back(std::move(path)); };
        ScanSentLines(f, 0, static_cast<int64_t>(log.size()), kBinkdSentLines, on);
        if (log.size() < kMailerLogBlock) FUZZ_CHECK(scanned == alone);
    }

    LogPositions positions;
    if (ParseLogPositions(parts[1], positions)) {
        LogPositions back;
        FUZZ_CHECK(ParseLogPositions(LogPositionsText(positions), back));
        FUZZ_CHECK(back == positions);
    }
    return 0;
}
