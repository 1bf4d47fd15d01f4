// The shard cut: tiling, equal cost, the same on any threads, and the
// work share the progress line shows.
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "divisor_slices.hpp"
#include "search_api.hpp"
#include "shard_plan.hpp"
#include "work_queue.hpp"

namespace {

work_profile profile_of(std::vector<std::uint64_t> first, std::vector<std::uint64_t> last,
                        std::vector<std::uint64_t> work) {
    return make_profile(std::move(first), std::move(last), std::move(work));
}

// Every shard of the cut, each found on its own.
std::vector<shard_slice> cut_shards(const work_profile& p, mantissa_range d, std::uint64_t n) {
    std::vector<shard_slice> slices;
    for (std::uint64_t k = 1; k <= n; ++k) {
        slices.push_back(cut_shard(p, d, k, n));
    }
    return slices;
}

// The search's own cost of shard s of `shards` of `space`, searched slice
// by slice as divider_sweep cuts it, on `threads` threads.
std::uint64_t searched_cost(mantissa_range space, std::uint64_t shards, const shard_slice& s,
                            unsigned threads) {
    if (s.empty) {
        return 0;
    }
    const std::vector<mantissa_range> slices =
        slice_range(s.divisors, shard_slice_bits(space, shards, range_size(s.divisors)));
    std::vector<std::uint64_t> cost(slices.size());
    run_jobs(slices.size(), threads, [&](std::size_t i, unsigned) {
        cost[i] = search_cost(search_pairs(space, slices[i]).stats);
    });
    return std::accumulate(cost.begin(), cost.end(), std::uint64_t{0});
}

// The slices follow each other with no gap and no overlap and cover the
// divisors exactly; empty ones are allowed anywhere.
void expect_tiling(const std::vector<shard_slice>& slices, mantissa_range divisors,
                   const std::string& label) {
    std::uint64_t next = divisors.first;
    for (const shard_slice& s : slices) {
        if (s.empty) {
            continue;
        }
        EXPECT_EQ(s.divisors.first, next) << label;
        EXPECT_LE(s.divisors.first, s.divisors.last) << label;
        EXPECT_EQ(s.divisors.digits, divisors.digits) << label;
        next = s.divisors.last + 1;
    }
    EXPECT_EQ(next, divisors.last + 1) << label;
}

TEST(ShardPlan, CutsWhereTheWorkIs) {
    const mantissa_range d = {0x100, 0x1ff, 3};
    const struct {
        const char* label;
        work_profile profile;
        std::uint64_t shards;
        std::vector<std::uint64_t> starts; // first divisor of each slice
    } cases[] = {
        {"even work, even slices",
         profile_of({0x100, 0x140, 0x180, 0x1c0}, {0x13f, 0x17f, 0x1bf, 0x1ff}, {5, 5, 5, 5}),
         4,
         {0x100, 0x140, 0x180, 0x1c0}},
        {"all the work in one bucket: cut inside it",
         profile_of({0x100, 0x140, 0x180, 0x1c0}, {0x13f, 0x17f, 0x1bf, 0x1ff}, {0, 0, 400, 0}),
         4,
         {0x100, 0x190, 0x1a0, 0x1b0}},
        {"no work at all: even slices",
         profile_of({0x100, 0x180}, {0x17f, 0x1ff}, {0, 0}),
         2,
         {0x100, 0x180}},
        {"one shard", profile_of({0x100}, {0x1ff}, {9}), 1, {0x100}},
    };
    for (const auto& c : cases) {
        const auto slices = cut_shards(c.profile, d, c.shards);
        ASSERT_EQ(slices.size(), c.shards) << c.label;
        expect_tiling(slices, d, c.label);
        for (std::size_t k = 0; k < slices.size(); ++k) {
            EXPECT_FALSE(slices[k].empty) << c.label;
            EXPECT_EQ(slices[k].divisors.first, c.starts[k]) << c.label << " " << k;
        }
    }
}

TEST(ShardPlan, MoreShardsThanDivisorsLeavesSomeEmpty) {
    const mantissa_range d = {0xc0, 0xc2, 2};
    const auto slices =
        cut_shards(profile_of({0xc0, 0xc1, 0xc2}, {0xc0, 0xc1, 0xc2}, {1, 1, 1}), d, 7);
    ASSERT_EQ(slices.size(), 7u);
    expect_tiling(slices, d, "7 of 3");
    int empty = 0;
    for (const shard_slice& s : slices) {
        empty += s.empty ? 1 : 0;
        if (!s.empty) {
            EXPECT_EQ(s.divisors.first, s.divisors.last);
        }
    }
    EXPECT_EQ(empty, 4);
    EXPECT_EQ(shard_plan_line(1, slices[0]).back(), '\n');
    EXPECT_EQ(shard_plan_line(2, {{0, 0, 2}, true, 0}), "2 none 0.00%\n");
}

// Random profiles, shard counts and ranges: always a tiling whose shares
// add up to the whole.
TEST(ShardPlan, AlwaysTilesTheDivisors) {
    std::mt19937_64 random(77);
    for (int trial = 0; trial < 300; ++trial) {
        const int digits = 1 + static_cast<int>(random() % 15);
        const std::uint64_t top = (std::uint64_t{1} << 4 * digits) - 1;
        std::uint64_t a = random() & top, b = random() & top;
        if (trial % 3 == 0) {
            b = std::min(top, a + random() % 40);
        }
        const mantissa_range d = {std::min(a, b), std::max(a, b), digits};
        const std::uint64_t shards = 1 + random() % 70;
        const std::uint64_t buckets =
            1 + random() % std::min<std::uint64_t>(50, d.last - d.first + 1);
        std::vector<std::uint64_t> first, last, work;
        const std::uint64_t n = d.last - d.first + 1;
        for (std::uint64_t i = 0; i < buckets; ++i) {
            first.push_back(d.first +
                            static_cast<std::uint64_t>((unsigned __int128)n * i / buckets));
            last.push_back(
                d.first + static_cast<std::uint64_t>((unsigned __int128)n * (i + 1) / buckets) - 1);
            work.push_back(random() % 4 == 0 ? 0 : random() % 100000);
        }
        const work_profile p = profile_of(first, last, work);
        const auto slices = cut_shards(p, d, shards);
        ASSERT_EQ(slices.size(), shards);
        const std::string label = "trial " + std::to_string(trial);
        expect_tiling(slices, d, label);
        double share = 0;
        for (const shard_slice& s : slices) {
            share += s.share;
        }
        std::uint64_t total = 0;
        for (std::uint64_t w : p.work) {
            total += w;
        }
        if (total != 0) {
            EXPECT_NEAR(share, 1.0, 1e-9) << label;
        }
    }
}

// The cut comes from counted work, never from time: any thread count gives
// the same profile, and so every shard finds the same cut on its own.
TEST(ShardPlan, EstimateIsTheSameOnAnyNumberOfThreads) {
    const mantissa_range a = {0x800000, 0xffffff, 6}, d = {0xb00000, 0xcfffff, 6};
    const work_profile one = estimate_shard_work(a, d, 16, 1);
    const work_profile many = estimate_shard_work(a, d, 16, 7);
    EXPECT_EQ(one.first, many.first);
    EXPECT_EQ(one.last, many.last);
    EXPECT_EQ(one.work, many.work);
}

// Up to 8 digits the divisors are cut into 16384 slices; beyond, into
// slices of at most 2^18 divisors, so that a slice's runs fit in memory
// however many digits. A shard's slices are no wider than 1/256 of its
// divisors, nor narrower than 2^16, so that the dense shards of few
// divisors hold no more runs a slice than the others.
TEST(ShardPlan, SlicesOfMoreDigitsAreNoWider) {
    const struct {
        mantissa_range divisors;
        std::uint64_t shard_size; // 0: not cut into shards
        std::uint64_t slices;
    } cases[] = {
        {{0x8000000, 0xfffffff, 7}, 0, 16384},
        {{0x8000000, 0xfffffff, 7}, 1 << 22, 16384},
        {{0x80000000, 0xffffffff, 8}, 0, 16384},
        {{0x80000000, 0xffffffff, 8}, 1 << 25, 16384}, // a mean shard of 64
        {{0x80000000, 0xffffffff, 8}, 115775, 32768},  // the densest of 64
        {{0x800000000, 0xfffffffff, 9}, 0, 131072},
        {{0x800000000, 0xfffffffff, 9}, 1 << 27, 131072},
        {{0x800000000, 0xfffffffff, 9}, 1 << 24, 524288},
        {{0x8000000000, 0xffffffffff, 10}, 0, 2097152},
        {{0xc1f000000000000, 0xc1f0000000fffff, 15}, 0, 16384},
        {{0xc1f000000000000, 0xc1f0000000fffff, 15}, 4096, 16384},
        {{0x8000, 0x8fff, 4}, 0, 4096}, // fewer divisors than slices: one each
    };
    for (const auto& c : cases) {
        const int bits = shard_slice_bits(c.divisors, c.shard_size == 0 ? 1 : 2, c.shard_size);
        EXPECT_LE(bits, 18);
        EXPECT_EQ(slice_range(c.divisors, bits).size(), c.slices)
            << c.divisors.digits << " digits, shards of " << c.shard_size;
    }
}

// A shard's units: its slices' units of dividends times, in a shard of
// few slices, parts of the divisors of those that may reach the fault
// pattern. Each slice's units cover each of its pairs once, a shard of few
// slices gets at least least_units of them, and a shard of any number of
// slices is planned without listing them.
TEST(ShardPlan, UnitsCoverEachSliceOnce) {
    const mantissa_range d8 = {0x80000000, 0xffffffff, 8};
    const mantissa_range d7 = {0x8000000, 0xfffffff, 7};
    const struct {
        mantissa_range dividends, shard;
        int slice_width;
        std::vector<int> part_bits; // empty: none parted
    } cases[] = {
        // Two dense slices, cut off by the shard's ends: 8 parts each, as
        // many as their divisors that may fault fill; a whole one takes 16.
        {d8, {0xc1fc33fd, 0xc1fdf03b, 8}, 16, {3, 3}},
        {d8, {0xc1fc0000, 0xc1fdffff, 8}, 16, {4, 4}},
        // Dense and sparse slices: only those that may fault are parted.
        {d8, {0xc1f00000, 0xc1f3ffff, 8}, 16, {0, 0, 2, 3}},
        // At 7 digits a slice is 2^13 divisors, in no more than two parts.
        {d7, {0xc1fc000, 0xc1fffff, 7}, 13, {1, 1}},
        // Too many slices, or none that may fault: none parted.
        {d8, {0xc1f00000, 0xc20fffff, 8}, 16, {}},
        {d8, {0x80000000, 0x8001ffff, 8}, 16, {}},
        {{0x800, 0xfff, 3}, {0x800, 0x8ff, 3}, 4, {}},
    };
    for (const auto& c : cases) {
        const slice_units u = plan_units(c.dividends, c.shard, c.slice_width);
        EXPECT_EQ(u.part_bits, c.part_bits) << std::hex << c.shard.first;
        const std::vector<mantissa_range> slices = slice_range(c.shard, c.slice_width);
        const std::uint64_t units = unit_count(u, slices.size());
        if (slices.size() * range_size(c.dividends) >= least_units) {
            EXPECT_GE(units, least_units) << std::hex << c.shard.first;
        }
        // Every unit, in order, names its slice; the parts of each slice
        // tile its divisors, and its units of dividends tile every dividend.
        std::vector<pair_count> pairs(slices.size(), 0);
        std::vector<std::uint64_t> next(slices.size());
        for (std::size_t i = 0; i < slices.size(); ++i) {
            next[i] = slices[i].first;
        }
        for (std::uint64_t k = 0; k < units; ++k) {
            const std::uint64_t slice = slice_of(u, k);
            ASSERT_LT(slice, slices.size());
            const std::uint64_t unit = k - first_unit_of(u, slice);
            ASSERT_LT(unit, units_of_slice(u, slice));
            mantissa_range dividends, part;
            if (!unit_pairs(u, c.slice_width, slice, slices[slice], unit, dividends, part)) {
                continue;
            }
            if (dividends.first == c.dividends.first) {
                EXPECT_EQ(part.first, next[slice]) << std::hex << slices[slice].first;
                next[slice] = part.last + 1;
            }
            pairs[slice] += pair_count{range_size(dividends)} * range_size(part);
        }
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(next[i], slices[i].last + 1) << std::hex << slices[i].first;
            EXPECT_EQ(pairs[i], pair_count{range_size(c.dividends)} * range_size(slices[i]))
                << std::hex << slices[i].first;
        }
    }
    const slice_units huge = plan_units(d8, {0x800000000000000, 0xfffffffffffffff, 15}, 16);
    EXPECT_TRUE(huge.part_bits.empty());
    EXPECT_EQ(huge.dividends.size(), 1u);
}

// The estimate follows the search's own cost: each shard of a whole space,
// searched slice by slice as divider_sweep cuts it, costs about the mean.
// Counted in the search's own steps, so that it holds on any machine. (When
// the search began from narrower blocks of dividends, the cut from samples
// of 64 divisors with every dividend gave 1.8 and 2.5 here.)
TEST(ShardPlan, ShardsCostAboutTheSameToSearch) {
    const mantissa_range space = {0x8000000, 0xfffffff, 7};
    for (const std::uint64_t n : {16u, 32u}) {
        const work_profile profile = estimate_shard_work(space, space, n, 8);
        std::vector<std::uint64_t> cost(n);
        run_jobs(n, 8, [&](std::size_t k, unsigned) {
            cost[k] = searched_cost(space, n, cut_shard(profile, space, k + 1, n), 1);
        });
        std::uint64_t total = 0, most = 0;
        for (std::uint64_t c : cost) {
            total += c;
            most = std::max(most, c);
        }
        EXPECT_LE(double(most) / (double(total) / double(n)), 1.25) << n << " shards";
    }
}

// A shard far from the fault lines is wider than a mean shard, so it is
// searched in wider slices, and its strips decided whole, most of its
// work, are decided fewer times: the estimate charges each stretch of
// divisors at the width of the shard it falls in. (Charged at a mean
// shard's width, the first and last of 72 shards of the 8-digit space,
// in slices of 2^17 where a mean shard's are 2^16, cost the search half
// what the estimate said, and the cut gave them too few divisors.)
TEST(ShardPlan, ShardsFarFromTheLinesCostWhatTheEstimateSays) {
    const mantissa_range space = {0x80000000, 0xffffffff, 8};
    for (const std::uint64_t n : {64u, 72u, 128u}) {
        const work_profile profile = estimate_shard_work(space, space, n, 8);
        for (const std::uint64_t k : {std::uint64_t{1}, n}) {
            const shard_slice s = cut_shard(profile, space, k, n);
            const double searched = double(searched_cost(space, n, s, 8));
            const double estimated = s.share * double(profile.before.back());
            EXPECT_NEAR(searched / estimated, 1.0, 0.1)
                << n << " shards, shard " << k << ": " << slice_text(s) << " in slices of 2^"
                << shard_slice_bits(space, n, range_size(s.divisors));
        }
    }
}

// The progress line's share of the work done: the profile's share of each
// slice, added up in order, follows the search's own cost of the slices,
// where the share of the pairs does not (most of the cost lies near the
// fault lines).
TEST(ShardPlan, WorkShareFollowsTheSearchsOwnCost) {
    const mantissa_range space = {0x8000000, 0xfffffff, 7};
    const std::vector<mantissa_range> slices = slice_range(space, divisor_slice_bits(space));
    const work_profile profile = estimate_work(space, space, 256, divisor_slice_bits(space), 8);
    std::vector<std::uint64_t> cost(slices.size());
    run_jobs(slices.size(), 8, [&](std::size_t k, unsigned) {
        cost[k] = search_cost(search_pairs(space, slices[k]).stats);
    });
    const double total = double(std::accumulate(cost.begin(), cost.end(), std::uint64_t{0}));
    double by_cost = 0, by_work = 0, by_pairs = 0, work_off = 0, pairs_off = 0;
    for (std::size_t k = 0; k < slices.size(); ++k) {
        by_cost += double(cost[k]) / total;
        by_work += work_share(profile, slices[k].first, slices[k].last);
        by_pairs += double(range_size(slices[k])) / double(range_size(space));
        work_off = std::max(work_off, std::abs(by_work - by_cost));
        pairs_off = std::max(pairs_off, std::abs(by_pairs - by_cost));
    }
    EXPECT_NEAR(by_work, 1.0, 1e-9);
    EXPECT_LT(work_off, 0.05);
    EXPECT_GT(pairs_off, 0.2); // the share of pairs, which the line showed before
    std::printf("largest gap to the cost: %.3f by the work, %.3f by the pairs\n", work_off,
                pairs_off);
}

} // namespace
