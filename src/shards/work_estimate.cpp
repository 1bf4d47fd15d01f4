// The shard cut's estimate of the work along the divisors: strata of
// divisors located and measured by searching samples of them, as a run
// searches its slices (shard_plan.hpp), and the profile made of them
// (what one divisor or one sample sees is stratum_samples.cpp).
#include <algorithm>

#include "divisor_slices.hpp"
#include "search_api.hpp"
#include "shard_plan.hpp"
#include "stratum_samples.hpp"
#include "work_queue.hpp"

namespace {

using u64 = std::uint64_t;

// How the range is sampled: `located` strata of one divisor each find
// where the work lies, then `measured` strata, cut so that each holds about
// the same share of what was found, are sampled `width` divisors wide. More
// shards need finer strata; the counts stay bounded, so that the cut costs
// no more memory at any count.
struct sampling {
    u64 located;
    u64 measured;
    u64 width;
};

sampling sampling_of(mantissa_range divisors, u64 shards) {
    const u64 columns = range_size(divisors);
    // The shards' ends fall within the dense stretches along the fault
    // lines, where the work of a divisor grows tenfold within a few strata
    // and one sample of a stratum may err by half; only many strata there
    // bring a shard's share within a few per cent. From 8 digits on a
    // shard costs enough that they are cheap beside it: 32 located strata
    // a shard (at most 2,048), from 9 digits 64 (at most 8,192), where 8 (at
    // most 512) serve below (CHANGELOG.md has the shards' balance of each).
    // Never fewer than 256: where blocks go on across the window's edges
    // far out, the work along the fault lines varies within 128 strata of
    // the 7-digit space more than one sample each can see (the drift
    // test's 16 shards came out at 1.37 x the mean).
    struct by_digits {
        u64 per_shard, most, width;
    };
    const int digits = divisors.digits;
    const by_digits rule = digits >= 9   ? by_digits{64, 8192, 64}
                           : digits >= 8 ? by_digits{32, 2048, 64}
                                         : by_digits{8, 512, 32};
    const u64 located = std::min(columns, std::clamp<u64>(shards * rule.per_shard, 256, rule.most));
    // Samples 32 divisors wide, searched again 16 wide: where a block is
    // decided divisor by divisor from the step its dividends pass the
    // carry, samples 16 wide saw too little of what wide slices cost (the
    // drift test's 16 shards came out at 1.8 x the mean). From 8 digits on
    // 64 wide: what the 17th to the 32nd divisor of a sample add along the
    // densest fault lines falls 5 to 20 % short of what a divisor adds to
    // a slice of 2^16, and the shards there came out at 1.31 x the mean
    // at 9 digits; at 8, cut into 48 to 128 shards, the largest came out
    // at 1.05 to 1.13 x the mean, where 1.08 to 1.16 with samples 32 wide
    // (CHANGELOG.md).
    // Three measured strata to one located: with two, the drift test's
    // 32 shards came out between 1.21 and 1.31 x the mean as the samples'
    // places moved, once a block was searched again strictly only from 32
    // pairs.
    return {located, std::min(columns, 3 * located), rule.width};
}

// What the estimate's strata are measured with: the search's own top
// blocks of dividends (the strips), each searched alone where a sample
// meets a fault line, and what one divisor a stratum found.
struct estimate_inputs {
    mantissa_range dividends;
    mantissa_range divisors;
    sampling s;
    int slice_bits; // of the slices the dense strata are judged at
    std::vector<mantissa_range> strips;
    std::vector<located_stratum> found;
};

// A stratum's work in its two parts: its strips decided whole, as one
// slice decides them, and its fault lines, for all its divisors.
struct stratum_work {
    u64 whole = 0;
    u64 fault_lines = 0;
};

// What a stratum of `size` divisors costs a search in slices of 2^bits:
// its strips decided whole once for each slice it spans, and at least
// once, for a slice that holds it decides them all.
u64 work_at(stratum_work w, u64 size, int bits) {
    const u128 whole = u128{w.whole} * std::max(size, u64{1} << bits) >> bits;
    return static_cast<u64>(std::min<u128>(whole + w.fault_lines, ~u64{0} >> 16));
}

// The strata as measured, each in its two parts.
struct measured_strata {
    std::vector<u64> first, last;
    std::vector<stratum_work> work;
};

// Where the work lies, one divisor a stratum.
std::vector<located_stratum> locate_strata(const estimate_inputs& in, unsigned threads) {
    const u64 columns = range_size(in.divisors);
    std::vector<located_stratum> found(in.s.located);
    run_jobs(in.s.located, threads, [&](std::size_t i, unsigned) {
        const mantissa_range stratum = {
            in.divisors.first + static_cast<u64>(u128{columns} * i / in.s.located),
            in.divisors.first + static_cast<u64>(u128{columns} * (i + 1) / in.s.located) - 1,
            in.divisors.digits};
        found[i] = locate_stratum(in.dividends, in.strips, stratum, i);
    });
    return found;
}

// Strata of about equal found work, with a 20th of the whole spread
// evenly, so that no stretch goes unmeasured where one divisor saw
// nothing. A located stratum is counted at no less than a quarter of
// what either neighbour found: the work may start or stop sharply within
// it (at 8 digits it stops at c52c0000 and starts again at c5400000), and
// one divisor may lie on the side that has none. Such edges get strata of
// their own, besides the others, at most half as many again.
void equal_found_strata(const estimate_inputs& in, std::vector<u64>& first,
                        std::vector<u64>& last) {
    std::vector<u64> found_first, found_last;
    std::vector<u128> found_work;
    const std::size_t n = in.found.size();
    u128 found = 0, counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        found_first.push_back(in.found[i].divisors.first);
        found_last.push_back(in.found[i].divisors.last);
        u64 w = in.found[i].fault_line_work;
        found += w;
        if (i > 0) {
            w = std::max(w, in.found[i - 1].fault_line_work / 4);
        }
        if (i + 1 < n) {
            w = std::max(w, in.found[i + 1].fault_line_work / 4);
        }
        counted += w;
        found_work.push_back(w);
    }
    const u64 strata =
        found == 0 ? in.s.measured : static_cast<u64>(u128{in.s.measured} * counted / found);
    equal_cost_cut(found_first, found_last, found_work, strata, 19, first, last);
}

// A stratum's work, measured where the located strata around it saw fault
// lines, and what they saw decided whole for one slice (work_at counts it
// for each slice the stratum spans). Where the stratum holds both kinds
// of divisors, each is sampled on its own and weighed by its count: one
// sample of either kind says little of the other.
stratum_work measure_stratum(const estimate_inputs& in, u64 lo, u64 hi, u64 salt) {
    const u64 columns = range_size(in.divisors);
    const u64 size = hi - lo + 1;
    const u64 place = scramble_place(salt);
    const u64 v = lo + place % size;
    const u64 at = static_cast<u64>(u128{v - in.divisors.first} * in.s.located / columns);
    std::size_t low = in.strips.size(), high = 0;
    for (u64 k = at == 0 ? 0 : at - 1; k <= std::min(in.s.located - 1, at + 1); ++k) {
        for (const std::size_t j : in.found[k].fault_strips) {
            low = std::min(low, j);
            high = std::max(high, j);
        }
    }
    u128 w = 0;
    if (low <= high) {
        low = low > 2 ? low - 2 : 0;
        high = std::min(in.strips.size() - 1, high + 2);
        const int digits = in.divisors.digits;
        const fault_kinds kinds = count_kinds(lo, hi, digits);
        if (kinds.may_fault == 0 || kinds.ruled_out == 0) {
            w += fault_line_cost(in.strips, low, high, aligned_sample(v, in.s.width, in.divisors)) *
                     size >>
                 32;
        } else {
            for (const bool may_fault : {true, false}) {
                const u64 count = may_fault ? kinds.may_fault : kinds.ruled_out;
                const mantissa_range sample = aligned_sample(
                    nth_of_kind(lo, hi, digits, may_fault, place % count), in.s.width, in.divisors);
                w += fault_line_cost(in.strips, low, high, sample) * count >> 32;
            }
        }
    }
    return {in.found[at].whole_cost, static_cast<u64>(std::min<u128>(w, ~u64{0} >> 16))};
}

// A stratum measured at over three times the mean lies where the work is
// denser than the located divisors could see (the work of a divisor may
// grow tenfold within a few strata), and one sample of it errs by as much:
// it is cut in four, each measured again.
measured_strata with_dense_strata_cut(const estimate_inputs& in, measured_strata m,
                                      unsigned threads) {
    constexpr u64 parts = 4;
    const std::size_t n = m.work.size();
    std::vector<u64> work(n);
    u128 total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        work[i] = work_at(m.work[i], m.last[i] - m.first[i] + 1, in.slice_bits);
        total += work[i];
    }
    const u128 dense = 3 * total / n;
    measured_strata cut;
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < n; ++i) {
        const u64 size = m.last[i] - m.first[i] + 1;
        if (work[i] <= dense || size < parts * in.s.width) {
            cut.first.push_back(m.first[i]);
            cut.last.push_back(m.last[i]);
            cut.work.push_back(m.work[i]);
            continue;
        }
        for (u64 p = 0; p < parts; ++p) {
            again.push_back(cut.work.size());
            cut.first.push_back(m.first[i] + size / parts * p);
            cut.last.push_back(p + 1 < parts ? m.first[i] + size / parts * (p + 1) - 1 : m.last[i]);
            cut.work.push_back({});
        }
    }
    run_jobs(again.size(), threads, [&](std::size_t k, unsigned) {
        const std::size_t i = again[k];
        cut.work[i] = measure_stratum(in, cut.first[i], cut.last[i], (u64{1} << 32) + i);
    });
    return cut;
}

// The strata measured for a search in slices of 2^slice_bits.
measured_strata measure_strata(mantissa_range dividends, mantissa_range divisors, u64 shards,
                               int slice_bits, unsigned threads) {
    estimate_inputs in{dividends,
                       divisors,
                       sampling_of(divisors, shards),
                       slice_bits,
                       top_dividend_blocks(dividends),
                       {}};
    in.found = locate_strata(in, threads);
    measured_strata m;
    equal_found_strata(in, m.first, m.last);
    m.work.resize(m.first.size());
    run_jobs(m.first.size(), threads, [&](std::size_t i, unsigned) {
        m.work[i] = measure_stratum(in, m.first[i], m.last[i], i);
    });
    return with_dense_strata_cut(in, std::move(m), threads);
}

// The profile of the strata, each at the width of the slices of its own.
work_profile profile_at(const measured_strata& m, const std::vector<int>& bits) {
    std::vector<u64> work(m.work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i] = work_at(m.work[i], m.last[i] - m.first[i] + 1, bits[i]);
    }
    return make_profile(m.first, m.last, std::move(work));
}

} // namespace

work_profile estimate_work(mantissa_range dividends, mantissa_range divisors, u64 shards,
                           int slice_bits, unsigned threads) {
    const measured_strata m = measure_strata(dividends, divisors, shards, slice_bits, threads);
    return profile_at(m, std::vector<int>(m.work.size(), slice_bits));
}

// Each shard is searched in slices of its own width, which follows its
// size (shard_slice_bits): the wide shards far from the fault lines may
// search in wider slices than a mean shard, and there the strips decided
// whole, most of their work, cost less. So the cut is made at the mean
// shard's width, each stratum then charged at the width of the shard it
// falls in, and cut again, until the widths hold; they take few values, so
// a few rounds settle them.
work_profile estimate_shard_work(mantissa_range dividends, mantissa_range divisors, u64 shards,
                                 unsigned threads) {
    const int mean_bits = cut_slice_bits(divisors, shards);
    const measured_strata m = measure_strata(dividends, divisors, shards, mean_bits, threads);
    std::vector<int> bits(m.work.size(), mean_bits);
    work_profile profile = profile_at(m, bits);
    for (int round = 0; round < 4; ++round) {
        bool settled = true;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const shard_slice s = cut_shard(
                profile, divisors, shard_holding(profile, divisors, m.first[i], shards), shards);
            const int b = shard_slice_bits(divisors, shards, range_size(s.divisors));
            settled = settled && b == bits[i];
            bits[i] = b;
        }
        if (settled) {
            break;
        }
        profile = profile_at(m, bits);
    }
    return profile;
}
