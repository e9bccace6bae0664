// Speed and memory of /WOH: the mailer's outbound summary KORVEX.WOH written as
// both bulletins, every system named from a Version 7 nodelist of 50,000 systems
// (no KVUWOH.CTL, so each record costs one nodelist lookup per form):
//   - 5,000 and 20,000 records (systems spread over the four zones of the nodelist,
//     in address order as the mailer keeps them), to show that the time grows
//     with the summary and no faster;
//   - an empty summary: the start-up, the templates and the nodelist's first open;
//   - beside binkd (MAILER BINKD): no summary, the records computed from a BSO
//     outbound of 500 and 5,000 systems (the main outbound and three zone
//     directories; each system a packet and a flow file of four lines, some with
//     binkd's .try, .hld or .bsy) and binkd's configuration with a node line for
//     all but every hundredth of them.
// Each figure is the median of five runs after a warm-up.
//
// Usage: woh_bench [records...] [bso systems...]   (default 5000 20000 bso 500 5000)
#include "benchkit.h"

#include "nodes/nodelist_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using benchkit::Measure;
using benchkit::PutText;
using benchkit::Word;

namespace {

constexpr int kRuns = 5;
constexpr size_t kSystems = 50000;
constexpr size_t kPerZone = kSystems / 4;
constexpr size_t kPerNet = 250;

// System i of the nodelist, in address order: four zones, nets of 250 nodes.
nodelistfix::NlSystem NodelistSystem(size_t i) {
    nodelistfix::NlSystem s;
    s.zone = static_cast<uint16_t>(1 + i / kPerZone);
    s.net = static_cast<uint16_t>(100 + (i % kPerZone) / kPerNet);
    s.node = static_cast<uint16_t>(1 + i % kPerNet);
    s.keyLength = i % 3 == 0 ? 6 : 8;
    s.system = "SYSTEM NUMBER " + std::to_string(i);
    s.sysop = "SYSOP NUMBER " + std::to_string(i);
    return s;
}

std::string Long(uint32_t v) {
    return Word(static_cast<uint16_t>(v & 0xFFFF)) + Word(static_cast<uint16_t>(v >> 16));
}

// The 53-byte summary record of system i: what waits for it and its short text.
std::string WohRecord(size_t i) {
    nodelistfix::NlSystem s = NodelistSystem(i);
    std::string r(53, '\0');
    r.replace(0, 4, Long(static_cast<uint32_t>((i * 7919) % 5000000)));
    r.replace(4, 2, Word(static_cast<uint16_t>(i % 40)));
    r.replace(6, 2, Word(static_cast<uint16_t>(i % 7)));
    PutText(r, 8,
            std::to_string(s.zone) + ":" + std::to_string(s.net) + "/" + std::to_string(s.node) +
                ".0");
    PutText(r, 45, i % 2 ? "MAIL" : "3 files");
    return r;
}

struct System {
    std::string root;
    std::string prog = root + "/prog", mailer = root + "/mailer", bbs = root + "/bbs";

    // The system around the shared nodelist; its summary holds records systems
    // spread evenly over the nodelist.
    void Setup(const std::string& nodelist, size_t records) const {
        for (const auto& d : {prog, mailer, bbs, root + "/log", root + "/work"})
            fs::create_directories(d);
        std::string cmp(3221, '\0');
        PutText(cmp, 0, mailer);
        PutText(cmp, 256, bbs + "/kvxwoh.ans");
        PutText(cmp, 512, bbs + "/kvxwoh.asc");
        benchkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        benchkit::WriteFile(mailer + "/KORVEX1.CFG",
                            "LOGFILE " + root + "/log/korvex.log\r\nAKA 2:240/100\r\nVERSION7\r\n" +
                                "NODELIST " + nodelist + "\r\nDOMAIN fidonet NODEX 1 2 3 4\r\n");
        benchkit::WriteFile(prog + "/WOH.ASC",
                            "Mail waiting at @BBSNAME, @DATE      @TIME\r\n\r\n"
                            "--- @ZONE ---------------------------\r\n"
                            "@ADRESS:16      @NAME:30                       @FL:    @FS   @FN   "
                            "@FD  \r\n");
        benchkit::WriteFile(prog + "/WOH.ANS",
                            "\x1B[1mMail waiting at @BBSNAME\r\n"
                            "\x1B[1;33m@ZONE      \x1B[0m\r\n"
                            "\x1B[2C@ADRESS:16      \x1B[1m@NAME:30                       "
                            "\x1B[0m@FS   @FN   @FD  \r\n");
        std::string woh;
        woh.reserve(records * 53);
        for (size_t n = 0; n < records; ++n) woh += WohRecord(n * kSystems / records);
        benchkit::WriteFile(mailer + "/KORVEX.WOH", woh);
    }

    // Entries of a bulletin that carry their system's name from the nodelist.
    size_t Named(const std::string& name) const {
        std::ifstream f(bbs + "/" + name, std::ios::binary);
        size_t n = 0;
        for (std::string line; std::getline(f, line);)
            if (line.find("Sysop Number ") != std::string::npos) ++n;
        return n;
    }

    Measure Woh(size_t records) const {
        std::vector<Measure> runs;
        for (int i = -1; i < kRuns; ++i) { // the first run warms the caches and is not counted
            fs::remove(bbs + "/kvxwoh.asc");
            fs::remove(bbs + "/kvxwoh.ans");
            Measure m = benchkit::Kvxutil(KVX_BIN_KVXUTIL, root, {"/WOH"});
            if (i >= 0) runs.push_back(m);
        }
        Measure m = benchkit::Median(runs);
        for (const char* name : {"kvxwoh.asc", "kvxwoh.ans"}) {
            size_t named = Named(name);
            if (m.status == 0 && named != records) {
                std::fprintf(stderr, "%s: %zu named entries instead of %zu\n", name, named,
                             records);
                m.status = 1;
            }
        }
        return m;
    }
};

// A system beside binkd: its outbound holds what waits for `count` systems spread
// over the nodelist, and /WOH computes one record for each.
struct BsoSystem {
    std::string root;
    std::string prog = root + "/prog", mailer = root + "/mailer", bbs = root + "/bbs",
                out = root + "/out", files = root + "/files";
    static constexpr size_t kFiles = 1000; // the files the flow lines name, shared
    static constexpr uint16_t kMainZone = 2;

    std::string Dir(uint16_t zone) const {
        if (zone == kMainZone) return out;
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%03x", zone);
        return out + ext;
    }

    void Setup(const std::string& nodelist, size_t count) const {
        for (const auto& d : {prog, mailer, bbs, out, files, root + "/log", root + "/work"})
            fs::create_directories(d);
        std::string cmp(3221, '\0');
        PutText(cmp, 0, mailer);
        PutText(cmp, 256, bbs + "/kvxwoh.ans");
        PutText(cmp, 512, bbs + "/kvxwoh.asc");
        benchkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
        benchkit::WriteFile(mailer + "/KORVEX1.CFG",
                            "LOGFILE " + root + "/log/korvex.log\r\nOUTBOUND " + out +
                                "\r\nAKA 2:240/100\r\nVERSION7\r\nNODELIST " + nodelist +
                                "\r\nDOMAIN fidonet NODEX 1 2 3 4\r\nMAILER BINKD\r\nBINKDCFG " +
                                root + "/binkd.cfg\r\n");
        benchkit::WriteFile(prog + "/WOH.ASC",
                            "Mail waiting at @BBSNAME, @DATE      @TIME\r\n\r\n"
                            "--- @ZONE ---------------------------\r\n"
                            "@ADRESS:16      @NAME:30                       @FL:    @FS   @FN   "
                            "@FD   @FA  \r\n");
        benchkit::WriteFile(prog + "/WOH.ANS",
                            "\x1B[1mMail waiting at @BBSNAME\r\n"
                            "\x1B[1;33m@ZONE      \x1B[0m\r\n"
                            "\x1B[2C@ADRESS:16      \x1B[1m@NAME:30                       "
                            "\x1B[0m@FL:    @FS   @FN   @FD  \r\n");
        for (size_t f = 0; f < kFiles; ++f)
            benchkit::WriteFile(files + "/file" + std::to_string(f) + ".zip",
                                std::string(100 + f * 37 % 5000, 'x'));
        auto file = [&](size_t f) { return files + "/file" + std::to_string(f % kFiles) + ".zip"; };
        std::string cfg = "address 2:240/100@fidonet\ndomain fidonet " + out + " 2\n";
        const time_t now = time(nullptr);
        for (size_t n = 0; n < count; ++n) {
            const size_t i = n * kSystems / count;
            nodelistfix::NlSystem s = NodelistSystem(i);
            fs::create_directories(Dir(s.zone));
            char base[16];
            std::snprintf(base, sizeof base, "%04x%04x", s.net, s.node);
            const std::string at = Dir(s.zone) + "/" + base;
            const std::string address =
                std::to_string(s.zone) + ":" + std::to_string(s.net) + "/" + std::to_string(s.node);
            if (n % 100 != 99)
                cfg += "node " + address + "@fidonet - pw" + std::to_string(n) + "\n";
            benchkit::WriteFile(at + (n % 3 ? ".out" : ".cut"), std::string(200 + n % 800, 'p'));
            benchkit::WriteFile(at + (n % 2 ? ".flo" : ".clo"),
                                "^" + file(n * 4) + "\r\n#" + file(n * 4 + 1) + "\r\n" +
                                    file(n * 4 + 2) + "\r\n~" + file(n * 4 + 3) + "\r\n");
            if (n % 7 == 3) {
                std::string t = std::string{'\0', '\0', '\2', '\0', '\22'} + "Connection refused";
                benchkit::WriteFile(at + ".try", t);
            }
            if (n % 11 == 5) benchkit::WriteFile(at + ".hld", std::to_string(now + 3600));
            if (n % 13 == 7) benchkit::WriteFile(at + ".bsy", "4711\n");
        }
        benchkit::WriteFile(root + "/binkd.cfg", cfg);
    }

    Measure Woh(size_t count) const { return System{root}.Woh(count); }
};

void Report(size_t records, const Measure& m) {
    std::string what = "kvxutil /WOH, " + std::to_string(records) + " records";
    char rate[48] = "";
    if (records == 0)
        what += " (start-up alone)";
    else if (m.seconds > 0)
        std::snprintf(rate, sizeof rate, "%10.0f records/s  %6.2f us/record",
                      static_cast<double>(records) / m.seconds,
                      m.seconds * 1e6 / static_cast<double>(records));
    std::printf("%-40s %8.3f s %-31s  peak %6.1f MB%s\n", what.c_str(), m.seconds, rate,
                static_cast<double>(m.peakKb) / 1024.0, m.status == 0 ? "" : "  (FAILED)");
}

void ReportBso(size_t count, const Measure& m) {
    std::string what = "kvxutil /WOH, BSO of " + std::to_string(count) + " systems";
    char rate[48] = "";
    if (m.seconds > 0)
        std::snprintf(rate, sizeof rate, "%10.0f systems/s  %6.2f us/system",
                      static_cast<double>(count) / m.seconds,
                      m.seconds * 1e6 / static_cast<double>(count));
    std::printf("%-40s %8.3f s %-31s  peak %6.1f MB%s\n", what.c_str(), m.seconds, rate,
                static_cast<double>(m.peakKb) / 1024.0, m.status == 0 ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes, bsoSizes;
    bool bso = false, any = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "bso") {
            bso = any = true;
            continue;
        }
        long n = std::atol(argv[i]);
        if (n <= 0) continue;
        (bso ? bsoSizes : sizes).push_back(std::min(static_cast<size_t>(n), kSystems));
        any = true;
    }
    if (!any) {
        sizes = {5000, 20000};
        bsoSizes = {500, 5000};
    }
    if (!sizes.empty()) sizes.push_back(0);

    char tmpl[] = "/tmp/kvxwoh.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string nodelist = std::string(tmpl) + "/nodelist";
    std::vector<System> systems;
    for (size_t records : sizes)
        systems.push_back({std::string(tmpl) + "/woh" + std::to_string(records)});
    std::vector<BsoSystem> outbounds;
    for (size_t count : bsoSizes)
        outbounds.push_back({std::string(tmpl) + "/bso" + std::to_string(count)});
    bool made = bench::InChildProcess([&] {
        std::vector<nodelistfix::NlSystem> all;
        for (size_t i = 0; i < kSystems; ++i) all.push_back(NodelistSystem(i));
        const nodelistfix::Nodelist nl = nodelistfix::Build(all);
        fs::create_directories(nodelist);
        benchkit::WriteFile(nodelist + "/NODEX.DAT", nl.dat);
        benchkit::WriteFile(nodelist + "/NODEX.NDX", nl.ndx);
        benchkit::WriteFile(std::string(tmpl) + "/levels", std::to_string(nl.depth));
        for (size_t n = 0; n < sizes.size(); ++n) systems[n].Setup(nodelist, sizes[n]);
        for (size_t n = 0; n < bsoSizes.size(); ++n) outbounds[n].Setup(nodelist, bsoSizes[n]);
    });
    if (!made) return 2;
    const unsigned depth =
        static_cast<unsigned>(std::atoi(benchkit::ReadFile(std::string(tmpl) + "/levels").c_str()));

    std::printf("KORVEX.WOH of 53-byte records, names from a Version 7 nodelist of %zu systems "
                "(%u index levels),\nboth forms written, median of %d runs after a warm-up:\n",
                kSystems, depth, kRuns);
    int failed = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
        Measure m = systems[n].Woh(sizes[n]);
        Report(sizes[n], m);
        failed |= m.status;
    }
    if (!bsoSizes.empty())
        std::printf("\nBeside binkd: records computed from the outbound (a packet and four flow "
                    "lines a system,\na node line each in binkd's configuration), same nodelist "
                    "and forms:\n");
    for (size_t n = 0; n < bsoSizes.size(); ++n) {
        Measure m = outbounds[n].Woh(bsoSizes[n]);
        ReportBso(bsoSizes[n], m);
        failed |= m.status;
    }
    fs::remove_all(tmpl);
    return failed ? 1 : 0;
}
