// The block logic must be sound: whatever it calls known, or bounds, holds
// for every pair of the block. A mistake here that sampled ranges happen
// to miss would silently drop faults.
#include <bit>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sweep_block.hpp"
#include "typed_mantissa.hpp"

namespace {

using u64 = std::uint64_t;

// A random mask with at most `most` bits set, anywhere in the word.
u64 sparse_mask(std::mt19937_64& random, int most) {
    u64 m = 0;
    const int n = static_cast<int>(random() % static_cast<u64>(most + 1));
    for (int i = 0; i < n; ++i) {
        m |= u64{1} << (random() % 64);
    }
    return m;
}

// The filling number `i` of the unknown bits of `mask` into `word`.
u64 filled(u64 word, u64 mask, u64 i) {
    u64 out = word & ~mask;
    for (u64 m = mask; m != 0; m &= m - 1, i >>= 1) {
        if (i & 1u) {
            out |= m & (0 - m);
        }
    }
    return out;
}

// Every filling of the unknown input bits, stepped concretely, agrees with
// the three-valued step on every bit the step calls known.
TEST(BlockWords, StepsAgreeWithEveryFillingOnTheKnownBits) {
    std::mt19937_64 random(4);
    for (int trial = 0; trial < 3000; ++trial) {
        const partial_remainder r = {random(), random(), sparse_mask(random, 4),
                                     sparse_mask(random, 4)};
        const u64 d = random(), du = sparse_mask(random, 4);
        const partial_remainder sub = partial_subtract_step(r, d, du);
        const partial_remainder add = partial_add_step(r, d, du);
        const int unknown =
            std::popcount(r.sum_unknown) + std::popcount(r.carry_unknown) + std::popcount(du);
        for (u64 i = 0; i < (u64{1} << unknown); ++i) {
            const u64 s = filled(r.sum, r.sum_unknown, i);
            const u64 c = filled(r.carry, r.carry_unknown, i >> std::popcount(r.sum_unknown));
            const u64 dd =
                filled(d, du, i >> (std::popcount(r.sum_unknown) + std::popcount(r.carry_unknown)));
            const carry_save_remainder concrete = {split_of(s), split_of(c)};
            const carry_save_remainder cs = subtract_step(concrete, split_of(dd));
            const carry_save_remainder ca = add_step(concrete, split_of(dd));
            const auto word = [](split_word w) { return u64{w.hi} << 32 | w.lo; };
            EXPECT_EQ((word(cs.sum) ^ sub.sum) & ~sub.sum_unknown, 0u) << trial;
            EXPECT_EQ((word(cs.carry) ^ sub.carry) & ~sub.carry_unknown, 0u) << trial;
            EXPECT_EQ((word(ca.sum) ^ add.sum) & ~add.sum_unknown, 0u) << trial;
            EXPECT_EQ((word(ca.carry) ^ add.carry) & ~add.carry_unknown, 0u) << trial;
            // What the words then say of the estimate, its carry and the
            // fault bits holds for this filling too.
            const carry_save_remainder after = ca;
            const partial_remainder& p = add;
            const unsigned e = remainder_estimate(after);
            const estimate_range w = word_estimates(p);
            EXPECT_LE((e - w.low) & 255u, w.width) << trial;
            const u64 S = word(after.sum), C = word(after.carry);
            const int carry = static_cast<int>(((S & block_low_56) + (C & block_low_56)) >> 56);
            const int claimed = carry_into_estimate(p);
            EXPECT_TRUE(claimed < 0 || claimed == carry) << trial;
            const bool all_set = (S >> 53 & 7u) == 7u && (C >> 53 & 7u) == 7u;
            const fault_bits f = fault_bits_of(p, add_step_inputs(r, d, du));
            EXPECT_TRUE(f == fault_bits::unknown || (f == fault_bits::all_set) == all_set) << trial;
        }
    }
}

// The judge, for every estimate range and every state of the fault bits,
// against brute force over the estimates in the range.
TEST(BlockJudge, AgreesWithBruteForce) {
    for (unsigned low = 0; low < 256; ++low) {
        for (unsigned width = 0; width <= 256; ++width) {
            for (fault_bits f : {fault_bits::unknown, fault_bits::ruled_out, fault_bits::all_set}) {
                bool can_stay = false, can_fault = false, can_no_error = false;
                for (unsigned i = 0; i <= width && i < 256; ++i) {
                    const auto e = static_cast<std::uint8_t>(low + i);
                    if (stays_in_window(e)) {
                        can_stay = true;
                    } else if (e == 0x1E && f != fault_bits::ruled_out) {
                        can_fault = true;
                        can_no_error = can_no_error || f == fault_bits::unknown;
                    } else {
                        can_no_error = true;
                    }
                }
                const int kinds = can_stay + can_fault + can_no_error;
                const verdict expected = kinds != 1  ? verdict::undecided
                                         : can_stay  ? verdict::stays
                                         : can_fault ? verdict::fault
                                                     : verdict::no_error;
                EXPECT_EQ(judge_estimates({low, width}, f), expected)
                    << low << " " << width << " " << static_cast<int>(f);
            }
        }
    }
}

// sum + carry is exactly R_k = 4^k x - c_k d of the plain recurrence, and
// the estimate is its top byte or one less.
TEST(BlockInterval, SumAndCarryAreTheRemainder) {
    std::mt19937_64 random(20000);
    for (int trial = 0; trial < 20000; ++trial) {
        const int digits = 1 + static_cast<int>(random() % 15);
        const u64 x = mantissa_word(random() & ((u64{1} << 4 * digits) - 1), digits);
        const u64 d = mantissa_word(random() & ((u64{1} << 4 * digits) - 1), digits);
        carry_save_remainder r = {split_of(x), {0, 0}};
        for (std::uint32_t k = 1; k <= 40; ++k) {
            r = k == 1 ? subtract_step(r, split_of(d)) : add_step(r, split_of(d));
            const u64 total =
                (u64{r.sum.hi} << 32 | r.sum.lo) + (u64{r.carry.hi} << 32 | r.carry.lo);
            ASSERT_EQ(total, remainder_value(x, d, k)) << trial << " " << k;
            ASSERT_EQ(total, (2 * k >= 64 ? 0 : x << 2 * k) - divisor_factor(k) * d);
            const unsigned top = static_cast<unsigned>(total >> 56);
            ASSERT_EQ((top - remainder_estimate(r)) & 255u, (top - remainder_estimate(r)) & 1u);
        }
    }
}

// Every pair of a block has its R_k inside the block's interval, its
// estimate inside the interval's estimates, and the carry into its
// estimate as the interval and the block's words tell it.
TEST(BlockInterval, HoldsEveryPairOfTheBlock) {
    std::mt19937_64 random(31);
    for (int trial = 0; trial < 4000; ++trial) {
        const int a_digits = 1 + static_cast<int>(random() % 15);
        const int d_digits = 1 + static_cast<int>(random() % 15);
        const int a_free =
            static_cast<int>(random() % static_cast<u64>(std::min(4 * a_digits, 20)));
        const int d_free =
            static_cast<int>(random() % static_cast<u64>(std::min(4 * d_digits, 20)));
        const bit_block a = {(random() & ((u64{1} << 4 * a_digits) - 1)) >> a_free << a_free,
                             4 * (15 - a_digits), a_free};
        const bit_block d = {(random() & ((u64{1} << 4 * d_digits) - 1)) >> d_free << d_free,
                             4 * (15 - d_digits), d_free};
        const auto k = static_cast<std::uint32_t>(1 + random() % 40);
        const remainder_interval iv = block_interval(a, d, k);
        const estimate_range e = interval_estimates(iv);
        partial_remainder words = {block_word(a), 0, block_unknown(a), 0};
        for (std::uint32_t j = 1; j <= k; ++j) {
            words = j == 1 ? partial_subtract_step(words, block_word(d), block_unknown(d))
                           : partial_add_step(words, block_word(d), block_unknown(d));
        }
        const int carry_claimed = carry_by_value(words, iv);
        // The corners and a sample of the inside.
        for (int i = 0; i < 64; ++i) {
            const u64 xi =
                i < 2 ? (i == 0 ? 0 : block_last(a) - a.base) : random() & ((u64{1} << a.free) - 1);
            const u64 di = i % 2 == 0 ? 0 : block_last(d) - d.base;
            const u64 dj = i < 4 ? di : random() & ((u64{1} << d.free) - 1);
            const u64 x = (a.base + xi) << a.shift, y = (d.base + dj) << d.shift;
            const u64 value = remainder_value(x, y, k);
            if (!iv.whole) {
                ASSERT_LE(static_cast<u128_t>(value - iv.low), iv.width) << trial;
            }
            carry_save_remainder r = {split_of(x), {0, 0}};
            for (std::uint32_t j = 1; j <= k; ++j) {
                r = j == 1 ? subtract_step(r, split_of(y)) : add_step(r, split_of(y));
            }
            ASSERT_LE((remainder_estimate(r) - e.low) & 255u, e.width) << trial;
            // The carry into the estimate, where the interval and a word
            // claim to know it.
            const u64 S = u64{r.sum.hi} << 32 | r.sum.lo, C = u64{r.carry.hi} << 32 | r.carry.lo;
            const int carry = static_cast<int>(((S & block_low_56) + (C & block_low_56)) >> 56);
            ASSERT_TRUE(carry_claimed < 0 || carry_claimed == carry) << trial;
        }
    }
}

// The search's own loop for one pair is the model's run_division_path:
// the same end after the same number of steps.
TEST(BlockPairPath, IsTheModelsPath) {
    std::mt19937_64 random(8);
    for (int trial = 0; trial < 200000; ++trial) {
        const int digits = 1 + static_cast<int>(random() % 15);
        u64 x = random() & ((u64{1} << 4 * digits) - 1),
            d = random() & ((u64{1} << 4 * digits) - 1);
        if (trial % 3 == 0) {
            // Along the line of pairs that never end: x about 2/3 of d.
            d = (u64{0xc} << 4 * (digits - 1)) +
                (random() & ((u64{1} << 4 * (digits - 1)) - 1) >> 4);
            x = d * 2 / 3 + (random() % 5) - 2;
        }
        const division_path model =
            run_division_path(typed_mantissa(x, digits), typed_mantissa(d, digits));
        const pair_path_end fast =
            run_pair_path(mantissa_word(x, digits), mantissa_word(d, digits));
        ASSERT_EQ(fast.end, static_cast<std::uint8_t>(model.end)) << std::hex << x << " " << d;
        ASSERT_EQ(fast.steps, model.steps) << std::hex << x << " " << d;
    }
}

} // namespace
