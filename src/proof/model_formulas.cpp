// The model's operations as bit-vector formulas, one for each of its
// functions in divider_model.hpp, on whole 64-bit words: hi and lo joined,
// so the shifts across their boundary are the 64-bit shifts.
#include "model_formulas.hpp"

// Builds z3 expressions and solves nothing: each function returns a term over the dividend and
// divisor it is given. The single-step formulas are pieces that division_path_formula chains,
// feeding the words of one step into the next and testing estimate, window and fault pattern after
// each. The chain is then folded into one answer for the whole path. All terms of a path must
// belong to the same z3 context, which is taken from the arguments.
z3::expr typed_word_formula(const z3::expr& value, int digits) {
    return z3::shl(value, 4 * (15 - digits));
}

// Reads no carry, because a path starts with a zero one. With n = ~divisor, dividend + n + 1
// equals (dividend ^ n) + 2 * (dividend & n) + 1; times 4, that gives the shifts by 2 and 3 and
// the constant 4.
words_formula subtract_step_formula(const z3::expr& dividend, const z3::expr& divisor) {
    z3::context& c = dividend.ctx();
    const z3::expr n = ~divisor;
    return {z3::shl(dividend ^ n, 2), z3::shl(dividend & n, 3) | c.bv_val(4, 64)};
}

// The majority bits weigh twice the exclusive-or bits, so they are shifted one place further. Bits
// pushed past bit 63 are lost, as in the model.
words_formula add_step_formula(const words_formula& r, const z3::expr& d) {
    const z3::expr& s = r.sum;
    const z3::expr& c = r.carry;
    return {z3::shl(d ^ s ^ c, 2), z3::shl((d & s) | (d & c) | (s & c), 3)};
}

// The 8-bit sum wraps: top bytes 0xFF and 0xF0 give 0xEF, the lowest estimate in the window.
z3::expr estimate_formula(const words_formula& r) {
    return r.sum.extract(63, 56) + r.carry.extract(63, 56);
}

z3::expr stays_in_window_formula(const z3::expr& estimate) {
    return z3::uge(estimate, 0xEF) && z3::ule(estimate, 0xFA);
}

// Bits 55..53 of the joined word are bits 23..21 of hi.
z3::expr is_fault_pattern_formula(const z3::expr& estimate, const words_formula& r) {
    z3::context& c = estimate.ctx();
    return estimate == c.bv_val(0x1E, 8) && r.sum.extract(55, 53) == c.bv_val(7, 3) &&
           r.carry.extract(55, 53) == c.bv_val(7, 3);
}

// `steps` must stay below 256, since step numbers are held in 8 bits and 0 means no fault.
path_formula division_path_formula(const z3::expr& dividend, const z3::expr& divisor,
                                   unsigned steps) {
    z3::context& c = dividend.ctx();
    path_formula p{c.bv_val(0, 8), c.bool_val(false), c.bool_val(true), {}};
    // Built from the last step back, as a chain of ifs: the first step
    // that ends the path decides.
    std::vector<z3::expr> leaves, faults, repeats;
    words_formula r = subtract_step_formula(dividend, divisor);
    // The words are unrolled through all the steps even where a path would have ended earlier; the
    // fold below discards what follows the end.
    for (unsigned k = 1; k <= steps; ++k) {
        if (k > 1) {
            const words_formula before = r;
            r = add_step_formula(before, divisor);
            repeats.push_back(r.sum == before.sum && r.carry == before.carry);
        } else {
            // Step 1 cannot count as a repeat: the model compares words only across a digit -1
            // step.
            repeats.push_back(c.bool_val(false));
        }
        p.words.push_back(r);
        const z3::expr e = estimate_formula(r);
        leaves.push_back(!stays_in_window_formula(e));
        faults.push_back(is_fault_pattern_formula(e, r));
    }
    // The answer when no step ends the path: no fault, not endless, still running.
    z3::expr fault_step = c.bv_val(0, 8);
    z3::expr endless = c.bool_val(false);
    z3::expr running = c.bool_val(true);
    for (unsigned k = steps; k >= 1; --k) {
        const z3::expr& left = leaves[k - 1];
        // Leaving the window is tested before repeating, as in the model. For a path that leaves
        // at step 3 on the fault pattern, k = 3 sets 3 whatever later steps gave, and k = 2 and 1
        // pass it on.
        fault_step = z3::ite(left, z3::ite(faults[k - 1], c.bv_val(k, 8), c.bv_val(0, 8)),
                             z3::ite(repeats[k - 1], c.bv_val(0, 8), fault_step));
        endless = z3::ite(left, c.bool_val(false), repeats[k - 1] || endless);
        running = !left && !repeats[k - 1] && running;
    }
    p.fault_step = fault_step;
    p.endless = endless;
    p.still_running = running;
    return p;
}
