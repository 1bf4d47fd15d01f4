// Every set of vector instructions gives each pair of a block, as the
// search hands them over, the model's path: the same end after the same
// number of steps.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_interval.hpp"
#include "pair_lanes.hpp"

namespace {

using u64 = std::uint64_t;

// A block of up to 2^7 pairs (fewer than a group of lanes too): along the
// line of pairs that never end (x about 2/3 of d), where paths are long
// and some do not end; at the fault pair 800bf6 / bffffc; or anywhere.
struct block_pair {
    bit_block a, d;
};

block_pair random_block(std::mt19937_64& random, int kind) {
    const int digits = kind == 1 ? 6 : 1 + static_cast<int>(random() % 15);
    const u64 top = (u64{1} << 4 * digits) - 1;
    u64 x = random() & top, d = random() & top;
    if (kind == 0) {
        d = (u64{0xc} << 4 * (digits - 1)) + (random() & (top >> 4) >> 4);
        x = d * 2 / 3 + (random() % 5) - 2;
    } else if (kind == 1) {
        x = 0x800bf6 + random() % 16 - 8;
        d = 0xbffffc + random() % 8 - 4;
    }
    const int most = std::min(7, 4 * digits);
    const int free = static_cast<int>(random() % static_cast<u64>(most + 1));
    const int a_free = static_cast<int>(random() % static_cast<u64>(free + 1));
    const int d_free = free - a_free;
    const int shift = 4 * (15 - digits);
    return {{(x & top) >> a_free << a_free, shift, a_free},
            {(d & top) >> d_free << d_free, shift, d_free}};
}

class PairLanes : public testing::TestWithParam<pair_lanes_isa> {};

TEST_P(PairLanes, AreTheModelsPath) {
    if (!pair_lanes_supported(GetParam())) {
        GTEST_SKIP() << "this machine cannot run these lanes' instructions";
    }
    std::mt19937_64 random(31);
    int faults = 0, repeats_before_from = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const auto [a, d] = random_block(random, static_cast<int>(random() % 3));
        const std::size_t pairs = std::size_t{1} << (a.free + d.free);
        std::vector<division_path> model;
        std::vector<u64> x, y;
        std::uint32_t least = ~0u;
        for (std::size_t n = 0; n < pairs; ++n) {
            x.push_back((a.base + (n >> d.free)) << a.shift);
            y.push_back((d.base + (n & ((std::size_t{1} << d.free) - 1))) << d.shift);
            model.push_back(run_division_path(split_of(x.back()), split_of(y.back())));
            least = std::min(least, model.back().steps);
        }
        // Mostly the last step every pair of the block may skip to, where
        // a pair that never ends may have repeated already.
        const auto from = trial % 4 != 0 ? least : static_cast<std::uint32_t>(1 + random() % least);
        std::vector<pair_path_end> out(pairs);
        run_pair_paths_from(GetParam(), x.data(), y.data(), pairs, from, out.data());
        for (std::size_t n = 0; n < pairs; ++n) {
            ASSERT_EQ(out[n].end, static_cast<std::uint8_t>(model[n].end))
                << std::hex << a.base << " " << d.base << " pair " << std::dec << n << " from "
                << from;
            ASSERT_EQ(out[n].steps, model[n].steps)
                << std::hex << a.base << " " << d.base << " pair " << std::dec << n << " from "
                << from;
            faults += model[n].end == path_end::fault;
            repeats_before_from += model[n].end == path_end::endless && model[n].steps <= from;
        }
    }
    // The blocks above must really have held these cases.
    EXPECT_GT(faults, 100);
    EXPECT_GT(repeats_before_from, 10);
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, PairLanes,
                         testing::Values(pair_lanes_isa::portable, pair_lanes_isa::avx2,
                                         pair_lanes_isa::avx512),
                         [](const auto& info) { return std::string(pair_lanes_name(info.param)); });

} // namespace
