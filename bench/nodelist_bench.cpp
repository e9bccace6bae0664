// Nodelist lookups: 100,000 lookups of systems drawn at random from a Version 7
// nodelist of 50,000 systems (index of 512-byte blocks, 31 keys to a leaf and 24 to
// an inner block, four levels), with the nodelist's files kept open for the run as
// this build does, beside opening and closing them for every lookup. Prints the
// time per lookup and the index blocks read per lookup (the control block and one
// block per level).
//
// Usage: nodelist_bench [benchmark options]
#include "core/mailerconfig.h"
#include "nodes/domains.h"
#include "nodes/nodelist.h"

#include "nodes/nodelist_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

constexpr size_t kSystems = 50000;
constexpr int64_t kLookups = 100000;

struct Fixture {
    std::string dir;
    std::vector<FidoAddress> lookups;
    unsigned depth = 0;

    Fixture() {
        char name[] = "/tmp/nodelist_bench.XXXXXX";
        dir = mkdtemp(name);
        std::vector<nodelistfix::NlSystem> systems;
        for (size_t i = 0; i < kSystems; ++i) {
            nodelistfix::NlSystem s;
            s.zone = static_cast<uint16_t>(1 + i % 4);
            s.net = static_cast<uint16_t>(100 + (i / 4) / 200);
            s.node = static_cast<uint16_t>(1 + (i / 4) % 200);
            s.keyLength = i % 3 == 0 ? 6 : 8;
            s.system = "SYSTEM NUMBER " + std::to_string(i);
            s.sysop = "SYSOP " + std::to_string(i);
            systems.push_back(s);
        }
        nodelistfix::Nodelist nl = nodelistfix::Build(systems);
        depth = nl.depth;
        std::ofstream(dir + "/NODEX.DAT", std::ios::binary) << nl.dat;
        std::ofstream(dir + "/NODEX.NDX", std::ios::binary) << nl.ndx;
        MutableMailerConfig().NodelistDir = dir + "/";
        AddDomain("fidonet NODEX 1 2 3 4");
        std::mt19937 random(50000);
        for (int64_t i = 0; i < kLookups; ++i) {
            const nodelistfix::NlSystem& s = systems[random() % systems.size()];
            lookups.push_back(FidoAddress{s.zone, s.net, s.node, s.point});
        }
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void Lookups(benchmark::State& state, bool reopen) {
    Fixture& f = TheFixture();
    CloseNodelists();
    uint64_t blocksBefore = gIndexBlocksRead;
    size_t next = 0, found = 0;
    for (auto _ : state) {
        NodelistEntry entry;
        found += LookupNode(f.lookups[next++ % f.lookups.size()], entry);
        benchmark::DoNotOptimize(entry);
        if (reopen) CloseNodelists();
    }
    CloseNodelists();
    double lookups = static_cast<double>(state.iterations());
    state.counters["blocks/lookup"] =
        static_cast<double>(gIndexBlocksRead - blocksBefore) / lookups;
    state.counters["found"] = static_cast<double>(found) / lookups;
    state.counters["levels"] = f.depth;
}

} // namespace

BENCHMARK_CAPTURE(Lookups, files_kept_open, false)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Lookups, opened_per_lookup, true)
    ->Iterations(kLookups)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
