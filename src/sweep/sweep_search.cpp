#include "sweep_search.hpp"

// A block of pairs is searched by following one division path for all of
// them at once (see sweep_block.hpp). While every pair of the block stays
// in the window the path goes on, and where each pair either stays or
// ends without error too (see search_block); once all leave it the same
// way the block is decided; otherwise it is split in two, and each half
// goes on from the step where its parent stopped.

#include "sweep_block.hpp"

#include <memory>

namespace {

using u64 = std::uint64_t;

// A path still in the window after this many steps never leaves it: after
// 32 digit -1 steps the words depend on the divisor alone and map to
// themselves, so every other path has ended by its 34th step.
constexpr std::uint32_t endless_after = 36;

// The first step at which a block the plain words leave open is worth the
// refined words.
constexpr std::uint32_t refine_from = 14;

// The refined words refine only the last steps before the one that first
// needs them, and every step after: the diagonal seldom reads further down,
// and refining the earlier ones too cost 5 to 10 % more on the line at 12
// and 15 digits.
constexpr std::uint32_t refined_lead = 4;

// Blocks of up to 2^plain_leaf_bits pairs are decided pair by pair, in
// vector lanes, and of up to 2^pair_leaf_bits where the refined words may
// serve, whose chains cost more: a pair costs a few instructions a step,
// a block its words from the first step (measured on the line at 6 to 15
// digits).
constexpr int pair_leaf_bits = 7;
constexpr int plain_leaf_bits = 5;

// A lenient block where a fault may lie is split down to 2^again_bits
// pairs and then searched again strictly (measured on the whole 7-digit
// space and on windows along the line at 12 and 15 digits: 8 to 12 were
// best; searching again at once took up to ten times as long there).
constexpr int again_bits = 10;

// Whether the refined words may serve a block at step k. The lower 56 bits
// of the words after step k depend on the dividend only through its lower
// 56 - 2k bits of word. Where fewer than 9 of those are left, and before
// step 14, splitting costs less than refining (measured on the line at 7 to
// 15 digits).
bool refinable(bit_block a, std::uint32_t k) {
    return k >= refine_from && a.shift + 2 * static_cast<int>(k) < 48;
}

// The highest unknown bit of the block's words, plus one; -1 when known.
int unknown_top(bit_block b) {
    return b.free == 0 ? -1 : b.shift + b.free;
}

void record(search_context& context, bit_block a, bit_block d, path_end end, std::uint32_t steps) {
    const pair_count pairs = pair_count{1} << (a.free + d.free);
    context.counts.searched += pairs;
    ++context.leaves;
    switch (end) {
    case path_end::fault:
        context.counts.fault += pairs;
        if (context.faults) {
            context.faults->push_back({a.base, block_last(a), d.base, block_last(d), steps});
        }
        break;
    case path_end::endless:
        context.counts.endless += pairs;
        if (context.endless) {
            context.endless->push_back({a.base, block_last(a), d.base, block_last(d), steps});
        }
        break;
    default:
        context.counts.no_error += pairs;
        break;
    }
}

// Every few thousand blocks: publish progress and look for a stop request.
bool keep_going(search_context& context) {
    if (context.stopped) {
        return false;
    }
    if (++context.until_check < 4096) {
        return true;
    }
    context.until_check = 0;
    if (context.progress) {
        context.progress->store(static_cast<double>(context.counts.searched),
                                std::memory_order_relaxed);
    }
    if (context.stop && context.stop->load(std::memory_order_relaxed)) {
        context.stopped = true;
    }
    return !context.stopped;
}

// The words of a block's path in three-valued logic, stepped only when a
// step's verdict needs them. (A half could start from its parent's words,
// which hold for its pairs too; measured, they almost never decide what
// the parent's could not, so each block steps its own.)
struct block_words {
    partial_remainder r;
    adder_inputs inputs; // of the step that made r
    std::uint32_t steps;
};

void advance_words(block_words& w, bit_block a, bit_block d, std::uint32_t k,
                   search_context& context) {
    const u64 dw = block_word(d), du = block_unknown(d);
    for (; w.steps < k; ++w.steps, ++context.work, ++context.word_steps) {
        if (w.steps == 0) {
            w.inputs = subtract_step_inputs(block_word(a), block_unknown(a), dw, du);
            w.r = partial_subtract_step({block_word(a), 0, block_unknown(a), 0}, dw, du);
        } else {
            w.inputs = add_step_inputs(w.r, dw, du);
            w.r = partial_add_step(w.r, dw, du);
        }
    }
}

// The refined words cost more than the plain ones; they are stepped
// only for the blocks whose plain words leave the verdict open.
void advance_refined(refined_words& w, bit_block a, bit_block d, std::uint32_t k,
                     search_context& context) {
    for (; w.steps < k; ++context.work, ++context.refined_steps) {
        step_refined_words(w, a, d);
    }
}

// What the interval and the words tell of the fault bits together.
fault_bits both_bits(fault_bits by_value, fault_bits by_words) {
    return by_value == fault_bits::ruled_out ? by_value : by_words;
}

// The verdict with the words' help: the fault bits, the carry into the
// estimate (-1 where not known), the top bytes.
verdict judge_words(estimate_range by_value, const partial_remainder& r, fault_bits f, int carry) {
    if (const verdict with_bits = judge_estimates(by_value, f); with_bits != verdict::undecided) {
        return with_bits;
    }
    // The estimate is the top byte less the carry from below: where that
    // carry is the same for every pair, the estimates are the top bytes
    // shifted by it.
    if (carry >= 0 && by_value.width < 256) {
        const estimate_range exact = {(by_value.low + 1 - static_cast<unsigned>(carry)) & 255u,
                                      by_value.width - 1};
        if (const verdict v = judge_estimates(exact, f); v != verdict::undecided) {
            return v;
        }
    }
    return judge_estimates(word_estimates(r), f);
}

// The carry into the estimate from a block's words: by the bounds of the
// two lower parts' sum, against R_k's, or by what the adders rule out.
int carry_of_words(const partial_remainder& r, const remainder_interval& iv, adder_inputs made_by) {
    const int carry = carry_into_bit(r, iv, 56);
    return carry >= 0 ? carry : carry_by_adders(iv, made_by);
}

// How a block is searched: every pair of it decided at one step
// (`strict`); or going on where its pairs may stay or leave without error
// (`lenient`); or, for part of a lenient block where a fault may lie,
// strictly again, where the block is small and the refined words cost more
// than they save (`again`).
enum class search_mode : std::uint8_t { strict, lenient, again };

// The refined words are large; each level of the search's recursion has
// its own, taken from a pool made the first time a search needs them (most
// searches of few digits never do). Once a block has needed them, its
// halves go to them straight away.
struct refined_pool {
    std::unique_ptr<refined_words[]> words;
    std::size_t levels;
};

struct block_state {
    block_words plain;
    refined_pool& pool;
    std::size_t level;
    refined_words* refined; // null until needed
    bool refined_first;
    search_mode mode;
};

refined_words& refined_of(block_state& w, bit_block a, std::uint32_t k) {
    if (w.refined == nullptr) {
        if (!w.pool.words) {
            w.pool.words.reset(new refined_words[w.pool.levels]);
        }
        w.refined = &w.pool.words[w.level];
        start_refined_words(*w.refined, a, k > refined_lead ? k - refined_lead : 0);
    }
    return *w.refined;
}

// Step k's verdict for the whole block: from the remainder's interval;
// where the carry into the estimate or the fault bits decide, from the
// plain words; where those cannot tell, from the words refined by the
// remainder and the carries down the diagonal.
verdict judge_step(bit_block a, bit_block d, std::uint32_t k, const remainder_interval& iv,
                   block_state& w, search_context& context) {
    const estimate_range by_value = interval_estimates(iv);
    const fault_bits by_value_bits =
        fault_in_interval(iv) ? fault_bits::unknown : fault_bits::ruled_out;
    const verdict v = judge_estimates(by_value, by_value_bits);
    if (v != verdict::undecided) {
        return v;
    }
    // Where the words would be needed only to tell the pairs that stay from
    // those that leave without error, the block may go on with both.
    const bool either = w.mode == search_mode::lenient && stays_or_leaves_cleanly(by_value);
    if (!w.refined_first) {
        advance_words(w.plain, a, d, k, context);
        const partial_remainder& r = w.plain.r;
        const verdict plain =
            judge_words(by_value, r, both_bits(by_value_bits, fault_bits_of(r, w.plain.inputs)),
                        carry_of_words(r, iv, w.plain.inputs));
        if (plain != verdict::undecided ||
            (!either && (!refinable(a, k) || w.mode == search_mode::again))) {
            return plain;
        }
    }
    if (either) {
        return verdict::stays_or_leaves;
    }
    refined_words& words = refined_of(w, a, k);
    advance_refined(words, a, d, k, context);
    const partial_remainder& q = words.at[k];
    // The diagonal begins with the carry the words themselves tell.
    const adder_inputs inputs = refined_inputs(words, a, d);
    int carry = carry_by_diagonal(a, d, words);
    if (carry < 0) {
        carry = carry_by_adders(iv, inputs);
    }
    const verdict refined =
        judge_words(by_value, q, both_bits(by_value_bits, fault_bits_of(q, inputs)), carry);
    w.refined_first = w.refined_first || refined != verdict::undecided;
    return refined;
}

// The outcome a pair shares with a neighbour in one block: how it ends,
// and for a fault at which step; `by_step`: at which step whatever the end.
int outcome_of(division_path p, bool by_step) {
    return p.end == path_end::fault || by_step
               ? 16 * static_cast<int>(p.end) + static_cast<int>(p.steps)
               : static_cast<int>(p.end);
}

bool isolated_pair(bit_block a, bit_block d, division_path path, const isolation_count& f,
                   bool by_step) {
    const int own = outcome_of(path, by_step);
    const u64 x = a.base, y = d.base;
    const struct {
        u64 x, y;
        bool inside;
    } neighbours[] = {{x - 1, y, x > f.dividends.first},
                      {x + 1, y, x < f.dividends.last},
                      {x, y - 1, y > f.divisors.first},
                      {x, y + 1, y < f.divisors.last}};
    for (const auto& n : neighbours) {
        if (n.inside &&
            outcome_of(run_division_path(split_of(n.x << a.shift), split_of(n.y << d.shift)),
                       by_step) == own) {
            return false;
        }
    }
    return true;
}

// One pair, by the model's path on 64-bit words (the tests hold it to
// run_division_path itself), repeat rule and all.
void decide_pair(bit_block a, bit_block d, pair_path_end p, search_context& context) {
    const division_path path = {{}, p.steps, 0, static_cast<path_end>(p.end)};
    context.work += path.steps;
    context.pair_steps += path.steps;
    ++context.pairs;
    if (context.floor) {
        context.floor->isolated += isolated_pair(a, d, path, *context.floor, false);
        context.floor->isolated_by_step += isolated_pair(a, d, path, *context.floor, true);
    }
    record(context, a, d, path.end, path.steps);
}

// Every pair of a block that kept them all in the window before step
// `from`, dividends outer.
void decide_pairs(bit_block a, bit_block d, std::uint32_t from, search_context& context) {
    constexpr std::size_t most = std::size_t{1} << pair_leaf_bits;
    const std::size_t pairs = std::size_t{1} << (a.free + d.free);
    u64 x[most], y[most];
    pair_path_end out[most];
    for (std::size_t n = 0; n < pairs; ++n) {
        x[n] = (a.base + (n >> d.free)) << a.shift;
        y[n] = (d.base + (n & ((std::size_t{1} << d.free) - 1))) << d.shift;
    }
    run_pair_paths_from(context.lanes, x, y, pairs, from, out);
    // Most end without error and need only be counted, together.
    u64 steps = 0, no_error = 0;
    for (std::size_t n = 0; n < pairs; ++n) {
        if (out[n].end == static_cast<std::uint8_t>(path_end::no_error) && !context.floor) {
            steps += out[n].steps;
            ++no_error;
        } else {
            decide_pair({x[n] >> a.shift, a.shift, 0}, {y[n] >> d.shift, d.shift, 0}, out[n],
                        context);
        }
    }
    context.work += steps;
    context.pair_steps += steps;
    context.pairs += no_error;
    context.leaves += no_error;
    context.counts.searched += no_error;
    context.counts.no_error += no_error;
}

// A block all of whose pairs stayed in the window before step `kept`, and
// that goes on from step `from`. Between the two, a lenient search may
// have let pairs leave without error (verdict stays_or_leaves): the
// block's words then follow those pairs' path as if they had stayed. That
// can add a fault, or a pair that may not end, which is not one, but never
// hides one. So a block all of whose pairs end without error is decided;
// where a fault may lie, the block is split while it is large (most of it
// is then shown clear of the fault by its remainder alone) and, once small
// or at a fault, searched again strictly from step `kept`, where every
// pair was still in the window. Single pairs run from there too.
void search_block(bit_block a, bit_block d, std::uint32_t from, std::uint32_t kept,
                  search_mode mode, search_context& context, refined_pool& pool, std::size_t level,
                  bool refined_first) {
    if (!keep_going(context)) {
        return;
    }
    if (a.free == 0 && d.free == 0) {
        decide_pair(a, d, run_pair_path_from(block_word(a), block_word(d), kept), context);
        return;
    }
    ++context.blocks;
    block_state w = {{{}, {}, 0}, pool, level, nullptr, refined_first && mode != search_mode::again,
                     mode};
    const auto again_strictly = [&] {
        ++context.searched_again;
        search_block(a, d, kept, kept, search_mode::again, context, pool, level, false);
    };
    for (std::uint32_t k = from;; ++k) {
        const bool strict = kept == k;
        if (k > endless_after) {
            if (!strict) {
                again_strictly();
                return;
            }
            record(context, a, d, path_end::endless, endless_after);
            return;
        }
        ++context.work;
        const remainder_interval iv = block_interval(a, d, k);
        const verdict v = judge_step(a, d, k, iv, w, context);
        if (v == verdict::stays) {
            kept += strict ? 1 : 0;
            continue;
        }
        if (v == verdict::stays_or_leaves) {
            ++context.lenient_steps;
            continue;
        }
        if (!strict && (v == verdict::fault || (v == verdict::undecided &&
                                                a.free + d.free <= again_bits && may_fault(iv)))) {
            again_strictly();
            return;
        }
        if (v != verdict::undecided) {
            record(context, a, d, v == verdict::fault ? path_end::fault : path_end::no_error, k);
            return;
        }
        // Few pairs: each on its own costs less than the blocks between,
        // which would have to step their words from the start.
        if (a.free + d.free <= (refinable(a, k) ? pair_leaf_bits : plain_leaf_bits)) {
            decide_pairs(a, d, kept, context);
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
        half.free -= 1;
        search_block(a, d, k, kept, mode, context, pool, level + 1, w.refined_first);
        half.base |= u64{1} << half.free;
        search_block(a, d, k, kept, mode, context, pool, level + 1, w.refined_first);
        return;
    }
}

// The range as aligned blocks, in order: each holds 2^free values and
// starts at a multiple of 2^free.
template <typename visit> void for_each_block(mantissa_range r, visit&& f) {
    const int shift = 4 * (15 - r.digits);
    u64 v = r.first;
    for (;;) {
        int free = 0;
        while (free < 4 * r.digits && (v >> free & 1u) == 0 && r.last - v >= (u64{2} << free) - 1) {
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

} // namespace

void search_pairs(mantissa_range dividends, mantissa_range divisors, search_context& context) {
    // Each level of the recursion frees one bit, down to single pairs.
    const auto levels = static_cast<std::size_t>(4 * (dividends.digits + divisors.digits) + 2);
    refined_pool pool = {nullptr, levels};
    for_each_block(divisors, [&](bit_block d) {
        for_each_block(dividends, [&](bit_block a) {
            search_block(a, d, 1, 1, context.lenient ? search_mode::lenient : search_mode::strict,
                         context, pool, 0, false);
        });
    });
    if (context.progress) {
        context.progress->store(static_cast<double>(context.counts.searched),
                                std::memory_order_relaxed);
    }
}

void reference_search(mantissa_range dividends, mantissa_range divisors, search_context& context) {
    for (u64 d = divisors.first;; ++d) {
        const split_word dw = split_of(mantissa_word(d, divisors.digits));
        for (u64 a = dividends.first;; ++a) {
            const division_path path =
                run_division_path(split_of(mantissa_word(a, dividends.digits)), dw);
            ++context.counts.searched;
            if (path.end == path_end::fault) {
                ++context.counts.fault;
                if (context.faults) {
                    std::vector<fault_block>& f = *context.faults;
                    if (!f.empty() && f.back().divisor_first == d && f.back().steps == path.steps &&
                        f.back().dividend_last + 1 == a) {
                        f.back().dividend_last = a;
                    } else {
                        f.push_back({a, a, d, d, path.steps});
                    }
                }
            } else if (path.end == path_end::endless) {
                ++context.counts.endless;
                if (context.endless) {
                    context.endless->push_back({a, a, d, d, path.steps});
                }
            } else {
                ++context.counts.no_error;
            }
            if (a == dividends.last) {
                break;
            }
        }
        if (d == divisors.last || !keep_going(context)) {
            break;
        }
    }
}
