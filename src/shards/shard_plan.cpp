// The shard cut: a profile of the work along the divisors, cut into
// shards of equal work (shard_plan.hpp; the estimate that makes the
// profile is work_estimate.cpp).
#include "shard_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "divisor_slices.hpp"
#include "mantissa_text.hpp"

namespace {

using u64 = std::uint64_t;

// The profile's work before divisor `v` of bucket b, spread evenly within it.
u128 work_before(const work_profile& p, std::size_t b, u64 v) {
    // v must not lie before the bucket. The product is taken in 128 bits, since work times an
    // offset can pass 64, and the division rounds down.
    const u64 size = p.last[b] - p.first[b] + 1;
    return p.before[b] + u128{p.work[b]} * (v - p.first[b]) / size;
}

// The bucket that holds divisor v.
std::size_t bucket_of(const work_profile& p, u64 v) {
    // The last bucket that starts at or before v. v must not lie before the first bucket, or the
    // index would wrap below 0.
    const auto it = std::upper_bound(p.first.begin(), p.first.end(), v);
    return static_cast<std::size_t>(it - p.first.begin()) - 1;
}

// The first divisor of shard k of `shards` (k = shards: one past the last),
// where the work before it reaches k/shards of the whole; within a bucket
// the work is taken as spread evenly. Integers only, so every machine
// agrees; rising with k, so the shards tile the divisors.
u64 shard_start(const work_profile& p, mantissa_range divisors, u64 k, u64 shards) {
    if (k == 0) {
        return divisors.first;
    }
    if (k == shards) {
        return divisors.last + 1;
    }
    const u128 total = p.before.back();
    // With no work to share out, the divisors are cut by count instead.
    if (total == 0) {
        return divisors.first + static_cast<u64>(u128{range_size(divisors)} * k / shards);
    }
    const u128 target = total * k / shards;
    // The first bucket whose end reaches the target.
    const auto it = std::lower_bound(p.before.begin() + 1, p.before.end(), target);
    const std::size_t b = static_cast<std::size_t>(it - (p.before.begin() + 1));
    const u64 size = p.last[b] - p.first[b] + 1;
    const u128 w = p.work[b];
    // Rounded up to the first divisor that has the target before it: in a bucket of 10 divisors
    // with work 30, a target 10 into it gives 129 / 30 = 4, as 3 divisors hold only 9.
    const u128 into = w == 0 ? 0 : ((target - p.before[b]) * size + w - 1) / w;
    return p.first[b] + static_cast<u64>(std::min<u128>(into, size));
}

} // namespace

void equal_cost_cut(const std::vector<u64>& bucket_first, const std::vector<u64>& bucket_last,
                    const std::vector<u128>& cost, u64 parts, u64 even_divisor,
                    std::vector<u64>& first, std::vector<u64>& last) {
    const std::size_t n = cost.size();
    u128 total = 0;
    for (const u128 c : cost) {
        total += c;
    }
    // The n floors together come to about total / even_divisor: a total of 800 over 2 buckets with
    // even_divisor 4 adds 101 to each. The + 1 keeps `cum` strictly rising even where costs are
    // zero, so value_at never divides by zero.
    const u128 floor = total / (u128{even_divisor} * n) + 1;
    std::vector<u128> cum(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        cum[i + 1] = cum[i] + cost[i] + floor;
    }
    // The value at which the running cost reaches the target, rounded down within its bucket. The
    // target must be below cum.back(), or the index would run past the last bucket; the loop below
    // asks only for j < parts.
    const auto value_at = [&](u128 target) {
        const auto it = std::upper_bound(cum.begin(), cum.end(), target);
        const std::size_t i = static_cast<std::size_t>(it - cum.begin()) - 1;
        const u64 size = bucket_last[i] - bucket_first[i] + 1;
        return bucket_first[i] + static_cast<u64>((target - cum[i]) * size / (cum[i + 1] - cum[i]));
    };
    u64 next = bucket_first.front();
    for (u64 j = 1; j <= parts; ++j) {
        const u64 end =
            j == parts ? bucket_last.back() + 1 : std::max(next, value_at(cum.back() * j / parts));
        // A piece that would hold no value is dropped and `next` stays put, so the pieces still
        // tile the range, though there may be fewer than `parts`.
        if (end > next) {
            first.push_back(next);
            last.push_back(end - 1);
            next = end;
        }
    }
}

work_profile make_profile(std::vector<u64> first, std::vector<u64> last, std::vector<u64> work) {
    work_profile p{std::move(first), std::move(last), std::move(work), {0}};
    // Reads p.work, as the parameter has been moved from. `before` already holds its leading 0, so
    // it ends one entry longer than the buckets.
    for (u64 w : p.work) {
        p.before.push_back(p.before.back() + w);
    }
    return p;
}

double work_share(const work_profile& p, u64 first, u64 last) {
    const u128 total = p.before.back();
    if (total == 0) {
        const u64 all = p.last.back() - p.first.front();
        return double(last - first + 1) / double(all + 1);
    }
    const u128 to_end =
        last >= p.last.back() ? total : work_before(p, bucket_of(p, last + 1), last + 1);
    return double(to_end - work_before(p, bucket_of(p, first), first)) / double(total);
}

shard_slice cut_shard(const work_profile& p, mantissa_range divisors, u64 k, u64 shards) {
    // Shard k ends where shard k + 1 starts, by the same call, so shards found separately leave no
    // gap or overlap. Both ends may fall on one divisor, and the shard is then empty.
    const u64 start = shard_start(p, divisors, k - 1, shards);
    const u64 end = shard_start(p, divisors, k, shards); // one past the slice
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

u64 shard_holding(const work_profile& p, mantissa_range divisors, u64 v, u64 shards) {
    // The first k whose end lies past v; the ends rise with k.
    u64 low = 1, high = shards;
    // The answer stays within low..high, since the last shard ends past every divisor. Empty
    // shards are passed over: with ends 100, 100, 250, divisor 100 is in shard 3.
    while (low < high) {
        const u64 k = low + (high - low) / 2;
        if (shard_start(p, divisors, k, shards) > v) {
            high = k;
        } else {
            low = k + 1;
        }
    }
    return low;
}

shard_slice plan_shard(mantissa_range dividends, mantissa_range divisors, u64 k, u64 shards,
                       unsigned threads) {
    if (shards == 1) {
        return {divisors, false, 1};
    }
    return cut_shard(estimate_shard_work(dividends, divisors, shards, threads), divisors, k,
                     shards);
}

std::string slice_text(const shard_slice& slice) {
    return slice.empty
               ? std::string("none")
               : range_text(slice.divisors.first, slice.divisors.last, slice.divisors.digits);
}

std::string shard_plan_line(u64 k, const shard_slice& slice) {
    char share[32];
    // Two decimals are kept, so a share read back is rounded: 0.12346 is written 12.35% and
    // returns as 0.1235.
    std::snprintf(share, sizeof share, "%.2f%%", slice.empty ? 0.0 : 100 * slice.share);
    return std::to_string(k) + ' ' + slice_text(slice) + ' ' + share + '\n';
}

bool read_plan_line(plan_reading& r, std::string_view line, shard_slice& slice,
                    std::string& fault) {
    const std::string number = std::to_string(r.lines + 1);
    // Cuts the text up to the next space off the front of `line`, or all that is left; at the end
    // of the line it gives an empty field.
    const auto field = [&line]() {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view f = line.substr(0, end);
        line.remove_prefix(end == line.size() ? end : end + 1);
        return f;
    };
    const std::string_view k = field(), divisors = field(), share = field();
    if (r.lines == r.shards) {
        fault = "more than " + std::to_string(r.shards) + " lines";
        return false;
    }
    // The number is compared as text, so "01" is refused for 1. The empty test must come before
    // back(), and text left after the third field is refused.
    if (k != number || share.empty() || share.back() != '%' || !line.empty()) {
        fault = "line " + number + " is not \"" + number + " DIVISORS SHARE%\"";
        return false;
    }
    const u64 size = range_size(r.divisors);
    const u64 next = r.divisors.first + r.covered;
    char* end = nullptr;
    // strtod needs a terminated string, which a view does not promise. The end pointer then shows
    // whether the whole text was read, so "12x" fails, and the range test also refuses a NaN.
    const std::string share_text(share.substr(0, share.size() - 1));
    const double percent = std::strtod(share_text.c_str(), &end);
    const bool share_ok = !share_text.empty() && end == share_text.c_str() + share_text.size() &&
                          percent >= 0 && percent <= 100;
    // An empty slice stands at the next divisor due and covers nothing, so a "none" line leaves
    // the place unchanged for the line after it.
    shard_slice read{{next, next, r.divisors.digits}, true, 0};
    if (divisors != "none") {
        const std::optional<mantissa_range> range = parse_range(divisors);
        const std::string named = "line " + number + "'s divisors '" + std::string(divisors) + "'";
        if (!range || range->digits != r.divisors.digits) {
            fault = named + " are not " + std::to_string(r.divisors.digits) + "-digit divisors";
            return false;
        }
        // Once all is covered, `next` is one past the last divisor, and only "none" lines may
        // follow.
        if (r.covered == size || range->last > r.divisors.last) {
            fault = named + " go past " + hex_digits(r.divisors.last, r.divisors.digits);
            return false;
        }
        if (range->first != next) {
            fault = named + " do not start at " + hex_digits(next, r.divisors.digits);
            return false;
        }
        read = {*range, false, percent / 100};
    }
    if (!share_ok) {
        fault = "line " + number + "'s share is not a percentage";
        return false;
    }
    // The caller's slice and the reading change only here, after every check, so a refused line
    // leaves both as they were.
    slice = read;
    r.covered += read.empty ? 0 : range_size(read.divisors);
    ++r.lines;
    return true;
}

bool plan_complete(const plan_reading& r, std::string& fault) {
    if (r.lines < r.shards) {
        fault = "only " + std::to_string(r.lines) + " of " + std::to_string(r.shards) + " lines";
        return false;
    }
    // Each line was checked for where it starts, not for whether the last one reaches the end: a
    // cut whose final lines are all "none" can have the right number of lines and still fall
    // short.
    if (r.covered != range_size(r.divisors)) {
        fault =
            "its slices end before " + hex_digits(r.divisors.first + r.covered, r.divisors.digits);
        return false;
    }
    return true;
}
