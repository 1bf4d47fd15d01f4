// One step's verdict for a block: its interval first, then its plain and
// its refined words (block_judge.hpp).
#include "block_judge.hpp"

namespace {

using u64 = std::uint64_t;

// The first step at which a block the plain words leave open is worth the
// refined words.
constexpr std::uint32_t refine_from_step = 14;

// The refined words refine only the last steps before the one that first
// needs them, and every step after: the diagonal seldom reads further down.
constexpr std::uint32_t refine_lead = 4;

// Only the last step's adder inputs are kept, so only they are made.
void advance_words(plain_words& w, bit_block d, std::uint32_t k, search_stats& stats) {
    if (w.steps >= k) {
        return;
    }
    stats.work += k - w.steps;
    stats.word_steps += k - w.steps;
    const u64 dw = block_word(d), du = block_unknown(d);
    partial_remainder r = w.r;
    if (w.steps == 0) {
        w.inputs = subtract_step_inputs(r.sum, r.sum_unknown, dw, du);
        r = partial_subtract_step(r, dw, du);
        w.steps = 1;
    }
    for (; w.steps + 1 < k; ++w.steps) {
        r = partial_add_step(r, dw, du);
    }
    if (w.steps < k) {
        w.inputs = add_step_inputs(r, dw, du);
        r = partial_add_step(r, dw, du);
        w.steps = k;
    }
    w.r = r;
}

void advance_refined(refined_words& w, bit_block a, bit_block d, std::uint32_t k,
                     search_stats& stats) {
    for (; w.steps < k; ++stats.work, ++stats.refined_word_steps) {
        step_refined_words(w, a, d);
    }
}

// What the interval and the words tell of the fault bits together.
fault_bits both_bits(fault_bits by_value, fault_bits by_words) {
    return by_value == fault_bits::ruled_out ? by_value : by_words;
}

// The carry into the estimate from a block's words: by the bounds of the
// two lower parts' sum, against R_k's, or by what the adders rule out.
int carry_of_words(const partial_remainder& r, const remainder_interval& iv, adder_inputs made_by) {
    const int carry = carry_into_bit(r, iv, 56);
    return carry >= 0 ? carry : carry_by_adders(iv, made_by);
}

refined_words& refined_of(block_state& w, bit_block a, std::uint32_t k) {
    if (w.refined == nullptr) {
        if (!w.pool.words) {
            w.pool.words.reset(new refined_words[w.pool.levels]);
        }
        w.refined = &w.pool.words[w.level];
        start_refined_words(*w.refined, a, k > refine_lead ? k - refine_lead : 0);
    }
    return *w.refined;
}

} // namespace

// The lower 56 bits of the words after step k depend on the dividend only
// through its lower 56 - 2k bits of word. Where fewer than 9 of those are
// left, and before step 14, splitting costs less than refining.
bool refinable(bit_block a, std::uint32_t k) {
    return k >= refine_from_step && a.shift + 2 * static_cast<int>(k) < 48;
}

verdict judge_by_words(bit_block a, bit_block d, std::uint32_t k, const remainder_interval& iv,
                       estimate_range by_value, fault_bits by_value_bits, block_state& w,
                       search_context& context) {
    // Where the words would be needed only to tell the pairs that stay from
    // those that leave without error, the block may go on with both.
    const bool either = w.mode == search_mode::lenient && stays_or_leaves_cleanly(by_value);
    if (!w.use_refined) {
        advance_words(w.plain, d, k, context.stats);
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
    advance_refined(words, a, d, k, context.stats);
    const partial_remainder& q = words.at[k];
    // The diagonal begins with the carry the words themselves tell.
    const adder_inputs inputs = refined_inputs(words, a, d);
    int carry = carry_by_diagonal(a, d, words);
    if (carry < 0) {
        carry = carry_by_adders(iv, inputs);
    }
    const verdict refined =
        judge_words(by_value, q, both_bits(by_value_bits, fault_bits_of(q, inputs)), carry);
    w.use_refined = w.use_refined || refined != verdict::undecided;
    return refined;
}
