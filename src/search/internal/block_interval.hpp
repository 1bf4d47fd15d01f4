// The first view of a block: the value of its remainder. A block is a set
// of dividends sharing their leading bits times a set of divisors sharing
// theirs. sum + carry is exactly R_k = 4^k x - c_k d (mod 2^64), with
// c_k = (2 * 4^k + 4) / 3, linear in the dividend x and the divisor d, so
// over a block it lies in an interval computed at once for any step. What
// that interval proves of the estimate and of the fault is set out in
// docs/search.md ("The remainder's interval"). Pure functions.
#pragma once

#include <array>
#include <cstdint>

#include "divider_model.hpp"
#include "search_types.hpp"

// Values base .. base + 2^free - 1 of a range; a value's word is
// value << shift.
struct bit_block {
    std::uint64_t base;
    int shift;
    int free;
};

constexpr std::uint64_t block_word(bit_block b) {
    return b.base << b.shift;
}
constexpr std::uint64_t block_unknown(bit_block b) {
    return b.free == 0 ? 0 : ((std::uint64_t{1} << b.free) - 1) << b.shift;
}
constexpr std::uint64_t block_last(bit_block b) {
    return b.base + ((std::uint64_t{1} << b.free) - 1);
}

// R_k of a block lies in low .. low + width (mod 2^64); `whole` when the
// block's values may cover every residue.
struct remainder_interval {
    std::uint64_t low;
    u128 width;
    bool whole;
    u128 dividend_spread; // the parts of the width each operand adds
    u128 divisor_spread;
};

constexpr std::uint64_t block_low_56 = (std::uint64_t{1} << 56) - 1;
constexpr u128 block_beyond_64 = static_cast<u128>(1) << 64;

// c_k mod 2^64 for k = 1, 2, ...: c_1 = 4, c_{k+1} = 4 c_k - 4; from
// k = 32 on it stays 4 / 3 mod 2^64.
constexpr std::array<std::uint64_t, 65> divisor_factors = [] {
    std::array<std::uint64_t, 65> c{};
    c[1] = 4;
    for (std::size_t k = 1; k + 1 < c.size(); ++k) {
        c[k + 1] = 4 * c[k] - 4;
    }
    return c;
}();

constexpr std::uint64_t divisor_factor(std::uint32_t k) {
    return k < divisor_factors.size() ? divisor_factors[k] : divisor_factors.back();
}

// v << n in 128 bits for n below 128, the shift across the word boundary
// written out: a 128-bit shift by a variable count costs a call in
// WebAssembly.
constexpr u128 wide_shift_left(std::uint64_t v, int n) {
    if (n >= 64) {
        return u128{v << (n - 64)} << 64;
    }
    const std::uint64_t hi = n == 0 ? 0 : v >> (64 - n);
    return u128{hi} << 64 | u128{v << n};
}

// f times the spread of a block's words, (2^free - 1) << shift, by shifts
// alone: a full 64 x 64-bit product costs a call in WebAssembly.
constexpr u128 times_span(std::uint64_t f, bit_block b) {
    return b.free == 0 ? 0 : wide_shift_left(f, b.shift + b.free) - wide_shift_left(f, b.shift);
}

// R_k of block (a, d) at step k. Built field by field, and inlined where
// it is called: in WebAssembly a zeroed record costs a call to memset,
// and one returned through memory a store and a load of each field, at
// every step of every block.
[[gnu::always_inline]] constexpr remainder_interval block_interval(bit_block a, bit_block d,
                                                                   std::uint32_t k) {
    // 4^k x: the dividend's words shifted left by 2k. Their spread is
    // 2^(shift + 2k) per value while it fits in the word, and nothing once
    // every free bit has left it.
    const int to = a.shift + 2 * static_cast<int>(k);
    const std::uint64_t x_term = 2 * k >= 64 ? 0 : block_word(a) << 2 * k;
    u128 dividend_spread = 0;
    if (a.free != 0 && to < 64) {
        if (to + a.free > 64) {
            return {0, 0, true, block_beyond_64, 0};
        }
        dividend_spread = wide_shift_left((std::uint64_t{1} << a.free) - 1, to);
    }
    // - c_k d: falling with d while c_k mod 2^64 reads as a positive number
    // below 2^63 (up to k = 31), rising as the negative one after.
    const std::uint64_t m = divisor_factor(k);
    const std::uint64_t d_span = block_unknown(d);
    std::uint64_t low = 0;
    u128 divisor_spread = 0;
    if (m < std::uint64_t{1} << 63) {
        low = x_term - m * (block_word(d) + d_span);
        divisor_spread = times_span(m, d);
    } else {
        const std::uint64_t p = 0 - m;
        low = x_term + p * block_word(d);
        divisor_spread = times_span(p, d);
    }
    const u128 width = dividend_spread + divisor_spread;
    return {low, width, width >= block_beyond_64, dividend_spread, divisor_spread};
}

// The estimates are low .. low + width (mod 256): width 0 is one estimate.
struct estimate_range {
    unsigned low;
    unsigned width;
};

// All the estimates the block's pairs may have at step k from the interval
// alone: its top bytes, each possibly one less (the carry into bit 56 that
// the estimate drops).
constexpr estimate_range interval_estimates(remainder_interval r) {
    if (r.whole) {
        return {0, 256};
    }
    const u128 top_bytes = (u128{r.low & block_low_56} + r.width) >> 56;
    if (top_bytes >= 255) {
        return {0, 256};
    }
    return {static_cast<unsigned>((r.low >> 56) - 1) & 255u, static_cast<unsigned>(top_bytes) + 1};
}

// A pair at the fault pattern has bits 55..53 of both words set: the lower
// 56 bits of each are at least 7 * 2^53, so their sum carries into bit 56,
// the estimate 0x1E is R_k's top byte 0x1F less that carry, and R_k's lower
// 56 bits, that sum less 2^56, are at least 3 * 2^54. R_k then lies in the
// top quarter of 0x1F << 56 (docs/search.md, "The fault's range of R_k").
constexpr std::uint64_t fault_remainder_low =
    std::uint64_t{fault_estimate + 1u} << 56 | std::uint64_t{3} << 54;
constexpr std::uint64_t fault_remainder_width = (std::uint64_t{1} << 54) - 1;

// Whether a block's interval meets the fault's range of R_k: where it does
// not, no pair of the block is at the fault pattern, whatever its words.
constexpr bool fault_in_interval(remainder_interval iv) {
    if (iv.whole) {
        return true;
    }
    // Two intervals on the circle meet where one's low end lies in the other.
    return fault_remainder_low - iv.low <= iv.width ||
           iv.low - fault_remainder_low <= fault_remainder_width;
}
