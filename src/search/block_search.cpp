// The block search: a rectangle cut into aligned blocks, each followed
// step by step until it is decided, split or run pair by pair.
#include "search_context.hpp"

// A block of pairs is searched by following one division path for all of
// them at once; why each decision holds for every pair is set out in
// docs/search.md, whose sections the comments below name.

#include <algorithm>

#include "block_judge.hpp"
#include "estimate_runs.hpp"
#include "search_outcomes.hpp"

namespace {

using u64 = std::uint64_t;

// Blocks of up to 2^plain_leaf_bits pairs are decided pair by pair, in
// vector lanes, and of up to 2^pair_leaf_bits where the refined words may
// serve, whose chains cost more: a pair costs a few instructions a step,
// a block its words from the first step.
constexpr int plain_leaf_bits = 5;

// A lenient block where a fault may lie is split down to 2^again_bits
// pairs and then searched again.
constexpr int again_bits = 10;

// A lenient block still undecided while it holds more than
// 2^restart_above_bits pairs is searched again from the step its pairs
// last all stayed, in halves. Going on, it splits with the spread of the
// pairs that left and its halves inherit it; searched again, the halves
// are mostly decided at once (a 2^40-pair block at 9 digits took 11,123
// blocks and 346,072 runs of estimates going on, 3 blocks searched again).
// From 2^16 to 2^30 the 9-digit space costs about a fifth less; from 2^10,
// the blocks searched again cost about what they save.
constexpr int restart_above_bits = 20;

// A block searched again is searched strictly only once it holds at most
// 2^strict_again_bits pairs; a larger one is searched again leniently, in
// halves. Strictly, a block near the line of pairs that never end splits
// at every step where its estimates straddle the window's edge, down to
// single pairs; in halves, most of it is decided again as a whole, and
// only the halves that still hold what must be checked go on down. (From
// 32 pairs: with blocks going on across the window's edges far out, the
// 8-digit space then takes a tenth less time than from 16.)
constexpr int strict_again_bits = 5;

// Blocks of at least 2^estimate_runs_from_bits dividends are decided by
// their estimates where they may be; fewer cost less in the lanes.
constexpr int estimate_runs_from_bits = 1;

// The highest unknown bit of the block's words, plus one; -1 when known.
int unknown_top(bit_block b) {
    return b.free == 0 ? -1 : b.shift + b.free;
}

// Where one block's search goes on from: step `from`, with every pair of
// the block in the window at each step before `strict_from` (a strict
// search starts again there; docs/search.md, "Going on past leaving
// pairs"). In a strict search the two are the same.
struct block_start {
    std::uint32_t from;
    std::uint32_t strict_from;
    search_mode mode;
    std::size_t level; // of the recursion, for the refined words' pool
    bool use_refined;
    // The words to go on from, the whole block's before a split, where
    // they serve a half as well as its own; null: from the first step.
    const plain_words* words = nullptr;
};

// Whether a block's words serve each half of its dividends as well as the
// half's own would: the words' bits below the estimate, the ones that give
// the carry into it and the fault bits, are the same for both. A dividend
// bit reaches no word bit below its place in 4^k x, and a step only moves
// bits up, so where the bit the halves fix lies at bit 56 or above after
// the words' steps, below it the block's words are the half's own; above,
// the interval bounds the estimates at least as closely as the top bytes.
bool words_serve_halves(bit_block a, const plain_words& w) {
    return a.shift + a.free - 1 + 2 * static_cast<int>(w.steps) >= 56;
}

// The operands come by reference and are copied here: in WebAssembly a
// record passed by value is copied through memory, and the halves' copies,
// read a word at a time just after their `free` was written, stalled each
// call on the store.
void search_block(const bit_block& block_a, const bit_block& block_d, const block_start& start,
                  search_context& context, refined_pool& pool) {
    bit_block a = block_a, d = block_d;
    const block_start at = start;
    if (!keep_going(context)) {
        return;
    }
    std::uint32_t strict_from = at.strict_from;
    if (a.free == 0 && d.free == 0) {
        decide_pair(a, d, strict_from, context);
        return;
    }
    ++context.stats.blocks;
    block_state w = {start_plain_words(a),
                     pool,
                     at.level,
                     nullptr,
                     at.use_refined && at.mode != search_mode::again,
                     at.mode};
    // (Not chosen in the initializer: the choice is made in a zeroed
    // record, cleared at every block.)
    if (at.words) {
        w.plain = *at.words;
    }
    // From strict_from, every pair of the block, and so of each half, is
    // one whose path reached that step in the window ("When a block is
    // searched again").
    const auto search_again = [&] {
        if (a.free + d.free <= strict_again_bits) {
            ++context.stats.searched_again;
            search_block(a, d, {strict_from, strict_from, search_mode::again, at.level, false},
                         context, pool);
            return;
        }
        ++context.stats.halved_again;
        bit_block& half = a.free >= d.free ? a : d;
        half.free -= 1;
        const block_start halves = {strict_from, strict_from, search_mode::lenient, at.level + 1,
                                    false};
        search_block(a, d, halves, context, pool);
        half.base |= u64{1} << half.free;
        search_block(a, d, halves, context, pool);
    };
    for (std::uint32_t k = at.from;; ++k) {
        const bool strict = strict_from == k;
        if (k > endless_after) {
            if (!strict) {
                search_again();
                return;
            }
            record_block(context, a, d, path_end::endless, endless_after);
            return;
        }
        ++context.stats.work;
        const remainder_interval iv = block_interval(a, d, k);
        const verdict v = judge_step(a, d, k, iv, w, context);
        if (v == verdict::stays) {
            strict_from += strict ? 1 : 0;
            continue;
        }
        if (v == verdict::stays_or_leaves) {
            ++context.stats.lenient_steps;
            continue;
        }
        // Past leaving pairs, a fault or what may be one is checked again,
        // and a wide undecided block started again ("When a block is
        // searched again").
        if (!strict &&
            (v == verdict::fault || (v == verdict::undecided &&
                                     (a.free + d.free > restart_above_bits ||
                                      (a.free + d.free <= again_bits && may_fault(iv, d, k)))))) {
            search_again();
            return;
        }
        if (v != verdict::undecided) {
            record_block(context, a, d, v == verdict::fault ? path_end::fault : path_end::no_error,
                         k);
            return;
        }
        // Dividends whose bits have all risen past the estimate's carry:
        // each divisor's decided in runs by their estimates ("One divisor's
        // dividends decided by their estimates").
        if (a.free >= estimate_runs_from_bits && dividends_past_carry(a, k) &&
            context.settings.by_estimates) {
            for (u64 j = 0; j >> d.free == 0 && keep_going(context); ++j) {
                decide_by_estimates(a, {d.base + j, d.shift, 0}, k, strict_from, context);
            }
            return;
        }
        // Few pairs: each on its own costs less than the blocks between,
        // which would have to step their words from the start.
        if (a.free + d.free <= (refinable(a, k) ? pair_leaf_bits : plain_leaf_bits)) {
            decide_pairs(a, d, strict_from, context);
            return;
        }
        // Split the operand that spreads the remainder more; where its top
        // bytes are one and the words decide, the one whose unknown bits
        // reach highest, the first to spoil the carry and the fault bits.
        const bool spans_bytes = interval_estimates(iv).width > 1;
        const bool split_dividends = a.free == 0 || d.free == 0 ? d.free == 0
                                     : spans_bytes ? iv.dividend_spread >= iv.divisor_spread
                                                   : unknown_top(a) >= unknown_top(d);
        bit_block& half = split_dividends ? a : d;
        const block_start halves = {
            k,
            strict_from,
            at.mode,
            at.level + 1,
            w.use_refined,
            split_dividends && !w.use_refined && words_serve_halves(a, w.plain) ? &w.plain
                                                                                : nullptr};
        half.free -= 1;
        search_block(a, d, halves, context, pool);
        half.base |= u64{1} << half.free;
        search_block(a, d, halves, context, pool);
        return;
    }
}

// The range as aligned blocks of at most 2^widest values, in order: each
// holds 2^free values and starts at a multiple of 2^free.
template <typename visit> void for_each_block(mantissa_range r, int widest, visit&& f) {
    const int shift = 4 * (15 - r.digits);
    u64 v = r.first;
    for (;;) {
        int free = 0;
        while (free < std::min(widest, 4 * r.digits) && (v >> free & 1u) == 0 &&
               r.last - v >= (u64{2} << free) - 1) {
            ++free;
        }
        f(bit_block{v, shift, free});
        const u64 last = v + ((u64{1} << free) - 1);
        if (last == r.last) {
            return;
        }
        v = last + 1;
    }
}

void publish_progress(search_context& context) {
    if (context.sinks.progress) {
        context.sinks.progress->store(static_cast<double>(context.counts.searched),
                                      std::memory_order_relaxed);
    }
}

} // namespace

bool divisor_may_fault(u64 v, int digits) {
    return divisors_may_fault({v, 4 * (15 - digits), 0}, fault_divisor_steps + 1);
}

u64 next_fault_kind_start(u64 v, int digits) {
    // The deciding bits are those of the word from bit 41 up: below the
    // mantissa's lowest bit, each divisor is a kind of its own.
    const int below = divisor_bits_at(fault_divisor_steps) - 4 * (15 - digits);
    const u64 step = below <= 0 ? 1 : u64{1} << below;
    return (v | (step - 1)) + 1;
}

u64 count_may_fault(mantissa_range divisors) {
    u64 may = 0;
    for (u64 v = divisors.first; v <= divisors.last;) {
        const u64 end = std::min(divisors.last, next_fault_kind_start(v, divisors.digits) - 1);
        may += divisor_may_fault(v, divisors.digits) ? end - v + 1 : 0;
        if (end == divisors.last) {
            break;
        }
        v = end + 1;
    }
    return may;
}

int dividend_block_bits(int digits) {
    return std::max(20, 4 * digits - 12);
}

std::vector<mantissa_range> top_dividend_blocks(mantissa_range dividends, int bits) {
    std::vector<mantissa_range> blocks;
    for_each_block(
        dividends, bits ? bits : dividend_block_bits(dividends.digits), [&](bit_block a) {
            blocks.push_back({a.base, a.base + ((u64{1} << a.free) - 1), dividends.digits});
        });
    return blocks;
}

search_stats stats_since(const search_stats& now, const search_stats& before) {
    return {now.work - before.work,
            now.blocks - before.blocks,
            now.pairs - before.pairs,
            now.pair_steps - before.pair_steps,
            now.word_steps - before.word_steps,
            now.refined_word_steps - before.refined_word_steps,
            now.lenient_steps - before.lenient_steps,
            now.searched_again - before.searched_again,
            now.halved_again - before.halved_again,
            now.estimate_runs - before.estimate_runs,
            now.leaves - before.leaves,
            now.top_blocks - before.top_blocks};
}

void add_stats(search_stats& into, const search_stats& more) {
    into.work += more.work;
    into.blocks += more.blocks;
    into.pairs += more.pairs;
    into.pair_steps += more.pair_steps;
    into.word_steps += more.word_steps;
    into.refined_word_steps += more.refined_word_steps;
    into.lenient_steps += more.lenient_steps;
    into.searched_again += more.searched_again;
    into.halved_again += more.halved_again;
    into.estimate_runs += more.estimate_runs;
    into.leaves += more.leaves;
    into.top_blocks += more.top_blocks;
}

bool keep_going(search_context& context) {
    if (context.stopped) {
        return false;
    }
    if (++context.until_check < 4096) {
        return true;
    }
    context.until_check = 0;
    publish_progress(context);
    if (context.sinks.stop && context.sinks.stop->load(std::memory_order_relaxed)) {
        context.stopped = true;
    }
    return !context.stopped;
}

void search_pairs_in(mantissa_range dividends, mantissa_range divisors, search_context& context) {
    // Each level of the recursion frees one bit, down to single pairs.
    const auto levels = static_cast<std::size_t>(4 * (dividends.digits + divisors.digits) + 2);
    refined_pool pool = {nullptr, levels};
    divisor_steps_cache divisor_cache;
    context.divisor_cache = &divisor_cache;
    const search_mode mode = context.settings.lenient ? search_mode::lenient : search_mode::strict;
    const int top = context.settings.top_block_bits ? context.settings.top_block_bits
                                                    : dividend_block_bits(dividends.digits);
    for_each_block(divisors, 4 * divisors.digits, [&](bit_block d) {
        for_each_block(dividends, top, [&](bit_block a) {
            const search_stats before = context.stats;
            ++context.stats.top_blocks;
            search_block(a, d, {1, 1, mode, 0, false}, context, pool);
            if (context.sinks.top_blocks) {
                context.sinks.top_blocks->push_back(stats_since(context.stats, before));
            }
        });
    });
    context.divisor_cache = nullptr;
    publish_progress(context);
}

search_result search_pairs(mantissa_range dividends, mantissa_range divisors,
                           const search_sinks& sinks, const search_settings& settings) {
    return run_on_context(search_pairs_in, dividends, divisors, sinks, settings);
}
