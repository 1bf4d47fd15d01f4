// How wide the slices of a shard that holds its fault blocks may be: as
// its size says, but narrower where its fault lines are dense.
#include <gtest/gtest.h>

#include "divisor_slices.hpp"
#include "held_blocks.hpp"

namespace {

const mantissa_range space10 = {0x8000000000, 0xffffffffff, 10};

// Shards of the 10-digit space in 256, each searched with every dividend:
// the runs of consecutive divisors there lie one dividend apart, so each
// run is a block of its own and a divisor holds as many blocks as it has
// runs, the same all along such a stretch.
TEST(HeldBlocks, DenseShardsHoldTheirBlocksInNarrowerSlices) {
    const struct {
        const char* what;
        mantissa_range shard;
        int size_bits;                  // what its size gives it
        std::uint64_t blocks_a_divisor; // in the densest sample
        int bits;
    } cases[] = {
        // Past the densest work along the lines at c1f…: the search follows
        // six runs a divisor cheaply, and the cut gave one shard 75 million
        // divisors.
        {"six runs a divisor", {0xc1fb8f43fb, 0xc200080391, 10}, 18, 6, 16},
        {"two runs a divisor", {0xc3ce9a8aff, 0xc3ee3ac0f6, 10}, 18, 2, 17},
        {"no fault where the samples lie", {0xc200080392, 0xc2080c9b0e, 10}, 18, 0, 18},
        // Narrow already: not sampled.
        {"at the narrowest", {0xc1fb8f43fb, 0xc200080391, 10}, 16, 0, 16},
    };
    for (const auto& c : cases) {
        if (c.size_bits > narrowest_shard_slice_bits) {
            EXPECT_EQ(densest_held_blocks(space10, c.shard), c.blocks_a_divisor << 16) << c.what;
        }
        EXPECT_EQ(held_slice_bits(space10, c.shard, c.size_bits), c.bits) << c.what;
    }
}

} // namespace
