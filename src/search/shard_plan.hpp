// How a search is cut into shards of about equal work: contiguous slices of
// the divisors, found from a coarse search of the same rectangle that counts
// the work per slice of divisors. The same arguments give the same cut on
// any machine; nothing measured in time enters it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search_types.hpp"

// Where the work lies along the divisors: bucket i covers divisors
// first[i]..last[i] of the fine range and costs work[i] coarse steps.
struct work_profile {
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> last;
    std::vector<std::uint64_t> work;
};

// The coarse search behind the cut; `threads` only changes how fast.
work_profile estimate_work(mantissa_range dividends, mantissa_range divisors, std::uint64_t shards,
                           unsigned threads);

struct shard_slice {
    mantissa_range divisors; // meaningful only when not empty
    bool empty;              // more shards than divisors
    double share;            // the estimated share of the whole work
};

// The divisors cut into `shards` contiguous slices, in order, each with
// about 1/shards of the profile's work.
std::vector<shard_slice> cut_shards(const work_profile& profile, mantissa_range divisors,
                                    std::uint64_t shards);

// The estimate and the cut together, as every shard and --shard-plan
// make it; one shard is the whole range, with no estimate.
std::vector<shard_slice> plan_shards(mantissa_range dividends, mantissa_range divisors,
                                     std::uint64_t shards, unsigned threads);

// "K DIVISORS SHARE%\n", with "none" for the divisors of an empty slice.
std::string shard_plan_line(std::uint64_t k, const shard_slice& slice);
