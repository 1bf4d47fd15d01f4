// The block search's state while it runs, inside the search core: what it
// was given, what it has found, and when to look at the stop request next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search_api.hpp"

// When the lists of blocks are merged next (merge_blocks): each time one
// reaches its mark, which then moves to twice what is left, so that the
// merging costs little however long the search.
struct merge_marks {
    std::size_t faults = std::size_t{1} << 16;
    std::size_t endless = std::size_t{1} << 16;
};

struct divisor_steps_cache;

struct search_context {
    search_sinks sinks;
    search_settings settings;
    pair_counts counts{};
    search_stats stats;
    merge_marks marks;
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
