// Speed and memory of /RENUM on netmail folders with gaps, beside crashmaint PACK
// of the same folders, which renumbers a *.msg area too:
//   - 10,000 and 60,000 messages (numbers are 16-bit: the gaps spread them over
//     2 to 65535), to show that the time grows with the folder and no faster;
//   - each figure the median of three runs on a fresh copy of the folder.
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

// A stored message of about 400 bytes.
std::string Message(unsigned n) {
    std::string m(190, '\0');
    std::string subject = "Netmail " + std::to_string(n);
    m.replace(0, 5, "Sysop");
    m.replace(36, 5, "Point");
    m.replace(72, subject.size(), subject);
    m.replace(144, 19, "02 Mar 26  10:00:00");
    for (int i = 0; i < 3; ++i)
        m += "A line of a netmail that the bench renumbers, some seventy chars\r";
    return m;
}

// count messages 2.msg ... with gaps, spread evenly over the 16-bit numbers.
void MakeFolder(const std::string& dir, unsigned count) {
    fs::create_directories(dir);
    for (unsigned i = 0; i < count; ++i) {
        unsigned n = 2 + static_cast<unsigned>(static_cast<uint64_t>(i) * (kHighest - 2) / count);
        WriteFile(dir + "/" + std::to_string(n) + ".msg", Message(n));
    }
}

// The folder holds exactly first.msg ... first + count - 1.msg.
bool Numbered(const std::string& dir, unsigned first, unsigned count) {
    unsigned found = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
        unsigned n = static_cast<unsigned>(std::atoi(name.c_str()));
        if (n < first || n >= first + count) return false;
        ++found;
    }
    return found == count;
}

struct Bench {
    std::string root, kvxutil;

    Measure Renum(const std::string& folder, unsigned count) {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        MakeSystem(sys, 0);
        fs::copy(folder, sys + "/netmail");
        Measure m = Kvxutil(kvxutil, sys, {"/RENUM"});
        if (m.status == 0 && !Numbered(sys + "/netmail", 1, count)) {
            std::fprintf(stderr, "kvxutil /RENUM: the folder is not numbered 1 to %u\n", count);
            m.status = 1;
        }
        return m;
    }

    Measure Pack(const std::string& folder, unsigned count) {
        std::string cm = root + "/crashmail";
        fs::remove_all(cm);
        std::string prefs = CrashmailPrefs(cm, 1);
        fs::copy(folder, cm + "/netmail");
        WriteFile(cm + "/crashmail.prefs", prefs);
        Measure m = Run({kCrashmaint, "SETTINGS", cm + "/crashmail.prefs", "PACK"}, {}, cm);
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
        fs::remove_all(folder);
        renums.push_back(Median(renum));
        if (havePack) packs.push_back(Median(pack));
    }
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
    if (!havePack) std::printf("crashmaint PACK: %s not found\n", kCrashmaint);
    auto perMessage = [&](const Measure& m, unsigned count) { return m.seconds / count; };
    std::printf("time per message, %u against %u messages: kvxutil %.2f", sizes[1], sizes[0],
                perMessage(renums[1], sizes[1]) / perMessage(renums[0], sizes[0]));
    if (havePack)
        std::printf(", crashmaint %.2f",
                    perMessage(packs[1], sizes[1]) / perMessage(packs[0], sizes[0]));
    std::printf(" (1 is linear)\n");
    fs::remove_all(b.root);
    return failed ? 1 : 0;
}
