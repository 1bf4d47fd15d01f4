// The search core's API: the exact search behind divider_sweep and the
// explorer. For every pair in a rectangle of dividend and divisor
// mantissas, how divider_trace's path ends, found for whole blocks of
// pairs at once (block_search.cpp; docs/search.md). No I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "pair_lanes.hpp"
#include "search_types.hpp"

// For measuring how far the search is from the least work: the single
// pairs it decides that no block could hold with another pair, because
// their outcome (or, for a fault, its iteration) differs from that of each
// of their neighbours within the searched rectangle.
struct isolation_count {
    mantissa_range dividends;
    mantissa_range divisors;
    std::uint64_t isolated = 0;
    // The same where every pair's step of leaving the window counts: a
    // search that decides a block at one step must decide these singly.
    std::uint64_t isolated_by_step = 0;
};

struct search_stats;

// Where a search's findings and signals go; any of them may be null.
struct search_sinks {
    std::vector<pair_block>* faults = nullptr;       // null: count only
    std::vector<pair_block>* endless = nullptr;      // where pairs never end, if wanted
    const std::atomic<bool>* stop = nullptr;         // checked now and then
    std::atomic<double>* progress = nullptr;         // pairs decided so far, published now and then
    isolation_count* floor = nullptr;                // when wanted; single pairs then cost far more
    std::vector<search_stats>* top_blocks = nullptr; // each top block's own work, in order
    // The fault pairs added up by the step at which they reach the fault
    // pattern (the index), where only that is wanted: no block is kept.
    std::vector<pair_count>* fault_steps = nullptr;
};

// How to search; the answer is the same either way.
struct search_settings {
    pair_lanes_isa lanes = best_pair_lanes(); // for the blocks decided pair by pair
    bool lenient = true;                      // blocks may go on past pairs leaving without error
    int top_block_bits = 0;   // top blocks of 2^this dividends at most; 0: dividend_block_bits
    bool by_estimates = true; // one divisor's dividends past the carry decided by estimates
};

// What the search did, counted in steps and blocks, never in time: the
// shard cut and the benchmarks read it.
struct search_stats {
    std::uint64_t work = 0;   // steps taken, of blocks, their words and single pairs alike
    std::uint64_t blocks = 0; // blocks of more than one pair followed
    std::uint64_t pairs = 0;  // single pairs decided
    std::uint64_t pair_steps = 0;
    std::uint64_t word_steps = 0;
    std::uint64_t refined_word_steps = 0; // of the words refined by the remainder
    std::uint64_t lenient_steps = 0;      // steps a block went on with pairs that may have left
    std::uint64_t searched_again = 0;     // such blocks searched again strictly
    std::uint64_t halved_again = 0;       // such blocks searched again leniently, in halves
    std::uint64_t estimate_runs = 0;      // runs of one divisor's dividends decided by estimates
    std::uint64_t leaves = 0;             // blocks and pairs decided, each as a whole
    std::uint64_t top_blocks = 0;         // blocks the search started from
};

void add_stats(search_stats& into, const search_stats& more);

// The work done between `before` and `now`.
search_stats stats_since(const search_stats& now, const search_stats& before);

// What the search's work costs, in steps of one pair in the vector lanes:
// a step of a block, of its words or of its refined words costs about 16
// of those; starting from a top block about 72 (its words made, its first
// verdict taken; most top blocks are decided in that one step); a run of
// one divisor's dividends decided by estimates about 12 besides its steps.
// The weights were fitted to measured CPU time (CHANGELOG.md); the shard
// cut weighs the work by them.
constexpr std::uint64_t search_cost(const search_stats& s) {
    return 16 * (s.work - s.pair_steps) + s.pair_steps + 72 * s.top_blocks +
           12 * s.estimate_runs;
}

// Whether the search may find pairs with divisor v (of `digits` digits) at
// the fault pattern past their first four steps: for 96.6 % of divisors
// the bits of their word rule it out, and such divisors cost the search far
// less. The shard cut samples the two kinds apart.
bool divisor_may_fault(std::uint64_t v, int digits);

// The first divisor after v (of `digits` digits) whose word differs from
// v's in the bits that decide divisor_may_fault.
std::uint64_t next_fault_kind_start(std::uint64_t v, int digits);

// How many of the divisors divisor_may_fault allows.
std::uint64_t count_may_fault(mantissa_range divisors);

// A search starts from blocks of at most 2^dividend_block_bits(digits)
// dividends: from 8 digits on, 2^11 of them span the mantissas from 1.0 to
// 2.0, and none is narrower than 2^20. Each is decided once for every
// slice of divisors, so their count per slice is a cost every digit more
// multiplies. A block of all the dividends spreads the remainder so widely
// that the search splits its divisors first, down to single ones,
// each of which then costs hundreds of steps that narrower blocks decide at
// once; much narrower blocks begin to cost more again (CHANGELOG.md has
// the figures). Divisors gain nothing from such a cut.
int dividend_block_bits(int digits);

// The top blocks of dividends a search of `dividends` starts from, in
// order, at most 2^bits wide (0: dividend_block_bits): searched alone, each
// is one top block of the same search.
std::vector<mantissa_range> top_dividend_blocks(mantissa_range dividends, int bits = 0);

// What a search gives back: its counts, its work, and whether it stopped
// on a stop request before the end (its counts are then partial).
struct search_result {
    pair_counts counts{};
    search_stats stats;
    bool stopped = false;
};

// Every pair of the rectangle: whole blocks of pairs decided at once where
// their shared leading bits fix the outcome, the rest split.
search_result search_pairs(mantissa_range dividends, mantissa_range divisors,
                           const search_sinks& sinks = {}, const search_settings& settings = {});

// The same answer, one pair at a time with the model's own loop.
search_result reference_search(mantissa_range dividends, mantissa_range divisors,
                               const search_sinks& sinks = {},
                               const search_settings& settings = {});
