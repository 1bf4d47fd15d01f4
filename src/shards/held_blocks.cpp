// How wide a shard's slices may be where it holds what it finds
// (held_blocks.hpp).
#include "held_blocks.hpp"

#include <algorithm>
#include <vector>

#include "divisor_slices.hpp"
#include "fault_lines.hpp"
#include "search_api.hpp"
#include "stratum_samples.hpp"

namespace {

using u64 = std::uint64_t;

// The middle of the i-th of held_samples equal parts of n.
u64 spread_place(u64 n, u64 i) {
    return static_cast<u64>(u128{n} * (2 * i + 1) / (2 * held_samples));
}

// Fault blocks a divisor, times 2^16, of the sample that holds divisor t
// of the shard, merged as a slice merges them: about its runs.
u64 held_blocks_at(mantissa_range dividends, mantissa_range shard, u64 t) {
    const mantissa_range sample = aligned_sample(t, held_sample_width, shard);
    std::vector<pair_block> faults;
    search_sinks sinks;
    sinks.faults = &faults;
    search_pairs(dividends, sample, sinks);
    merge_blocks(faults);
    return (u64{faults.size()} << 16) / range_size(sample);
}

} // namespace

u64 densest_held_blocks(mantissa_range dividends, mantissa_range shard) {
    const u64 size = range_size(shard), may = count_may_fault(shard);
    u64 densest = 0;
    for (u64 i = 0; i < held_samples; ++i) {
        densest = std::max(densest,
                           held_blocks_at(dividends, shard, shard.first + spread_place(size, i)));
        if (may != 0) {
            const u64 on_lines =
                nth_of_kind(shard.first, shard.last, shard.digits, true, spread_place(may, i));
            densest = std::max(densest, held_blocks_at(dividends, shard, on_lines));
        }
    }
    return densest;
}

int held_slice_bits(mantissa_range dividends, mantissa_range shard, int bits) {
    if (bits <= narrowest_shard_slice_bits) {
        return bits;
    }
    const u64 densest = densest_held_blocks(dividends, shard);
    while (bits > narrowest_shard_slice_bits && (densest << bits >> 16) > most_held_blocks) {
        --bits;
    }
    return bits;
}
