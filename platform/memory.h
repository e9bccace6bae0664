// Memory for a large table a run fills once (the sessions of a long log): blocks the
// system may back with large pages, so that filling them costs a page fault every
// 2 MB instead of every 4 KB (on a virtual machine a fault costs as much as reading
// 20 KB of a file).
#pragma once

#include <cstddef>

namespace plat {

constexpr size_t kLargeBlockSize = size_t{2} << 20;

// kLargeBlockSize bytes of zeros, aligned to their size; empty where the system gives
// none (the caller then takes ordinary memory). Freed with the block.
struct LargeBlock {
    char* at = nullptr;

    LargeBlock() = default;
    LargeBlock(LargeBlock&& other) noexcept : at(other.at) { other.at = nullptr; }
    LargeBlock& operator=(LargeBlock&& other) noexcept;
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;
    ~LargeBlock();
};

LargeBlock AllocateLargeBlock();

} // namespace plat
