// Speed and memory of /RENUM on netmail folders with gaps, beside crashmaint PACK
// of the same folders, which renumbers a *.msg area too:
//   - 10,000 and 60,000 messages (numbers are 16-bit: the gaps spread them over
//     2 to 65535), to show that the time grows with the folder and no faster;
//   - /MOVERVD of the smaller folder with every second message marked received,
//     which reads each message's header, moves half and renumbers the rest;
//   - each figure the median of three runs on a fresh copy of the folder;
//   - then one run each of /RENUM, /MOVERVD and crashmaint PACK of the smaller
//     folder under strace: the system calls a message costs.
// crashmaint keeps 1.msg for its high-water mark and numbers from 2, kvxutil from 1;
// the first message is 2.msg, so both rename all but one message.
//
// Usage: renum_bench [small large]   (default 10000 60000)
#include "benchkit.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace benchkit;

namespace {

const char* const kCrashmaint = "/usr/bin/crashmaint";
constexpr int kRuns = 3;
constexpr unsigned kHighest = 65535;

constexpr size_t kRcvdMailDir = 2313; // "Rcvd Mail Dir" in KVXUTIL.CMP
constexpr uint16_t kReceived = 0x0004;

// A stored message of about 400 bytes.
std::string Message(unsigned n, uint16_t attribute = 0) {
    std::string m(190, '\0');
    std::string subject = "Netmail " + std::to_string(n);
    m.replace(0, 5, "Sysop");
    m.replace(36, 5, "Point");
    m.replace(72, subject.size(), subject);
    m.replace(144, 19, "02 Mar 26  10:00:00");
    m.replace(186, 2, Word(attribute));
    for (int i = 0; i < 3; ++i)
        m += "A line of a netmail that the bench renumbers, some seventy chars\r";
    return m;
}

// count messages 2.msg ... with gaps, spread evenly over the 16-bit numbers; with
// received, every second one marked received.
void MakeFolder(const std::string& dir, unsigned count, bool received = false) {
    fs::create_directories(dir);
    for (unsigned i = 0; i < count; ++i) {
        unsigned n = 2 + static_cast<unsigned>(static_cast<uint64_t>(i) * (kHighest - 2) / count);
        uint16_t attribute = received && i % 2 == 1 ? kReceived : 0;
        WriteFile(dir + "/" + std::to_string(n) + ".msg", Message(n, attribute));
    }
}

// The folder holds exactly first.msg ... first + count - 1.msg.
bool Numbered(const std::string& dir, unsigned first, unsigned count) {
    unsigned found = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        std::string ext = name.size() < 5 ? "" : name.substr(name.size() - 4);
        if (ext != ".msg" && ext != ".MSG") continue;
        unsigned n = static_cast<unsigned>(std::atoi(name.c_str()));
        if (n < first || n >= first + count) return false;
        ++found;
    }
    return found == count;
}

struct Bench {
    std::string root, kvxutil;

    Measure Renum(const std::string& folder, unsigned count, const std::string& trace = "") {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        MakeSystem(sys, 0);
        fs::copy(folder, sys + "/netmail");
        sync();
        Measure m = Kvxutil(kvxutil, sys, {"/RENUM"}, trace);
        if (m.status == 0 && !Numbered(sys + "/netmail", 1, count)) {
            std::fprintf(stderr, "kvxutil /RENUM: the folder is not numbered 1 to %u\n", count);
            m.status = 1;
        }
        return m;
    }

    // /MOVERVD: the received half moved, the rest renumbered.
    Measure Move(const std::string& folder, unsigned count, const std::string& trace = "") {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        MakeSystem(sys, 0);
        std::string cmp = ReadFile(sys + "/prog/KVXUTIL.CMP");
        PutText(cmp, kRcvdMailDir, sys + "/rcvd");
        WriteFile(sys + "/prog/KVXUTIL.CMP", cmp);
        fs::create_directories(sys + "/rcvd");
        fs::copy(folder, sys + "/netmail");
        sync();
        Measure m = Kvxutil(kvxutil, sys, {"/MOVERVD"}, trace);
        unsigned moved = count / 2;
        if (m.status == 0 &&
            (!Numbered(sys + "/netmail", 1, count - moved) || !Numbered(sys + "/rcvd", 1, moved))) {
            std::fprintf(stderr, "kvxutil /MOVERVD: the folders are not numbered 1 to %u and %u\n",
                         count - moved, moved);
            m.status = 1;
        }
        return m;
    }

    Measure Pack(const std::string& folder, unsigned count, const std::string& trace = "") {
        std::string cm = root + "/crashmail";
        fs::remove_all(cm);
        std::string prefs = CrashmailPrefs(cm, 1);
        fs::copy(folder, cm + "/netmail");
        WriteFile(cm + "/crashmail.prefs", prefs);
        sync();
        Measure m =
            Run(Traced({kCrashmaint, "SETTINGS", cm + "/crashmail.prefs", "PACK"}, trace), {}, cm);
        if (m.status == 0 && !Numbered(cm + "/netmail", 2, count)) {
            std::fprintf(stderr, "crashmaint PACK: the folder is not numbered 2 to %u\n",
                         count + 1);
            m.status = 1;
        }
        return m;
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes = {10000, 60000};
    if (argc > 2)
        sizes = {static_cast<unsigned>(std::atoi(argv[1])),
                 static_cast<unsigned>(std::atoi(argv[2]))};
    char tmpl[] = "/tmp/kvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    Bench b{tmpl, KVX_BIN_KVXUTIL};
    bool havePack = access(kCrashmaint, X_OK) == 0;
    bool failed = false;
    std::vector<Measure> renums, packs;
    for (unsigned count : sizes) {
        if (count < 10 || count > kHighest - 2) return 2;
        std::string folder = b.root + "/folder" + std::to_string(count);
        MakeFolder(folder, count);
        std::vector<Measure> renum, pack;
        for (int i = 0; i < kRuns; ++i) {
            renum.push_back(b.Renum(folder, count));
            if (havePack) pack.push_back(b.Pack(folder, count));
        }
        if (count != sizes[0]) fs::remove_all(folder);
        renums.push_back(Median(renum));
        if (havePack) packs.push_back(Median(pack));
    }
    std::string small = b.root + "/folder" + std::to_string(sizes[0]);
    std::string marked = b.root + "/received";
    MakeFolder(marked, sizes[0], true);
    std::vector<Measure> move;
    for (int i = 0; i < kRuns; ++i) move.push_back(b.Move(marked, sizes[0]));
    Measure moves = Median(move);
    std::printf("netmail folders with gaps, median of %d runs:\n", kRuns);
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string what = "kvxutil /RENUM, " + std::to_string(sizes[i]) + " messages";
        Report(what.c_str(), static_cast<int>(sizes[i]), "msgs", renums[i]);
        failed |= renums[i].status != 0;
        if (!havePack) continue;
        what = "crashmaint PACK, the same " + std::to_string(sizes[i]) + " messages";
        Report(what.c_str(), static_cast<int>(sizes[i]), "msgs", packs[i]);
        failed |= packs[i].status != 0;
    }
    std::string what = "kvxutil /MOVERVD, " + std::to_string(sizes[0]) + ", half received";
    Report(what.c_str(), static_cast<int>(sizes[0]), "msgs", moves);
    failed |= moves.status != 0;
    if (!havePack) std::printf("crashmaint PACK: %s not found\n", kCrashmaint);
    if (havePack)
        for (size_t i = 0; i < sizes.size(); ++i)
            std::printf("/RENUM time / crashmaint PACK time, %u messages: %.2f (target: at most "
                        "1.0)\n",
                        sizes[i], renums[i].seconds / packs[i].seconds);
    if (havePack)
        std::printf("/MOVERVD time / crashmaint PACK time, %u messages: %.2f\n", sizes[0],
                    moves.seconds / packs[0].seconds);
    auto perMessage = [&](const Measure& m, unsigned count) { return m.seconds / count; };
    std::printf("time per message, %u against %u messages: kvxutil %.2f", sizes[1], sizes[0],
                perMessage(renums[1], sizes[1]) / perMessage(renums[0], sizes[0]));
    if (havePack)
        std::printf(", crashmaint %.2f",
                    perMessage(packs[1], sizes[1]) / perMessage(packs[0], sizes[0]));
    std::printf(" (1 is linear)\n");
    if (access(kStrace, X_OK) == 0) {
        std::string trace = b.root + "/strace.txt";
        int n = static_cast<int>(sizes[0]);
        // kvxutil renames every message, crashmaint all but the first
        ReportSyscalls(trace, b.Renum(small, sizes[0], trace).status, n,
                       "/RENUM, a renamed message", 4);
        ReportSyscalls(trace, b.Move(marked, sizes[0], trace).status, n, "/MOVERVD, a message", 0);
        if (havePack)
            ReportSyscalls(trace, b.Pack(small, sizes[0], trace).status, n - 1,
                           "crashmaint PACK, a renamed message", 0);
    } else {
        std::printf("system calls: %s not found\n", kStrace);
    }
    fs::remove_all(b.root);
    return failed ? 1 : 0;
}
