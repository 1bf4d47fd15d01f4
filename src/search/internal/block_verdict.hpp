// What one step decides for every pair of a block: from a range of
// estimates and what is known of the fault bits, whether all stay in the
// window, all leave it without error, all leave at the fault pattern, or
// each either stays or leaves without error. A verdict other than
// `undecided` holds for every pair whose estimate lies in the range
// (docs/search.md, "The verdict"). Pure functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "block_carries.hpp"
#include "divider_model.hpp"
#include "pair_path.hpp"

enum class fault_bits : std::uint8_t { unknown, ruled_out, all_set };

// stays_or_leaves: each pair stays or ends without error, which of the two
// not known.
enum class verdict : std::uint8_t { stays, no_error, fault, undecided, stays_or_leaves };

// Bits 55..53 of sum and carry, the model's fault bits: a known 0 rules
// the fault out for every pair; all six known ones make it certain.

constexpr fault_bits fault_bits_of(partial_remainder r, adder_inputs made_by) {
    const std::uint64_t s_known = ~r.sum_unknown >> fault_bits_at & 7u,
                        c_known = ~r.carry_unknown >> fault_bits_at & 7u;
    // Sum bits 53 and 54 and carry bits 54 and 55 come from input positions 51 and 52.
    if ((made_by.not_all_ones & top_adder_positions(3)) != 0 ||
        (r.sum >> fault_bits_at & s_known) != s_known ||
        (r.carry >> fault_bits_at & c_known) != c_known) {
        return fault_bits::ruled_out;
    }
    return s_known == 7u && c_known == 7u ? fault_bits::all_set : fault_bits::unknown;
}

// The fault bits a few digit -1 steps on from any words: bits 55..53 of
// the sum are the half-sums of bits 53..51 at the step before, those of
// the carry the majorities of bits 52..50; no carry travels along a word,
// so each step back reaches two or three bits further down. n steps back
// they come from bits 55 - 2n down to 53 - 3n of the words and bits 53 down
// to 53 - 3n of the divisor, and from nothing else. For most divisors no
// words at all, whatever their path, are at the fault bits two, three or
// four steps later (docs/search.md, "Divisors that never reach the fault
// bits").
constexpr int fault_divisor_steps = 4; // the most steps back the table looks

constexpr int divisor_bits_at(int steps) {
    return 53 - 3 * steps;
}

constexpr unsigned divisor_pattern(std::uint64_t word, int steps) {
    return static_cast<unsigned>(word >> divisor_bits_at(steps)) & ((2u << 3 * steps) - 1);
}

// For each number of steps back, from 2, whether the divisors of each
// pattern of bits 53 down to divisor_bits_at(steps) allow the fault bits.
struct fault_divisor_table {
    std::vector<std::uint8_t> may[fault_divisor_steps + 1];
};

// Step by step back, the fillings of the words' bits from which the steps
// after reach the fault bits, for each pattern of the divisor's bits: at
// no step back, the fault bits themselves; n steps back, the fillings that
// one step takes onto those of n - 1. A filling holds the sum's bits low,
// the carry's above them. The search reads the table from
// fault_divisor_bits, which a test derives again by this (clang would not
// evaluate its paths at compile time, and every run would spend some 6 ms
// of its start on them).
inline fault_divisor_table make_fault_divisor_table() {
    fault_divisor_table t;
    std::vector<std::uint64_t> onto = {std::uint64_t{1} << 63, std::uint64_t{1} << 63};
    for (int n = 1; n <= fault_divisor_steps; ++n) {
        const int at = divisor_bits_at(n), width = 3 + n, up = width - 1;
        const unsigned patterns = 2u << 3 * n, fillings = 1u << 2 * width;
        const unsigned up_fillings = 1u << 2 * up;
        const bool last = n == fault_divisor_steps;
        std::vector<std::uint64_t> from(last ? 0 : std::size_t{patterns} * fillings / 64);
        t.may[n].assign(patterns, 0);
        for (unsigned p = 0; p < patterns; ++p) {
            // None reach the fillings of n - 1 where there are none.
            if (n > 1 && t.may[n - 1][p >> 3] == 0) {
                continue;
            }
            const std::uint64_t* to = &onto[std::size_t{p >> 3} * up_fillings / 64];
            const std::uint64_t d = std::uint64_t{p} << at;
            for (unsigned f = 0; f < fillings && !(last && t.may[n][p]); ++f) {
                std::uint64_t sum = 0, carry = 0;
                next_words(d, std::uint64_t{f & ((1u << width) - 1)} << at,
                           std::uint64_t{f >> width} << at, sum, carry);
                const unsigned image = static_cast<unsigned>(sum >> (at + 3) & ((1u << up) - 1)) |
                                       static_cast<unsigned>(carry >> (at + 3) & ((1u << up) - 1))
                                           << up;
                if ((to[image / 64] >> image % 64 & 1u) != 0) {
                    t.may[n][p] = 1;
                    if (!last) {
                        from[(std::size_t{p} * fillings + f) / 64] |= std::uint64_t{1} << f % 64;
                    }
                }
            }
        }
        onto = std::move(from);
    }
    return t;
}

// make_fault_divisor_table's patterns that allow the fault bits, bit p of
// the words from fault_bits_from[n] on for pattern p at n steps back, n
// from 1 to fault_divisor_steps.
constexpr std::uint64_t fault_divisor_bits[] = {
    0x000000000000c0c0, 0xf0c0000000000000, 0xf0c0000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0xf0c0000000000000, 0xfffcf0c000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0xf0c0000000000000, 0xfffcf0c000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0xf0c0000000000000, 0xfffcf0c000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0xf0c0000000000000,
    0xfffcf0c000000000, 0xfffffffcf0c00000, 0xfffffffffffcf0c0, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000,
    0x0000000000000000, 0xf0c0000000000000, 0xfffcf0c000000000, 0x0000000000000000,
    0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0xf0c0000000000000,
    0xfffcf0c000000000, 0xfffffffcf0c00000, 0xfffffffffffcf0c0};

// Where each number of steps back starts in fault_divisor_bits.
constexpr std::array<std::size_t, fault_divisor_steps + 2> fault_bits_from = [] {
    std::array<std::size_t, fault_divisor_steps + 2> from{};
    for (int n = 1; n <= fault_divisor_steps; ++n) {
        from[n + 1] = from[n] + ((std::size_t{2} << 3 * n) + 63) / 64;
    }
    return from;
}();

static_assert(std::size(fault_divisor_bits) == fault_bits_from[fault_divisor_steps + 1]);

constexpr bool pattern_may_fault(int steps, unsigned pattern) {
    return (fault_divisor_bits[fault_bits_from[steps] + pattern / 64] >> pattern % 64 & 1u) != 0;
}

// Every step from the second is digit -1, so the words of step k are k - 1
// such steps on from those of step 1; step 1 never reaches the fault bits
// (they would need bit 51 of the dividend both equal to and unlike the
// divisor's). Where a block's divisors share the bits that rule the fault
// bits out as many steps back as step k allows, no pair of the block is at
// the fault pattern at step k.
constexpr std::uint32_t fault_divisors_from_step = 3;

inline bool divisors_may_fault(bit_block d, std::uint32_t k) {
    if (k < fault_divisors_from_step) {
        return true;
    }
    const std::uint64_t unknown = block_unknown(d), word = block_word(d);
    for (int n = static_cast<int>(std::min<std::uint32_t>(k - 1, fault_divisor_steps)); n >= 2;
         --n) {
        if (divisor_pattern(unknown, n) == 0) {
            return pattern_may_fault(n, divisor_pattern(word, n));
        }
    }
    return true;
}

// Every estimate from `low` to `low + width` (mod 256) is inside the
// model's window; none of them is.
constexpr unsigned window_span = window_high - window_low;

constexpr bool window_holds_all(unsigned low, unsigned width) {
    return ((low - window_low) & 255u) + width <= window_span;
}
constexpr bool window_holds_none(unsigned low, unsigned width) {
    return ((window_low - low) & 255u) > width && ((low - window_low) & 255u) > window_span;
}

// Whether the fault's estimate lies in the range.
constexpr bool holds_fault_estimate(estimate_range e) {
    return e.width > 255 || ((fault_estimate - e.low) & 255u) <= e.width;
}

// Where a block's estimates straddle an edge of the window, some of its
// pairs may stay and others leave; within 35 of the window (0xCC to 0x1D)
// no estimate is the fault's 0x1E, so every pair then stays or ends
// without error. The reach is the most that holds: the wider, the fewer
// blocks are split where only leaving pairs would tell them apart.
constexpr unsigned edge_reach = 35;

constexpr bool stays_or_leaves_cleanly(estimate_range e) {
    return e.width <= edge_reach && !window_holds_none(e.low, e.width);
}

// Whether a pair of the block may be at the fault pattern, by R_k's
// interval and the divisors' bits alone: the fault's estimate among its top
// bytes, R_k where the fault needs it, and divisors that allow it.
inline bool may_fault(remainder_interval iv, bit_block d, std::uint32_t k) {
    return holds_fault_estimate(interval_estimates(iv)) && fault_in_interval(iv) &&
           divisors_may_fault(d, k);
}

// What an estimate range decides for every pair whose estimate lies in
// it: stays in the window, leaves it with no error, or at the fault
// pattern; undecided when its pairs may differ.
constexpr verdict judge_estimates(estimate_range e, fault_bits f) {
    if (e.width > 255) {
        return verdict::undecided;
    }
    if (window_holds_all(e.low, e.width)) {
        return verdict::stays;
    }
    if (!window_holds_none(e.low, e.width)) {
        return verdict::undecided;
    }
    // Out of the window for all: only the fault's estimate can be the fault.
    if (!holds_fault_estimate(e) || f == fault_bits::ruled_out) {
        return verdict::no_error;
    }
    return e.width == 0 && f == fault_bits::all_set ? verdict::fault : verdict::undecided;
}

// The same range from the words: the top bytes' bounds, added.
constexpr estimate_range word_estimates(partial_remainder r) {
    // Each top byte is at least its known bits and at most those with every
    // unknown one set.
    const unsigned su = static_cast<unsigned>(r.sum_unknown >> 56);
    const unsigned cu = static_cast<unsigned>(r.carry_unknown >> 56);
    const unsigned low = ((static_cast<unsigned>(r.sum >> 56) & ~su) +
                          (static_cast<unsigned>(r.carry >> 56) & ~cu)) &
                         255u;
    return {low, su + cu};
}

// The verdict with the words' help: the fault bits, the carry into the
// estimate (-1 where not known), the top bytes. `by_value` is
// interval_estimates': the interval's top bytes, each possibly one less.
constexpr verdict judge_words(estimate_range by_value, const partial_remainder& r, fault_bits f,
                              int carry) {
    if (const verdict with_bits = judge_estimates(by_value, f); with_bits != verdict::undecided) {
        return with_bits;
    }
    // The estimate is the top byte less the carry from below: where that
    // carry is the same for every pair, the estimates are the top bytes
    // shifted by it.
    if (carry >= 0 && by_value.width < 256) {
        const estimate_range exact = {(by_value.low + 1 - static_cast<unsigned>(carry)) & 255u,
                                      by_value.width - 1};
        if (const verdict v = judge_estimates(exact, f); v != verdict::undecided) {
            return v;
        }
    }
    return judge_estimates(word_estimates(r), f);
}
