// The second view of a block: its sum and carry words in three-valued
// logic, every bit known or unknown. A bit the steps call known has that
// value for every pair of the block (docs/search.md, "The three-valued
// words"); the words then bound the estimate. Pure functions.
#pragma once

#include <cstdint>

// Sum and carry with masks of their unknown bits. Values under an unknown
// bit are those of the block's first pair and are never read as known.
struct partial_remainder {
    std::uint64_t sum;
    std::uint64_t carry;
    std::uint64_t sum_unknown;
    std::uint64_t carry_unknown;
};

// Digit +1: the half-sum is unknown where either input is; the generate
// bit, an AND, is known where both inputs are or either is a known 0.
constexpr partial_remainder partial_subtract_step(partial_remainder r, std::uint64_t d,
                                                  std::uint64_t d_unknown) {
    const std::uint64_t n = ~d;
    const std::uint64_t s_known = ~r.sum_unknown, n_known = ~d_unknown;
    const std::uint64_t g_known = (s_known & n_known) | (s_known & ~r.sum) | (n_known & ~n);
    return {(r.sum ^ n) << 2, (r.sum & n) << 3 | 4u, (r.sum_unknown | d_unknown) << 2,
            ~g_known << 3};
}

// Digit -1: the majority is known where all three inputs are, or where two
// known inputs agree whatever the third.
constexpr partial_remainder partial_add_step(partial_remainder r, std::uint64_t d,
                                             std::uint64_t d_unknown) {
    const std::uint64_t s = r.sum, c = r.carry;
    const std::uint64_t d_known = ~d_unknown, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    const std::uint64_t m_known = (d_known & s_known & ~(d ^ s)) | (d_known & c_known & ~(d ^ c)) |
                                  (s_known & c_known & ~(s ^ c)) | (d_known & s_known & c_known);
    return {(d ^ s ^ c) << 2, ((d & s) | (d & c) | (s & c)) << 3,
            (d_unknown | r.sum_unknown | r.carry_unknown) << 2, ~m_known << 3};
}
