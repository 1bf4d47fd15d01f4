// The lemmas' claims as z3 formulas over all 64-bit words, and the small
// pieces they are made of; lemma_proofs_test.cpp proves each and refutes
// its wrong variant (the `wrong` flag).
#pragma once

#include <cstdint>

#include <z3++.h>

#include "model_formulas.hpp"
#include "search_formulas.hpp"

words_formula words(z3::context& c);
// Bit n of a word, and its bits below n, for n a 64-bit formula.
z3::expr bit(const z3::expr& w, const z3::expr& n);
z3::expr low_bits(const z3::expr& w, const z3::expr& n);

// Every filling of the inputs, stepped by the model, agrees with the
// three-valued step on its known bits.
z3::expr partial_add_claim(z3::context& c, bool wrong);
z3::expr partial_subtract_claim(z3::context& c, bool wrong);
// Every pair of words maps to one value after `steps` digit -1 steps, and
// the next step maps that value to itself.
z3::expr forgets_and_repeats(z3::context& c, int steps);
// At the fault pattern R lies from `low` to the top of the byte 0x1F.
z3::expr fault_range_claim(z3::context& c, std::uint64_t low);
constexpr std::uint64_t fault_range_low = std::uint64_t{0x1F} << 56 | std::uint64_t{3} << 54;
// The estimates within `reach` of the window, on either side.
z3::expr near_window(const z3::expr& e, unsigned reach);
// Carry rules 1 and 2 for any words, rule 3 at both digits, the fault
// bits at both digits, the diagonal's identity and value carries.
z3::expr carry_rule_claim(z3::context& c, int rule, bool wrong);
z3::expr carry_by_adders_claim(z3::context& c, bool wrong);
z3::expr fault_bits_claim(z3::context& c, bool wrong);
// The divisors' bits that rule out the fault bits two to four digit -1
// steps on, and digit +1, which never reaches them.
z3::expr fault_divisors_claim(z3::context& c, int steps, bool wrong);
z3::expr first_step_claim(z3::context& c, bool wrong);
z3::expr diagonal_claim(z3::context& c, bool wrong);
// The verdicts hold for every pair they are given.
z3::expr judge_estimates_claim(z3::context& c, bool wrong);
z3::expr judge_words_claim(z3::context& c, bool wrong);
