// The divider model written again as formulas over 64-bit vectors, for an
// SMT solver: the typed words, the two steps, the estimate, the window,
// the fault pattern, the repeat rule and a whole path unrolled. Written
// from the model's definitions alone and sharing no code with the search,
// so that the solver can hold the search to the model over windows far
// beyond any per-pair loop.
#pragma once

#include <cstdint>
#include <vector>

#include <z3++.h>

struct words_formula {
    z3::expr sum;
    z3::expr carry;
};

// The word divider_trace builds from `value` typed with `digits` digits.
z3::expr typed_word_formula(const z3::expr& value, int digits);

// Quotient digit +1 from the dividend word; digit -1 from any words.
words_formula subtract_step_formula(const z3::expr& dividend, const z3::expr& divisor);
words_formula add_step_formula(const words_formula& r, const z3::expr& divisor);

z3::expr estimate_formula(const words_formula& r); // 8 bits
z3::expr stays_in_window_formula(const z3::expr& estimate);
z3::expr is_fault_pattern_formula(const z3::expr& estimate, const words_formula& r);

// How the path of one pair ends within `steps` steps.
struct path_formula {
    z3::expr fault_step;              // 8 bits: the step that left at the fault pattern, or 0
    z3::expr endless;                 // a digit -1 step gave back its own words in the window
    z3::expr still_running;           // in the window after the last step, never repeated
    std::vector<words_formula> words; // after each step, from step 1
};

path_formula division_path_formula(const z3::expr& dividend, const z3::expr& divisor,
                                   unsigned steps);
