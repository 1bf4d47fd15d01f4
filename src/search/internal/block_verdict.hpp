// What one step decides for every pair of a block: from a range of
// estimates and what is known of the fault bits, whether all stay in the
// window, all leave it without error, all leave at the fault pattern, or
// each either stays or leaves without error. A verdict other than
// `undecided` holds for every pair whose estimate lies in the range
// (docs/search.md, "The verdict"). Pure functions.
#pragma once

#include <array>
#include <cstdint>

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

// The fault bits after two digit -1 steps from any words: bits 55..53 of
// the sum are the half-sums of bits 53..51 at the step before, those of
// the carry the majorities of bits 52..50, and those bits in turn come
// from bits 51..47 of the words two steps before; no carry travels along
// a word. So the divisor's bits 53..47 alone decide whether any words,
// whatever their path, can be at the fault bits two digit -1 steps later,
// and for most of those bits none can (docs/search.md, "Divisors that
// never reach the fault bits").
constexpr int fault_divisor_bits_at = 47;
constexpr int fault_divisor_bits = 7;

// Whether any sum and carry, two digit -1 steps with a divisor word whose
// bits 53..47 are `pattern`, are at the fault bits: every filling of the
// words' bits 51..47 tried (their other bits reach no fault bit).
constexpr bool two_steps_reach_fault_bits(unsigned pattern) {
    const std::uint64_t d = std::uint64_t{pattern} << fault_divisor_bits_at;
    for (unsigned both = 0; both < 1024u; ++both) {
        std::uint64_t s = std::uint64_t{both & 31u} << fault_divisor_bits_at,
                      c = std::uint64_t{both >> 5} << fault_divisor_bits_at;
        for (int step = 0; step < 2; ++step) {
            std::uint64_t sum = 0, carry = 0;
            next_words(d, s, c, sum, carry);
            s = sum;
            c = carry;
        }
        if (((s & c) >> fault_bits_at & 7u) == 7u) {
            return true;
        }
    }
    return false;
}

// (Made when the program starts: clang would not evaluate its 2^17 paths
// at compile time.)
inline const std::array<bool, 1u << fault_divisor_bits> fault_divisor_patterns = [] {
    std::array<bool, 1u << fault_divisor_bits> may{};
    for (unsigned p = 0; p < may.size(); ++p) {
        may[p] = two_steps_reach_fault_bits(p);
    }
    return may;
}();

// From step 3 on, a pair's words are two digit -1 steps on from some
// words; step 1 never reaches the fault bits (they would need bit 51 of
// the dividend both equal to and unlike the divisor's). Where a block's
// divisors share bits 53..47 and those rule the fault bits out, no pair
// of the block is at the fault pattern at step k.
constexpr std::uint32_t fault_divisors_from_step = 3;

inline bool divisors_may_fault(bit_block d, std::uint32_t k) {
    constexpr std::uint64_t bits = ((std::uint64_t{1} << fault_divisor_bits) - 1)
                                   << fault_divisor_bits_at;
    return k < fault_divisors_from_step || (block_unknown(d) & bits) != 0 ||
           fault_divisor_patterns[block_word(d) >> fault_divisor_bits_at &
                                  ((1u << fault_divisor_bits) - 1)];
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
