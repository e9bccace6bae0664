// Large blocks: mapped with room to align them, the rest given back, and marked for
// large pages (a system without them maps ordinary pages; nothing else changes).
#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <utility>

namespace plat {

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
    std::swap(at, other.at);
    return *this;
}

LargeBlock::~LargeBlock() {
    if (at) (void)munmap(at, kLargeBlockSize); // nothing to report at the end of a table
}

LargeBlock AllocateLargeBlock() {
    LargeBlock b;
    const size_t span = 2 * kLargeBlockSize;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return b;
    auto* base = static_cast<char*>(p);
    const auto addr = reinterpret_cast<uintptr_t>(base);
    const size_t lead = (kLargeBlockSize - addr % kLargeBlockSize) % kLargeBlockSize;
    // what lies before and behind the aligned block goes back at once
    if (lead) (void)munmap(base, lead);
    (void)munmap(base + lead + kLargeBlockSize, span - lead - kLargeBlockSize);
    b.at = base + lead;
#ifdef MADV_HUGEPAGE
    (void)madvise(b.at, kLargeBlockSize, MADV_HUGEPAGE); // a hint: ordinary pages without it
#endif
    return b;
}

} // namespace plat
