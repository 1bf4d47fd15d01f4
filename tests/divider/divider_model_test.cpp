// The divider model: its steps, its estimate, its window, its fault
// pattern and whole paths.
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "divider_model.hpp"

namespace {

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t value_of(split_word w) {
    return std::uint64_t{w.hi} << 32 | w.lo;
}
split_word word_of(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}
// The sum wraps modulo 2^64, so a negative remainder appears in two's complement: -2 is
// 0xF000000000000000 when 1 is 0x0800000000000000.
std::uint64_t total(carry_save_remainder r) {
    return value_of(r.sum) + value_of(r.carry);
}

// Random words with the bias toward all-ones and all-zeros runs that carry
// chains and the borrow of the subtraction are sensitive to.
struct word_source {
    // The seed is fixed and each test makes its own source, so a failure comes back with the same
    // words on the next run.
    std::mt19937_64 random{20261221};
    std::uint64_t next() {
        std::uint64_t v = random();
        // Or-ing two draws sets about three bits in four, and-ing them about one in four; half of
        // the words stay unbiased.
        switch (random() % 4) {
        case 0:
            return v | random();
        case 1:
            return v & random();
        default:
            return v;
        }
    }
};

// The random carry c is passed in but absent from the expected total, so the step has to take the
// remainder from the sum word alone.
TEST(DividerSteps, SubtractStepIsFourTimesTheDifference) {
    word_source words;
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t x = words.next(), c = words.next(), d = words.next();
        const carry_save_remainder r = subtract_step({word_of(x), word_of(c)}, word_of(d));
        ASSERT_EQ(total(r), 4 * (x - d)) << std::hex << x << " " << d;
    }
}

TEST(DividerSteps, AddStepIsFourTimesTheSum) {
    word_source words;
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t s = words.next(), c = words.next(), d = words.next();
        const carry_save_remainder r = add_step({word_of(s), word_of(c)}, word_of(d));
        ASSERT_EQ(total(r), 4 * (s + c + d)) << std::hex << s << " " << c << " " << d;
    }
}

// The estimate is the true top byte less the one carry that the lower 56
// bits of sum and carry may send into it.
TEST(DividerSteps, EstimateFallsShortOfTheTopByteByAtMostOne) {
    word_source words;
    int short_by_one = 0;
    for (int i = 0; i < 200000; ++i) {
        const carry_save_remainder r = {word_of(words.next()), word_of(words.next())};
        const auto top = static_cast<std::uint8_t>(total(r) >> 56);
        // The byte cast lets the gap wrap: a top byte of 0x00 with estimate 0xFF counts as 1,
        // while an estimate one too high gives 255 and fails.
        const auto gap = static_cast<std::uint8_t>(top - remainder_estimate(r));
        ASSERT_LE(gap, 1) << std::hex << value_of(r.sum) << " " << value_of(r.carry);
        short_by_one += gap;
    }
    // Without this, an estimate that took in the lower carry would pass as well.
    EXPECT_GT(short_by_one, 0);
}

TEST(DividerSteps, KnownSteps) {
    const split_word one = {0x08000000, 0}, one_and_half = {0x0C000000, 0};
    const carry_save_remainder to_zero = subtract_step({one, {0, 0}}, one);
    // The words add up to zero modulo 2^64, but the top bytes alone give 0xFF + 0x00, because the
    // carry that ripples up from the lowest bits is not seen.
    EXPECT_EQ(to_zero, (carry_save_remainder{{0xFFFFFFFF, 0xFFFFFFFC}, {0, 4}}));
    EXPECT_EQ(remainder_estimate(to_zero), 0xFF);

    const carry_save_remainder minus_two = subtract_step({one, {0, 0}}, one_and_half);
    EXPECT_EQ(minus_two, (carry_save_remainder{{0xEFFFFFFF, 0xFFFFFFFC}, {0, 4}}));
    EXPECT_EQ(remainder_estimate(minus_two), 0xEF);
    const carry_save_remainder again = add_step(minus_two, one_and_half);
    // Four times (-2 + 1.5) is -2 again: the total stays 0xF000000000000000 though both words
    // differ from the step before.
    EXPECT_EQ(again, (carry_save_remainder{{0x8FFFFFFF, 0xFFFFFFE0}, {0x60000000, 0x20}}));
    EXPECT_EQ(remainder_estimate(again), 0xEF);
}

// The window is 0xEF to 0xFA, both included; the cases sit on each edge and just outside it.
TEST(DividerWindow, Bounds) {
    const struct {
        std::uint8_t estimate;
        bool inside;
    } cases[] = {{0xEE, false}, {0xEF, true},  {0xF0, true},  {0xFA, true},
                 {0xFB, false}, {0xFF, false}, {0x00, false}, {0x1E, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(stays_in_window(c.estimate), c.inside) << std::hex << int{c.estimate};
    }
}

// The remainder after the seventh step of 800bf6 / bffffc.
constexpr carry_save_remainder fault_remainder = {{0x27E2F4FF, 0xFFF00000},
                                                  {0xF7FFB600, 0x00100000}};

TEST(DividerFault, PatternNeedsTheEstimateAndAllSixBits) {
    ASSERT_EQ(remainder_estimate(fault_remainder), 0x1E);
    EXPECT_TRUE(is_fault_pattern(0x1E, fault_remainder));
    EXPECT_FALSE(is_fault_pattern(0x1D, fault_remainder));
    EXPECT_FALSE(is_fault_pattern(0x1F, fault_remainder));
    // Bits 21 to 23 lie just below the top byte, so clearing one leaves the estimate at 0x1E. Each
    // check starts from a fresh copy, so exactly one bit is missing.
    for (int bit = 21; bit <= 23; ++bit) {
        carry_save_remainder r = fault_remainder;
        r.sum.hi &= ~(1u << bit);
        EXPECT_FALSE(is_fault_pattern(0x1E, r)) << "sum bit " << bit;
        r = fault_remainder;
        r.carry.hi &= ~(1u << bit);
        EXPECT_FALSE(is_fault_pattern(0x1E, r)) << "carry bit " << bit;
    }
}

TEST(DivisionPath, FaultPairFollowsTheKnownEstimates) {
    const split_word dividend = {0x0800BF60, 0}, divisor = {0x0BFFFFC0, 0};
    const std::uint8_t estimates[] = {0xF0, 0xEF, 0xEF, 0xEF, 0xF2, 0xFA, 0x1E};
    division_path path = start_division_path(dividend);
    for (std::uint8_t expected : estimates) {
        // Every estimate before the last must keep the path running; only 0x1E, outside the
        // window, ends it.
        ASSERT_EQ(path.end, path_end::running);
        path = next_division_step(path, divisor);
        EXPECT_EQ(path.estimate, expected) << "step " << path.steps;
    }
    EXPECT_EQ(path.remainder, fault_remainder);
    EXPECT_EQ(path.end, path_end::fault);
    EXPECT_EQ(run_division_path(dividend, divisor).steps, 7u);
}

TEST(DivisionPath, MinusTwoForeverIsEndless) {
    const split_word one = {0x08000000, 0}, one_and_half = {0x0C000000, 0};
    division_path path = start_division_path(one);
    for (int step = 1; step <= 22; ++step) {
        path = next_division_step(path, one_and_half);
        ASSERT_EQ(total(path.remainder), 0xF000000000000000u) // -2
            << "step " << step;
        // The sum has 3 * step - 1 zero bits at its low end. At step 18 that is 53, so a carry
        // into the top byte is still missed; at step 19 it is 56, the carry has moved into the top
        // byte itself, and the estimate becomes exact.
        EXPECT_EQ(path.estimate, step <= 18 ? 0xEF : 0xF0) << "step " << step;
        ASSERT_EQ(path.end, path_end::running);
    }
    EXPECT_EQ(path.remainder, (carry_save_remainder{{0xF0000000, 0}, {0, 0}}));
    path = next_division_step(path, one_and_half);
    EXPECT_EQ(path.end, path_end::endless);
    // Step 23 gives the same words as step 22, and that repeat is what ends the path; verdict_of
    // then reports 22.
    EXPECT_EQ(path.steps, 23u);
}

// After 32 add_steps the words no longer depend on the dividend and are a
// fixed point of add_step (docs/search.md, "Paths that never end").
TEST(DivisionPath, WordsForgetTheDividendAfterThirtyTwoAdds) {
    word_source words;
    for (int i = 0; i < 2000; ++i) {
        const split_word divisor = word_of(words.next());
        carry_save_remainder a = subtract_step({word_of(words.next()), {0, 0}}, divisor);
        carry_save_remainder b = subtract_step({word_of(words.next()), {0, 0}}, divisor);
        // Each add moves the words up by at least two places, so 32 of them push all 64 starting
        // bits out.
        for (int step = 0; step < 32; ++step) {
            a = add_step(a, divisor);
            b = add_step(b, divisor);
        }
        ASSERT_EQ(a, b);
        ASSERT_EQ(add_step(a, divisor), a);
        const split_word dividend = word_of(words.next());
        const division_path path = run_division_path(dividend, divisor);
        // One subtraction, 32 adds to reach the fixed point and one more to see it repeat make 34.
        ASSERT_LE(path.steps, 34u) << std::hex << value_of(dividend) << " " << value_of(divisor);
        ASSERT_NE(path.end, path_end::running);
    }
}

TEST(DivisionPath, LeavingTheWindowElsewhereIsNoError) {
    // 8 / 8 leaves at once with estimate 0xFF.
    const division_path path = run_division_path({0x08000000, 0}, {0x08000000, 0});
    EXPECT_EQ(path.steps, 1u);
    EXPECT_EQ(path.estimate, 0xFF);
    // The estimate 0xFF lies above the window but is not the 0x1E the fault pattern needs.
    EXPECT_EQ(path.end, path_end::no_error);
}

} // namespace
