// What one divisor or one sample of divisors sees of the search's work
// (stratum_samples.hpp).
#include "stratum_samples.hpp"

#include <algorithm>
#include <bit>

#include "search_api.hpp"

namespace {

using u64 = std::uint64_t;

bool decided_whole(const search_stats& s) {
    return s.blocks <= 1 && s.pairs == 0 && s.estimate_runs == 0;
}

// A strip decided whole as part of a block of 2^coarse_bits strips:
// searched alone, it is decided too, and in no more steps. One divisor
// runs through its strips far faster in such blocks, searching the strips
// alone only where a block is not decided.
constexpr int coarse_bits = 4;

// What divisor v sees, its fault lines' work counted for `size` divisors,
// added to l.
void locate_from(mantissa_range dividends, const std::vector<mantissa_range>& strips, u64 v,
                 u64 size, located_stratum& l) {
    const mantissa_range divisor = {v, v, l.divisors.digits};
    const auto add = [&](std::size_t j, const search_stats& s, u64 strips_alike) {
        const u64 cost = search_cost(s);
        if (decided_whole(s)) {
            l.whole_cost += cost * strips_alike;
        } else {
            l.fault_strips.push_back(j);
            l.fault_line_work = static_cast<u64>(
                std::min<u128>(u128{l.fault_line_work} + u128{cost} * size, ~u64{0} >> 24));
        }
    };
    std::vector<search_stats> blocks;
    search_settings coarse;
    coarse.top_block_bits = dividend_block_bits(dividends.digits) + coarse_bits;
    search_sinks sinks;
    sinks.top_blocks = &blocks;
    search_pairs(dividends, divisor, sinks, coarse);
    const std::vector<mantissa_range> spans = top_dividend_blocks(dividends, coarse.top_block_bits);
    std::size_t j = 0;
    for (std::size_t b = 0; b < spans.size(); ++b) {
        const std::size_t begin = j;
        while (j < strips.size() && strips[j].last <= spans[b].last) {
            ++j;
        }
        if (decided_whole(blocks[b])) {
            add(begin, blocks[b], j - begin);
            continue;
        }
        for (std::size_t k = begin; k < j; ++k) {
            add(k, search_pairs(strips[k], divisor).stats, 1);
        }
    }
}

} // namespace

u64 scramble_place(u64 x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ x >> 30) * 0xbf58476d1ce4e5b9u;
    x = (x ^ x >> 27) * 0x94d049bb133111ebu;
    return x ^ x >> 31;
}

fault_kinds count_kinds(u64 lo, u64 hi, int digits) {
    const u64 may = count_may_fault({lo, hi, digits});
    return {may, hi - lo + 1 - may};
}

mantissa_range aligned_sample(u64 t, u64 width, mantissa_range divisors) {
    const u64 w = std::bit_floor(
        std::min({width, next_fault_kind_start(0, divisors.digits), range_size(divisors)}));
    const u64 at = std::clamp(t / w * w, divisors.first, divisors.last - (w - 1));
    return {at, at + w - 1, divisors.digits};
}

u64 nth_of_kind(u64 lo, u64 hi, int digits, bool may_fault, u64 n) {
    for (u64 v = lo;;) {
        const u64 end = std::min(hi, next_fault_kind_start(v, digits) - 1);
        if (divisor_may_fault(v, digits) == may_fault) {
            if (n <= end - v) {
                return v + n;
            }
            n -= end - v + 1;
        }
        v = end + 1;
    }
}

located_stratum locate_stratum(mantissa_range dividends, const std::vector<mantissa_range>& strips,
                               mantissa_range stratum, u64 salt) {
    located_stratum l{stratum};
    const u64 size = range_size(stratum), place = scramble_place(salt);
    const fault_kinds kinds = count_kinds(stratum.first, stratum.last, stratum.digits);
    if (kinds.may_fault == 0 || kinds.ruled_out == 0) {
        locate_from(dividends, strips, stratum.first + place % size, size, l);
        return l;
    }
    // The strips decided whole cost about the same for either kind, once
    // for each slice: counted once, from the divisors that rule the fault
    // out, most of them.
    for (const bool may_fault : {true, false}) {
        const u64 count = may_fault ? kinds.may_fault : kinds.ruled_out;
        locate_from(
            dividends, strips,
            nth_of_kind(stratum.first, stratum.last, stratum.digits, may_fault, place % count),
            count, l);
        if (may_fault) {
            l.whole_cost = 0;
        }
    }
    std::sort(l.fault_strips.begin(), l.fault_strips.end());
    l.fault_strips.erase(std::unique(l.fault_strips.begin(), l.fault_strips.end()),
                         l.fault_strips.end());
    return l;
}

u128 fault_line_cost(const std::vector<mantissa_range>& strips, std::size_t first, std::size_t last,
                     mantissa_range sample) {
    const u64 width = range_size(sample);
    u128 added = 0;
    const auto measure = [&](std::size_t j) {
        const search_stats whole = search_pairs(strips[j], sample).stats;
        if (decided_whole(whole)) {
            return false;
        }
        const u64 w = search_cost(whole);
        if (width == 1) {
            added += w;
            return true;
        }
        const u64 h = search_cost(
            search_pairs(strips[j], {sample.first, sample.first + width / 2 - 1, sample.digits})
                .stats);
        added += w > h ? w - h : 0;
        return true;
    };
    bool any = false;
    for (std::size_t j = first; j <= last; ++j) {
        any = measure(j) || any;
    }
    if (any) {
        for (std::size_t j = first; j-- > 0 && measure(j);) {
        }
        for (std::size_t j = last + 1; j < strips.size() && measure(j); ++j) {
        }
    }
    return (added << 32) / (width == 1 ? 1 : width - width / 2);
}
