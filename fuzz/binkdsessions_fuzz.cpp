// binkd's text log read into sessions: read in one pass, in two at any line end, or
// given line by line, the same sessions finish; each finished session's places lie
// in the text in order, its last line a line of its own.
//
// Input: binkd's log.
#include "fuzzkit.h"

#include "bbs/binkdsessions.h"

#include <string>
#include <string_view>

namespace {

bool SameSessions(const SessionReader& a, const SessionReader& b) {
    if (a.finished.size() != b.finished.size() || a.open.size() != b.open.size()) return false;
    for (size_t i = 0; i < a.finished.size(); ++i) {
        const BinkdSession &x = a.finished[i], &y = b.finished[i];
        if (x.startAt != y.startAt || x.endAt() != y.endAt() || x.lastLineAt != y.lastLineAt ||
            x.sysop() != y.sysop() || x.called() != y.called() || x.bytesSent != y.bytesSent ||
            x.connected != y.connected || x.akaCount != y.akaCount)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    SessionReader whole;
    ReadLogText(whole, text, 0, 0);
    for (const BinkdSession& s : whole.finished) {
        FUZZ_CHECK(s.startAt.part == 0 && s.endAt().part == 0);
        FUZZ_CHECK(s.startAt <= s.lastLineAt);
        FUZZ_CHECK(s.lastLineAt < s.endAt());
        FUZZ_CHECK(s.endAt().offset <= static_cast<int64_t>(size));
        FUZZ_CHECK(text[static_cast<size_t>(s.endAt().offset - 1)] == '\n');
        FUZZ_CHECK(s.startAt.offset == 0 ||
                   text[static_cast<size_t>(s.startAt.offset - 1)] == '\n');
        FUZZ_CHECK(s.sysop().size() <= 120 && s.sysName().size() <= 120 &&
                   s.location().size() <= 120);
    }
    // its lines one by one, as split by the plainest search
    SessionReader lines;
    for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string_view::npos; at = lf + 1)
        if (lf > at) ReadLogLine(lines, text.substr(at, lf - at), {0, static_cast<int64_t>(at)});
    FUZZ_CHECK(SameSessions(whole, lines));
    // split at a line end chosen by the input itself
    size_t cut = text.empty() ? 0 : static_cast<uint8_t>(text[0]) * size / 256;
    size_t lf = text.find('\n', cut);
    if (lf == std::string_view::npos) return 0;
    SessionReader parts;
    ReadLogText(parts, text.substr(0, lf + 1), 0, 0);
    ReadLogText(parts, text.substr(lf + 1), 0, static_cast<int64_t>(lf + 1));
    FUZZ_CHECK(SameSessions(whole, parts));
    return 0;
}
