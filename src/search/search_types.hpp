// The few records every part of the search and its users share: ranges of
// typed mantissas, counts of pairs, and blocks of pairs with one outcome.
// They depend on nothing but the standard integers.
#pragma once

#include <cstdint>

// Counts of pairs go past 2^64: the 15-digit space holds 2^118 pairs.
using u128 = unsigned __int128;
using pair_count = u128;

// The mantissas typed with exactly `digits` hex digits (1 to 15), from
// `first` to `last` as numbers; divider_trace pads each with zeros to 15.
struct mantissa_range {
    std::uint64_t first;
    std::uint64_t last;
    int digits;
};

constexpr std::uint64_t range_size(mantissa_range r) {
    return r.last - r.first + 1;
}

struct pair_counts {
    pair_count searched;
    pair_count fault;
    pair_count no_error;
    pair_count endless;
};

constexpr void add_counts(pair_counts& into, const pair_counts& more) {
    into.searched += more.searched;
    into.fault += more.fault;
    into.no_error += more.no_error;
    into.endless += more.endless;
}

// A rectangle of pairs with one outcome: dividends dividend_first ..
// dividend_last with each divisor in divisor_first .. divisor_last. In a
// list of fault pairs they reach the fault pattern after `steps` steps. In
// a list of pairs that never end, every pair is in the window after
// `steps` steps and stays there: a single pair's is the step it repeats
// at, a block's a step by which all of its pairs have (36); the step each
// pair first repeats at is the model's to tell (run_division_path).
struct pair_block {
    std::uint64_t dividend_first;
    std::uint64_t dividend_last;
    std::uint64_t divisor_first;
    std::uint64_t divisor_last;
    std::uint32_t steps; // divider_trace reports iteration steps + 1, power 2 * steps
};
