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
// neighbours, so the samples must not all be aligned alike.
u64 scramble(u64 x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ x >> 30) * 0xbf58476d1ce4e5b9u;
    x = (x ^ x >> 27) * 0x94d049bb133111ebu;
    return x ^ x >> 31;
}

u64 floor_power_of_two(u64 v) {
    return v == 0 ? 0 : u64{1} << (63 - __builtin_clzll(v));
}

// How the range is sampled. Together the samples hold about a 64th of a
// shard's divisors. Each is an aligned block of at least 64 divisors with
// every dividend: narrower ones lose the work the search shares between
// neighbouring divisors, and overstate where it decides blocks of many
// divisors at once.
struct sampling {
    u64 strata;
    u64 width; // of a sample, in divisors
};

constexpr u64 most_strata = 16384;
constexpr u64 least_width = 64;

sampling sampling_of(mantissa_range divisors, u64 shards) {
    const u64 columns = range_size(divisors);
    const u64 budget = std::max<u64>(1, columns / 64 / shards);
    const u64 width = std::min(floor_power_of_two(columns),
                               std::max(least_width, floor_power_of_two(budget / most_strata)));
    const u64 least_strata = std::min<u64>(256, columns / width);
    const u64 strata = std::clamp(budget / width, std::max<u64>(1, least_strata), most_strata);
    return {std::min(strata, columns), width};
}

// The profile's work before divisor `v` of bucket b, spread evenly within it.
u128 work_before(const work_profile& p, std::size_t b, u64 v) {
    const u64 size = p.last[b] - p.first[b] + 1;
    return p.before[b] + u128{p.work[b]} * (v - p.first[b]) / size;
}

// The bucket that holds divisor v.
std::size_t bucket_of(const work_profile& p, u64 v) {
    const auto it = std::upper_bound(p.first.begin(), p.first.end(), v);
    return static_cast<std::size_t>(it - p.first.begin()) - 1;
}

// The first divisor of slice k of `shards` (k = shards: one past the last),
// where the work before it reaches k/shards of the whole; within a bucket
// the work is taken as spread evenly. Integers only, so every machine
// agrees; rising with k, so the slices tile the divisors.
u64 slice_start(const work_profile& p, mantissa_range divisors, u64 k, u64 shards) {
    if (k == 0) {
        return divisors.first;
    }
    if (k == shards) {
        return divisors.last + 1;
    }
    const u128 total = p.before.back();
    if (total == 0) {
        return divisors.first + static_cast<u64>(u128{range_size(divisors)} * k / shards);
    }
    const u128 target = total * k / shards;
    // The first bucket whose end reaches the target.
    const auto it = std::lower_bound(p.before.begin() + 1, p.before.end(), target);
    const std::size_t b = static_cast<std::size_t>(it - (p.before.begin() + 1));
    const u64 size = p.last[b] - p.first[b] + 1;
    const u128 w = p.work[b];
    const u128 into = w == 0 ? 0 : ((target - p.before[b]) * size + w - 1) / w;
    return p.first[b] + static_cast<u64>(std::min<u128>(into, size));
}

} // namespace

work_profile make_profile(std::vector<u64> first, std::vector<u64> last, std::vector<u64> work) {
    work_profile p{std::move(first), std::move(last), std::move(work), {0}};
    for (u64 w : p.work) {
        p.before.push_back(p.before.back() + w);
    }
    return p;
}

work_profile estimate_work(mantissa_range dividends, mantissa_range divisors, u64 shards,
                           unsigned threads) {
    const u64 columns = range_size(divisors);
    const sampling s = sampling_of(divisors, shards);
    std::vector<u64> first(s.strata), last(s.strata), work(s.strata);
    for (u64 i = 0; i < s.strata; ++i) {
        first[i] = divisors.first + static_cast<u64>(u128{columns} * i / s.strata);
        last[i] = divisors.first + static_cast<u64>(u128{columns} * (i + 1) / s.strata) - 1;
    }
    run_jobs(s.strata, threads, [&](std::size_t i, unsigned) {
        const u64 size = last[i] - first[i] + 1, width = std::min(s.width, size);
        // An aligned block of `width` divisors inside the stratum.
        u64 v = (first[i] + scramble(i) % size) / width * width;
        v = std::clamp(v, first[i], last[i] - (width - 1));
        search_context context;
        search_pairs(dividends, {v, v + width - 1, divisors.digits}, context);
        // The sample's cost per divisor, times the stratum's divisors.
        const u128 w = u128{search_cost(context.stats)} * size / width;
        work[i] = static_cast<u64>(std::min<u128>(w, ~u64{0} >> 16));
    });
    return make_profile(std::move(first), std::move(last), std::move(work));
}

shard_slice cut_shard(const work_profile& p, mantissa_range divisors, u64 k, u64 shards) {
    const u64 start = slice_start(p, divisors, k - 1, shards);
    const u64 end = slice_start(p, divisors, k, shards); // one past the slice
    if (end <= start) {
        return {{start, start, divisors.digits}, true, 0};
    }
    const u128 total = p.before.back();
    double share = 0;
    if (total != 0) {
        const u128 to_end = end > divisors.last ? total : work_before(p, bucket_of(p, end), end);
        share = double(to_end - work_before(p, bucket_of(p, start), start)) / double(total);
    }
    return {{start, end - 1, divisors.digits}, false, share};
}

shard_slice plan_shard(mantissa_range dividends, mantissa_range divisors, u64 k, u64 shards,
                       unsigned threads) {
    if (shards == 1) {
        return {divisors, false, 1};
    }
    return cut_shard(estimate_work(dividends, divisors, shards, threads), divisors, k, shards);
}

std::string shard_plan_line(u64 k, const shard_slice& slice) {
    char share[32];
    std::snprintf(share, sizeof share, "%.2f%%", slice.empty ? 0.0 : 100 * slice.share);
    return std::to_string(k) + ' ' +
           (slice.empty
                ? std::string("none")
                : range_text(slice.divisors.first, slice.divisors.last, slice.divisors.digits)) +
           ' ' + share + '\n';
}
