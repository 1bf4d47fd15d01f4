// The window's divisors in divider_sweep's slices, each searched on its own
// thread, the blocks joined and merged.
#include "searched_output.hpp"

#include <mutex>

#include "divisor_slices.hpp"
#include "fault_lines.hpp"
#include "search_api.hpp"
#include "work_queue.hpp"

// Collects the search's fault and endless blocks for a window by running one job per divisor
// slice, each against the full dividend range, and merging what they found.
window_output searched_output(mantissa_range dividends, mantissa_range divisors, unsigned threads) {
    const std::vector<mantissa_range> slices = slice_range(divisors, divisor_slice_bits(divisors));
    window_output output;
    std::mutex lock;
    run_jobs(slices.size(), threads, [&](std::size_t i, unsigned) {
        std::vector<pair_block> faults, endless;
        search_sinks sinks;
        sinks.faults = &faults;
        sinks.endless = &endless;
        search_pairs(dividends, slices[i], sinks);
        // The search itself runs unlocked on the job's own vectors; only the joining is
        // serialized. Blocks therefore arrive in the order jobs finish.
        std::lock_guard<std::mutex> guard(lock);
        output.faults.insert(output.faults.end(), faults.begin(), faults.end());
        output.endless.insert(output.endless.end(), endless.begin(), endless.end());
    });
    merge_blocks(output.faults);
    merge_blocks(output.endless);
    return output;
}
