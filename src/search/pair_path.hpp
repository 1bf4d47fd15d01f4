// One pair's whole path, as the model's run_division_path takes it, on
// 64-bit words: a shift of a split word by 2 or 3 is exactly a shift of its
// 64-bit value, and the estimate, the window and the fault pattern are the
// model's own. The words' steps are written once for one pair and for many
// pairs side by side in vector lanes. Pure functions.
#pragma once

#include <cstdint>

#include "divider_model.hpp"
#include "typed_mantissa.hpp"

// How a pair's path ends and after how many steps.
struct pair_path_end {
    std::uint8_t end; // a path_end
    std::uint32_t steps;
};

// The model's fault bits, 23..21 of hi, in a 64-bit word.
constexpr int fault_bits_at = 32 + fault_bits_low;

constexpr std::uint8_t end_code(path_end e) {
    return static_cast<std::uint8_t>(e);
}

// The words' two steps, for one pair's 64-bit words or for many pairs'
// side by side in vector lanes (by reference: a vector passed by value
// would change the calling convention outside the functions compiled for
// it). Digit +1: 4 (x - d), the +1 of -d's complement in bit 2 of the
// carry. Digit -1: the half-sum and the majority of d, sum and carry,
// shifted up.
template <typename word>
constexpr void first_words(const word& x, const word& d, word& sum, word& carry) {
    sum = (x ^ ~d) << 2;
    carry = (x & ~d) << 3 | 4;
}
template <typename word>
constexpr void next_words(const word& d, const word& s, const word& c, word& sum, word& carry) {
    sum = (d ^ s ^ c) << 2;
    carry = ((d & s) | (d & c) | (s & c)) << 3;
}

// The model's remainder from 64-bit words.
constexpr carry_save_remainder remainder_of(std::uint64_t sum, std::uint64_t carry) {
    return {split_of(sum), split_of(carry)};
}

// A pair's sum and carry after `steps` steps.
struct pair_words {
    std::uint64_t sum;
    std::uint64_t carry;
    std::uint32_t steps;
};

constexpr pair_words first_pair_words(std::uint64_t x, std::uint64_t d) {
    pair_words w = {0, 0, 1};
    first_words(x, d, w.sum, w.carry);
    return w;
}

// The path on from words that are still to be judged.
constexpr pair_path_end finish_pair_path(pair_words w, std::uint64_t d) {
    std::uint64_t s = w.sum, c = w.carry;
    for (std::uint32_t steps = w.steps;; ++steps) {
        const carry_save_remainder r = remainder_of(s, c);
        const std::uint8_t e = remainder_estimate(r);
        if (!stays_in_window(e)) {
            return {end_code(is_fault_pattern(e, r) ? path_end::fault : path_end::no_error), steps};
        }
        std::uint64_t t = 0, m = 0;
        next_words(d, s, c, t, m);
        if (t == s && m == c) {
            return {end_code(path_end::endless), steps + 1};
        }
        s = t;
        c = m;
    }
}

constexpr pair_path_end run_pair_path(std::uint64_t x, std::uint64_t d) {
    return finish_pair_path(first_pair_words(x, d), d);
}

// The path of a pair known to stay in the window up to step from - 1, as
// every pair of a block does that the search split at step `from`: those
// steps need no look at the estimate. Only the repeat rule can end them.
constexpr pair_path_end run_pair_path_from(std::uint64_t x, std::uint64_t d, std::uint32_t from) {
    pair_words w = first_pair_words(x, d);
    for (; w.steps < from; ++w.steps) {
        std::uint64_t t = 0, m = 0;
        next_words(d, w.sum, w.carry, t, m);
        if (t == w.sum && m == w.carry) {
            return {end_code(path_end::endless), w.steps + 1};
        }
        w.sum = t;
        w.carry = m;
    }
    return finish_pair_path(w, d);
}
