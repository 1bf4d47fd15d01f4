// The block's words refined by their remainder, and the carry into the
// estimate followed down a diagonal of earlier steps: what serves deep on
// the line of pairs that never end, where a carry on its way up may or may
// not have passed bit 56 and the plain words lose it (docs/search.md, "The
// refined words and the diagonal"). Pure functions.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "block_carries.hpp"

// What s + c = R_k tells of the words at each bit. The sum's bit xor the
// carry's is R_k's bit xor the carry into that bit from the bits below,
// and that carry is 1 exactly when the lower bits of either word exceed
// R_k's. Where R_k's bit and that carry are the same for every pair of the
// block, so is the xor, though both words' bits may be unknown.
struct sum_xor_carry {
    std::uint64_t mask;
    std::uint64_t value;
};

// Bit p: whether the lower p bits of a are less than those of b.
constexpr std::uint64_t lower_bits_less(std::uint64_t a, std::uint64_t b) {
    return (a - b) ^ a ^ b;
}

constexpr sum_xor_carry xor_of_words(partial_remainder r, remainder_interval iv) {
    if (iv.whole || u128{iv.low} + iv.width >= block_beyond_64) {
        return {0, 0};
    }
    const std::uint64_t low = iv.low, high = low + static_cast<std::uint64_t>(iv.width);
    // R_k's bits from q up are the same for the whole block, and there its
    // lower bits range over those of low .. high.
    const int q = 64 - std::countl_zero(low ^ high);
    if (q >= 64) {
        return {0, 0};
    }
    const std::uint64_t r_known = ~std::uint64_t{0} << q;
    const std::uint64_t s_least = r.sum & ~r.sum_unknown, s_most = r.sum | r.sum_unknown;
    const std::uint64_t c_least = r.carry & ~r.carry_unknown, c_most = r.carry | r.carry_unknown;
    const std::uint64_t no_carry = ~lower_bits_less(low, s_most) | ~lower_bits_less(low, c_most);
    const std::uint64_t carry = lower_bits_less(high, s_least) | lower_bits_less(high, c_least);
    const std::uint64_t mask = r_known & (no_carry | carry) & ~(no_carry & carry);
    return {mask, (low ^ carry) & mask};
}

// The words with what the xor adds: one word's bit from the other's.
constexpr partial_remainder with_xor(partial_remainder r, sum_xor_carry x) {
    const std::uint64_t carry_from_sum = x.mask & ~r.sum_unknown & r.carry_unknown;
    const std::uint64_t sum_from_carry = x.mask & ~r.carry_unknown & r.sum_unknown;
    return {(r.sum & ~sum_from_carry) | ((r.carry ^ x.value) & sum_from_carry),
            (r.carry & ~carry_from_sum) | ((r.sum ^ x.value) & carry_from_sum),
            r.sum_unknown & ~sum_from_carry, r.carry_unknown & ~carry_from_sum};
}

// Digit -1 where the xor of sum and carry is known besides: the half-sum
// is d xor it; where it is 1 the two words differ, and the majority is d.
constexpr partial_remainder partial_add_step_with_xor(partial_remainder r, sum_xor_carry x,
                                                      std::uint64_t d, std::uint64_t d_unknown) {
    partial_remainder n = partial_add_step(r, d, d_unknown);
    const std::uint64_t t_known = x.mask & ~d_unknown, m_known = t_known & x.value;
    n.sum = (n.sum & ~(t_known << 2)) | ((d ^ x.value) & t_known) << 2;
    n.sum_unknown &= ~(t_known << 2);
    n.carry = (n.carry & ~(m_known << 3)) | (d & m_known) << 3;
    n.carry_unknown &= ~(m_known << 3);
    return n;
}

// The refined words are kept for every step, since the diagonal reads the
// earlier ones: steps 0 to 36, the last a path in the window can take.
constexpr std::uint32_t refined_capacity = 37;

// R_k's interval as the refined words keep it: its width is below 2^64
// unless it is whole. (Kept at full width, the fields cost a stalled
// reload at every step.)
struct compact_interval {
    std::uint64_t low;
    std::uint64_t width;
    bool whole;
};

constexpr compact_interval compact(remainder_interval iv) {
    return {iv.low, iv.whole ? 0 : static_cast<std::uint64_t>(iv.width), iv.whole};
}

constexpr remainder_interval interval_of(compact_interval k) {
    return {k.low, k.width, k.whole, 0, 0};
}

struct refined_words {
    std::array<partial_remainder, refined_capacity> at; // after step i; at[0] the operands
    std::array<compact_interval, refined_capacity> interval;
    sum_xor_carry last_xor; // what refined the last words, for the next step
    std::uint32_t steps;
    std::uint32_t refine_start; // the words before this step are the plain ones
};

// Words refined from step `start` on; before it they are the plain words,
// as sound but cheaper.
constexpr void start_refined_words(refined_words& w, bit_block a, std::uint32_t start = 0) {
    w.at[0] = {block_word(a), 0, block_unknown(a), 0};
    w.interval[0] = {0, 0, true}; // before digit +1 there is no remainder to bound
    w.steps = 0;
    w.refine_start = start;
}

// One more step, from words refined by their remainder; the new words are
// refined by theirs.
constexpr void step_refined_words(refined_words& w, bit_block a, bit_block d) {
    const std::uint64_t dw = block_word(d), du = block_unknown(d);
    const std::uint32_t j = w.steps;
    if (j == 0) {
        w.at[1] = partial_subtract_step(w.at[0], dw, du);
    } else {
        w.at[j + 1] = partial_add_step_with_xor(w.at[j], w.last_xor, dw, du);
    }
    w.steps = j + 1;
    const remainder_interval iv = block_interval(a, d, j + 1);
    w.interval[j + 1] = compact(iv);
    if (j + 1 < w.refine_start) {
        w.last_xor = {0, 0};
        return;
    }
    w.last_xor = xor_of_words(w.at[j + 1], iv);
    w.at[j + 1] = with_xor(w.at[j + 1], w.last_xor);
}

// The inputs of the step that made the last words (asked for only where
// a verdict needs them).
constexpr adder_inputs refined_inputs(const refined_words& w, bit_block a, bit_block d) {
    const std::uint64_t dw = block_word(d), du = block_unknown(d);
    return w.steps == 1 ? subtract_step_inputs(block_word(a), block_unknown(a), dw, du)
                        : add_step_inputs(w.at[w.steps - 1], dw, du);
}

// The lower n bits of a block's words range over lo .. hi; false where they
// wrap within the block.
constexpr bool block_lower_bits(bit_block b, int n, std::uint64_t& lo, std::uint64_t& hi) {
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    lo = block_word(b) & m;
    const u128 h = u128{lo} + block_unknown(b);
    hi = static_cast<std::uint64_t>(h);
    return h <= m;
}

struct carry_bounds {
    int least;
    int most;
};

// The value carry alpha(i, n) of the diagonal (see carry_by_diagonal):
// for i >= 2, out of the lower n - 2 bits of d + R_(i-1), with R_(i-1) in
// `before`; for i = 1, [lower n - 2 bits of x >= those of d]. Its bounds
// over the block, or false where they are not known.
constexpr bool value_carry(bit_block a, bit_block d, std::uint32_t i, int n,
                           const remainder_interval& before, carry_bounds& alpha) {
    const int b = n - 2;
    std::uint64_t d_lo = 0, d_hi = 0;
    if (!block_lower_bits(d, b, d_lo, d_hi)) {
        return false;
    }
    if (i == 1) {
        std::uint64_t x_lo = 0, x_hi = 0;
        if (!block_lower_bits(a, b, x_lo, x_hi)) {
            return false;
        }
        alpha = {x_lo >= d_hi, x_hi >= d_lo};
        return true;
    }
    const std::uint64_t m = (std::uint64_t{1} << b) - 1;
    const u128 r_lo = before.low & m, r_hi = r_lo + before.width;
    if (before.whole || r_hi > m) {
        return false;
    }
    alpha = {u128{d_lo} + r_lo > m, u128{d_hi} + r_hi > m};
    return true;
}

// The carry into the estimate at step k, followed down a diagonal. With
// kappa(i, n) the carry into bit n of sum + carry after step i, the full
// adders of step i give, bit for bit,
//   kappa(i, n) = alpha(i, n) + kappa(i - 1, n - 2) - carry_i[n],
// and after digit +1, kappa(1, n) = alpha(1, n) - carry_1[n]; no carry
// reaches bit 2 or below. So the carry is a sum of value carries and
// single carry bits down to a level where the words know the carry.
constexpr int carry_by_diagonal(bit_block a, bit_block d, const refined_words& w) {
    const std::uint32_t k = w.steps;
    // The terms taken so far lie in least .. most; the carry at the level
    // below them, 0 or 1 until it is known, comes on top.
    int least = 0, most = 0, below = 1;
    for (std::uint32_t i = k; i >= 1; --i) {
        const int n = 56 - 2 * static_cast<int>(k - i);
        if (n <= 2) {
            below = 0;
            break;
        }
        if (const int known = carry_into_bit(w.at[i], interval_of(w.interval[i]), n); known >= 0) {
            least += known;
            most += known;
            below = 0;
            break;
        }
        carry_bounds alpha{};
        if (!value_carry(a, d, i, n, interval_of(w.interval[i - 1]), alpha)) {
            break;
        }
        const partial_remainder& c = w.at[i];
        const bool c_known = (c.carry_unknown >> n & 1u) == 0;
        const int c_bit = static_cast<int>(c.carry >> n & 1u);
        least += alpha.least - (c_known ? c_bit : 1);
        most += alpha.most - (c_known ? c_bit : 0);
        if (i == 1) {
            below = 0; // digit +1 leaves no carry below
        }
    }
    // The carry into the estimate is 0 or 1 whatever the rest.
    if (most + below <= 0) {
        return 0;
    }
    return least >= 1 ? 1 : -1;
}
