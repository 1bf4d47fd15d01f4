#include "shard_plan.hpp"

#include <algorithm>
#include <cstdio>

#include "block_search.hpp"
#include "mantissa_text.hpp"
#include "work_queue.hpp"

namespace {

using u64 = std::uint64_t;

// A fixed scramble of the stratum's number: where in its stratum the
// sample lies. Aligned divisors (many low zero bits) run unlike their
// neighbours, so the samples must not all be aligned.
u64 scramble(u64 x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ x >> 30) * 0xbf58476d1ce4e5b9u;
    x = (x ^ x >> 27) * 0x94d049bb133111ebu;
    return x ^ x >> 31;
}

} // namespace

// The work is measured where it is done, at the full digits, on a sample
// of each stratum of divisors: an aligned block of 16 of them with every
// dividend. A single divisor would overstate the easy regions, where the
// search decides blocks of many divisors at once; 16 share most of that.
// The strata are as many as a shard can afford: together the samples of all
// shards cost about 3 % of the search.
constexpr int sample_bits = 4;

work_profile estimate_work(mantissa_range dividends, mantissa_range divisors, u64 shards,
                           unsigned threads) {
    const u64 columns = range_size(divisors);
    const u64 wanted = std::min<u64>(1024 * shards, u64{1} << 17);
    const u64 affordable = columns / (32 * shards) >> sample_bits;
    const u64 strata = std::min(columns, std::max({std::min(wanted, affordable), shards, u64{1}}));

    work_profile profile;
    for (u64 i = 0; i < strata; ++i) {
        profile.first.push_back(divisors.first + static_cast<u64>(u128{columns} * i / strata));
        profile.last.push_back(divisors.first + static_cast<u64>(u128{columns} * (i + 1) / strata) -
                               1);
    }
    profile.work.assign(strata, 0);
    run_jobs(strata, threads, [&](std::size_t i, unsigned) {
        const u64 width = profile.last[i] - profile.first[i] + 1;
        const u64 v = std::max(profile.first[i], (profile.first[i] + scramble(i) % width) >>
                                                     sample_bits << sample_bits);
        const u64 last = std::min(profile.last[i], v + (u64{1} << sample_bits) - 1);
        search_context context;
        search_pairs(dividends, {v, last, divisors.digits}, context);
        // The sample's work per divisor, times the stratum's divisors.
        const u128 w = u128{context.stats.work} * width / (last - v + 1);
        profile.work[i] = static_cast<u64>(std::min<u128>(w, ~u64{0} >> 8));
    });
    return profile;
}

std::vector<shard_slice> cut_shards(const work_profile& profile, mantissa_range divisors,
                                    u64 shards) {
    u128 total = 0;
    for (u64 w : profile.work) {
        total += w;
    }
    // The first divisor of each slice after the first, where the work so far
    // reaches k/shards of the whole; within a bucket the work is taken as
    // spread evenly over its divisors. Integers only, so every machine agrees.
    std::vector<u64> starts = {divisors.first};
    std::size_t bucket = 0;
    u128 before = 0; // work of the buckets before `bucket`
    for (u64 k = 1; k < shards; ++k) {
        const u128 target = total == 0 ? 0 : total * k / shards;
        u64 start;
        if (total == 0) {
            start = divisors.first + static_cast<u64>(u128{range_size(divisors)} * k / shards);
        } else {
            while (bucket + 1 < profile.work.size() && before + profile.work[bucket] < target) {
                before += profile.work[bucket++];
            }
            const u64 size = profile.last[bucket] - profile.first[bucket] + 1;
            const u128 w = profile.work[bucket];
            const u128 into = w == 0 ? 0 : ((target - before) * size + w - 1) / w;
            start = profile.first[bucket] + static_cast<u64>(std::min<u128>(into, size));
        }
        starts.push_back(std::max(start, starts.back()));
    }
    std::vector<shard_slice> slices;
    for (u64 k = 0; k < shards; ++k) {
        const u64 first = starts[k];
        const bool empty = k + 1 < shards ? starts[k + 1] <= first : first > divisors.last;
        const u64 last = empty ? first : k + 1 < shards ? starts[k + 1] - 1 : divisors.last;
        slices.push_back({{first, last, divisors.digits}, empty, 0});
    }
    // Each slice's share of the estimate, for the plan's listing.
    for (shard_slice& s : slices) {
        if (s.empty || total == 0) {
            continue;
        }
        double w = 0;
        for (std::size_t i = 0; i < profile.work.size(); ++i) {
            const u64 lo = std::max(profile.first[i], s.divisors.first);
            const u64 hi = std::min(profile.last[i], s.divisors.last);
            if (lo <= hi) {
                w += double(profile.work[i]) * double(hi - lo + 1) /
                     double(profile.last[i] - profile.first[i] + 1);
            }
        }
        s.share = w / double(total);
    }
    return slices;
}

std::vector<shard_slice> plan_shards(mantissa_range dividends, mantissa_range divisors, u64 shards,
                                     unsigned threads) {
    if (shards == 1) {
        return {{divisors, false, 1}};
    }
    return cut_shards(estimate_work(dividends, divisors, shards, threads), divisors, shards);
}

std::string shard_plan_line(std::uint64_t k, const shard_slice& slice) {
    char share[32];
    std::snprintf(share, sizeof share, "%.2f%%", slice.empty ? 0.0 : 100 * slice.share);
    return std::to_string(k) + ' ' +
           (slice.empty
                ? std::string("none")
                : range_text(slice.divisors.first, slice.divisors.last, slice.divisors.digits)) +
           ' ' + share + '\n';
}
