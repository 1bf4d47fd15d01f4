// How a search is cut into shards of about equal work: contiguous slices of
// the divisors, found from a sample of the same search at the full digits
// whose cost is counted in the search's own steps. The same arguments give
// the same cut on any machine, on any number of threads; nothing measured
// in time enters it. A shard's ends are found without holding anything of
// the other shards, so any number of shards costs the memory of a few.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search_types.hpp"

// Where the work lies along the divisors: bucket i covers divisors
// first[i]..last[i] and costs work[i]; `before` holds the sums of the
// buckets before each, and the whole at the end.
struct work_profile {
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> last;
    std::vector<std::uint64_t> work;
    std::vector<u128> before;
};

// Pieces of about equal cost, at most `parts`, over buckets that tile a
// range (bucket i is bucket_first[i]..bucket_last[i] and costs cost[i],
// spread evenly within it), with 1/(even_divisor + 1) of the whole spread
// evenly over the buckets, so that no stretch goes without pieces where the
// costs saw little. Integers only, so every machine cuts alike; the
// explorer's page cuts its slices so too (web/js/slices.js, held to this
// by a table of cases).
void equal_cost_cut(const std::vector<std::uint64_t>& bucket_first,
                    const std::vector<std::uint64_t>& bucket_last, const std::vector<u128>& cost,
                    std::uint64_t parts, std::uint64_t even_divisor,
                    std::vector<std::uint64_t>& first, std::vector<std::uint64_t>& last);

// A profile of given buckets, with its sums.
work_profile make_profile(std::vector<std::uint64_t> first, std::vector<std::uint64_t> last,
                          std::vector<std::uint64_t> work);

// The sampled search behind the cut, for a search in slices of
// 2^slice_bits divisors, sampled as finely as `shards` shards need;
// `threads` only changes how fast.
work_profile estimate_work(mantissa_range dividends, mantissa_range divisors, std::uint64_t shards,
                           int slice_bits, unsigned threads);

// The same for a cut into `shards` shards, each searched in slices of the
// width its size gives it (shard_slice_bits).
work_profile estimate_shard_work(mantissa_range dividends, mantissa_range divisors,
                                 std::uint64_t shards, unsigned threads);

// The profile's estimated share of its whole work in divisors
// first..last, within the profile's divisors; by their count where the
// profile holds no work.
double work_share(const work_profile& profile, std::uint64_t first, std::uint64_t last);

struct shard_slice {
    mantissa_range divisors; // meaningful only when not empty
    bool empty;              // more shards than divisors
    double share;            // the estimated share of the whole work
};

// The k-th (from 1) of `shards` contiguous slices of the divisors, with
// about 1/shards of the profile's work.
shard_slice cut_shard(const work_profile& profile, mantissa_range divisors, std::uint64_t k,
                      std::uint64_t shards);

// The shard (from 1) of `shards` that holds divisor v of the profile's.
std::uint64_t shard_holding(const work_profile& profile, mantissa_range divisors, std::uint64_t v,
                            std::uint64_t shards);

// The slice's divisors as FIRST-LAST, or "none" for an empty slice.
std::string slice_text(const shard_slice& slice);

// "K DIVISORS SHARE%\n", with slice_text's DIVISORS.
std::string shard_plan_line(std::uint64_t k, const shard_slice& slice);

// Shard k of `shards` as every shard finds it on its own: the estimate and
// the cut; one shard is the whole range, with no estimate.
shard_slice plan_shard(mantissa_range dividends, mantissa_range divisors, std::uint64_t k,
                       std::uint64_t shards, unsigned threads);

// A cut read back from the lines shard_plan_line made, one line at a time,
// so that the shards of one array can share a cut made once: the lines
// must number 1 to `shards` and their slices tile `divisors` in order.
// Such a cut covers every divisor once whatever made it, so only how even
// the shards are rests on its having come from these ranges.
struct plan_reading {
    mantissa_range divisors;
    std::uint64_t shards;
    std::uint64_t lines = 0;   // read so far
    std::uint64_t covered = 0; // divisors covered so far, from divisors.first
};

// The next line (without its line end), its slice in `slice`; false, with
// what is wrong in `fault`, where it cannot be the next line of the cut.
bool read_plan_line(plan_reading& r, std::string_view line, shard_slice& slice, std::string& fault);

// Whether the lines read are the whole cut; if not, what is missing.
bool plan_complete(const plan_reading& r, std::string& fault);
