// The formulas the proofs and prove_window use are the code's own
// operations: on random words, on words with long runs of ones and zeros,
// and for the verdicts on every range the code is given, each formula
// gives what the code's function gives.
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <z3++.h>

#include "block_carries.hpp"
#include "block_verdict.hpp"
#include "block_words.hpp"
#include "divider_model.hpp"
#include "model_formulas.hpp"
#include "search_formulas.hpp"

namespace {

// The formula's four words are the code's.
bool same_words(const partial_formula& f, const partial_remainder& r) {
    return value_of(f.sum) == r.sum && value_of(f.carry) == r.carry &&
           value_of(f.sum_unknown) == r.sum_unknown && value_of(f.carry_unknown) == r.carry_unknown;
}

TEST(LemmaFormulas, AreTheCodesOwnFunctions) {
    std::mt19937_64 random(26);
    z3::context c;
    // How often rules 1, 2 and 3 claim a carry, and the fault bits are all
    // set: each path of the formulas is taken.
    int decided[4] = {};
    const auto v = [&](std::uint64_t x) { return c.bv_val(x, 64); };
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t w[6];
        for (std::uint64_t& x : w) {
            x = random();
            if (i % 3 == 0) {
                x = x & random() & random(); // sparse
            }
        }
        const carry_save_remainder r{split(w[0]), split(w[1])};
        const split_word d = split(w[2]);
        const carry_save_remainder sub = subtract_step({split(w[0]), {0, 0}}, d);
        const words_formula sub_f = subtract_step_formula(v(w[0]), v(w[2]));
        ASSERT_EQ(value_of(sub_f.sum), word_of(sub.sum));
        ASSERT_EQ(value_of(sub_f.carry), word_of(sub.carry));
        const carry_save_remainder add = add_step(r, d);
        const words_formula add_f = add_step_formula({v(w[0]), v(w[1])}, v(w[2]));
        ASSERT_EQ(value_of(add_f.sum), word_of(add.sum));
        ASSERT_EQ(value_of(add_f.carry), word_of(add.carry));
        const z3::expr e = estimate_formula({v(w[0]), v(w[1])});
        ASSERT_EQ(value_of(e), remainder_estimate(r));
        ASSERT_EQ(value_of(z3::ite(stays_in_window_formula(e), v(1), v(0))),
                  stays_in_window(remainder_estimate(r)) ? 1u : 0u);
        // The fault pattern, where random words seldom reach it: forced.
        const carry_save_remainder f{split(w[0] | 7ull << 53), split(w[1] | 7ull << 53)};
        const words_formula ff{v(word_of(f.sum)), v(word_of(f.carry))};
        ASSERT_EQ(value_of(z3::ite(is_fault_pattern_formula(estimate_formula(ff), ff), v(1), v(0))),
                  is_fault_pattern(remainder_estimate(f), f) ? 1u : 0u);
        const partial_remainder p{w[0], w[1], w[3], w[4]};
        const partial_formula p_f = constant_words(c, p);
        ASSERT_TRUE(same_words(partial_add_formula(p_f, v(w[2]), v(w[5])),
                               partial_add_step(p, w[2], w[5])));
        ASSERT_TRUE(same_words(partial_subtract_formula(p_f, v(w[2]), v(w[5])),
                               partial_subtract_step(p, w[2], w[5])));
        // Carry rules 1 and 2, on words whose lower parts sit near 2^56.
        const partial_remainder near = {w[0] >> (i % 9), w[1] >> (i % 7), w[3] >> (i % 11),
                                        w[4] >> (i % 13)};
        const partial_formula near_f = {v(near.sum), v(near.carry), v(near.sum_unknown),
                                        v(near.carry_unknown)};
        const int by_bounds = carry_into_bit_by_bounds(near, 56);
        decided[0] += by_bounds >= 0;
        ASSERT_EQ(value_of(z3::zext(carry_by_bounds_formula(near_f), 62)),
                  static_cast<std::uint64_t>(by_bounds < 0 ? 2 : by_bounds));
        const std::uint64_t width = w[5] >> (i % 64);
        const remainder_interval iv = {w[2], width, false, 0, 0};
        const int by_value = carry_into_bit_by_value(near, iv, 56);
        decided[1] += by_value >= 0;
        ASSERT_EQ(value_of(z3::zext(carry_by_value_formula(near_f, v(w[2]), v(width)), 62)),
                  static_cast<std::uint64_t>(by_value < 0 ? 2 : by_value));
    }
    // Rule 3, the fault bits and judge_words, each formula far larger: on
    // fewer words.
    for (int i = 0; i < 500; ++i) {
        std::uint64_t w[6];
        for (std::uint64_t& x : w) {
            x = i % 3 == 0 ? random() & random() & random() : random();
        }
        const partial_remainder p{w[0], w[1], w[3], w[4]};
        // Rule 3 and the fault bits, on intervals whose lower bits start
        // with long runs of ones or of zeros.
        const adder_inputs by_add = add_step_inputs(p, w[2], w[5]);
        const adder_inputs by_subtract = subtract_step_inputs(w[0], w[3], w[2], w[5]);
        const adder_inputs_formula by_add_f =
            add_step_inputs_formula({v(w[0]), v(w[1]), v(w[3]), v(w[4])}, v(w[2]), v(w[5]));
        const adder_inputs_formula by_subtract_f =
            subtract_step_inputs_formula(v(w[0]), v(w[3]), v(w[2]), v(w[5]));
        ASSERT_EQ(value_of(by_add_f.not_all_ones), by_add.not_all_ones);
        ASSERT_EQ(value_of(by_add_f.not_all_zeros), by_add.not_all_zeros);
        ASSERT_EQ(value_of(by_subtract_f.not_all_ones), by_subtract.not_all_ones);
        ASSERT_EQ(value_of(by_subtract_f.not_all_zeros), by_subtract.not_all_zeros);
        const std::uint64_t run = random() >> (8 + i % 56);
        const std::uint64_t low = (i % 2 == 0 ? ~run : run) & ((std::uint64_t{1} << 56) - 1);
        const std::uint64_t narrow = random() >> (8 + (i * 7) % 56);
        const adder_inputs sparse = {by_add.not_all_ones & random() & random(),
                                     by_add.not_all_zeros & random() & random()};
        const adder_inputs_formula sparse_f = {v(sparse.not_all_ones), v(sparse.not_all_zeros)};
        const int by_adders = carry_by_adders({low, narrow, false, 0, 0}, sparse);
        decided[2] += by_adders >= 0;
        ASSERT_EQ(value_of(z3::zext(carry_by_adders_formula(v(low), v(narrow), sparse_f), 62)),
                  static_cast<std::uint64_t>(by_adders < 0 ? 2 : by_adders));
        const int by_subtract_adders = carry_by_adders({low, narrow, false, 0, 0}, by_subtract);
        ASSERT_EQ(value_of(z3::zext(carry_by_adders_formula(v(low), v(narrow), by_subtract_f), 62)),
                  static_cast<std::uint64_t>(by_subtract_adders < 0 ? 2 : by_subtract_adders));
        const std::uint64_t fault_mask = i % 2 == 0 ? 7ull << 53 : 0;
        const partial_remainder q = {w[0] | fault_mask, w[1] | fault_mask,
                                     w[3] & random() & ~(i % 4 == 0 ? fault_mask : 0),
                                     w[4] & random() & ~(i % 4 == 0 ? fault_mask : 0)};
        const adder_inputs made_by = {
            i % 8 == 0 ? sparse.not_all_ones & ~(3ull << 51) : sparse.not_all_ones, 0};
        const fault_bits bits = fault_bits_of(q, made_by);
        decided[3] += bits == fault_bits::all_set;
        ASSERT_EQ(
            value_of(z3::zext(
                fault_bits_formula(constant_words(c, q), {v(made_by.not_all_ones), v(0)}), 62)),
            static_cast<std::uint64_t>(bits));
        // judge_words, with words whose top bytes are partly known.
        const partial_remainder top_known = {w[0], w[1], w[3] & ~(0xF8ull << 56),
                                             w[4] & ~(0xFCull << 56) & random()};
        const estimate_range by = {static_cast<unsigned>(w[5] & 255),
                                   static_cast<unsigned>(i % 5 == 0 ? 256 + i % 3 : i % 9)};
        const auto state = static_cast<fault_bits>(i % 3);
        const int carry = i / 3 % 3 - 1;
        const z3::expr carry_f = c.bv_val(carry < 0 ? 2 : carry, 2);
        const estimate_range_formula by_f = {c.bv_val(by.low, 32), c.bv_val(by.width, 32)};
        const estimate_range we = word_estimates(top_known);
        const estimate_range_formula we_f = word_estimates_formula(constant_words(c, top_known));
        ASSERT_EQ(value_of(we_f.low), we.low);
        ASSERT_EQ(value_of(we_f.width), we.width);
        ASSERT_EQ(value_of(judge_words_formula(by_f, constant_words(c, top_known),
                                               c.bv_val(static_cast<unsigned>(state), 2), carry_f)),
                  static_cast<std::uint64_t>(judge_words(by, top_known, state, carry)));
    }
    for (const int n : decided) {
        EXPECT_GT(n, 40);
    }
    // Whole paths, the step and the kind they end with: random pairs, the
    // 256 pairs around 800bf6 bffffc (eight reach the fault pattern at
    // iteration 8) and two that never end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = {
        {0x0800000000000000, 0x0c00000000000000}, {0x0800002000000000, 0x0c00003000000000}};
    for (std::uint64_t a = 0x800bf0; a <= 0x800bff; ++a) {
        for (std::uint64_t b = 0xbffff0; b <= 0xbfffff; ++b) {
            pairs.push_back({a << 36, b << 36});
        }
    }
    for (int i = 0; i < 100; ++i) {
        pairs.push_back({random() | 1ull << 59, random() | 1ull << 59});
    }
    const z3::expr one = c.bv_val(1, 1), zero = c.bv_val(0, 1);
    for (const auto& [x, d] : pairs) {
        const division_path p = run_division_path(split(x), split(d));
        const path_formula f = division_path_formula(v(x), v(d), 40);
        // One simplification for the three: the path is shared.
        const std::uint64_t ends =
            value_of(z3::concat(f.fault_step, z3::concat(z3::ite(f.endless, one, zero),
                                                         z3::ite(f.still_running, one, zero))));
        ASSERT_EQ(ends >> 2, p.end == path_end::fault ? p.steps : 0u);
        ASSERT_EQ((ends >> 1 & 1) == 1, p.end == path_end::endless);
        ASSERT_EQ(ends & 1, 0u);
    }
}

// judge_estimates over every range the code is given (a low byte, and a
// width up to the whole circle and beyond) and every state of the fault
// bits; top_adder_positions for every count of leading bits.
TEST(LemmaFormulas, VerdictsAreTheCodesOwnOnEveryRange) {
    z3::context c;
    const z3::expr low = c.bv_const("low", 32), width = c.bv_const("width", 32);
    const z3::expr f = c.bv_const("f", 2);
    const z3::expr judged = judge_estimates_formula({low, width}, f);
    std::vector<unsigned> widths;
    for (unsigned w = 0; w <= 258; ++w) {
        widths.push_back(w);
    }
    widths.insert(widths.end(), {1000u, 1u << 31, ~0u});
    for (unsigned l = 0; l < 256; ++l) {
        for (const unsigned w : widths) {
            for (unsigned s = 0; s < 3; ++s) {
                z3::expr_vector from(c), to(c);
                from.push_back(low);
                from.push_back(width);
                from.push_back(f);
                to.push_back(c.bv_val(l, 32));
                to.push_back(c.bv_val(w, 32));
                to.push_back(c.bv_val(s, 2));
                z3::expr at = judged;
                ASSERT_EQ(
                    value_of(at.substitute(from, to)),
                    static_cast<std::uint64_t>(judge_estimates({l, w}, static_cast<fault_bits>(s))))
                    << l << " " << w << " " << s;
            }
        }
    }
    for (int j = 0; j <= 64; ++j) {
        ASSERT_EQ(value_of(top_adder_positions_formula(c.bv_val(j, 64))), top_adder_positions(j))
            << j;
    }
}

} // namespace
