// Large blocks: aligned to their size, zero, writable throughout, given back once
// however they are moved.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

TEST(LargeBlock, AlignedZeroAndMovedWhole) {
    std::vector<plat::LargeBlock> blocks;
    for (int i = 0; i < 3; ++i) {
        plat::LargeBlock b = plat::AllocateLargeBlock();
        ASSERT_NE(b.at, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.at) % plat::kLargeBlockSize, 0u);
        // Earlier blocks stay alive in the vector, so memory handed out twice would show their
        // marks here instead of zero.
        for (size_t at = 0; at < plat::kLargeBlockSize; at += 4096) {
            ASSERT_EQ(b.at[at], 0);
            b.at[at] = static_cast<char>(i + 1);
        }
        b.at[plat::kLargeBlockSize - 1] = 'z';
        // Growing the vector may move the earlier blocks again, so their marks are checked only
        // after the loop.
        blocks.push_back(std::move(b));
        EXPECT_EQ(b.at, nullptr);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].at[4096], static_cast<char>(i + 1));
        EXPECT_EQ(blocks[i].at[plat::kLargeBlockSize - 1], 'z');
    }
    // Move assignment takes a path of its own; block 0 was marked 0 + 1 = 1.
    plat::LargeBlock other;
    other = std::move(blocks[0]);
    EXPECT_EQ(other.at[0], 1);
}
