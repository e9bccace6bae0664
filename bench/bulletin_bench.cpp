// Speed and memory of the list bulletins over long call histories:
//   - /OUT over an outbound history of 500,000 calls, MaxEntries 20;
//   - /MULTILC over the inbound histories of 8 nodes, 100,000 calls each;
//   - /OUT over a history a tenth of the size, and over an empty one (the cost of
//     the start-up alone), to show that time grows with the history and memory
//     does not.
// Each figure is the median of three runs.
//
// Usage: bulletin_bench [records]   (default 500000; the 8 nodes get a fifth each)
#include "benchkit.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using benchkit::Measure;
using benchkit::PutText;
using benchkit::Word;

namespace {

constexpr int kRuns = 3;
// Goes into the configuration in Setup, is the entry count Kvx checks for, and is the length of
// the shortest history, so these three stay in step.
constexpr uint16_t kMaxEntries = 20;

// The 202-byte history record of call i: one call every ten minutes, the oldest
// first, to systems 2:240/1 to 2:240/500.
std::string Call(long i, uint16_t node) {
    // Looked up by a 28-day month number modulo 12, so the table needs its twelve names in
    // calendar order.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The node number shifts the calls by that many minutes, so the histories of nodes 1 to 8
    // interleave and no two of their calls start at the same minute. Call 150 of node 1 falls on
    // minute 1501, which is day 1 at 01:01, written as 02-Jan-00.
    long minutes = i * 10 + node;
    long day = minutes / 1440;
    char date[16], start[8];
    // Months have 28 days here, so no date is ever invalid, and a year is 12 * 28 = 336 days.
    // 500,000 calls span about 3,472 days and end in year 10, well before the two-digit year wraps
    // at 100.
    std::snprintf(date, sizeof date, "%02ld-%s-%02ld", 1 + day % 28, months[(day / 28) % 12],
                  (day / 336) % 100);
    std::snprintf(start, sizeof start, "%02ld:%02ld", (minutes / 60) % 24, minutes % 60);
    std::string r(202, '\0');
    r.replace(2, 2, Word(33600 & 0xFFFF));
    // The number cycles through 1 to 500, so neighbouring calls, and with them the last 20 of a
    // history, come from different systems.
    PutText(r, 55, "2:240/" + std::to_string(1 + i % 500));
    PutText(r, 96, "Sysop " + std::to_string(1 + i % 500));
    PutText(r, 137, "Handle " + std::to_string(1 + i % 500));
    PutText(r, 178, start);
    r.replace(184, 2, Word(static_cast<uint16_t>(1 + i % 30)));
    PutText(r, 190, date);
    return r;
}

// Collects the records in memory and writes them out in blocks, so the file can grow without the
// bench growing with it. The directory must exist already, which is why main calls Setup first.
void WriteHistory(const std::string& path, long records, uint16_t node) {
    std::string chunk;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (long i = 0; i < records; ++i) {
        chunk += Call(i, node);
        // At 202 bytes a record the limit of 1,048,576 bytes is first passed after 5,191 records.
        if (chunk.size() > (1 << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
}

// One installation below its own root: program, mailer and output directories. main gives just
// root, and the other paths follow from it.
struct System {
    std::string root;
    // Members are initialised in the order of declaration, so root must stay above these, which
    // are built from it.
    std::string prog = root + "/prog", mailer = root + "/mailer", out = root + "/bbs";

    void Setup(uint16_t checkNodes) const {
        for (const auto& d : {prog, mailer, out, root + "/log", root + "/work"})
            fs::create_directories(d);
        // The configuration is a fixed block addressed by byte offsets. Fields not set below stay
        // zero, and a replacement of another length than the bytes it replaces would shift all
        // that follows.
        std::string cmp(3221, '\0');
        PutText(cmp, 0, mailer);
        cmp.replace(1792, 2, Word(kMaxEntries));
        PutText(cmp, 1800, out + "/outmail.ans");
        PutText(cmp, 2056, out + "/outmail.asc");
        PutText(cmp, 2451, out + "/mnlcall.ans");
        PutText(cmp, 2707, out + "/mnlcall.asc");
        // main passes 8, the number of .INH histories it writes for the big system.
        cmp.replace(2963, 2, Word(checkNodes));
        benchkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        benchkit::WriteFile(mailer + "/KORVEX1.CFG",
                            "LOGFILE " + root + "/log/korvex.log\r\nAKA 2:240/100\r\n");
        const std::string tpl = "Last @NUM calls\r\n@DATE   \r\n"
                                "@N# @USER:20            @LOCATION:16     @LOGON      @BAUD@\r\n";
        // The four templates have the same text, so /OUT and /MULTILC are measured with the same
        // entry layout.
        for (const char* name : {"OUTMAIL.ASC", "OUTMAIL.ANS", "MULTILC.ASC", "MULTILC.ANS"})
            benchkit::WriteFile(prog + "/" + name, tpl);
    }

    // The entry lines of a bulletin: those holding a start and end time.
    int Entries(const std::string& name) const {
        std::string b = benchkit::ReadFile(out + "/" + name);
        int n = 0;
        for (size_t at = 0; (at = b.find(":", at)) != std::string::npos; ++at)
            if (at + 7 < b.size() && b[at + 3] == '-' && b[at + 6] == ':') ++n;
        return n;
    }

    // Runs one command kRuns times on the same history and gives the median. The bulletin is
    // checked after the last run.
    Measure Kvx(const std::string& command, const char* bulletin, const char* what) const {
        std::vector<Measure> runs;
        for (int i = 0; i < kRuns; ++i) {
            // Removes the previous bulletin, so that a run which writes none cannot pass on the
            // entries of an earlier one.
            fs::remove(out + "/" + bulletin);
            runs.push_back(benchkit::Run({KVX_BIN_KVXUTIL, command},
                                         {"KVXUTIL_DIR=" + prog, "TASK=1"}, root + "/work"));
        }
        Measure m = benchkit::Median(runs);
        int entries = Entries(bulletin);
        // A command that exits with 0 but lists the wrong number of calls is turned into a
        // failure, which Report marks and main passes on in its exit code.
        if (m.status == 0 && entries != kMaxEntries) {
            std::fprintf(stderr, "%s: %d entries instead of %d\n", what, entries, kMaxEntries);
            m.status = 1;
        }
        return m;
    }
};

void Report(const char* what, long records, const Measure& m) {
    std::printf("%-44s %9ld %8.3f s %11.0f records/s  peak %6.1f MB%s\n", what, records, m.seconds,
                m.seconds > 0 ? static_cast<double>(records) / m.seconds : 0.0,
                static_cast<double>(m.peakKb) / 1024.0, m.status == 0 ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    long records = argc > 1 ? std::atol(argv[1]) : 500000;
    if (records < 100) records = 100;
    long perNode = records / 5;
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kvxbulletins.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    System big{std::string(tmpl) + "/big"}, small{std::string(tmpl) + "/small"},
        empty{std::string(tmpl) + "/empty"};
    big.Setup(8);
    small.Setup(8);
    empty.Setup(8);
    WriteHistory(big.mailer + "/KORVEX1.OUH", records, 1);
    WriteHistory(small.mailer + "/KORVEX1.OUH", records / 10, 1);
    // Despite its name this history holds exactly 20 calls: enough to fill the bulletin and pass
    // the check in Kvx, yet so few that start-up dominates the time.
    WriteHistory(empty.mailer + "/KORVEX1.OUH", kMaxEntries, 1);
    // Just the big system gets inbound histories, so /MULTILC can be measured there alone. With
    // the default size these are 8 files of 100,000 calls.
    for (uint16_t node = 1; node <= 8; ++node)
        WriteHistory(big.mailer + "/KORVEX" + std::to_string(node) + ".INH", perNode, node);

    std::printf("history records of 202 bytes, MaxEntries %u, median of %d runs:\n", kMaxEntries,
                kRuns);
    std::printf("%-44s %9s\n", "", "records");
    Measure out = big.Kvx("/OUT", "outmail.asc", "/OUT");
    Report("kvxutil /OUT", records, out);
    Measure multi = big.Kvx("/MULTILC", "mnlcall.asc", "/MULTILC");
    std::string multiWhat = "kvxutil /MULTILC, 8 nodes of " + std::to_string(perNode);
    Report(multiWhat.c_str(), 8 * perNode, multi);
    Measure tenth = small.Kvx("/OUT", "outmail.asc", "/OUT, a tenth");
    Report("kvxutil /OUT, a tenth of the history", records / 10, tenth);
    Measure start = empty.Kvx("/OUT", "outmail.asc", "/OUT, 20 records");
    Report("kvxutil /OUT, 20 records (start-up alone)", kMaxEntries, start);
    fs::remove_all(tmpl);
    // Exit code 1 stands for a failed measurement, 2 above for a missing work directory.
    return out.status || multi.status || tenth.status || start.status ? 1 : 0;
}
