// One divisor's dividends decided in runs by their estimates
// (estimate_runs.hpp; docs/search.md, "One divisor's dividends decided by
// their estimates").
#include "estimate_runs.hpp"

#include <algorithm>

#include "pair_path.hpp"
#include "search_outcomes.hpp"

namespace {

using u64 = std::uint64_t;

// What the pairs share at one step: the estimate of the block's first
// dividend, how far the estimate moves from one dividend to the next
// (2^shift, mod 256), and whether the fault bits are all set.
struct shared_step {
    unsigned first_estimate;
    int shift;
    bool fault_bits;
};

struct run_walk {
    bit_block a;
    bit_block d;
    std::uint32_t k;           // the first step of the walk
    std::uint32_t known;       // the step whose words are fully known
    std::uint32_t strict_from; // every pair was in the window before it
    shared_step at[steps_past_carry];
    divisor_steps* steps; // with the one path every pair still open at `known` takes
};

constexpr unsigned window_span = window_high - window_low;
constexpr unsigned fault_offset = (fault_estimate - window_low) & 255u;

// R_k of the block's first pair, by the closed form 4^k x - c_k d.
u64 first_remainder(bit_block a, bit_block d, std::uint32_t k) {
    const u64 x_term = 2 * k >= 64 ? 0 : block_word(a) << 2 * k;
    return x_term - divisor_factor(k) * block_word(d);
}

// What every dividend at `shift` shares with divisor d from the first step
// past the carry, from the words of dividend 0 (its bits below `shift`, 0,
// are those of every dividend).
void make_steps(int shift, bit_block d, divisor_steps& e) {
    e.word = block_word(d);
    e.made = true;
    e.fault_bits = 0;
    e.beyond_made = false;
    const std::uint32_t first = first_past_carry(shift);
    pair_words w = first_pair_words(0, e.word);
    for (; w.steps < first + steps_past_carry; ++w.steps) {
        if (w.steps >= first) {
            const std::uint32_t j = w.steps - first;
            e.lower[j] = (w.sum & block_low_56) + (w.carry & block_low_56);
            e.fault_bits |=
                static_cast<std::uint8_t>((((w.sum & w.carry) >> fault_bits_at & 7u) == 7u) << j);
        }
        u64 sum = 0, carry = 0;
        next_words(e.word, w.sum, w.carry, sum, carry);
        w.sum = sum;
        w.carry = carry;
    }
    e.shared_words = w;
}

// The one path of every dividend still open where their words are the
// same, made the first time a run gets there: most walks end before.
pair_path_end beyond_of(divisor_steps& e) {
    if (!e.beyond_made) {
        e.beyond = finish_pair_path(e.shared_words, e.word);
        e.beyond_made = true;
    }
    return e.beyond;
}

// What a divisor's shared steps cost to make, in steps of one pair in the
// lanes, as fitted to the CPU time of slices of the 9-digit space: a
// divisor's steps are made again for most blocks of its dividends in a
// wide slice, and only once in a narrow sample of the shard cut.
constexpr std::uint64_t steps_cost = 128;

// The shared steps of divisor d, from the cache where it has them.
divisor_steps& cached_steps(int shift, bit_block d, search_context& context) {
    divisor_steps_cache& cache = *context.divisor_cache;
    if (cache.entries.empty()) {
        cache.entries.resize(divisor_steps_cache::size);
    }
    divisor_steps& e = cache.entries[d.base & (divisor_steps_cache::size - 1)];
    if (!e.made || e.word != block_word(d)) {
        make_steps(shift, d, e);
        context.stats.work += steps_cost;
        context.stats.pair_steps += steps_cost;
    }
    return e;
}

// Step k's share for the block's dividends: the top bytes of the words add
// up to R_k less their lower 56 bits, which every pair shares; from one
// dividend to the next R_k grows by 2^(shift + 2k), at least 2^56 here.
// (Written field by field: a record built whole and copied is stored in
// parts and read back at once, which stalls.)
void share_of(bit_block a, bit_block d, std::uint32_t k, const divisor_steps& e, shared_step& s) {
    const std::uint32_t j = k - first_past_carry(a.shift);
    s.first_estimate = static_cast<unsigned>((first_remainder(a, d, k) - e.lower[j]) >> 56) & 255u;
    s.shift = a.shift + 2 * static_cast<int>(k) - 56;
    s.fault_bits = (e.fault_bits >> j & 1u) != 0;
}

// Dividend i of the block run alone, by the model's path from strict_from.
void run_alone(const run_walk& r, u64 i, search_context& context) {
    decide_pair({r.a.base + i, r.a.shift, 0}, r.d, r.strict_from, context);
}

// Dividends i0..i1 of the block (its first is 0) end alike.
void settle_run(const run_walk& r, u64 i0, u64 i1, path_end end, std::uint32_t steps,
                search_context& context) {
    ++context.stats.estimate_runs;
    ++context.stats.work;
    ++context.stats.pair_steps;
    if (i0 == i1 && context.sinks.floor) {
        // Where the floor is measured, a pair decided alone is held to its
        // neighbours, as decide_pair does.
        run_alone(r, i0, context);
        return;
    }
    if (i0 == i1) {
        ++context.stats.pairs;
    }
    record_run(context, {r.a.base + i0, r.a.shift, 0}, r.a.base + i1, r.d, end, steps);
}

// Dividends i0..i1, still open where every pair's words are the same, end
// as the one path from there. Past leaving pairs, a pair that path takes
// to the fault pattern or never ends may have left before: each such pair
// is run alone from strict_from.
void settle_beyond(const run_walk& r, u64 i0, u64 i1, search_context& context) {
    const pair_path_end beyond = beyond_of(*r.steps);
    const path_end end = static_cast<path_end>(beyond.end);
    if (end == path_end::no_error || r.strict_from == r.k) {
        settle_run(r, i0, i1, end, beyond.steps, context);
        return;
    }
    for (u64 i = i0;; ++i) {
        run_alone(r, i, context);
        if (i == i1) {
            return;
        }
    }
}

// Dividends i0..i1 leave the window at step j, without error except where
// the estimate is the fault's and the fault bits are set; such a pair is
// run alone, from strict_from, since a pair past leaving pairs may have
// left before. `offset` is the first one's estimate less the window's low
// end.
void leave_run(const run_walk& r, u64 i0, u64 i1, std::uint32_t j, unsigned offset,
               search_context& context) {
    const shared_step& s = r.at[j - r.k];
    const unsigned step_mask = (1u << s.shift) - 1;
    u64 from = i0;
    if (s.fault_bits && ((fault_offset - offset) & step_mask) == 0) {
        const u64 period = u64{256} >> s.shift;
        for (u64 i = i0 + (((fault_offset - offset) & 255u) >> s.shift); i <= i1; i += period) {
            if (i > from) {
                settle_run(r, from, i - 1, path_end::no_error, j, context);
            }
            run_alone(r, i, context);
            from = i + 1;
        }
    }
    if (from <= i1) {
        settle_run(r, from, i1, path_end::no_error, j, context);
    }
}

// Dividends i0..i1 were in the window, on the path the block follows, at
// every step from r.k before j: each stretch of them that stays at step j
// goes on, each that leaves ends.
void walk_runs(const run_walk& r, u64 i0, u64 i1, std::uint32_t j, search_context& context) {
    if (j == r.known) {
        settle_beyond(r, i0, i1, context);
        return;
    }
    const shared_step& s = r.at[j - r.k];
    for (u64 i = i0;;) {
        const unsigned offset =
            (s.first_estimate + static_cast<unsigned>(i << s.shift) - window_low) & 255u;
        // For how many dividends in a row the estimate, moving 2^shift a
        // dividend, stays on its side of the window's edges.
        u64 count = 0;
        const bool inside = offset <= window_span;
        if (inside) {
            count = ((window_span - offset) >> s.shift) + 1;
        } else {
            const unsigned lowest = offset & ((1u << s.shift) - 1);
            count = lowest > window_span ? i1 - i + 1 : ((lowest - offset) & 255u) >> s.shift;
        }
        const u64 last = count > i1 - i ? i1 : i + count - 1;
        if (inside) {
            walk_runs(r, i, last, j + 1, context);
        } else {
            leave_run(r, i, last, j, offset, context);
        }
        if (last == i1) {
            return;
        }
        i = last + 1;
    }
}

} // namespace

void decide_by_estimates(bit_block a, bit_block d, std::uint32_t k, std::uint32_t strict_from,
                         search_context& context) {
    divisor_steps& e = cached_steps(a.shift, d, context);
    const std::uint32_t known = first_past_carry(a.shift) + steps_past_carry;
    run_walk r;
    r.a = a;
    r.d = d;
    r.k = k;
    r.known = std::max(k, known);
    r.strict_from = strict_from;
    r.steps = &e;
    for (std::uint32_t j = k; j < known; ++j) {
        share_of(a, d, j, e, r.at[j - k]);
    }
    ++context.stats.work;
    walk_runs(r, 0, (u64{1} << a.free) - 1, k, context);
}
