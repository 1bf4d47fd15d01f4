// The block logic must be sound: whatever it calls known, or bounds, holds
// for every pair of the block. A mistake here that sampled ranges happen
// to miss would silently drop faults.
// Here: the judge, the remainder's interval, its carries and the fault's
// range, and the per-pair path.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "block_test_support.hpp"
#include "block_verdict.hpp"
#include "pair_path.hpp"
#include "refined_words.hpp"

namespace {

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

// judge_words on its own: the interval's top bytes, the carry into the
// estimate where every pair shares it, and the words' top bytes. Whatever
// it decides must hold for every estimate a pair can have: a top byte of
// the interval less the carry (0 or 1 where unknown), within the words'
// bounds. Every range, carry and state of the fault bits, with words that
// bound nothing and words that bound the estimate to a few values.
TEST(BlockJudge, WordsAgreeWithBruteForce) {
    const partial_remainder loose = {0, 0, ~u64{0}, ~u64{0}};
    const partial_remainder tight[] = {{u64{0xF0} << 56, 0, u64{0x03} << 56, 0},  // 0xF0 .. 0xF3
                                       {u64{0x1C} << 56, 0, u64{0x03} << 56, 0},  // 0x1C .. 0x1F
                                       {u64{0xFA} << 56, 0, u64{0x07} << 56, 0}}; // 0xFA .. 0x01
    std::uint64_t decided_by_carry = 0;
    for (unsigned low = 0; low < 256; ++low) {
        for (unsigned width = 1; width <= 256; ++width) {
            for (int carry : {-1, 0, 1}) {
                for (fault_bits f :
                     {fault_bits::unknown, fault_bits::ruled_out, fault_bits::all_set}) {
                    for (const partial_remainder& r : {loose, tight[0], tight[1], tight[2]}) {
                        const estimate_range words = word_estimates(r);
                        const verdict v = judge_words({low, width}, r, f, carry);
                        if (r.sum_unknown == loose.sum_unknown && carry >= 0 &&
                            v != verdict::undecided &&
                            judge_estimates({low, width}, f) == verdict::undecided) {
                            ++decided_by_carry;
                        }
                        // The tops are low + 1 .. low + width.
                        for (unsigned t = 1; t <= width && t <= 256; ++t) {
                            for (int c = 0; c <= 1; ++c) {
                                if (carry >= 0 && c != carry) {
                                    continue;
                                }
                                const auto e = static_cast<std::uint8_t>(low + t - c);
                                if (words.width < 256 && ((e - words.low) & 255u) > words.width) {
                                    continue;
                                }
                                const bool stays = stays_in_window(e);
                                const bool may_fault = e == 0x1E && f != fault_bits::ruled_out;
                                const bool faults = e == 0x1E && f == fault_bits::all_set;
                                const bool holds =
                                    v == verdict::undecided || (v == verdict::stays && stays) ||
                                    (v == verdict::no_error && !stays && !may_fault) ||
                                    (v == verdict::fault && faults);
                                ASSERT_TRUE(holds)
                                    << low << " " << width << " carry " << carry << " fault bits "
                                    << static_cast<int>(f) << " estimate " << static_cast<int>(e);
                            }
                        }
                    }
                }
            }
        }
    }
    // The carry-shifted range decided cases the top bytes alone did not.
    EXPECT_GT(decided_by_carry, 1000u);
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

// A block of divisors whose bits rule the fault out at step k holds no
// divisor that allows it there, and no pair of it, whatever its dividend,
// is at the fault bits at step k; and the rule is not empty: most single
// divisors are ruled out from step 5 on, and a block whose divisors differ
// below bit 44 falls back on the bits they share.
TEST(BlockFault, DivisorsRuledOutReachNoFaultBits) {
    std::mt19937_64 random(47);
    int ruled_out = 0, singles_ruled_out = 0, fallbacks = 0;
    const int trials = 20000;
    for (int trial = 0; trial < trials; ++trial) {
        const bit_block d = random_block(random, 13);
        const auto k = static_cast<std::uint32_t>(1 + random() % 12);
        singles_ruled_out += k >= 5 && !divisors_may_fault({d.base, d.shift, 0}, k);
        if (divisors_may_fault(d, k)) {
            continue;
        }
        ++ruled_out;
        fallbacks += (block_unknown(d) >> 41 & 7u) != 0;
        for (u64 j = 0; j >> d.free == 0; ++j) {
            const bit_block one = {d.base + j, d.shift, 0};
            ASSERT_FALSE(divisors_may_fault(one, k)) << std::hex << one.base << " " << k;
            for (int pair = 0; pair < 4; ++pair) {
                u64 sum = 0, carry = 0;
                first_words(random(), block_word(one), sum, carry);
                for (std::uint32_t step = 1; step < k; ++step) {
                    u64 s = 0, c = 0;
                    next_words(block_word(one), sum, carry, s, c);
                    sum = s;
                    carry = c;
                }
                ASSERT_NE((sum & carry) >> fault_bits_at & 7u, 7u)
                    << std::hex << one.base << " " << k;
            }
        }
    }
    EXPECT_GT(ruled_out, trials / 3);
    EXPECT_GT(fallbacks, 100);
    // Of about 8/12 of the trials at step 5 or later, 96.6 % ruled out.
    EXPECT_GT(singles_ruled_out, trials * 8 / 12 * 9 / 10);
}

// The table the search reads is the one its derivation makes, pattern for
// pattern at every number of steps back. Where the model's steps change,
// this fails and prints the words to put in fault_divisor_bits.
TEST(BlockFault, DivisorTableIsItsDerivation) {
    const fault_divisor_table derived = make_fault_divisor_table();
    std::string words;
    bool same = true;
    for (int n = 1; n <= fault_divisor_steps; ++n) {
        for (std::size_t first = 0; first < derived.may[n].size(); first += 64) {
            u64 w = 0;
            for (std::size_t p = first; p < std::min(first + 64, derived.may[n].size()); ++p) {
                w |= u64{derived.may[n][p] != 0} << (p - first);
                same = same &&
                       pattern_may_fault(n, static_cast<unsigned>(p)) == (derived.may[n][p] != 0);
            }
            char text[24];
            std::snprintf(text, sizeof text, "0x%016llx,\n", static_cast<unsigned long long>(w));
            words += text;
        }
    }
    EXPECT_TRUE(same) << words;
    // Each step back keeps at most a quarter of the divisor's patterns, never none.
    for (int n = 1; n <= fault_divisor_steps; ++n) {
        unsigned allowed = 0;
        for (unsigned p = 0; p < derived.may[n].size(); ++p) {
            allowed += pattern_may_fault(n, p);
        }
        EXPECT_GT(allowed, 0u) << n;
        EXPECT_LE(allowed, derived.may[n].size() / 4) << n;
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
// estimate as each of rules 1 to 3 tells it (by the words' bounds, against
// the interval, by the adders of the step that made the words, at digit +1
// as at digit -1). Small blocks are tried pair by pair; of a larger one its
// four corners, where the interval's ends lie (for k below 32 at (min x,
// max d) and (max x, min d)), and a sample of the inside.
TEST(BlockInterval, HoldsEveryPairOfTheBlock) {
    std::mt19937_64 random(31);
    int claims[2][3] = {}; // at digit -1, at digit +1
    for (int trial = 0; trial < 4000; ++trial) {
        const bool small = trial % 4 == 0;
        const bit_block a = random_block(random, small ? 6 : 20);
        const bit_block d = random_block(random, small ? 6 : 20);
        const auto k = static_cast<std::uint32_t>(trial % 8 == 1 ? 1 : 1 + random() % 40);
        const remainder_interval iv = block_interval(a, d, k);
        const estimate_range e = interval_estimates(iv);
        partial_remainder words = {block_word(a), 0, block_unknown(a), 0};
        adder_inputs made_by{};
        for (std::uint32_t j = 1; j <= k; ++j) {
            if (j == 1) {
                made_by = subtract_step_inputs(words.sum, words.sum_unknown, block_word(d),
                                               block_unknown(d));
                words = partial_subtract_step(words, block_word(d), block_unknown(d));
            } else {
                made_by = add_step_inputs(words, block_word(d), block_unknown(d));
                words = partial_add_step(words, block_word(d), block_unknown(d));
            }
        }
        const int by_rule[3] = {carry_into_estimate(words), carry_by_value(words, iv),
                                carry_by_adders(iv, made_by)};
        const u64 a_span = block_last(a) - a.base, d_span = block_last(d) - d.base;
        const u64 pairs = small ? (a_span + 1) * (d_span + 1) : 64;
        for (u64 i = 0; i < pairs; ++i) {
            u64 xi = 0, dj = 0;
            if (small) {
                xi = i % (a_span + 1);
                dj = i / (a_span + 1);
            } else if (i < 4) {
                xi = i % 2 == 0 ? 0 : a_span;
                dj = i < 2 ? 0 : d_span;
            } else {
                xi = random() & ((u64{1} << a.free) - 1);
                dj = random() & ((u64{1} << d.free) - 1);
            }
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
            // The carry into the estimate, where a rule claims to know it.
            const u64 S = u64{r.sum.hi} << 32 | r.sum.lo, C = u64{r.carry.hi} << 32 | r.carry.lo;
            const int carry = static_cast<int>(((S & block_low_56) + (C & block_low_56)) >> 56);
            for (int rule = 0; rule < 3; ++rule) {
                ASSERT_TRUE(by_rule[rule] < 0 || by_rule[rule] == carry)
                    << trial << ": rule " << rule + 1 << " at step " << k;
            }
        }
        for (int rule = 0; rule < 3; ++rule) {
            claims[k == 1][rule] += by_rule[rule] >= 0;
        }
    }
    // Each rule claimed the carry, at either digit.
    for (int digit = 0; digit < 2; ++digit) {
        for (int rule = 0; rule < 3; ++rule) {
            EXPECT_GT(claims[digit][rule], 10)
                << "rule " << rule + 1 << (digit ? " at +1" : " at -1");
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
