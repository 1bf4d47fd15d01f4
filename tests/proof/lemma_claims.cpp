// The lemmas' claims (lemma_claims.hpp), each a formula over all 64-bit
// words built from the model's and the search's formulas.
#include "lemma_claims.hpp"

#include "block_verdict.hpp"
#include "divider_model.hpp"

words_formula words(z3::context& c) {
    return {word(c, "s"), word(c, "c")};
}

static z3::expr mask_below(const z3::expr& n) {
    return z3::shl(n.ctx().bv_val(1, 64), n) - 1;
}

// Bit n of a word, for n a 64-bit formula.
z3::expr bit(const z3::expr& w, const z3::expr& n) {
    return z3::lshr(w, n) & w.ctx().bv_val(1, 64);
}

z3::expr low_bits(const z3::expr& w, const z3::expr& n) {
    return w & mask_below(n);
}

static z3::expr ext72(const z3::expr& w) {
    return z3::zext(w, 8);
}

// The carry into bit n of sum + carry, 0 or 1 as 8 bits.
static z3::expr carry_into(const words_formula& r, const z3::expr& n) {
    z3::context& c = n.ctx();
    const z3::expr low_sum = ext72(low_bits(r.sum, n)) + ext72(low_bits(r.carry, n));
    return z3::ite(z3::uge(low_sum, ext72(z3::shl(c.bv_val(1, 64), n))), c.bv_val(1, 8),
                   c.bv_val(0, 8));
}

static z3::expr carry_into_56(const words_formula& r) {
    return carry_into(r, r.sum.ctx().bv_val(56, 64));
}

static z3::expr fault_bits_set(const words_formula& r) {
    z3::context& c = r.sum.ctx();
    return r.sum.extract(55, 53) == c.bv_val(7, 3) && r.carry.extract(55, 53) == c.bv_val(7, 3);
}

// A filling: words equal to the partial ones on every known bit.
static z3::expr fills(const z3::expr& w, const z3::expr& value, const z3::expr& unknown) {
    return (w & ~unknown) == (value & ~unknown);
}

static z3::expr fills(const words_formula& real, const partial_formula& p) {
    return fills(real.sum, p.sum, p.sum_unknown) && fills(real.carry, p.carry, p.carry_unknown);
}

// Every filling of the inputs, stepped by the model, agrees with the
// three-valued step on its known bits.
z3::expr partial_add_claim(z3::context& c, bool wrong) {
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du");
    const words_formula real{word(c, "S"), word(c, "C")};
    const z3::expr D = word(c, "D");
    return z3::implies(fills(real, r) && fills(D, d, du),
                       fills(add_step_formula(real, D), partial_add_formula(r, d, du, wrong)));
}

z3::expr partial_subtract_claim(z3::context& c, bool wrong) {
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du");
    const z3::expr S = word(c, "S"), D = word(c, "D");
    return z3::implies(
        fills(S, r.sum, r.sum_unknown) && fills(D, d, du),
        fills(subtract_step_formula(S, D), partial_subtract_formula(r, d, du, wrong)));
}

// The words after `steps` digit -1 steps from (s, c).
static words_formula add_steps(words_formula r, const z3::expr& d, int steps) {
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

// The estimates within `reach` of the window, on either side.
z3::expr near_window(const z3::expr& e, unsigned reach) {
    return z3::ule(e - e.ctx().bv_val(window_low - reach, 8),
                   e.ctx().bv_val(window_high - window_low + 2 * reach, 8));
}

// Where a rule claims the carry into bit 56 (0 or 1, not 2), the real
// words' carry is that.
static z3::expr claims_the_carry(const z3::expr& claimed, const words_formula& real) {
    return claimed == z3::zext(carry_into_56(real).extract(0, 0), 1) ||
           claimed == claimed.ctx().bv_val(2, 2);
}

// R of the real words within low .. low + width (mod 2^64).
static z3::expr in_interval(const words_formula& real, const z3::expr& low, const z3::expr& width) {
    return z3::ule(real.sum + real.carry - low, width);
}

// Rules 1 and 2 hold for any words: every filling's carry into bit 56 is
// what the rule claims, for rule 2 of the fillings whose R lies in the
// interval.
z3::expr carry_rule_claim(z3::context& c, int rule, bool wrong) {
    const partial_formula r = partial_words(c);
    const words_formula real{word(c, "S"), word(c, "C")};
    if (rule == 1) {
        return z3::implies(fills(real, r),
                           claims_the_carry(carry_by_bounds_formula(r, wrong), real));
    }
    const z3::expr low = word(c, "low"), width = word(c, "width");
    return z3::implies(fills(real, r) && in_interval(real, low, width),
                       claims_the_carry(carry_by_value_formula(r, low, width, wrong), real));
}

// Rule 3 holds of the words a step makes from every filling of its
// inputs, where R lies in the interval: at digit -1 from three-valued
// words and divisor, at digit +1 from a three-valued dividend and divisor.
z3::expr carry_by_adders_claim(z3::context& c, bool wrong) {
    const z3::expr low = word(c, "low"), width = word(c, "width");
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du"), D = word(c, "D");
    const words_formula real{word(c, "S"), word(c, "C")};
    const words_formula out = add_step_formula(real, D);
    const z3::expr by_minus =
        carry_by_adders_formula(low, width, add_step_inputs_formula(r, d, du), wrong);
    const z3::expr minus_one =
        z3::implies(fills(real, r) && fills(D, d, du) && in_interval(out, low, width),
                    claims_the_carry(by_minus, out));
    const z3::expr x = word(c, "x"), xu = word(c, "xu"), X = word(c, "X");
    const words_formula first = subtract_step_formula(X, D);
    const z3::expr by_plus =
        carry_by_adders_formula(low, width, subtract_step_inputs_formula(x, xu, d, du), wrong);
    const z3::expr plus_one =
        z3::implies(fills(X, x, xu) && fills(D, d, du) && in_interval(first, low, width),
                    claims_the_carry(by_plus, first));
    return minus_one && plus_one;
}

// fault_bits_of on the words and adder inputs of a step holds for every
// filling of its inputs: ruled_out, none is at the fault bits; all_set,
// every one is.
z3::expr fault_bits_claim(z3::context& c, bool wrong) {
    const auto holds = [&](const z3::expr& f, const words_formula& real) {
        return z3::implies(f == c.bv_val(1, 2), !fault_bits_set(real)) &&
               z3::implies(f == c.bv_val(2, 2), fault_bits_set(real));
    };
    const partial_formula r = partial_words(c);
    const z3::expr d = word(c, "d"), du = word(c, "du"), D = word(c, "D");
    const words_formula real{word(c, "S"), word(c, "C")};
    const z3::expr by_minus =
        fault_bits_formula(partial_add_formula(r, d, du), add_step_inputs_formula(r, d, du), wrong);
    const z3::expr X = word(c, "X");
    const z3::expr by_plus =
        fault_bits_formula(partial_subtract_formula(r, d, du),
                           subtract_step_inputs_formula(r.sum, r.sum_unknown, d, du), wrong);
    return z3::implies(fills(real, r) && fills(D, d, du),
                       holds(by_minus, add_step_formula(real, D))) &&
           z3::implies(fills(X, r.sum, r.sum_unknown) && fills(D, d, du),
                       holds(by_plus, subtract_step_formula(X, D)));
}

// The code's table of the divisor's bits (block_verdict.hpp), `steps`
// digit -1 steps on: for every pattern it rules out, no words are at the
// fault bits. The wrong variant rules out one pattern more, the first the
// table allows.
z3::expr fault_divisors_claim(z3::context& c, int steps, bool wrong) {
    const z3::expr d = word(c, "d");
    const words_formula after = add_steps(words(c), d, steps);
    const unsigned bits = 1 + 3 * static_cast<unsigned>(steps);
    const z3::expr pattern = d.extract(53, divisor_bits_at(steps));
    // The few patterns the table allows, listed: the rest are ruled out.
    z3::expr allowed = c.bool_val(false);
    bool widened = false;
    for (unsigned p = 0; p < 1u << bits; ++p) {
        if (pattern_may_fault(steps, p) && !(wrong && !widened)) {
            allowed = allowed || pattern == c.bv_val(p, bits);
        }
        widened = widened || pattern_may_fault(steps, p);
    }
    return z3::implies(!allowed, !fault_bits_set(after));
}

// Digit +1 never leaves its words at the fault bits. The wrong variant says
// the same of digit -1 from any words.
z3::expr first_step_claim(z3::context& c, bool wrong) {
    const z3::expr x = word(c, "x"), d = word(c, "d");
    return wrong ? !fault_bits_set(add_step_formula(words(c), d))
                 : !fault_bits_set(subtract_step_formula(x, d));
}

// The diagonal's identity, bit n of step i from bit n - 2 of step i - 1:
// kappa(i, n) = alpha(i, n) + kappa(i - 1, n - 2) - carry_i[n] after digit
// -1, kappa(1, n) = [x's lower n - 2 bits >= d's] - carry_1[n] after
// digit +1; and value_carry's bounds of alpha hold for lower bits within
// the bounds it is given. The wrong variant takes the carry bit from n - 1.
z3::expr diagonal_claim(z3::context& c, bool wrong) {
    const z3::expr n = word(c, "n"), b = n - 2;
    const z3::expr in_range = z3::uge(n, 3) && z3::ule(n, 63);
    const z3::expr carry_bit = wrong ? n - 1 : n;
    const auto bit8 = [&](const z3::expr& w, const z3::expr& at) {
        return bit(w, at).extract(7, 0);
    };
    const auto flag8 = [&](const z3::expr& p) {
        return z3::ite(p, c.bv_val(1, 8), c.bv_val(0, 8));
    };
    const words_formula before = words(c);
    const z3::expr D = word(c, "D"), X = word(c, "X");
    const words_formula after = add_step_formula(before, D);
    const z3::expr one_b = z3::shl(c.bv_val(1, 64), b);
    const z3::expr alpha = flag8(z3::uge(
        ext72(low_bits(D, b)) + ext72(low_bits(before.sum + before.carry, b)), ext72(one_b)));
    const z3::expr minus_one =
        carry_into(after, n) == alpha + carry_into(before, b) - bit8(after.carry, carry_bit);
    const words_formula first = subtract_step_formula(X, D);
    const z3::expr plus_one =
        carry_into(first, n) ==
        flag8(z3::uge(low_bits(X, b), low_bits(D, b))) - bit8(first.carry, carry_bit);
    // value_carry: alpha from the bounds d_lo .. d_hi and r_lo .. r_hi of
    // the lower b bits (r_hi below 2^b), and for step 1 x_lo .. x_hi.
    const z3::expr m = mask_below(b);
    const z3::expr dl = word(c, "dl"), dh = word(c, "dh"), rl = word(c, "rl"), rh = word(c, "rh");
    const z3::expr dv = low_bits(D, b), rv = low_bits(before.sum + before.carry, b),
                   xv = low_bits(X, b);
    const z3::expr held = z3::ule(dl, dv) && z3::ule(dv, dh) && z3::ule(dh, m) && z3::ule(rl, rv) &&
                          z3::ule(rv, rh) && z3::ule(rh, m);
    const z3::expr least = flag8(z3::ugt(ext72(dl) + ext72(rl), ext72(m)));
    const z3::expr most = flag8(z3::ugt(ext72(dh) + ext72(rh), ext72(m)));
    const z3::expr bounded = z3::implies(held, z3::ule(least, alpha) && z3::ule(alpha, most));
    const z3::expr xl = word(c, "xl"), xh = word(c, "xh");
    const z3::expr first_alpha = flag8(z3::uge(xv, dv));
    const z3::expr x_held =
        z3::ule(dl, dv) && z3::ule(dv, dh) && z3::ule(xl, xv) && z3::ule(xv, xh);
    const z3::expr first_bounded =
        z3::implies(x_held, z3::ule(flag8(z3::uge(xl, dh)), first_alpha) &&
                                z3::ule(first_alpha, flag8(z3::uge(xh, dl))));
    return z3::implies(in_range, minus_one && plus_one && bounded && first_bounded);
}

// A pair's outcome at a step as a verdict allows: stays, the estimate in
// the window; no_error, out of it and not at the fault pattern; fault, out
// of it at the fault pattern; undecided, anything. judge_* never say
// stays_or_leaves.
static z3::expr verdict_holds(const z3::expr& v, const z3::expr& estimate,
                              const z3::expr& at_fault) {
    z3::context& c = v.ctx();
    const auto is = [&](verdict w) { return v == c.bv_val(static_cast<unsigned>(w), 3); };
    const z3::expr stays = stays_in_window_formula(estimate);
    return z3::implies(is(verdict::stays), stays) &&
           z3::implies(is(verdict::no_error), !stays && !at_fault) &&
           z3::implies(is(verdict::fault), !stays && at_fault) &&
           (is(verdict::stays) || is(verdict::no_error) || is(verdict::fault) ||
            is(verdict::undecided));
}

// fault_bits f told of a pair whose fault bits are `set`.
static z3::expr bits_told(const z3::expr& f, const z3::expr& set) {
    z3::context& c = f.ctx();
    return z3::ule(f, c.bv_val(2, 2)) && z3::implies(f == c.bv_val(1, 2), !set) &&
           z3::implies(f == c.bv_val(2, 2), set);
}

// judge_estimates: for every range, every state of the fault bits, and
// every estimate in the range with fault bits as told, the verdict holds.
z3::expr judge_estimates_claim(z3::context& c, bool wrong) {
    const estimate_range_formula e{c.bv_const("low", 32), c.bv_const("width", 32)};
    const z3::expr f = c.bv_const("f", 2), estimate = c.bv_const("e", 8);
    const z3::expr set = c.bool_const("set");
    const z3::expr in_range =
        z3::ule((z3::zext(estimate, 24) - e.low) & c.bv_val(255, 32), e.width);
    return z3::implies(in_range && bits_told(f, set),
                       verdict_holds(judge_estimates_formula(e, f, wrong), estimate,
                                     estimate == c.bv_val(fault_estimate, 8) && set));
}

// judge_words: for the words of every pair that fills the block's words,
// whose top byte of R lies where interval_estimates' range says (low + 1
// .. low + width), whose carry into bit 56 is the carry given where one
// is, and whose fault bits are as told, the verdict holds.
z3::expr judge_words_claim(z3::context& c, bool wrong) {
    const estimate_range_formula by{c.bv_const("low", 32), c.bv_const("width", 32)};
    const z3::expr f = c.bv_const("f", 2), carry = c.bv_const("carry", 2);
    const partial_formula r = partial_words(c);
    const words_formula real{word(c, "S"), word(c, "C")};
    const z3::expr top = z3::zext((real.sum + real.carry).extract(63, 56), 24);
    const z3::expr in_top = z3::ugt(by.width, c.bv_val(255, 32)) ||
                            (by.width != c.bv_val(0, 32) &&
                             z3::ule((top - by.low - 1) & c.bv_val(255, 32), by.width - 1));
    const z3::expr carry_told =
        carry == c.bv_val(2, 2) || carry == carry_into_56(real).extract(1, 0);
    const z3::expr estimate = estimate_formula(real);
    return z3::implies(z3::ule(by.low, c.bv_val(255, 32)) && fills(real, r) && in_top &&
                           carry_told && bits_told(f, fault_bits_set(real)),
                       verdict_holds(judge_words_formula(by, r, f, carry, wrong), estimate,
                                     is_fault_pattern_formula(estimate, real)));
}
