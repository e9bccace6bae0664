// Speed and memory of /CLEAN on a large outbound: 5,000 systems (4,000 nodes in the
// main outbound, 500 in a zone directory, 500 points in point directories), one
// flow file of four lines each (20,000 lines: a file to send, its duplicate, a
// missing file, a file to truncate), and 2,000 zero-length files (1,000 requests to
// erase, 1,000 poll markers to keep). A tenth of it shows that time and memory do not grow
// faster than the outbound. Each figure is the median of three runs on a fresh copy.
//
// Usage: clean_bench [systems]   (default 5000)
#include "benchkit.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace benchkit;

namespace {

constexpr int kRuns = 3;
constexpr int kFiles = 1000; // attached files the flow lines name

std::string Hex4(unsigned v) {
    char b[5];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

struct Layout {
    std::vector<std::string> flowFiles;
    int erasable = 0;
};

// The outbound of systems systems below out, attached files below files.
Layout MakeOutbound(const std::string& out, const std::string& files, int systems) {
    Layout l;
    fs::create_directories(files);
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(files + "/f" + std::to_string(i), "file to send");
        WriteFile(files + "/g" + std::to_string(i), "file to truncate");
    }
    int points = systems / 10, zone = systems / 10, nodes = systems - points - zone;
    for (int i = 0; i < systems; ++i) {
        std::string dir, base;
        if (i < nodes) {
            dir = out;
            base = Hex4(240) + Hex4(static_cast<unsigned>(i + 1));
        } else if (i < nodes + zone) {
            dir = out + ".001";
            base = Hex4(100) + Hex4(static_cast<unsigned>(i + 1));
        } else {
            dir = out + "/" + Hex4(241) + Hex4(static_cast<unsigned>(i + 1)) + ".pnt";
            base = Hex4(0) + Hex4(7);
        }
        fs::create_directories(dir);
        std::string k = std::to_string(i % kFiles);
        std::string flow = "^" + files + "/f" + k + "\r\n" + files + "/f" + k + "\r\n" + files +
                           "/missing" + std::to_string(i) + "\r\n#" + files + "/g" + k + "\r\n";
        l.flowFiles.push_back(dir + "/" + base + ".flo");
        WriteFile(l.flowFiles.back(), flow);
        // 2,000 zero-length files in 5,000 systems: requests to erase, poll markers to keep
        if (i % 5 == 0) {
            WriteFile(dir + "/" + base + ".req", "");
            l.erasable += 1;
        } else if (i % 5 == 1) {
            WriteFile(dir + "/" + base + ".clo", "");
        }
    }
    return l;
}

size_t CountZeroLength(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.file_size() == 0) ++n;
    return n;
}

struct Bench {
    std::string root, kvxutil;

    Measure Clean(const std::string& model, const Layout& layout, size_t zeroBefore) {
        std::string sys = root + "/kvx";
        fs::remove_all(sys);
        MakeSystem(sys, 0);
        fs::remove_all(sys + "/out");
        fs::copy(model + "/out", sys + "/out", fs::copy_options::recursive);
        fs::copy(model + "/out.001", sys + "/out.001", fs::copy_options::recursive);
        Measure m = Kvxutil(kvxutil, sys, {"/CLEAN"});
        size_t marked = 0;
        for (const auto& flow : layout.flowFiles) {
            std::string rel = flow.substr(model.size());
            std::string text = ReadFile(sys + rel);
            size_t tildes = 0;
            for (size_t at = text.find("\r\n~"); at != std::string::npos;
                 at = text.find("\r\n~", at + 1))
                ++tildes;
            marked += tildes;
        }
        size_t zeroAfter = CountZeroLength(sys + "/out") + CountZeroLength(sys + "/out.001");
        if (m.status == 0 && (marked != 2 * layout.flowFiles.size() ||
                              zeroBefore - zeroAfter != static_cast<size_t>(layout.erasable))) {
            std::fprintf(stderr, "kvxutil /CLEAN: %zu lines marked, %zu files erased\n", marked,
                         zeroBefore - zeroAfter);
            m.status = 1;
        }
        return m;
    }
};

} // namespace

int main(int argc, char** argv) {
    int systems = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (systems < 50 || systems > 60000) return 2;
    char tmpl[] = "/tmp/kvxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    Bench b{tmpl, KVX_BIN_KVXUTIL};
    std::printf("outbounds of flow files with 4 lines each, median of %d runs:\n", kRuns);
    bool failed = false;
    Measure sizes[2];
    int counts[2] = {systems / 10, systems};
    for (int s = 0; s < 2; ++s) {
        std::string model = b.root + "/model" + std::to_string(s);
        Layout layout = MakeOutbound(model + "/out", b.root + "/files", counts[s]);
        size_t zero = CountZeroLength(model + "/out") + CountZeroLength(model + "/out.001");
        std::vector<Measure> runs;
        for (int i = 0; i < kRuns; ++i) runs.push_back(b.Clean(model, layout, zero));
        sizes[s] = Median(runs);
        std::string what = "kvxutil /CLEAN, " + std::to_string(counts[s]) + " systems, " +
                           std::to_string(4 * counts[s]) + " lines, " + std::to_string(zero) +
                           " empty";
        Report(what.c_str(), counts[s], "systems", sizes[s]);
        failed |= sizes[s].status != 0;
        fs::remove_all(model);
    }
    std::printf("time per system, %d against %d systems: %.2f (1 is linear)\n", counts[1],
                counts[0], (sizes[1].seconds / counts[1]) / (sizes[0].seconds / counts[0]));
    fs::remove_all(b.root);
    return failed ? 1 : 0;
}
