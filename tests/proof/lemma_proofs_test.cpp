// The bit-level lemmas docs/search.md rests on, each proved by z3 over all
// 64-bit words: the negation of the claim is unsat. Each proof also
// carries a wrong variant of its claim, which the solver must refute with
// a counterexample, and where the claim is about a function of the code
// the counterexample is run through that function too: a proof that
// cannot fail proves nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <z3++.h>

#include "block_carries.hpp"
#include "block_verdict.hpp"
#include "block_words.hpp"
#include "divider_model.hpp"
#include "lemma_claims.hpp"
#include "model_formulas.hpp"
#include "search_formulas.hpp"

namespace {

enum class answer : std::uint8_t { proved, refuted, unknown };

struct solver_answer {
    answer result;
    z3::model model;
    double seconds;
};

// Asks whether `claim` holds for every value of its variables.
solver_answer prove(z3::context& c, const z3::expr& claim) {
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

// The code's verdict for a pair with this estimate, at the fault pattern
// or not: undecided, or the pair's outcome.
bool code_verdict_holds(verdict v, std::uint8_t estimate, bool at_fault_pattern) {
    const bool stays = stays_in_window(estimate);
    const bool fault = !stays && at_fault_pattern;
    return v == verdict::undecided || (v == verdict::stays && stays) ||
           (v == verdict::no_error && !stays && !fault) || (v == verdict::fault && fault);
}

// A counterexample to a wrong table of divisors: its words are at the
// fault bits after `steps` of the model's digit -1 steps, and the code's
// table allows its divisor at the step that follows them.
bool code_allows_fault(z3::context& c, const z3::model& m, int steps) {
    const std::uint64_t d = in(m, word(c, "d"));
    carry_save_remainder r = {split(in(m, word(c, "s"))), split(in(m, word(c, "c")))};
    for (int k = 0; k < steps; ++k) {
        r = add_step(r, split(d));
    }
    return ((r.sum.hi & r.carry.hi) >> fault_bits_low & 7u) == 7u &&
           divisors_may_fault({d, 0, 0}, static_cast<std::uint32_t>(steps + 1));
}

// The table of divisors `steps` digit -1 steps back (block_verdict.hpp).
lemma divisor_bits_lemma(const char* slug, int steps) {
    static const char* const names[] = {
        nullptr, nullptr,
        "the divisor's bits 53..47 the code rules out keep any words off the fault bits two "
        "digit -1 steps on",
        "the divisor's bits 53..44 the code rules out keep any words off the fault bits three "
        "digit -1 steps on",
        "the divisor's bits 53..41 the code rules out keep any words off the fault bits four "
        "digit -1 steps on"};
    return {slug, names[steps],
            [steps](z3::context& c) { return fault_divisors_claim(c, steps, false); },
            [steps](z3::context& c) { return fault_divisors_claim(c, steps, true); },
            [steps](z3::context& c, const z3::model& m) { return code_allows_fault(c, m, steps); }};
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
    {"CarryRuleThreeByTheAdders",
     "carry rule 3: where R's lower bits start with ones or zeros, the adders' known inputs",
     [](z3::context& c) { return carry_by_adders_claim(c, false); },
     [](z3::context& c) { return carry_by_adders_claim(c, true); }, nullptr},
    {"CarryRuleFourDownTheDiagonal",
     "carry rule 4: the diagonal's identity at both digits, and the value carries' bounds",
     [](z3::context& c) { return diagonal_claim(c, false); },
     [](z3::context& c) { return diagonal_claim(c, true); }, nullptr},
    {"FaultBitsAsTheWordsTellThem",
     "fault_bits_of: ruled out, no filling is at the fault bits; all set, every one is",
     [](z3::context& c) { return fault_bits_claim(c, false); },
     [](z3::context& c) { return fault_bits_claim(c, true); }, nullptr},
    divisor_bits_lemma("DivisorBitsRuleOutTheFaultBits", 2),
    divisor_bits_lemma("DivisorBitsRuleOutTheFaultBitsThreeStepsOn", 3),
    divisor_bits_lemma("DivisorBitsRuleOutTheFaultBitsFourStepsOn", 4),
    {"DigitPlusOneNeverAtTheFaultBits", "digit +1 leaves no words at the fault bits",
     [](z3::context& c) { return first_step_claim(c, false); },
     [](z3::context& c) { return first_step_claim(c, true); },
     [](z3::context& c, const z3::model& m) {
         const carry_save_remainder r = add_step(
             {split(in(m, word(c, "s"))), split(in(m, word(c, "c")))}, split(in(m, word(c, "d"))));
         return ((r.sum.hi & r.carry.hi) >> fault_bits_low & 7u) == 7u;
     }},
    {"JudgeEstimatesOverEveryRange",
     "judge_estimates' verdict holds for every estimate of the range and state of the fault bits",
     [](z3::context& c) { return judge_estimates_claim(c, false); },
     [](z3::context& c) { return judge_estimates_claim(c, true); },
     [](z3::context& c, const z3::model& m) {
         const estimate_range e{static_cast<unsigned>(in(m, c.bv_const("low", 32))),
                                static_cast<unsigned>(in(m, c.bv_const("width", 32)))};
         const auto f = static_cast<fault_bits>(in(m, c.bv_const("f", 2)));
         const auto estimate = static_cast<std::uint8_t>(in(m, c.bv_const("e", 8)));
         const bool set = m.eval(c.bool_const("set"), true).is_true();
         // The code's verdict holds where the wrong one failed.
         return code_verdict_holds(judge_estimates(e, f), estimate,
                                   estimate == fault_estimate && set);
     }},
    {"JudgeWordsOverEveryRange",
     "judge_words' verdict holds for every pair its words, range, carry and fault bits allow",
     [](z3::context& c) { return judge_words_claim(c, false); },
     [](z3::context& c) { return judge_words_claim(c, true); },
     [](z3::context& c, const z3::model& m) {
         const estimate_range by{static_cast<unsigned>(in(m, c.bv_const("low", 32))),
                                 static_cast<unsigned>(in(m, c.bv_const("width", 32)))};
         const auto f = static_cast<fault_bits>(in(m, c.bv_const("f", 2)));
         const int carry = static_cast<int>(in(m, c.bv_const("carry", 2)));
         const partial_remainder r{in(m, word(c, "s")), in(m, word(c, "c")), in(m, word(c, "su")),
                                   in(m, word(c, "cu"))};
         const carry_save_remainder pair{split(in(m, word(c, "S"))), split(in(m, word(c, "C")))};
         const std::uint8_t estimate = remainder_estimate(pair);
         return code_verdict_holds(judge_words(by, r, f, carry == 2 ? -1 : carry), estimate,
                                   is_fault_pattern(estimate, pair));
     }},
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
    const solver_answer proof = prove(c, l.claim(c));
    EXPECT_EQ(proof.result, answer::proved) << l.name;
    const solver_answer wrong = prove(c, l.wrong(c));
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

} // namespace
