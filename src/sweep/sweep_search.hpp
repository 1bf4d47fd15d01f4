// The exact search behind divider_sweep: for every pair in a rectangle of
// dividend and divisor mantissas, how divider_trace's path ends. No I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "divider_model.hpp"
#include "pair_lanes.hpp"
#include "typed_mantissa.hpp"

using pair_count = unsigned __int128;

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

inline void add_counts(pair_counts& into, const pair_counts& more) {
    into.searched += more.searched;
    into.fault += more.fault;
    into.no_error += more.no_error;
    into.endless += more.endless;
}

// Dividends first..last with each divisor in divisor_first..divisor_last
// reach the fault pattern after the same number of steps (or, in a list of
// pairs that never end, never leave the window).
struct fault_block {
    std::uint64_t dividend_first;
    std::uint64_t dividend_last;
    std::uint64_t divisor_first;
    std::uint64_t divisor_last;
    std::uint32_t steps; // divider_trace reports iteration steps + 1, power 2 * steps
};

// For measuring how far the search is from the least work: the single
// pairs it decides that no block could hold with another pair, because
// their outcome (or, for a fault, its iteration) differs from that of each
// of their neighbours within the searched rectangle.
struct isolation_count {
    mantissa_range dividends;
    mantissa_range divisors;
    std::uint64_t isolated = 0;
    // The same where every pair's step of leaving the window counts: the
    // search decides a block at one step, so these too it must decide singly.
    std::uint64_t isolated_by_step = 0;
};

struct search_context {
    pair_counts counts{};
    std::vector<fault_block>* faults = nullptr;  // null: count only
    std::vector<fault_block>* endless = nullptr; // where pairs never end, if wanted
    const std::atomic<bool>* stop = nullptr;     // checked now and then; may be null
    std::atomic<double>* progress = nullptr;     // pairs decided so far, published now and then
    std::uint64_t work = 0;   // steps taken, of blocks, their words and single pairs alike
    std::uint64_t blocks = 0; // blocks of more than one pair followed
    std::uint64_t pairs = 0;  // single pairs run through the model's loop
    std::uint64_t pair_steps = 0;
    std::uint64_t word_steps = 0;
    std::uint64_t refined_steps = 0;          // of the words refined by the remainder
    std::uint64_t lenient_steps = 0;          // steps a block went on with pairs that may have left
    std::uint64_t searched_again = 0;         // such blocks searched again strictly
    std::uint64_t leaves = 0;                 // blocks and pairs decided, each as a whole
    isolation_count* floor = nullptr;         // when wanted: slows single pairs fivefold
    pair_lanes_isa lanes = best_pair_lanes(); // for the blocks decided pair by pair
    bool lenient = true;                      // blocks may go on past pairs leaving without error
    std::uint32_t until_check = 0;
    bool stopped = false;
};

// Decides whole blocks of pairs at once where their shared leading bits
// fix the outcome, and splits the rest.
void search_pairs(mantissa_range dividends, mantissa_range divisors, search_context& context);

// The same answer, one pair at a time with the model's own loop.
void reference_search(mantissa_range dividends, mantissa_range divisors, search_context& context);
