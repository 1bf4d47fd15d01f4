// What the block logic's tests check it against: the model's own steps on
// 64-bit words, R_k from the recurrence, and the carry into the estimate
// by each rule alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "block_carries.hpp"
#include "divider_model.hpp"
#include "typed_mantissa.hpp"

using u64 = std::uint64_t;

// A random mask with at most `most` bits set, anywhere in the word.
inline u64 sparse_mask(std::mt19937_64& random, int most) {
    u64 m = 0;
    const int n = static_cast<int>(random() % static_cast<u64>(most + 1));
    for (int i = 0; i < n; ++i) {
        m |= u64{1} << (random() % 64);
    }
    return m;
}

// A random aligned block of 1 to 15 digits with fewer than `most` free bits.
inline bit_block random_block(std::mt19937_64& random, int most) {
    const int digits = 1 + static_cast<int>(random() % 15);
    const int free = static_cast<int>(random() % static_cast<u64>(std::min(4 * digits, most)));
    return {(random() & ((u64{1} << 4 * digits) - 1)) >> free << free, 4 * (15 - digits), free};
}

// The filling number `i` of the unknown bits of `mask` into `word`.
inline u64 filled(u64 word, u64 mask, u64 i) {
    u64 out = word & ~mask;
    for (u64 m = mask; m != 0; m &= m - 1, i >>= 1) {
        if (i & 1u) {
            out |= m & (0 - m);
        }
    }
    return out;
}

constexpr std::uint64_t word_of(split_word w) {
    return std::uint64_t{w.hi} << 32 | w.lo;
}

// The model's digit +1 step from dividend x, and its digit -1 step, on
// 64-bit words.
inline void model_first_step(std::uint64_t x, std::uint64_t d, std::uint64_t& s, std::uint64_t& c) {
    const carry_save_remainder r = subtract_step({split_of(x), {0, 0}}, split_of(d));
    s = word_of(r.sum);
    c = word_of(r.carry);
}
inline void model_next_step(std::uint64_t d, std::uint64_t& s, std::uint64_t& c) {
    const carry_save_remainder r = add_step({split_of(s), split_of(c)}, split_of(d));
    s = word_of(r.sum);
    c = word_of(r.carry);
}

// R_k of one pair from the recurrence R_1 = 4 (x - d), R_(k+1) = 4 (R_k + d).
constexpr std::uint64_t remainder_value(std::uint64_t x, std::uint64_t d, std::uint32_t k) {
    std::uint64_t r = 4 * (x - d);
    for (std::uint32_t i = 1; i < k; ++i) {
        r = 4 * (r + d);
    }
    return r;
}

constexpr int carry_into_estimate(partial_remainder r) {
    return carry_into_bit_by_bounds(r, 56);
}

constexpr int carry_by_value(partial_remainder r, remainder_interval iv) {
    return carry_into_bit_by_value(r, iv, 56);
}
