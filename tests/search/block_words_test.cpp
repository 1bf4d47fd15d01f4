// The block logic must be sound: whatever it calls known, or bounds, holds
// for every pair of the block. A mistake here that sampled ranges happen
// to miss would silently drop faults.
// Here: the three-valued words, their steps and what sum + carry = R adds.
#include <bit>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "block_test_support.hpp"
#include "block_verdict.hpp"
#include "pair_path.hpp"
#include "refined_words.hpp"

namespace {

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

} // namespace
