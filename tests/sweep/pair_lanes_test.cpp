// Every set of vector instructions gives each pair the model's path: the
// same end after the same number of steps.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pair_lanes.hpp"
#include "typed_mantissa.hpp"

namespace {

using u64 = std::uint64_t;

struct model_pair {
    u64 x, d; // words
    division_path path;
};

// Pairs along the line of pairs that never end (x about 2/3 of d), where
// paths are long and some do not end; near the fault pair 800bf6 / bffffc;
// and anywhere.
model_pair random_pair(std::mt19937_64& random, int kind) {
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
    const u64 xw = mantissa_word(x, digits), dw = mantissa_word(d, digits);
    return {xw, dw, run_division_path(split_of(xw), split_of(dw))};
}

class PairLanes : public testing::TestWithParam<pair_lanes_isa> {};

TEST_P(PairLanes, AreTheModelsPath) {
    if (!pair_lanes_supported(GetParam())) {
        GTEST_SKIP() << "this machine cannot run these lanes' instructions";
    }
    std::mt19937_64 random(31);
    std::vector<model_pair> endless;
    int faults = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        // Groups of any size: full ones of eight and a last one with empty
        // lanes.
        const std::size_t n = 1 + random() % 20;
        std::vector<model_pair> pairs;
        std::uint32_t least = ~0u;
        for (std::size_t i = 0; i < n; ++i) {
            pairs.push_back(random_pair(random, static_cast<int>(random() % 3)));
            faults += pairs.back().path.end == path_end::fault;
            least = std::min(least, pairs.back().path.steps);
            if (pairs.back().path.end == path_end::endless) {
                endless.push_back(pairs.back());
            }
        }
        // Mostly the last step all pairs may skip to.
        const auto from = trial % 4 != 0 ? least : static_cast<std::uint32_t>(1 + random() % least);
        std::vector<u64> x, d;
        for (const model_pair& p : pairs) {
            x.push_back(p.x);
            d.push_back(p.d);
        }
        std::vector<pair_path_end> out(n);
        run_pair_paths_from(GetParam(), x.data(), d.data(), n, from, out.data());
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i].end, static_cast<std::uint8_t>(pairs[i].path.end))
                << std::hex << x[i] << " " << d[i] << " from " << std::dec << from;
            ASSERT_EQ(out[i].steps, pairs[i].path.steps)
                << std::hex << x[i] << " " << d[i] << " from " << std::dec << from;
        }
    }
    EXPECT_GT(faults, 100);
    // Pairs that never end, skipped past the step where they repeat, and
    // to it: the repeat's step is still theirs.
    ASSERT_GE(endless.size(), std::size_t{16});
    for (const bool past : {true, false}) {
        std::vector<u64> x, d;
        std::uint32_t least = ~0u;
        for (std::size_t i = 0; i < 16; ++i) {
            x.push_back(endless[i].x);
            d.push_back(endless[i].d);
            least = std::min(least, endless[i].path.steps);
        }
        std::vector<pair_path_end> out(16);
        run_pair_paths_from(GetParam(), x.data(), d.data(), 16, past ? least : least - 1,
                            out.data());
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i].end, static_cast<std::uint8_t>(path_end::endless));
            EXPECT_EQ(out[i].steps, endless[i].path.steps);
        }
    }
}

std::string isa_name(const testing::TestParamInfo<pair_lanes_isa>& info) {
    switch (info.param) {
    case pair_lanes_isa::avx2:
        return "avx2";
    case pair_lanes_isa::avx512:
        return "avx512";
    default:
        return "portable";
    }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, PairLanes,
                         testing::Values(pair_lanes_isa::portable, pair_lanes_isa::avx2,
                                         pair_lanes_isa::avx512),
                         isa_name);

} // namespace
