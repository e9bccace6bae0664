// /WOH beside binkd: the outbound as binkd and the tossers leave it (flow files,
// packets, requests, binkd's .bsy, .csy, .hld and .try), read into one entry per
// system. Every entry's state is one of the known texts, its counts and its size
// never fall below what the files it was made from hold (a sum that wrapped would),
// and a size too large to count stays at the largest.
//
// Input: a byte of switches (bit 0: binkd's configuration is known and has a node
// line for 2:5020/1 only), then files, each a line with its name below the scratch
// directory (the main outbound is "out", its zone 3 "out.003") and its bytes,
// separated by lines "%%%%". Bytes "=SIZE n" make a sparse file of n bytes (up to
// 2^62).
#include "fuzzkit.h"

#include "bbs/wohoutbound.h"
#include "core/binkdconfig.h"
#include "netmail/flowfile.h"
#include "support/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMainZone = 2;
constexpr int64_t kNow = 1800000000;

uint64_t SaturatedSum(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

bool KnownState(const std::string& state) {
    static const std::set<std::string> kFixed = {"Busy",   "Calling", "Held",  "Fail99+",
                                                 "NoLink", "Immed",   "Crash", "Direct",
                                                 "Normal", "Hold",    "Poll"};
    if (kFixed.count(state)) return true;
    if (state.size() < 6 || state.size() > 7 || state.compare(0, 5, "Fail ") != 0) return false;
    int n = 0;
    for (size_t i = 5; i < state.size(); ++i) {
        if (state[i] < '0' || state[i] > '9') return false;
        n = n * 10 + (state[i] - '0');
    }
    return n >= 1 && n <= 99 && state[5] != '0';
}

bool Hex(const std::string& t, long& v) {
    if (t.empty()) return false;
    v = 0;
    for (char c : t) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + d;
    }
    return true;
}

// The address the scanner gives a file of the outbound that the input made (all
// names are lower case), from its name; false for a file it does not read.
bool AddressOf(const std::string& name, FidoAddress& a, std::string& ext) {
    long zone = kMainZone, number = 0, point = 0;
    std::string rest;
    if (name.compare(0, 4, "out/") == 0) {
        rest = name.substr(4);
    } else if (name.size() > 8 && name.compare(0, 4, "out.") == 0 && name[7] == '/') {
        if (!Hex(name.substr(4, 3), zone) || zone == 0) return false;
        rest = name.substr(8);
    } else {
        return false;
    }
    if (rest.size() == 25 && rest.compare(8, 5, ".pnt/") == 0 && rest[21] == '.') {
        if (!Hex(rest.substr(0, 8), number) || !Hex(rest.substr(13, 8), point) || point > 0xFFFF)
            return false;
        ext = rest.substr(22);
    } else if (rest.size() == 12 && rest[8] == '.') {
        if (!Hex(rest.substr(0, 8), number)) return false;
        ext = rest.substr(9);
    } else {
        return false;
    }
    a.Zone = static_cast<uint16_t>(zone);
    a.Net = static_cast<uint16_t>(number >> 16);
    a.Node = static_cast<uint16_t>(number & 0xFFFF);
    a.Point = static_cast<uint16_t>(point);
    return true;
}

uint64_t Key(const FidoAddress& a) {
    return (uint64_t{a.Zone} << 48) | (uint64_t{a.Net} << 32) | (uint64_t{a.Node} << 16) | a.Point;
}

// What a system's entry holds at least: the sizes and counts of the files the input
// made whose part in the entry is certain.
struct Least {
    uint64_t bytes = 0, files = 0, packets = 0;
    uint64_t lines = 0; // flow lines and requests: files + missing stay within them
};

// The tree the input is laid out in, the current directory: on tmpfs where there is
// one, since it takes sparse files of any size (ext4 none above 16 TB), so that
// sizes can add up beyond what a count holds.
std::string gRoot;

void RemoveRoot() {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(gRoot, ec);
}

std::string InRoot(const std::string& name) {
    return gRoot + "/" + name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::Scratch();
    std::string tmpl = "/dev/shm/kvxfuzz.XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(tmpl.data())) {
        gRoot = tmpl;
        fs::current_path(gRoot);
        std::atexit(RemoveRoot);
    } else {
        gRoot = fuzzkit::Scratch();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool knownLinks = data[0] & 1;
    std::error_code ec;
    // nothing of the input before: every zone directory beside "out" is read
    for (const auto& entry : fs::directory_iterator(gRoot, ec)) fs::remove_all(entry.path(), ec);
    fs::create_directories(InRoot("out"));

    // the files, the last of a name winning
    std::map<std::string, std::string> files;
    for (const std::string& part : fuzzkit::Split(data + 1, size - 1, "\n%%%%\n", 64)) {
        size_t lf = part.find('\n');
        std::string name = part.substr(0, lf);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string bytes = lf == std::string::npos ? "" : part.substr(lf + 1);
        if (name.empty() || name.size() > 64 || name.find("..") != std::string::npos ||
            name.find("//") != std::string::npos || name.find("./") != std::string::npos ||
            name[0] == '/' || name.back() == '/' ||
            name.find_first_of(std::string("\\:\0 ", 4)) != std::string::npos)
            continue;
        files[name] = bytes;
    }
    std::map<std::string, uint64_t> sizes; // of the regular files made
    for (const auto& [name, bytes] : files) {
        const std::string path = InRoot(name);
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (ec || fs::is_directory(path, ec)) continue;
        if (bytes.compare(0, 6, "=SIZE ") == 0) {
            uint64_t n = 0;
            for (size_t i = 6; i < bytes.size() && i < 26 && bytes[i] >= '0' && bytes[i] <= '9';
                 ++i)
                n = n * 10 + static_cast<uint64_t>(bytes[i] - '0');
            n = std::min<uint64_t>(n, INT64_MAX / 2); // what a file system takes
            std::ofstream(path, std::ios::binary | std::ios::trunc).close();
            fs::resize_file(path, n, ec);
            if (ec) continue;
        } else {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        sizes[name] = fs::file_size(path, ec);
        if (ec) sizes.erase(name);
    }

    // what each system's entry must at least hold
    std::map<uint64_t, Least> least;
    for (const auto& [name, fileSize] : sizes) {
        FidoAddress a;
        std::string ext;
        if (!AddressOf(name, a, ext) || ext.size() != 3) continue;
        Least& l = least[Key(a)];
        const char f = ext[0];
        if (ext.substr(1) == "ut" && std::string("icdoh").find(f) != std::string::npos) {
            l.bytes = SaturatedSum(l.bytes, fileSize);
            ++l.packets;
        } else if (ext == "req") {
            l.bytes = SaturatedSum(l.bytes, fileSize);
            ++l.files;
            ++l.lines;
        } else if (ext.substr(1) == "lo" && std::string("icdfh").find(f) != std::string::npos) {
            const std::string& text = files[name];
            if (text.compare(0, 6, "=SIZE ") == 0) { // sparse: what it lists is not known
                l.lines = UINT64_MAX;
                continue;
            }
            for (const std::string& line : TextLines(text)) {
                ++l.lines;
                // a line naming a file the input made, by its name as written
                FlowLine entry = ParseFlowLine(line);
                auto listed = sizes.find(entry.path);
                // names of bytes above 127 go to disk through the code page, and the
                // input made them raw: such a line may name another file
                const bool ascii = std::all_of(entry.path.begin(), entry.path.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x80;
                });
                if (entry.mark != kHandledMark && listed != sizes.end() && line.size() <= 4096 &&
                    ascii) {
                    l.bytes = SaturatedSum(l.bytes, listed->second);
                    ++l.files;
                }
            }
        }
    }

    BinkdConfig binkd;
    if (knownLinks) {
        std::ofstream(InRoot("binkd.cfg")) << "node 2:5020/1 - -\n";
        binkd = ReadBinkdConfig(InRoot("binkd.cfg"));
    }
    OutboundScanSettings settings;
    settings.outboundDir = InRoot("out");
    settings.mainZone = kMainZone;
    settings.binkd = knownLinks ? &binkd : nullptr;
    settings.nowSeconds = kNow;
    std::vector<OutboundSystem> systems;
    FUZZ_CHECK(fuzzkit::Guarded([&] { systems = ScanOutboundSystems(settings); }) == 0);

    uint64_t previous = 0;
    for (size_t i = 0; i < systems.size(); ++i) {
        const OutboundSystem& s = systems[i];
        FUZZ_CHECK(KnownState(s.state));
        FUZZ_CHECK(s.oldestNs >= -1);
        uint64_t key = Key(s.address);
        FUZZ_CHECK(i == 0 || key > previous); // one entry a system, in address order
        previous = key;
        auto l = least.find(key);
        if (l == least.end()) {
            // only state files: nothing waiting
            FUZZ_CHECK(s.bytes == 0 && s.files == 0 && s.missing == 0 && s.packets == 0);
            continue;
        }
        FUZZ_CHECK(s.bytes >= l->second.bytes);
        FUZZ_CHECK(s.files >= l->second.files);
        FUZZ_CHECK(s.packets >= l->second.packets);
        FUZZ_CHECK(s.files + s.missing <= l->second.lines);
        least.erase(l);
    }
    // every system with a packet, a request or a listed file has its entry
    for (const auto& [key, l] : least) FUZZ_CHECK(l.packets == 0 && l.files == 0);
    return 0;
}
