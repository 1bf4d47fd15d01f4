#include "sweep_search.hpp"

// A block of pairs is searched by following one division path for all of
// them at once, in three-valued logic: every bit of the sum and carry words
// is known or unknown. A bit is known when it is the same for every pair of
// the block. The steps only shift left and no carry travels within a step,
// so each step makes a few more of the low bits unknown. While the estimate
// and the fault bits stay known, or at least confined to one side of every
// decision, the block is decided as a whole; once they are not, it is split.

namespace {

using u64 = std::uint64_t;

// Values base .. base + 2^free - 1; a value's word is value << shift.
struct bit_block {
    u64 base;
    int shift;
    int free;
};

u64 block_word(bit_block b) {
    return b.base << b.shift;
}
u64 block_unknown(bit_block b) {
    return b.free == 0 ? 0 : ((u64{1} << b.free) - 1) << b.shift;
}
u64 block_last(bit_block b) {
    return b.base + ((u64{1} << b.free) - 1);
}
// The highest unknown bit of the block's words, plus one; -1 when known.
int unknown_top(bit_block b) {
    return b.free == 0 ? -1 : b.shift + b.free;
}

// Sum and carry with masks of their unknown bits. Values under an unknown
// bit are those of the block's first pair and are never read as known.
struct partial_remainder {
    u64 sum;
    u64 carry;
    u64 sum_unknown;
    u64 carry_unknown;
};

// Digit +1: the half-sum is unknown where either input is; the generate bit
// AND is known where both are known or either is a known 0.
partial_remainder partial_subtract_step(partial_remainder r, u64 d, u64 d_unknown) {
    const u64 n = ~d;
    const u64 s_known = ~r.sum_unknown, n_known = ~d_unknown;
    const u64 g_known = (s_known & n_known) | (s_known & ~r.sum) | (n_known & ~n);
    return {(r.sum ^ n) << 2, (r.sum & n) << 3 | 4u, (r.sum_unknown | d_unknown) << 2,
            ~g_known << 3};
}

// Digit -1: the majority is known where all three inputs are, or where two
// known inputs agree whatever the third.
partial_remainder partial_add_step(partial_remainder r, u64 d, u64 d_unknown) {
    const u64 s = r.sum, c = r.carry;
    const u64 d_known = ~d_unknown, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    const u64 m_known = (d_known & s_known & ~(d ^ s)) | (d_known & c_known & ~(d ^ c)) |
                        (s_known & c_known & ~(s ^ c)) | (d_known & s_known & c_known);
    return {(d ^ s ^ c) << 2, ((d & s) | (d & c) | (s & c)) << 3,
            (d_unknown | r.sum_unknown | r.carry_unknown) << 2, ~m_known << 3};
}

enum class verdict { stays, no_error, fault, undecided };

// Every estimate from `low` to `low + width` (mod 256) is inside the window.
bool window_holds_all(unsigned low, unsigned width) {
    return ((low - 0xEFu) & 255u) + width <= 11u;
}
// None of them is.
bool window_holds_none(unsigned low, unsigned width) {
    return ((0xEFu - low) & 255u) > width && ((low - 0xEFu) & 255u) > 11u;
}

// What the estimate of this step decides for every pair of the block.
verdict judge_partial(partial_remainder r) {
    const unsigned su = static_cast<unsigned>(r.sum_unknown >> 56);
    const unsigned cu = static_cast<unsigned>(r.carry_unknown >> 56);
    // The estimate lies in low .. low + width: each top byte is at least its
    // known bits and at most its known bits with every unknown one set.
    const unsigned low = ((static_cast<unsigned>(r.sum >> 56) & ~su) +
                          (static_cast<unsigned>(r.carry >> 56) & ~cu)) &
                         255u;
    const unsigned width = su + cu;
    if (width > 255u) {
        return verdict::undecided;
    }
    if (window_holds_all(low, width)) {
        return verdict::stays;
    }
    if (((0x1Eu - low) & 255u) > width) {
        return window_holds_none(low, width) ? verdict::no_error : verdict::undecided;
    }
    if (width != 0) {
        return verdict::undecided;
    }
    // Estimate 0x1E for all: any known 0 among the six bits rules the fault out.
    const u64 s_known = ~r.sum_unknown >> 53 & 7u, c_known = ~r.carry_unknown >> 53 & 7u;
    if ((r.sum >> 53 & s_known) != s_known || (r.carry >> 53 & c_known) != c_known) {
        return verdict::no_error;
    }
    return s_known == 7u && c_known == 7u ? verdict::fault : verdict::undecided;
}

void record(search_context& context, bit_block a, bit_block d, path_end end, std::uint32_t steps) {
    const pair_count pairs = pair_count{1} << (a.free + d.free);
    context.counts.searched += pairs;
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

void search_block(bit_block a, bit_block d, search_context& context) {
    if (!keep_going(context)) {
        return;
    }
    const u64 dw = block_word(d);
    if (a.free == 0 && d.free == 0) {
        // One pair: the model's own path, repeat rule and all.
        const division_path path = run_division_path(split_of(block_word(a)), split_of(dw));
        context.work += path.steps;
        record(context, a, d, path.end, path.steps);
        return;
    }
    const u64 du = block_unknown(d);
    partial_remainder r = {block_word(a), 0, block_unknown(a), 0};
    r = partial_subtract_step(r, dw, du);
    for (std::uint32_t steps = 1;; ++steps) {
        if (steps > 1) {
            r = partial_add_step(r, dw, du);
        }
        const verdict v = judge_partial(r);
        ++context.work;
        if (v == verdict::stays) {
            continue;
        }
        if (v == verdict::no_error || v == verdict::fault) {
            record(context, a, d, v == verdict::fault ? path_end::fault : path_end::no_error,
                   steps);
            return;
        }
        break;
    }
    // Split the operand whose unknown bits reach highest: they are the first
    // to spoil the estimate.
    bit_block& half = unknown_top(a) >= unknown_top(d) ? a : d;
    half.free -= 1;
    search_block(a, d, context);
    half.base |= u64{1} << half.free;
    search_block(a, d, context);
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
        for_each_block(dividends, [&](bit_block a) { search_block(a, d, context); });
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
