// The block logic must be sound: whatever it calls known, or bounds, holds
// for every pair of the block. A mistake here that sampled ranges happen
// to miss would silently drop faults.
// Here: the diagonal of carries and the refined words, on every pair.
#include <bit>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "block_test_support.hpp"
#include "block_verdict.hpp"
#include "pair_path.hpp"
#include "refined_words.hpp"

namespace {

TEST(BlockDiagonal, CarryIdentityHoldsOnEveryPair) {
    std::mt19937_64 random(5);
    const auto low = [](u64 v, int n) { return n >= 64 ? v : v & ((u64{1} << n) - 1); };
    const auto carry_into = [&](u64 s, u64 c, int n) {
        return static_cast<int>((u128{low(s, n)} + low(c, n)) >> n);
    };
    for (int trial = 0; trial < 2000; ++trial) {
        const int digits = 1 + static_cast<int>(random() % 15);
        const u64 x = mantissa_word(random() & ((u64{1} << 4 * digits) - 1), digits);
        const u64 d = mantissa_word(random() & ((u64{1} << 4 * digits) - 1), digits);
        u64 s = 0, c = 0;
        model_first_step(x, d, s, c);
        u64 s_before = 0, c_before = 0;
        for (std::uint32_t i = 1; i <= 36; ++i) {
            for (int n = 0; n < 64; ++n) {
                const int kappa = carry_into(s, c, n);
                if (n <= 2) {
                    ASSERT_EQ(kappa, 0) << trial;
                    continue;
                }
                const int carry_bit = n < 64 ? static_cast<int>(c >> n & 1u) : 0;
                if (i == 1) {
                    ASSERT_EQ(kappa, (low(x, n - 2) >= low(d, n - 2)) - carry_bit) << trial;
                } else {
                    const u64 r = s_before + c_before;
                    const int alpha =
                        static_cast<int>((u128{low(d, n - 2)} + low(r, n - 2)) >> (n - 2));
                    ASSERT_EQ(kappa, alpha + carry_into(s_before, c_before, n - 2) - carry_bit)
                        << trial << " " << i << " " << n;
                }
            }
            s_before = s;
            c_before = c;
            model_next_step(d, s, c);
        }
    }
}

// The value carries of the diagonal, as bounded over a block, hold for
// every sampled pair of random blocks at random steps and levels.
TEST(BlockDiagonal, ValueCarriesHoldEveryPairOfTheBlock) {
    std::mt19937_64 random(12);
    std::uint64_t claims = 0;
    const auto low = [](u64 v, int n) { return v & ((u64{1} << n) - 1); };
    for (int trial = 0; trial < 20000; ++trial) {
        const bit_block a = random_block(random, 24);
        const bit_block d = random_block(random, 24);
        const auto i = static_cast<std::uint32_t>(1 + random() % 36);
        const int n = 3 + static_cast<int>(random() % 54);
        const remainder_interval before =
            i > 1 ? block_interval(a, d, i - 1) : remainder_interval{};
        carry_bounds alpha{};
        if (!value_carry(a, d, i, n, before, alpha)) {
            continue;
        }
        claims += alpha.least == alpha.most;
        for (int sample = 0; sample < 36; ++sample) {
            // The four corners, then a sample of the inside.
            const u64 xi = sample < 4 ? (sample % 2 == 0 ? 0 : block_last(a) - a.base)
                                      : random() & ((u64{1} << a.free) - 1);
            const u64 dj = sample < 4 ? (sample / 2 == 0 ? 0 : block_last(d) - d.base)
                                      : random() & ((u64{1} << d.free) - 1);
            const u64 x = (a.base + xi) << a.shift, y = (d.base + dj) << d.shift;
            const int actual =
                i == 1 ? low(x, n - 2) >= low(y, n - 2)
                       : static_cast<int>(
                             (low(y, n - 2) + low(remainder_value(x, y, i - 1), n - 2)) >> (n - 2));
            ASSERT_GE(actual, alpha.least) << trial;
            ASSERT_LE(actual, alpha.most) << trial;
        }
    }
    EXPECT_GT(claims, 1000u);
}

// The refined words and the carry down the diagonal hold for every pair of
// a block: blocks on the line of pairs that never end, where they decide
// most, and anywhere.
TEST(BlockRefined, HoldsEveryPairOfTheBlock) {
    std::mt19937_64 random(93);
    std::uint64_t diagonal_claims = 0;
    refined_words w;
    for (int trial = 0; trial < 1500; ++trial) {
        const int digits = 6 + static_cast<int>(random() % 10);
        const int a_free = static_cast<int>(random() % 9);
        const int d_free = random() % 3 == 0 ? static_cast<int>(random() % 3) : 0;
        const u64 top = u64{1} << 4 * digits;
        u64 dv = top / 16 * 12 + (random() & (top / 64 - 1));
        u64 xv = dv * 2 / 3 + (random() % 4096) - 2048;
        if (trial % 5 == 0) {
            dv = top / 2 + random() % (top / 2);
            xv = top / 2 + random() % (top / 2);
        }
        const int shift = 4 * (15 - digits);
        const bit_block a = {xv >> a_free << a_free, shift, a_free};
        const bit_block d = {dv >> d_free << d_free, shift, d_free};
        // Early steps too, where the diagonal runs down to digit +1.
        const auto k =
            static_cast<std::uint32_t>(trial % 3 == 0 ? 2 + random() % 6 : 2 + random() % 33);
        // Refined from any step: the plain words below it are sound too.
        start_refined_words(w, a, trial % 2 == 0 ? 0 : static_cast<std::uint32_t>(random() % k));
        for (std::uint32_t j = 0; j < k; ++j) {
            step_refined_words(w, a, d);
        }
        const int claimed = carry_by_diagonal(a, d, w);
        const adder_inputs inputs = refined_inputs(w, a, d);
        const int adders = carry_by_adders(interval_of(w.interval[k]), inputs);
        const fault_bits f = fault_bits_of(w.at[k], inputs);
        diagonal_claims += claimed >= 0;
        for (u64 i = 0; i < (u64{1} << a_free); ++i) {
            for (u64 j = 0; j < (u64{1} << d_free); ++j) {
                const u64 x = (a.base + i) << shift, y = (d.base + j) << shift;
                u64 s = 0, c = 0;
                model_first_step(x, y, s, c);
                for (std::uint32_t step = 1;; ++step) {
                    const partial_remainder& p = w.at[step];
                    ASSERT_EQ((s ^ p.sum) & ~p.sum_unknown, 0u) << trial << " " << step;
                    ASSERT_EQ((c ^ p.carry) & ~p.carry_unknown, 0u) << trial << " " << step;
                    ASSERT_TRUE(w.interval[step].whole ||
                                static_cast<u128>(s + c - w.interval[step].low) <=
                                    w.interval[step].width)
                        << trial << " " << step << " " << a_free << " " << d_free;
                    if (step == k) {
                        break;
                    }
                    model_next_step(y, s, c);
                }
                const int carry = static_cast<int>(((s & block_low_56) + (c & block_low_56)) >> 56);
                ASSERT_TRUE(claimed < 0 || claimed == carry) << trial;
                ASSERT_TRUE(adders < 0 || adders == carry) << trial;
                const bool all_set = (s >> 53 & 7u) == 7u && (c >> 53 & 7u) == 7u;
                ASSERT_TRUE(f == fault_bits::unknown || (f == fault_bits::all_set) == all_set);
            }
        }
    }
    EXPECT_GT(diagonal_claims, 100u);
}

} // namespace
