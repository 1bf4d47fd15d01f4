#include "sweep_search.hpp"

// A block of pairs is searched by following one division path for all of
// them at once (see sweep_block.hpp). While every pair of the block stays
// in the window the path goes on; once all leave it the same way the block
// is decided; otherwise it is split in two, and each half goes on from the
// step where its parent stopped: every earlier step kept all of its pairs
// in the window.

#include "sweep_block.hpp"

namespace {

using u64 = std::uint64_t;

// A path still in the window after this many steps never leaves it: after
// 32 digit -1 steps the words depend on the divisor alone and map to
// themselves, so every other path has ended by its 34th step.
constexpr std::uint32_t endless_after = 36;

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
            const sum_xor_carry x = xor_of_words(w.r, block_interval(a, d, w.steps));
            w.r = with_xor(w.r, x);
            w.inputs = add_step_inputs(w.r, dw, du);
            w.r = partial_add_step_with_xor(w.r, x, dw, du);
        }
    }
}

// The verdict with the words' help: the fault bits, the carry into the
// estimate, the top bytes.
verdict judge_words(estimate_range by_value, const remainder_interval& iv,
                    const block_words& w) {
    const partial_remainder r = with_xor(w.r, xor_of_words(w.r, iv));
    const fault_bits f = fault_bits_of(r, w.inputs);
    if (const verdict with_bits = judge_estimates(by_value, f); with_bits != verdict::undecided) {
        return with_bits;
    }
    // The estimate is the top byte less the carry from below: where that
    // carry is the same for every pair, the estimates are the top bytes
    // shifted by it.
    int carry = carry_into_estimate(r);
    if (carry < 0) {
        carry = carry_by_value(r, iv);
    }
    if (carry < 0) {
        carry = carry_by_adders(iv, w.inputs);
    }
    if (carry >= 0 && by_value.width < 256) {
        const estimate_range exact = {(by_value.low + 1 - static_cast<unsigned>(carry)) & 255u,
                                      by_value.width - 1};
        if (const verdict v2 = judge_estimates(exact, f); v2 != verdict::undecided) {
            return v2;
        }
    }
    return judge_estimates(word_estimates(r), f);
}

// Step k's verdict for the whole block: from the remainder's interval, then,
// where the carry into the estimate or the fault bits decide, the words.
verdict judge_step(bit_block a, bit_block d, std::uint32_t k, const remainder_interval& iv,
                   block_words& w, search_context& context) {
    const estimate_range by_value = interval_estimates(iv);
    const verdict v = judge_estimates(by_value, fault_bits::unknown);
    if (v != verdict::undecided) {
        return v;
    }
    advance_words(w, a, d, k, context);
    return judge_words(by_value, iv, w);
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

void search_block(bit_block a, bit_block d, std::uint32_t from, search_context& context) {
    if (!keep_going(context)) {
        return;
    }
    if (a.free == 0 && d.free == 0) {
        // One pair: the model's path on 64-bit words (the tests hold it to
        // run_division_path itself), repeat rule and all.
        const pair_path_end p = run_pair_path(block_word(a), block_word(d));
        const division_path path = {{}, p.steps, 0, static_cast<path_end>(p.end)};
        context.work += path.steps;
        context.pair_steps += path.steps;
        ++context.pairs;
        if (context.floor) {
            context.floor->isolated += isolated_pair(a, d, path, *context.floor, false);
            context.floor->isolated_by_step += isolated_pair(a, d, path, *context.floor, true);
        }
        record(context, a, d, path.end, path.steps);
        return;
    }
    ++context.blocks;
    block_words w{{}, {}, 0};
    for (std::uint32_t k = from;; ++k) {
        if (k > endless_after) {
            record(context, a, d, path_end::endless, endless_after);
            return;
        }
        ++context.work;
        const remainder_interval iv = block_interval(a, d, k);
        const verdict v = judge_step(a, d, k, iv, w, context);
        if (v == verdict::stays) {
            continue;
        }
        if (v != verdict::undecided) {
            record(context, a, d, v == verdict::fault ? path_end::fault : path_end::no_error, k);
            return;
        }
        // Four pairs or fewer: each on its own costs less than the blocks
        // between, which would have to step their words from the start.
        if (a.free + d.free <= 2) {
            for (u64 i = 0; i < (u64{1} << a.free); ++i) {
                for (u64 j = 0; j < (u64{1} << d.free); ++j) {
                    search_block({a.base + i, a.shift, 0}, {d.base + j, d.shift, 0}, k, context);
                }
            }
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
        search_block(a, d, k, context);
        half.base |= u64{1} << half.free;
        search_block(a, d, k, context);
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
    for_each_block(divisors, [&](bit_block d) {
        for_each_block(dividends, [&](bit_block a) { search_block(a, d, 1, context); });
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
