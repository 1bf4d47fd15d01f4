// The bit-level lemmas docs/search.md rests on, each proved by z3 over all
// 64-bit words: the negation of the claim is unsat. Each proof also
// carries a wrong variant of its claim, which the solver must refute with
// a counterexample, and where the claim is about a function of the code
// the counterexample is run through that function too: a proof that
// cannot fail proves nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <z3++.h>

#include "block_carries.hpp"
#include "block_verdict.hpp"
#include "block_words.hpp"
#include "divider_model.hpp"
#include "model_formulas.hpp"

namespace {

std::uint64_t word_of(split_word w) {
    return std::uint64_t{w.hi} << 32 | w.lo;
}

split_word split(std::uint64_t w) {
    return {static_cast<std::uint32_t>(w >> 32), static_cast<std::uint32_t>(w)};
}

// The value of a formula over constants.
std::uint64_t value_of(const z3::expr& e) {
    return e.simplify().get_numeral_uint64();
}

enum class answer : std::uint8_t { proved, refuted, unknown };

struct verdict {
    answer result;
    z3::model model;
    double seconds;
};

// Asks whether `claim` holds for every value of its variables.
verdict prove(z3::context& c, const z3::expr& claim) {
    z3::solver s(c, "QF_BV");
    // A claim that is a negation is asked as what it negates: z3 takes
    // far longer over the doubled one (minutes for the paths that end).
    const bool negation = claim.is_app() && claim.decl().decl_kind() == Z3_OP_NOT;
    s.add(negation ? claim.arg(0) : !claim);
    const auto started = std::chrono::steady_clock::now();
    const z3::check_result r = s.check();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (r == z3::sat) {
        return {answer::refuted, s.get_model(), seconds};
    }
    return {r == z3::unsat ? answer::proved : answer::unknown, z3::model(c), seconds};
}

std::uint64_t in(const z3::model& m, const z3::expr& v) {
    return m.eval(v, true).get_numeral_uint64();
}

// One lemma: the claim, its wrong variant, and what the code says of the
// wrong variant's counterexample (true: the code agrees that the wrong
// claim fails there).
struct lemma {
    const char* slug; // the test's name
    const char* name;
    std::function<z3::expr(z3::context&)> claim;
    std::function<z3::expr(z3::context&)> wrong;
    std::function<bool(z3::context&, const z3::model&)> code_confirms;
};

z3::expr word(z3::context& c, const char* name) {
    return c.bv_const(name, 64);
}

words_formula words(z3::context& c) {
    return {word(c, "s"), word(c, "c")};
}

// Bit n of a word, for n a 64-bit formula.
z3::expr bit(const z3::expr& w, const z3::expr& n) {
    return z3::lshr(w, n) & w.ctx().bv_val(1, 64);
}

z3::expr low_bits(const z3::expr& w, const z3::expr& n) {
    return w & (z3::shl(w.ctx().bv_val(1, 64), n) - 1);
}

// The three-valued steps as block_words.hpp computes them, operation for
// operation; FormulasAreTheCodesOwn holds them to the code.
struct partial_formula {
    z3::expr sum, carry, sum_unknown, carry_unknown;
};

partial_formula partial_subtract_formula(const partial_formula& r, const z3::expr& d,
                                         const z3::expr& du, bool and_known_on_ones = false) {
    z3::context& c = d.ctx();
    const z3::expr n = ~d;
    const z3::expr s_known = ~r.sum_unknown, n_known = ~du;
    // The wrong variant takes a known 1 for a known AND.
    const z3::expr g_known = and_known_on_ones
                                 ? (s_known & n_known) | (s_known & r.sum) | (n_known & n)
                                 : (s_known & n_known) | (s_known & ~r.sum) | (n_known & ~n);
    return {z3::shl(r.sum ^ n, 2), z3::shl(r.sum & n, 3) | c.bv_val(4, 64),
            z3::shl(r.sum_unknown | du, 2), z3::shl(~g_known, 3)};
}

partial_formula partial_add_formula(const partial_formula& r, const z3::expr& d, const z3::expr& du,
                                    bool majority_on_disagreement = false) {
    const z3::expr &s = r.sum, &cw = r.carry;
    const z3::expr d_known = ~du, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    // The wrong variant takes two known inputs that differ as deciding.
    const auto agree = [&](const z3::expr& x, const z3::expr& y) {
        return majority_on_disagreement ? (x ^ y) : ~(x ^ y);
    };
    const z3::expr m_known = (d_known & s_known & agree(d, s)) |
                             (d_known & c_known & agree(d, cw)) |
                             (s_known & c_known & agree(s, cw)) | (d_known & s_known & c_known);
    return {z3::shl(d ^ s ^ cw, 2), z3::shl((d & s) | (d & cw) | (s & cw), 3),
            z3::shl(du | r.sum_unknown | r.carry_unknown, 2), z3::shl(~m_known, 3)};
}

partial_formula partial_words(z3::context& c) {
    return {word(c, "s"), word(c, "c"), word(c, "su"), word(c, "cu")};
}

// A filling: words equal to the partial ones on every known bit.
z3::expr fills(const z3::expr& w, const z3::expr& value, const z3::expr& unknown) {
    return (w & ~unknown) == (value & ~unknown);
}

z3::expr agrees_on_known(const words_formula& real, const partial_formula& p) {
    return fills(real.sum, p.sum, p.sum_unknown) && fills(real.carry, p.carry, p.carry_unknown);
}

// Every filling of the inputs, stepped by the model, agrees with the
// three-valued step on its known bits.
z3::expr partial_add_claim(z3::context& c, bool wrong) {
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du");
    const z3::expr S = word(c, "S"), C = word(c, "C"), D = word(c, "D");
    const z3::expr filled =
        fills(S, r.sum, r.sum_unknown) && fills(C, r.carry, r.carry_unknown) && fills(D, d, du);
    return z3::implies(
        filled, agrees_on_known(add_step_formula({S, C}, D), partial_add_formula(r, d, du, wrong)));
}

z3::expr partial_subtract_claim(z3::context& c, bool wrong) {
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du");
    const z3::expr S = word(c, "S"), D = word(c, "D");
    const z3::expr filled = fills(S, r.sum, r.sum_unknown) && fills(D, d, du);
    return z3::implies(filled, agrees_on_known(subtract_step_formula(S, D),
                                               partial_subtract_formula(r, d, du, wrong)));
}

// The words after `steps` digit -1 steps from (s, c).
words_formula add_steps(words_formula r, const z3::expr& d, int steps) {
    for (int k = 0; k < steps; ++k) {
        r = add_step_formula(r, d);
    }
    return r;
}

// Every pair of words maps to one value after `steps` digit -1 steps, and
// the next step maps that value to itself.
z3::expr forgets_and_repeats(z3::context& c, int steps) {
    const z3::expr d = word(c, "d");
    const words_formula one = add_steps(words(c), d, steps);
    const words_formula other = add_steps({word(c, "s2"), word(c, "c2")}, d, steps);
    const words_formula next = add_step_formula(one, d);
    return one.sum == other.sum && one.carry == other.carry && next.sum == one.sum &&
           next.carry == one.carry;
}

// The fault's range of R: the top quarter of the byte 0x1F.
z3::expr fault_range_claim(z3::context& c, std::uint64_t low) {
    const words_formula r = words(c);
    const z3::expr remainder = r.sum + r.carry;
    return z3::implies(is_fault_pattern_formula(estimate_formula(r), r),
                       z3::uge(remainder, c.bv_val(low, 64)) &&
                           z3::ule(remainder, c.bv_val(std::uint64_t{0x20} << 56, 64) - 1));
}

constexpr std::uint64_t fault_range_low = std::uint64_t{0x1F} << 56 | std::uint64_t{3} << 54;

// The estimates within `reach` of the window, on either side.
z3::expr near_window(const z3::expr& e, unsigned reach) {
    return z3::ule(e - e.ctx().bv_val(window_low - reach, 8),
                   e.ctx().bv_val(window_high - window_low + 2 * reach, 8));
}

// Carry rules 1 and 2 at bit 56 as block_carries.hpp computes them, on
// 72-bit vectors where the code uses 128-bit sums: 0 or 1 where the rule
// claims that carry, 2 where it claims nothing. `loose` is the wrong
// variant: a bound off by one.
z3::expr ext72(const z3::expr& w) {
    return z3::zext(w, 8);
}

z3::expr rule_value(z3::context& c, const z3::expr& zero, const z3::expr& one) {
    return z3::ite(zero, c.bv_val(0, 2), z3::ite(one, c.bv_val(1, 2), c.bv_val(2, 2)));
}

z3::expr carry_by_bounds_formula(const partial_formula& r, bool loose = false) {
    z3::context& c = r.sum.ctx();
    const z3::expr m = c.bv_val((std::uint64_t{1} << 56) - 1, 64);
    const z3::expr su = r.sum_unknown & m, cu = r.carry_unknown & m;
    const z3::expr s = r.sum & m & ~su, cw = r.carry & m & ~cu;
    const z3::expr m72 = ext72(m);
    return rule_value(c, z3::ule(ext72(s | su) + ext72(cw | cu), loose ? m72 + 1 : m72),
                      z3::ugt(ext72(s) + ext72(cw), m72));
}

z3::expr carry_by_value_formula(const partial_formula& r, const z3::expr& low,
                                const z3::expr& width, bool loose = false) {
    z3::context& c = r.sum.ctx();
    const z3::expr m = c.bv_val((std::uint64_t{1} << 56) - 1, 64);
    const z3::expr m72 = ext72(m);
    const z3::expr low_l = ext72(low & m), high = low_l + ext72(width);
    const z3::expr most =
        ext72((r.sum | r.sum_unknown) & m) + ext72((r.carry | r.carry_unknown) & m);
    const z3::expr least =
        ext72(r.sum & ~r.sum_unknown & m) + ext72(r.carry & ~r.carry_unknown & m);
    const z3::expr none = loose ? z3::ule(most, low_l + m72 + 1) : z3::ult(most, low_l + m72 + 1);
    return z3::ite(z3::ugt(high, m72), c.bv_val(2, 2), rule_value(c, none, z3::ugt(least, high)));
}

// Every filling's carry into bit 56 is what the rule claims, where it
// claims one; for rule 2, of the fillings whose R lies in the interval.
z3::expr carry_rule_claim(z3::context& c, int rule, bool loose) {
    const partial_formula r = partial_words(c);
    const z3::expr S = word(c, "S"), C = word(c, "C");
    const z3::expr m = c.bv_val((std::uint64_t{1} << 56) - 1, 64);
    const z3::expr carry = (ext72(S & m) + ext72(C & m)).extract(57, 56).extract(0, 0);
    const z3::expr filled = fills(S, r.sum, r.sum_unknown) && fills(C, r.carry, r.carry_unknown);
    z3::expr claimed = c.bv_val(2, 2), inside = c.bool_val(true);
    if (rule == 1) {
        claimed = carry_by_bounds_formula(r, loose);
    } else {
        const z3::expr low = word(c, "low"), width = word(c, "width");
        claimed = carry_by_value_formula(r, low, width, loose);
        inside = z3::ule(S + C - low, width);
    }
    return z3::implies(filled && inside && claimed != c.bv_val(2, 2),
                       claimed.extract(0, 0) == carry);
}

const lemma lemmas[] = {
    {"DigitPlusOneKeepsTheRemainder", "digit +1 keeps sum + carry = 4 (x - d)",
     [](z3::context& c) {
         const z3::expr x = word(c, "x"), d = word(c, "d");
         const words_formula r = subtract_step_formula(x, d);
         return r.sum + r.carry == 4 * (x - d);
     },
     // Without the +1 in bit 2 that completes the divisor's complement.
     [](z3::context& c) {
         const z3::expr x = word(c, "x"), d = word(c, "d");
         const words_formula r = subtract_step_formula(x, d);
         return r.sum + (r.carry & ~c.bv_val(4, 64)) == 4 * (x - d);
     },
     [](z3::context& c, const z3::model& m) {
         const std::uint64_t x = in(m, word(c, "x")), d = in(m, word(c, "d"));
         const carry_save_remainder r = subtract_step({split(x), {0, 0}}, split(d));
         return word_of(r.sum) + word_of(r.carry) == 4 * (x - d) &&
                word_of(r.sum) + (word_of(r.carry) & ~std::uint64_t{4}) != 4 * (x - d);
     }},
    {"DigitMinusOneKeepsTheRemainder", "digit -1 keeps sum + carry = 4 (sum + carry + d)",
     [](z3::context& c) {
         const words_formula r = words(c);
         const z3::expr d = word(c, "d");
         const words_formula n = add_step_formula(r, d);
         return n.sum + n.carry == 4 * (r.sum + r.carry + d);
     },
     // The majority shifted by 2, as the sum is.
     [](z3::context& c) {
         const words_formula r = words(c);
         const z3::expr d = word(c, "d");
         const z3::expr m = (d & r.sum) | (d & r.carry) | (r.sum & r.carry);
         return z3::shl(d ^ r.sum ^ r.carry, 2) + z3::shl(m, 2) == 4 * (r.sum + r.carry + d);
     },
     [](z3::context& c, const z3::model& m) {
         const std::uint64_t s = in(m, word(c, "s")), cw = in(m, word(c, "c")),
                             d = in(m, word(c, "d"));
         const carry_save_remainder n = add_step({split(s), split(cw)}, split(d));
         return word_of(n.sum) + word_of(n.carry) == 4 * (s + cw + d) &&
                word_of(n.sum) + word_of(n.carry) / 2 != 4 * (s + cw + d);
     }},
    {"EstimateIsTheTopByteOrOneLess", "the estimate is R's top byte or one less",
     [](z3::context& c) {
         const words_formula r = words(c);
         const z3::expr top = (r.sum + r.carry).extract(63, 56);
         const z3::expr e = estimate_formula(r);
         return e == top || e == top - 1;
     },
     [](z3::context& c) {
         const words_formula r = words(c);
         return estimate_formula(r) == (r.sum + r.carry).extract(63, 56);
     },
     [](z3::context& c, const z3::model& m) {
         const std::uint64_t s = in(m, word(c, "s")), cw = in(m, word(c, "c"));
         const std::uint8_t e = remainder_estimate({split(s), split(cw)});
         const auto top = static_cast<std::uint8_t>((s + cw) >> 56);
         return e != top && e == static_cast<std::uint8_t>(top - 1);
     }},
    {"FaultRangeOfTheRemainder", "at the fault pattern R lies in 0x1F.C0.. to 0x1F.FF..",
     [](z3::context& c) { return fault_range_claim(c, fault_range_low); },
     // One above the least: the least is reached.
     [](z3::context& c) { return fault_range_claim(c, fault_range_low + 1); },
     [](z3::context& c, const z3::model& m) {
         const std::uint64_t s = in(m, word(c, "s")), cw = in(m, word(c, "c"));
         const carry_save_remainder r{split(s), split(cw)};
         return is_fault_pattern(remainder_estimate(r), r) && s + cw == fault_range_low;
     }},
    {"XorOfTheWords",
     "sum xor carry is R xor the carry from below, which is 1 where a word's lower bits exceed R's",
     [](z3::context& c) {
         const words_formula r = words(c);
         const z3::expr n = word(c, "n"), remainder = r.sum + r.carry;
         const z3::expr carry_in = z3::ite(z3::ugt(low_bits(r.sum, n), low_bits(remainder, n)),
                                           c.bv_val(1, 64), c.bv_val(0, 64));
         return z3::implies(z3::ult(n, 64),
                            (bit(r.sum, n) ^ bit(r.carry, n)) == (bit(remainder, n) ^ carry_in));
     },
     // "At least" for "exceed".
     [](z3::context& c) {
         const words_formula r = words(c);
         const z3::expr n = word(c, "n"), remainder = r.sum + r.carry;
         const z3::expr carry_in = z3::ite(z3::uge(low_bits(r.sum, n), low_bits(remainder, n)),
                                           c.bv_val(1, 64), c.bv_val(0, 64));
         return z3::implies(z3::ult(n, 64),
                            (bit(r.sum, n) ^ bit(r.carry, n)) == (bit(remainder, n) ^ carry_in));
     },
     nullptr},
    {"ThreeValuedDigitMinusOne",
     "digit -1's three-valued step agrees with every filling on its known bits",
     [](z3::context& c) { return partial_add_claim(c, false); },
     // The majority known where two known inputs differ.
     [](z3::context& c) { return partial_add_claim(c, true); }, nullptr},
    {"ThreeValuedDigitPlusOne",
     "digit +1's three-valued step agrees with every filling on its known bits",
     [](z3::context& c) { return partial_subtract_claim(c, false); },
     // The generate bit known where an input is a known 1.
     [](z3::context& c) { return partial_subtract_claim(c, true); }, nullptr},
    {"ThirtyTwoStepsForgetAndRepeat",
     "32 digit -1 steps forget the words, and the 33rd repeats them",
     [](z3::context& c) { return forgets_and_repeats(c, 32); },
     [](z3::context& c) { return forgets_and_repeats(c, 31); },
     [](z3::context& c, const z3::model& m) {
         const split_word d = split(in(m, word(c, "d")));
         carry_save_remainder one{split(in(m, word(c, "s"))), split(in(m, word(c, "c")))};
         carry_save_remainder other{split(in(m, word(c, "s2"))), split(in(m, word(c, "c2")))};
         for (int k = 0; k < 31; ++k) {
             one = add_step(one, d);
             other = add_step(other, d);
         }
         return one != other || add_step(one, d) != one;
     }},
    // The words after digit +1 have their low bits fixed, so the path
    // forgets sooner than any words do: by its 31st step every path has
    // left or repeated, and some path is still in the window at its 30th.
    {"EveryPathEndsByStep31", "every path has ended, left or repeated, by its 31st step",
     [](z3::context& c) {
         return !division_path_formula(word(c, "x"), word(c, "d"), 31).still_running;
     },
     [](z3::context& c) {
         return !division_path_formula(word(c, "x"), word(c, "d"), 30).still_running;
     },
     [](z3::context& c, const z3::model& m) {
         const split_word x = split(in(m, word(c, "x"))), d = split(in(m, word(c, "d")));
         return run_division_path(x, d).steps == 31;
     }},
    {"CarryRuleOneByTheBounds", "carry rule 1: the words' bounds of the lower parts' sum",
     [](z3::context& c) { return carry_rule_claim(c, 1, false); },
     [](z3::context& c) { return carry_rule_claim(c, 1, true); }, nullptr},
    {"CarryRuleTwoAgainstTheInterval", "carry rule 2: the lower parts' sum against R's interval",
     [](z3::context& c) { return carry_rule_claim(c, 2, false); },
     [](z3::context& c) { return carry_rule_claim(c, 2, true); }, nullptr},
    {"EdgeReachHoldsNoFault", "no estimate within edge_reach of the window is the fault's",
     [](z3::context& c) {
         const z3::expr e = c.bv_const("e", 8);
         return z3::implies(near_window(e, edge_reach), e != c.bv_val(fault_estimate, 8));
     },
     [](z3::context& c) {
         const z3::expr e = c.bv_const("e", 8);
         return z3::implies(near_window(e, 36), e != c.bv_val(fault_estimate, 8));
     },
     nullptr},
};

class LemmaProof : public testing::TestWithParam<lemma> {};

TEST_P(LemmaProof, HoldsAndItsWrongVariantIsRefuted) {
    const lemma& l = GetParam();
    z3::context c;
    const verdict proof = prove(c, l.claim(c));
    EXPECT_EQ(proof.result, answer::proved) << l.name;
    const verdict wrong = prove(c, l.wrong(c));
    ASSERT_EQ(wrong.result, answer::refuted) << l.name << ": the wrong variant was not refuted";
    if (l.code_confirms) {
        EXPECT_TRUE(l.code_confirms(c, wrong.model))
            << l.name << ": the code does not confirm the counterexample\n"
            << wrong.model;
    }
    RecordProperty("proof_seconds", std::to_string(proof.seconds));
    std::printf("%s: proved in %.2f s, wrong variant refuted in %.2f s\n", l.name, proof.seconds,
                wrong.seconds);
}

INSTANTIATE_TEST_SUITE_P(Lemmas, LemmaProof, testing::ValuesIn(lemmas),
                         [](const testing::TestParamInfo<lemma>& info) {
                             return std::string(info.param.slug);
                         });

// The formulas the proofs and prove_window use are the code's own
// operations: on random words, and on words with long runs of ones and
// zeros, each formula gives what the code's function gives.
TEST(LemmaFormulas, AreTheCodesOwnFunctions) {
    std::mt19937_64 random(26);
    z3::context c;
    int rules_decided = 0; // rule 1 claims, and rule 2's in thousands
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
        const partial_remainder pa = partial_add_step(p, w[2], w[5]);
        const partial_formula pa_f =
            partial_add_formula({v(w[0]), v(w[1]), v(w[3]), v(w[4])}, v(w[2]), v(w[5]));
        ASSERT_EQ(value_of(pa_f.sum), pa.sum);
        ASSERT_EQ(value_of(pa_f.carry), pa.carry);
        ASSERT_EQ(value_of(pa_f.sum_unknown), pa.sum_unknown);
        ASSERT_EQ(value_of(pa_f.carry_unknown), pa.carry_unknown);
        const partial_remainder ps = partial_subtract_step(p, w[2], w[5]);
        const partial_formula ps_f =
            partial_subtract_formula({v(w[0]), v(w[1]), v(w[3]), v(w[4])}, v(w[2]), v(w[5]));
        ASSERT_EQ(value_of(ps_f.sum), ps.sum);
        ASSERT_EQ(value_of(ps_f.carry), ps.carry);
        ASSERT_EQ(value_of(ps_f.sum_unknown), ps.sum_unknown);
        ASSERT_EQ(value_of(ps_f.carry_unknown), ps.carry_unknown);
        // Carry rules 1 and 2, on words whose lower parts sit near 2^56.
        const partial_remainder near = {w[0] >> (i % 9), w[1] >> (i % 7), w[3] >> (i % 11),
                                        w[4] >> (i % 13)};
        const partial_formula near_f = {v(near.sum), v(near.carry), v(near.sum_unknown),
                                        v(near.carry_unknown)};
        const int by_bounds = carry_into_bit_by_bounds(near, 56);
        rules_decided += by_bounds >= 0;
        ASSERT_EQ(value_of(z3::zext(carry_by_bounds_formula(near_f), 62)),
                  static_cast<std::uint64_t>(by_bounds < 0 ? 2 : by_bounds));
        const std::uint64_t width = w[5] >> (i % 64);
        const remainder_interval iv = {w[2], width, false, 0, 0};
        const int by_value = carry_into_bit_by_value(near, iv, 56);
        rules_decided += by_value >= 0 ? 1000 : 0;
        ASSERT_EQ(value_of(z3::zext(carry_by_value_formula(near_f, v(w[2]), v(width)), 62)),
                  static_cast<std::uint64_t>(by_value < 0 ? 2 : by_value));
    }
    EXPECT_GT(rules_decided % 1000, 50);
    EXPECT_GT(rules_decided / 1000, 50);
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
    for (const auto& [x, d] : pairs) {
        const division_path p = run_division_path(split(x), split(d));
        const path_formula f = division_path_formula(v(x), v(d), 40);
        ASSERT_EQ(value_of(f.fault_step), p.end == path_end::fault ? p.steps : 0u);
        ASSERT_EQ(f.endless.simplify().is_true(), p.end == path_end::endless);
        ASSERT_TRUE(f.still_running.simplify().is_false());
    }
}

} // namespace
