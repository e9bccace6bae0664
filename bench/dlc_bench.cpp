// Speed and memory of /DLC over a large mailer log, beside grep -c 'SENT-' over the
// same log on the same machine, in turns:
//   - a log of about 210 MB (2.1 million lines, 21,000 SENT- lines, no marker yet),
//   - 200 file areas with 250 files each (50,000 header records),
//   - of the sent files, 90 % in the file base, 5 % in no area, 5 % not in their
//     area's header.
// Each /DLC run starts from the same log and headers (the marker is cut off again,
// the headers copied back). Figures: the median of five runs after a warm-up.
// Then the same log with a marker line in its middle (only the half behind it is
// counted), and the same beside binkd (MAILER BINKD): a binkd log of as many lines,
// LF line ends, host paths in its sent: lines, against grep -c 'sent: '; each run
// without KVXDLC.POS, the headers copied back. Last a log like the first whose sent
// files lie in no area: the reading of the log alone, nothing counted. The inputs are
// made in a child process, so that the measured programs do not start with their
// memory.
//
// Usage: dlc_bench [lines]   (default 2100000)
#include "benchrun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::Measure;
using bench::Word;
using bench::WriteFile;

namespace {

const char* const kGrep = "/usr/bin/grep";
// Areas are numbered from 1 to kAreas, in the tree as well as in the log; files within an area
// from 0.
constexpr int kAreas = 200;
constexpr int kFilesPerArea = 250;
constexpr int kRuns = 5;

// A length byte, then the text, then zeros up to capacity + 1 bytes. The text must not be longer
// than capacity, or the field grows and shifts what follows it in a record.
std::string Pascal(const std::string& text, size_t capacity) {
    std::string f(capacity + 1, '\0');
    f[0] = static_cast<char>(text.size());
    f.replace(1, text.size(), text);
    return f;
}

// MakeTree and MakeLog both take their paths from here and from FileName, so a logged path matches
// its area and header record character for character. Area 7 gives D:\FILES\AREA007.
std::string AreaDir(int area) {
    char b[32];
    std::snprintf(b, sizeof b, "D:\\FILES\\AREA%03d", area);
    return b;
}

std::string FileName(int file) {
    char b[16];
    std::snprintf(b, sizeof b, "F%05d.ZIP", file);
    return b;
}

// The RemoteAccess tree: CONFIG.RA with the file base path, FILES.RA, the headers.
void MakeTree(const std::string& ra) {
    fs::create_directories(ra + "/files/HDR");
    std::string config(6331, '\0');
    // The field is 68 bytes: the length and up to 67 characters. The substr keeps the replacement
    // at that size, so the rest of the configuration stays at its offsets.
    config.replace(3089, 68, Pascal(ra + "/files/", 67).substr(0, 68));
    WriteFile(ra + "/CONFIG.RA", config);
    std::string areas;
    for (int a = 1; a <= kAreas; ++a) {
        // Area a is the a-th record of 168 bytes, and its files stand in FDB<a>.HDR; both come
        // from the same loop, so order and number agree.
        std::string r(168, '\0');
        r.replace(46, 41, Pascal(AreaDir(a), 40));
        areas += r;
        std::string header;
        for (int f = 0; f < kFilesPerArea; ++f) {
            // A file is one record of 194 bytes with its name as a length-prefixed string at the
            // start, which makes a header of 250 files 48,500 bytes long.
            std::string rec(194, '\0');
            std::string name = FileName(f);
            rec[0] = static_cast<char>(name.size());
            rec.replace(1, name.size(), name);
            rec.replace(69, 2, Word(static_cast<uint16_t>(f)));
            header += rec;
        }
        WriteFile(ra + "/files/HDR/FDB" + std::to_string(a) + ".HDR", header);
    }
    WriteFile(ra + "/FILES.RA", areas);
}

// The mailer's log: sessions, transfers and the like, every hundredth line a SENT-;
// with markerAt >= 0, the marker of a /DLC run before that line; elsewhere: every
// sent file in no area of the file base.
size_t MakeLog(const std::string& logPath, long lines, long markerAt, bool elsewhere = false) {
    std::ofstream out(logPath, std::ios::binary | std::ios::trunc);
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    std::string block;
    size_t total = 0, sent = 0;
    const char* kinds[] = {
        "Connect 33600/ARQ/V34/LAPM/V42BIS, calling 2:240/%u for mail and files",
        "Remote uses Korvex 1.20 (registered), serial number %u, FTS-0001 and EMSI",
        "Received-D:\\INBOUND\\%08X.PKT (2345 bytes, 1711 cps), CRC-32 checked",
        "Session with 2:240/%u ended after 92 seconds, 3 files, 123456 bytes total",
        "Dialing 2:240/%u, +49-30-1234567, attempt 2 of 10, line 1 on COM2 ...."};
    char line[200];
    for (long i = 0; i < lines; ++i) {
        unsigned r = next() >> 8;
        if (i == markerAt) block += "+ 05 Mar 07:08:09 KvU  DLC lastread\r\n";
        if (i % 100 == 50) {
            int area = 1 + static_cast<int>(r % kAreas);
            int file = static_cast<int>((r >> 8) % kFilesPerArea);
            std::string path = AreaDir(area) + "\\" + FileName(file);
            if (sent % 20 == 5 || elsewhere) path = "D:\\ELSEWHERE\\" + FileName(file); // [Dir]
            if (sent % 20 == 15)
                path = AreaDir(area) + "\\NOTHERE" + std::to_string(file % 10) + ".ZIP"; // [Name]
            std::snprintf(line, sizeof line,
                          "+ 05 Mar 07:08:09 KVX  SENT-%s (123456 bytes, 1711 cps)", path.c_str());
            ++sent;
        } else {
            char text[160];
            std::snprintf(text, sizeof text, kinds[r % 5], r);
            std::snprintf(line, sizeof line, "+ 05 Mar 07:08:%02u KVX  %s", r % 60, text);
        }
        block += line;
        block += "\r\n";
        if (block.size() > (1u << 20)) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            total += block.size();
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    total += block.size();
    return total;
}

// A file that cannot be opened gives an empty string, which main then reads as a count of 0.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// binkd's log: the same mix, in binkd's form, every hundredth line a sent: line
// whose path lies below drive (D: on the host).
size_t MakeBinkdLog(const std::string& logPath, long lines, const std::string& drive) {
    std::ofstream out(logPath, std::ios::binary | std::ios::trunc);
    uint32_t state = 54321;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    std::string block;
    size_t total = 0, sent = 0;
    const char* kinds[] = {"call to 2:240/%u@fidonet",
                           "VER binkd/1.1a-115/Linux binkp/1.1 and something for %u more",
                           "rcvd: %08x.pkt (2345, 2345.00 CPS, 2:240/1@fidonet)",
                           "done (to 2:240/%u@fidonet, OK, S/R: 3/1 (305171/20000 bytes))",
                           "incoming session with 127.0.0.1 [127.0.0.1] from %u"};
    char line[400];
    for (long i = 0; i < lines; ++i) {
        unsigned r = next() >> 8;
        if (i % 100 == 50) {
            int area = 1 + static_cast<int>(r % kAreas);
            int file = static_cast<int>((r >> 8) % kFilesPerArea);
            char dir[64];
            std::snprintf(dir, sizeof dir, "/FILES/AREA%03d/", area);
            std::string path = drive + dir + FileName(file);
            if (sent % 20 == 5) path = drive + "/ELSEWHERE/" + FileName(file); // [Dir]
            if (sent % 20 == 15)
                path = drive + dir + "NOTHERE" + std::to_string(file % 10) + ".ZIP"; // [Name]
            std::snprintf(line, sizeof line,
                          "+ 05 Mar 07:08:09 [%u] sent: %s (123456, 1711.00 CPS, 2:240/1@fidonet)",
                          r % 30000, path.c_str());
            ++sent;
        } else {
            char text[160];
            std::snprintf(text, sizeof text, kinds[r % 5], r);
            std::snprintf(line, sizeof line, "%c 05 Mar 07:08:%02u [%u] %s", "+- "[r % 3], r % 60,
                          r % 30000, text);
        }
        block += line;
        block += "\n";
        if (block.size() > (1u << 20)) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            total += block.size();
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    total += block.size();
    return total;
}

// Counts lines, not occurrences: a line holding the text twice adds one. A missing file gives 0.
size_t CountLines(const std::string& path, const std::string& text) {
    std::ifstream f(path, std::ios::binary);
    std::string line;
    size_t n = 0;
    while (std::getline(f, line)) n += line.find(text) != std::string::npos;
    return n;
}

// One kind of run, measured beside grep over the same log in turns.
struct Case {
    const char* title;
    const char* grepFor;
    std::string log;
    size_t logSize = 0;
    long grepCount = 0;
    size_t counted = 0; // downloads the run counts
    bool binkd = false;
};

struct Outcome {
    Measure dlc, grep;
    size_t counted = 0;
    bool ok = false;
};

Outcome RunCase(const Case& c, const std::string& root, const std::vector<std::string>& env) {
    const std::string prog = root + "/prog", work = root + "/work", ra = root + "/ra";
    const std::string runLog = root + "/log/KVXUT1.LOG";
    std::vector<Measure> dlc, grep;
    for (int i = 0; i <= kRuns; ++i) { // the first pair warms up
        fs::remove_all(ra + "/files/HDR");
        fs::copy(root + "/pristine", ra + "/files/HDR");
        if (c.binkd)
            fs::remove(prog + "/KVXDLC.POS");
        else
            fs::resize_file(c.log, c.logSize);
        fs::remove(runLog);
        Measure g = bench::Run({kGrep, "-c", c.grepFor, c.log}, {}, work, work + "/grep.out");
        Measure d = bench::Run({KVX_BIN_KVXUTIL, "/DLC"}, env, work, work + "/dlc.out");
        if (std::atol(ReadFile(work + "/grep.out").c_str()) != c.grepCount) g.status = 1;
        if (i == 0) continue;
        grep.push_back(g);
        dlc.push_back(d);
    }
    Outcome o;
    o.dlc = bench::Median(dlc);
    o.grep = bench::Median(grep);
    // every file in the base counted once: one log line each
    o.counted = CountLines(runLog, "] -\x10 [");
    o.ok = o.dlc.status == 0 && o.grep.status == 0 && o.counted == c.counted &&
           (!c.binkd || fs::exists(prog + "/KVXDLC.POS"));
    std::printf("%s\n", c.title);
    std::printf("  kvxutil /DLC          %7.3f s  peak %6.1f MB  (%zu downloads counted)%s\n",
                o.dlc.seconds, static_cast<double>(o.dlc.peakKb) / 1024.0, o.counted,
                o.ok ? "" : "  (FAILED)");
    std::printf("  grep -c '%s'%*s%7.3f s  peak %6.1f MB%s\n", c.grepFor,
                static_cast<int>(12 - std::string(c.grepFor).size()), "", o.grep.seconds,
                static_cast<double>(o.grep.peakKb) / 1024.0,
                o.grep.status == 0 ? "" : "  (FAILED)");
    std::printf("  /DLC time / grep time: %.2f (target: at most 2)\n",
                o.dlc.seconds / o.grep.seconds);
    return o;
}

} // namespace

int main(int argc, char** argv) {
    long lines = argc > 1 ? std::atol(argv[1]) : 2100000;
    if (lines < 1000) lines = 1000;
    lines -= lines % 200; // both halves hold whole hundreds of SENT- lines
    char tmpl[] = "/tmp/kvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    std::string root = tmpl, prog = root + "/prog", mailer = root + "/mailer",
                logDir = root + "/log", work = root + "/work", ra = root + "/ra";
    for (const auto& d : {prog, mailer, logDir, work}) fs::create_directories(d);
    std::string cmp(3221, '\0');
    cmp[0] = static_cast<char>(mailer.size());
    cmp.replace(1, mailer.size(), mailer);
    WriteFile(prog + "/KVXUTIL.CMP", cmp);
    const std::string drive = root + "/d";
    const long sent = lines / 100, inBase = sent * 18 / 20;
    Case plain{"mailer log, no marker", "SENT-", logDir + "/korvex.log"};
    Case marked{"mailer log, a marker in its middle", "SENT-", logDir + "/marked.log"};
    Case binkd{"binkd log (MAILER BINKD)", "sent: ", logDir + "/binkd.log"};
    Case reading{"mailer log, no marker, none of the sent files in the file base", "SENT-",
                 logDir + "/elsewhere.log"};
    plain.grepCount = marked.grepCount = binkd.grepCount = reading.grepCount = sent;
    plain.counted = binkd.counted = static_cast<size_t>(inBase);
    marked.counted = static_cast<size_t>(inBase / 2);
    binkd.binkd = true;
    bool made = bench::InChildProcess([&] {
        MakeTree(ra);
        fs::copy(ra + "/files/HDR", root + "/pristine");
        MakeLog(plain.log, lines, -1);
        MakeLog(marked.log, lines, lines / 2);
        MakeLog(reading.log, lines, -1, true);
        for (int a = 1; a <= kAreas; ++a) {
            char dir[64];
            std::snprintf(dir, sizeof dir, "/FILES/AREA%03d", a);
            fs::create_directories(drive + dir);
        }
        MakeBinkdLog(binkd.log, lines, drive);
    });
    if (!made) return 2;
    for (Case* c : {&plain, &marked, &binkd, &reading}) c->logSize = fs::file_size(c->log);
    std::printf("logs of %ld lines, %ld sent files (%.0f MB mailer log, %.0f MB binkd log); "
                "%d areas, %d header records; median of %d runs\n",
                lines, sent, static_cast<double>(plain.logSize) / 1e6,
                static_cast<double>(binkd.logSize) / 1e6, kAreas, kAreas * kFilesPerArea, kRuns);

    std::vector<std::string> env = {"KVXUTIL_DIR=" + prog, "TASK=1", "RA=" + ra,
                                    "KVX_DRIVE_D=" + drive};
    bool ok = true;
    for (const Case* c : {&plain, &marked, &binkd, &reading}) {
        std::string cfg = "LOGFILE " + c->log + "\r\nSEMAPHOR " + root + "/sem\r\n";
        if (c->binkd) cfg += "MAILER BINKD\r\nBINKDLOG " + c->log + "\r\n";
        WriteFile(mailer + "/KORVEX1.CFG", cfg);
        ok = RunCase(*c, root, env).ok && ok;
    }
    if (!getenv("KVX_BENCH_KEEP")) fs::remove_all(root);
    return ok ? 0 : 1;
}
