// What one step decides for every pair of a block: from a range of
// estimates and what is known of the fault bits, whether all stay in the
// window, all leave it without error, all leave at the fault pattern, or
// each either stays or leaves without error. A verdict other than
// `undecided` holds for every pair whose estimate lies in the range
// (docs/search.md, "The verdict"). Pure functions.
#pragma once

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
// interval alone: the fault's estimate among its top bytes, and R_k where
// the fault needs it.
constexpr bool may_fault(remainder_interval iv) {
    return holds_fault_estimate(interval_estimates(iv)) && fault_in_interval(iv);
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
