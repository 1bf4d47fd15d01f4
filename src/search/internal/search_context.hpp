// The block search's state while it runs, inside the search core: what it
// was given, what it has found, and when to look at the stop request next.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search_api.hpp"

// When a list of blocks is merged next (merge_blocks): each time it
// reaches its mark, which then moves to twice what is left (four times
// where the merge left most of it: next_merge_mark), so that the merging
// costs little however long the search. The blocks the last merge left
// are not sorted again.
struct list_merges {
    std::size_t mark = std::size_t{1} << 16;
    std::size_t merged = 0;
};

struct merge_marks {
    list_merges faults;
    list_merges endless;
};

// Where each list's last row of one divisor lies, by divisor modulo the
// table's size: an index + 1, 0 for none. The search meets a divisor's
// pairs in the order of their dividends, so that nearly every leaf of
// one divisor goes on from its divisor's last row and is added to it in
// place: across the densest fault lines a slice's millions of fault
// leaves become its few hundred thousand runs as they come, where the
// merges sorted them again and again. Made at the first row; emptied by
// a merge, which moves the rows.
struct row_ends {
    std::uint64_t first_divisor = 0;
    std::uint64_t mask = 0; // the table's size - 1, a power of two less one
    std::vector<std::uint32_t> faults;
    std::vector<std::uint32_t> endless;
};

struct divisor_steps_cache;

struct search_context {
    search_sinks sinks;
    search_settings settings;
    pair_counts counts{};
    search_stats stats;
    merge_marks merges;
    row_ends rows;
    divisor_steps_cache* divisor_cache = nullptr; // the block search's, while it runs
    // Between looks at the stop request and the progress.
    std::uint32_t until_check = 0;
    bool stopped = false;
};

// A search's body run on a context of its own, and what it gives back.
template <typename body>
search_result run_on_context(body&& search, mantissa_range dividends, mantissa_range divisors,
                             const search_sinks& sinks, const search_settings& settings) {
    search_context context;
    context.sinks = sinks;
    context.settings = settings;
    // A place for each divisor of a slice (2^18 at most); the divisors of
    // a wider search share places, told apart by the rows themselves.
    context.rows.first_divisor = divisors.first;
    context.rows.mask = std::bit_ceil(std::min<std::uint64_t>(range_size(divisors), 1 << 18)) - 1;
    search(dividends, divisors, context);
    return {context.counts, context.stats, context.stopped};
}

// The searches' bodies, on a context of their own.
void search_pairs_in(mantissa_range dividends, mantissa_range divisors, search_context& context);
void reference_search_in(mantissa_range dividends, mantissa_range divisors,
                         search_context& context);

// Every few thousand calls: publishes progress and looks for a stop
// request; false once the search is to stop.
bool keep_going(search_context& context);
