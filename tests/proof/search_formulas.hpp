// The search's bit-level functions written again as z3 formulas, operation
// for operation, for the proofs: the three-valued steps, the carry rules,
// the fault bits and the verdicts. `LemmaFormulas.AreTheCodesOwnFunctions`
// holds each to the function it copies. A `wrong` flag gives the variant
// the proofs must see refuted.
#pragma once

#include <cstdint>
#include <string>

#include <z3++.h>

#include "block_verdict.hpp"
#include "block_words.hpp"
#include "divider_model.hpp"
#include "model_formulas.hpp"

inline std::uint64_t word_of(split_word w) {
    return std::uint64_t{w.hi} << 32 | w.lo;
}

inline split_word split(std::uint64_t w) {
    return {static_cast<std::uint32_t>(w >> 32), static_cast<std::uint32_t>(w)};
}

// The value of a formula over constants.
inline std::uint64_t value_of(const z3::expr& e) {
    return e.simplify().get_numeral_uint64();
}

inline z3::expr word(z3::context& c, const char* name) {
    return c.bv_const(name, 64);
}

struct partial_formula {
    z3::expr sum, carry, sum_unknown, carry_unknown;
};

inline partial_formula partial_words(z3::context& c, const char* prefix = "") {
    const std::string p = prefix;
    return {c.bv_const((p + "s").c_str(), 64), c.bv_const((p + "c").c_str(), 64),
            c.bv_const((p + "su").c_str(), 64), c.bv_const((p + "cu").c_str(), 64)};
}

inline partial_formula constant_words(z3::context& c, const partial_remainder& r) {
    return {c.bv_val(r.sum, 64), c.bv_val(r.carry, 64), c.bv_val(r.sum_unknown, 64),
            c.bv_val(r.carry_unknown, 64)};
}

// block_words.hpp's three-valued steps. Wrong variants: digit +1's AND
// known where an input is a known 1; digit -1's majority known where two
// known inputs differ.
partial_formula partial_subtract_formula(const partial_formula& r, const z3::expr& d,
                                         const z3::expr& du, bool wrong = false);
partial_formula partial_add_formula(const partial_formula& r, const z3::expr& d, const z3::expr& du,
                                    bool wrong = false);

// block_carries.hpp's rules 1 and 2 at bit 56 on 72-bit sums where the
// code uses 128-bit ones, and rule 3: 2 bits, 0 or 1 where the rule claims
// that carry, 2 where it claims nothing. Wrong variants: rule 1's bound
// for no carry one too high; rule 2's "below" as "at most"; rule 3's
// positions one lower than R's leading bits allow.
z3::expr carry_by_bounds_formula(const partial_formula& r, bool wrong = false);
z3::expr carry_by_value_formula(const partial_formula& r, const z3::expr& low,
                                const z3::expr& width, bool wrong = false);

struct adder_inputs_formula {
    z3::expr not_all_ones, not_all_zeros;
};

adder_inputs_formula subtract_step_inputs_formula(const z3::expr& x, const z3::expr& xu,
                                                  const z3::expr& d, const z3::expr& du);
adder_inputs_formula add_step_inputs_formula(const partial_formula& r, const z3::expr& d,
                                             const z3::expr& du);
z3::expr top_adder_positions_formula(const z3::expr& j); // j: 64 bits
z3::expr carry_by_adders_formula(const z3::expr& low, const z3::expr& width,
                                 const adder_inputs_formula& in, bool wrong = false);

// block_verdict.hpp's fault bits, 2 bits in fault_bits' order (unknown,
// ruled_out, all_set). Wrong variant: the adder positions below 51 too.
z3::expr fault_bits_formula(const partial_formula& r, const adder_inputs_formula& made_by,
                            bool wrong = false);

// block_verdict.hpp's verdicts, 3 bits in verdict's order, on 32-bit
// ranges (the code's unsigned). Wrong variants: judge_estimates' window one
// wider at its top; judge_words' range shifted by the carry the wrong way.
struct estimate_range_formula {
    z3::expr low, width;
};

z3::expr judge_estimates_formula(const estimate_range_formula& e, const z3::expr& f,
                                 bool wrong = false);
estimate_range_formula word_estimates_formula(const partial_formula& r);
// carry: 2 bits, 0 or 1, or 2 where not known (the code's -1).
z3::expr judge_words_formula(const estimate_range_formula& by_value, const partial_formula& r,
                             const z3::expr& f, const z3::expr& carry, bool wrong = false);
