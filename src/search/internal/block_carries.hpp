// The carry into a bit of sum + carry for a whole block, the carry into
// bit 56 above all: the estimate is R_k's top byte less that carry. Four
// rules, each giving 0 or 1 only where every pair of the block has that
// carry, and -1 where it is not known (docs/search.md, "The carry into the
// estimate"). Pure functions.
#pragma once

#include <bit>
#include <cstdint>

#include "block_interval.hpp"
#include "block_words.hpp"

// The carry into bit n by the bounds of the two lower parts' sum.
constexpr int carry_into_bit_by_bounds(partial_remainder r, int n) {
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    const std::uint64_t su = r.sum_unknown & m, cu = r.carry_unknown & m;
    const std::uint64_t s = r.sum & m & ~su, c = r.carry & m & ~cu;
    if (u128{s | su} + (c | cu) <= m) {
        return 0;
    }
    if (u128{s} + c > m) {
        return 1;
    }
    return -1;
}

// The same carry against the remainder's interval. With R_l, S_l and C_l
// the lower n bits of R_k, sum and carry, S_l + C_l is R_l + 2^n with the
// carry and R_l without. Where even the words' largest sum falls short of
// the lowest R_l + 2^n, no pair has the carry; where their least sum
// exceeds the highest R_l, every pair has it. (This holds what one word
// alone tells too: the carry is 1 exactly when S_l > R_l.)
constexpr int carry_into_bit_by_value(partial_remainder r, remainder_interval iv, int n) {
    if (iv.whole) {
        return -1;
    }
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    const u128 low = iv.low & m, high = low + iv.width;
    if (high > m) {
        return -1; // R_l wraps within the block
    }
    const u128 most = u128{(r.sum | r.sum_unknown) & m} + ((r.carry | r.carry_unknown) & m);
    if (most < low + m + 1) {
        return 0;
    }
    const u128 least = u128{r.sum & ~r.sum_unknown & m} + (r.carry & ~r.carry_unknown & m);
    if (least > high) {
        return 1;
    }
    return -1;
}

// Both, for any bit n.
constexpr int carry_into_bit(partial_remainder r, remainder_interval iv, int n) {
    const int by_bounds = carry_into_bit_by_bounds(r, n);
    return by_bounds >= 0 ? by_bounds : carry_into_bit_by_value(r, iv, n);
}

// What the adders of the step that made the words rule out, from the
// known bits of their inputs: the positions where not all three inputs
// were 1, and where not all were 0 (docs/search.md, rule 3). Digit +1's
// are half adders of x and ~d.
struct adder_inputs {
    std::uint64_t not_all_ones;
    std::uint64_t not_all_zeros;
};

constexpr adder_inputs subtract_step_inputs(std::uint64_t x, std::uint64_t x_unknown,
                                            std::uint64_t d, std::uint64_t d_unknown) {
    const std::uint64_t n = ~d;
    return {~std::uint64_t{0}, (x & ~x_unknown) | (n & ~d_unknown)};
}

constexpr adder_inputs add_step_inputs(partial_remainder r, std::uint64_t d,
                                       std::uint64_t d_unknown) {
    const std::uint64_t d_known = ~d_unknown, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    return {(~d & d_known) | (~r.sum & s_known) | (~r.carry & c_known),
            (d & d_known) | (r.sum & s_known) | (r.carry & c_known)};
}

// Input positions p whose sum bit (at p + 2) and carry bit (at p + 3) both
// lie among the top `j` of the lower 56 bits.
constexpr std::uint64_t top_adder_positions(int j) {
    if (j < 2) {
        return 0;
    }
    const int lowest = j >= 54 ? 0 : 54 - j;
    return ((std::uint64_t{1} << 53) - 1) & ~((std::uint64_t{1} << lowest) - 1);
}

// The carry into bit 56 from the remainder's interval and the adders of the
// step that made the words: rule 3 of docs/search.md, "The carry into the
// estimate", which gives its reason at digit +1 and at digit -1.
constexpr int carry_by_adders(remainder_interval iv, adder_inputs in) {
    if (iv.whole) {
        return -1;
    }
    const u128 low = iv.low & block_low_56, high = low + iv.width;
    if (high > block_low_56) {
        return -1;
    }
    const int leading_ones = std::countl_one(static_cast<std::uint64_t>(low) << 8);
    if ((in.not_all_ones & top_adder_positions(leading_ones)) != 0) {
        return 0;
    }
    const int leading_zeros = std::countl_zero(static_cast<std::uint64_t>(high) << 8 | 0xff);
    if ((in.not_all_zeros & top_adder_positions(leading_zeros)) != 0) {
        return 1;
    }
    return -1;
}
