// The block logic must be sound: whatever it calls known, or bounds, holds
// for every pair of the block. A mistake here that sampled ranges happen
// to miss would silently drop faults.
#include <bit>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "block_test_support.hpp"
#include "block_verdict.hpp"
#include "pair_path.hpp"
#include "refined_words.hpp"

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

// A random aligned block of 1 to 15 digits with fewer than `most` free bits.
bit_block random_block(std::mt19937_64& random, int most) {
    const int digits = 1 + static_cast<int>(random() % 15);
    const int free = static_cast<int>(random() % static_cast<u64>(std::min(4 * digits, most)));
    return {(random() & ((u64{1} << 4 * digits) - 1)) >> free << free, 4 * (15 - digits), free};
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
            const auto word = word_of;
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
            const u64 S1 = word(cs.sum), C1 = word(cs.carry);
            const fault_bits f1 =
                fault_bits_of(sub, subtract_step_inputs(r.sum, r.sum_unknown, d, du));
            EXPECT_TRUE(f1 == fault_bits::unknown ||
                        (f1 == fault_bits::all_set) ==
                            ((S1 >> 53 & 7u) == 7u && (C1 >> 53 & 7u) == 7u))
                << trial;
        }
    }
}

// What sum + carry = R tells: for random words with random unknown bits and
// an interval that R is known to lie in, every filling whose R lies in it
// agrees with the refined words, with their digit -1 step, and with what
// the adders of that step say of the carry into the next estimate.
TEST(BlockWords, RefinementsHoldForEveryFillingInTheInterval) {
    std::mt19937_64 random(77);
    std::uint64_t refined_bits = 0, carries_claimed = 0;
    const auto word = word_of;
    for (int trial = 0; trial < 3000; ++trial) {
        // Words near the line of pairs that never end often have R close
        // to a multiple of 2^56, where the refinements have most to say.
        u64 s0 = random(), c0 = random();
        if (trial % 2 == 0) {
            c0 &= (u64{1} << (20 + random() % 30)) - 1;
            s0 = (u64{0xef} << 56 | (random() % 2 ? ~u64{0} >> 8 : 0)) - c0 +
                 (random() & ((u64{1} << (random() % 50)) - 1));
        }
        const partial_remainder r = {s0, c0, sparse_mask(random, 5), sparse_mask(random, 5)};
        const u64 d = trial % 2 == 0 ? random() & ((u64{1} << 24) - 1) : random();
        const u64 du = sparse_mask(random, 2);
        const int unknown =
            std::popcount(r.sum_unknown) + std::popcount(r.carry_unknown) + std::popcount(du);
        const u64 fillings = u64{1} << unknown;
        const auto fill = [&](u64 i, u64& s, u64& c, u64& dd) {
            s = filled(r.sum, r.sum_unknown, i);
            c = filled(r.carry, r.carry_unknown, i >> std::popcount(r.sum_unknown));
            dd =
                filled(d, du, i >> (std::popcount(r.sum_unknown) + std::popcount(r.carry_unknown)));
        };
        // The interval: around the R of one filling, of a random width.
        u64 s = 0, c = 0, dd = 0;
        fill(random() % fillings, s, c, dd);
        const u64 spread = random() % 3 == 0 ? 0 : random() & ((u64{1} << (random() % 60)) - 1);
        const remainder_interval iv = {s + c - (random() % (spread + 1)), spread, false, 0, 0};
        const sum_xor_carry x = xor_of_words(r, iv);
        const partial_remainder refined = with_xor(r, x);
        const partial_remainder stepped = partial_add_step_with_xor(refined, x, d, du);
        const adder_inputs made_by = add_step_inputs(refined, d, du);
        // The next remainder's interval, around that of another filling.
        fill(random() % fillings, s, c, dd);
        const carry_save_remainder next0 = add_step({split_of(s), split_of(c)}, split_of(dd));
        const u64 next_spread =
            random() % 3 == 0 ? 0 : random() & ((u64{1} << (random() % 58)) - 1);
        const remainder_interval next = {word(next0.sum) + word(next0.carry) -
                                             (random() % (next_spread + 1)),
                                         next_spread, false, 0, 0};
        const int claimed = carry_by_adders(next, made_by);
        refined_bits += static_cast<u64>(std::popcount(r.sum_unknown & ~refined.sum_unknown) +
                                         std::popcount(r.carry_unknown & ~refined.carry_unknown));
        for (u64 i = 0; i < fillings; ++i) {
            fill(i, s, c, dd);
            if (s + c - iv.low > iv.width) {
                continue; // outside the interval: nothing is claimed of it
            }
            EXPECT_EQ((s ^ refined.sum) & ~refined.sum_unknown, 0u) << trial;
            EXPECT_EQ((c ^ refined.carry) & ~refined.carry_unknown, 0u) << trial;
            EXPECT_EQ((s ^ c ^ x.value) & x.mask, 0u) << trial;
            const carry_save_remainder after = add_step({split_of(s), split_of(c)}, split_of(dd));
            const u64 S = word(after.sum), C = word(after.carry);
            EXPECT_EQ((S ^ stepped.sum) & ~stepped.sum_unknown, 0u) << trial;
            EXPECT_EQ((C ^ stepped.carry) & ~stepped.carry_unknown, 0u) << trial;
            if (claimed >= 0 && S + C - next.low <= next.width) {
                ++carries_claimed;
                EXPECT_EQ(claimed,
                          static_cast<int>(((S & block_low_56) + (C & block_low_56)) >> 56))
                    << trial;
            }
        }
    }
    // The rules were put to the test, not passed over.
    EXPECT_GT(refined_bits, 1000u);
    EXPECT_GT(carries_claimed, 1000u);
}

// The identity the diagonal rests on, on every pair's words: the carry into
// bit n after step i is the value carry out of the lower n - 2 bits of
// d + R_(i-1), plus the carry into bit n - 2 after step i - 1, less carry
// bit n; after digit +1 it is [lower n - 2 bits of x >= those of d] less
// carry bit n; and no carry reaches bit 2.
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
                // Going on past pairs that may leave is sound only where
                // none of them can leave at the fault.
                if (f == fault_bits::unknown && stays_or_leaves_cleanly({low, width})) {
                    EXPECT_FALSE(can_fault) << low << " " << width;
                }
            }
        }
    }
}

// Words at the fault pattern, their lower bits anything, always sum to a
// remainder inside the range the search rules the fault out by; and that
// range's test against an interval holds at its ends and around the
// circle.
TEST(BlockFault, RemainderLiesWhereTheIntervalLooks) {
    std::mt19937_64 random(53);
    const u64 bits = u64{7} << 53, lower = (u64{1} << 53) - 1;
    for (int trial = 0; trial < 100000; ++trial) {
        const u64 top = random() & 255u;
        // The least and the most lower bits now and then, else any.
        const u64 s_low = trial % 3 == 0 ? 0 : trial % 3 == 1 ? lower : random() & lower;
        const u64 c_low = trial % 5 == 0 ? 0 : trial % 5 == 1 ? lower : random() & lower;
        const u64 s = top << 56 | bits | s_low;
        const u64 c = ((0x1Eu - top) & 255u) << 56 | bits | c_low;
        ASSERT_TRUE(fault_in_interval({s + c, 0, false, 0, 0})) << std::hex << s << " " << c;
    }
    const u64 f = fault_remainder_low, top = f + fault_remainder_width, past = u64{0x20} << 56;
    const struct {
        u64 low;
        u64 width;
        bool meets;
    } cases[] = {
        {f - 1, 0, false},
        {f - 1, 1, true},
        {f, 0, true},
        {top, 0, true},
        {past, 0, false},
        {u64{0x1F} << 56, (u64{1} << 56) - 1, true},
        {past, f - past, true},
        {past, f - past - 1, false},
        {0, ~u64{0} >> 1, true},
        {top + 1, ~u64{0} - fault_remainder_width - 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_in_interval({c.low, c.width, false, 0, 0}), c.meets)
            << std::hex << c.low << " " << c.width;
    }
    EXPECT_TRUE(fault_in_interval({past, 0, true, 0, 0}));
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

// The carry into bit n by both words against R_k's interval, where
// neither word alone tells it, at the edges where S_l + C_l meets the
// interval's ends; and a block on the line at step 24 that the words'
// bounds alone could not decide.
TEST(BlockCarry, BothWordsAgainstTheInterval) {
    const struct {
        partial_remainder words;
        std::uint64_t low, width;
        int n, carry;
    } cases[] = {
        // S_l + C_l is 0x80, 0x100 or 0x180: R_l = 0x80 with or without
        // the carry.
        {{0x40, 0x40, 0x80, 0x80}, 0x70, 0x10, 8, -1},
        // S_l + C_l from 0x90, above R_l's top, to 0x170, R_l's low end
        // with the carry.
        {{0x10, 0x80, 0xc0, 0x20}, 0x70, 0x1f, 8, 1},
        // Sums up to 0x1be0000, R_l's low end with the carry and more, and
        // from 0x800000, below R_l's top: not known.
        {{0x3d0000, 0x800000, 0xbf0000, 0x7f0000}, 0xbd0000, 0x10000, 24, -1},
        // The largest sum is 0x18f5... below R_l's low end 0xbd5... + 2^56.
        {{0x8c3d555555555540, 0x6380000000000000, 0x01bf000000000000, 0x01d0000000000000},
         0xefbd555555555540,
         0x001f000000000000,
         56,
         0},
    };
    for (const auto& c : cases) {
        const remainder_interval iv = {c.low, c.width, false, 0, 0};
        EXPECT_EQ(carry_into_bit_by_value(c.words, iv, c.n), c.carry)
            << std::hex << c.words.sum << " " << c.words.carry << " " << c.low;
    }
}

// Every pair of a block has its R_k inside the block's interval, its
// estimate inside the interval's estimates, and the carry into its
// estimate as the interval and the block's words tell it.
TEST(BlockInterval, HoldsEveryPairOfTheBlock) {
    std::mt19937_64 random(31);
    for (int trial = 0; trial < 4000; ++trial) {
        const bit_block a = random_block(random, 20);
        const bit_block d = random_block(random, 20);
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
                ASSERT_LE(static_cast<u128>(value - iv.low), iv.width) << trial;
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
// the same end after the same number of steps, also when told that the
// pair stays in the window before any step up to its last.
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
        const u64 xw = mantissa_word(x, digits), dw = mantissa_word(d, digits);
        const auto from = static_cast<std::uint32_t>(1 + random() % model.steps);
        for (const pair_path_end fast : {run_pair_path(xw, dw), run_pair_path_from(xw, dw, from)}) {
            ASSERT_EQ(fast.end, static_cast<std::uint8_t>(model.end)) << std::hex << x << " " << d;
            ASSERT_EQ(fast.steps, model.steps) << std::hex << x << " " << d;
        }
    }
}

} // namespace
