// How evenly the shard cut spreads the search's own work, counted in the
// cut's units (search_cost), not in time: each shard's divisors searched in
// the slices and units divider_sweep cuts them into, against the share the
// cut gave it. No clock enters it, so a busy machine prints the same.
// With --even, N pieces of equal width instead, each with the share of the
// work the cut's estimate sees in it: where the estimate errs.
//   shard_work [-j THREADS] [--even] N DIVIDENDS DIVISORS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "divisor_slices.hpp"
#include "mantissa_text.hpp"
#include "search_api.hpp"
#include "shard_plan.hpp"
#include "work_queue.hpp"

namespace {

std::uint64_t shard_cost(mantissa_range dividends, mantissa_range whole, mantissa_range divisors,
                         std::uint64_t shards, unsigned threads) {
    const int bits = shard_slice_bits(whole, shards, range_size(divisors));
    const std::vector<mantissa_range> slices = slice_range(divisors, bits);
    const slice_units units = plan_units(dividends, divisors, bits);
    std::vector<std::uint64_t> cost(unit_count(units, slices.size()));
    run_jobs(cost.size(), threads, [&](std::size_t i, unsigned) {
        const std::uint64_t slice = slice_of(units, i);
        mantissa_range a, d;
        if (unit_pairs(units, bits, slice, slices[slice], i - first_unit_of(units, slice), a, d)) {
            cost[i] = search_cost(search_pairs(a, d).stats);
        }
    });
    std::uint64_t sum = 0;
    for (const std::uint64_t c : cost) {
        sum += c;
    }
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (argc >= 6 && std::string(argv[1]) == "-j") {
        threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
        argv += 2;
        argc -= 2;
    }
    const bool even = argc >= 5 && std::string(argv[1]) == "--even";
    if (even) {
        ++argv;
        --argc;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: shard_work [-j THREADS] [--even] N DIVIDENDS DIVISORS\n");
        return 2;
    }
    const std::uint64_t shards = std::strtoull(argv[1], nullptr, 10);
    const auto a = parse_range(argv[2]), d = parse_range(argv[3]);
    if (shards == 0 || !a || !d) {
        std::fprintf(stderr, "shard_work: bad arguments\n");
        return 2;
    }
    const work_profile profile = estimate_shard_work(*a, *d, shards, threads);
    std::vector<double> share(shards), cost(shards);
    double total = 0;
    for (std::uint64_t k = 1; k <= shards; ++k) {
        shard_slice s = cut_shard(profile, *d, k, shards);
        if (even) {
            const std::uint64_t width = range_size(*d);
            const std::uint64_t first =
                d->first + static_cast<std::uint64_t>(u128{width} * (k - 1) / shards);
            const std::uint64_t last =
                d->first + static_cast<std::uint64_t>(u128{width} * k / shards) - 1;
            s = {{first, last, d->digits}, last < first, work_share(profile, first, last)};
        }
        share[k - 1] = s.share;
        cost[k - 1] = s.empty ? 0 : double(shard_cost(*a, *d, s.divisors, shards, threads));
        total += cost[k - 1];
        std::printf("%llu %s %.3f%% %.0f\n", static_cast<unsigned long long>(k),
                    s.empty ? "none"
                            : range_text(s.divisors.first, s.divisors.last, d->digits).c_str(),
                    100 * s.share, cost[k - 1]);
    }
    const double mean = total / double(shards);
    const auto most = std::max_element(cost.begin(), cost.end());
    std::printf("largest %.2f x the mean (shard %lld); whole cost %.0f\n", *most / mean,
                static_cast<long long>(most - cost.begin() + 1), total);
    return 0;
}
