// Each formula follows the function it copies line for line; the comments
// name the function.
#include "search_formulas.hpp"

namespace {

// The carry rules ask only what the bits below 56 do, so they cut each word to this mask; it is
// also the largest value those bits can hold.
const std::uint64_t low_56 = (std::uint64_t{1} << 56) - 1;

// Eight spare bits keep sums exact: 56 bits plus a full 64-bit width can pass 2^64, and a wrapped
// sum would compare as small.
z3::expr ext72(const z3::expr& w) {
    return z3::zext(w, 8);
}

z3::expr two_bits(z3::context& c, unsigned v) {
    return c.bv_val(v, 2);
}

// `zero` is tested first, so it wins if both conditions hold; 2 means no claim.
z3::expr rule_value(z3::context& c, const z3::expr& zero, const z3::expr& one) {
    return z3::ite(zero, two_bits(c, 0), z3::ite(one, two_bits(c, 1), two_bits(c, 2)));
}

// std::countl_one of the top 56 bits of (w << 8), w's lower 56 bits: the
// run of ones from bit 55 down; with `ones` false, of zeros.
z3::expr leading_run_56(const z3::expr& w, bool ones) {
    z3::context& c = w.ctx();
    z3::expr n = c.bv_val(0, 64);
    // Term j is 1 when the top j bits all match. Once one j fails, every longer one does too, so
    // the terms add up to the run's length: with bits 55 and 54 set and 53 clear, only j = 1 and 2
    // count, giving 2.
    for (unsigned j = 1; j <= 56; ++j) {
        const z3::expr top = w.extract(55, 56 - j);
        const z3::expr all =
            ones ? (top == c.bv_val((std::uint64_t{1} << j) - 1, j)) : (top == c.bv_val(0, j));
        n = n + z3::ite(all, c.bv_val(1, 64), c.bv_val(0, 64));
    }
    return n;
}

} // namespace

// partial_subtract_step
partial_formula partial_subtract_formula(const partial_formula& r, const z3::expr& d,
                                         const z3::expr& du, bool wrong) {
    z3::context& c = d.ctx();
    const z3::expr n = ~d;
    const z3::expr s_known = ~r.sum_unknown, n_known = ~du;
    // An AND is known when both inputs are, or when either is a known 0, whatever the other holds.
    const z3::expr g_known = wrong ? (s_known & n_known) | (s_known & r.sum) | (n_known & n)
                                   : (s_known & n_known) | (s_known & ~r.sum) | (n_known & ~n);
    // Subtracting d adds ~d + 1, and the step scales by 4, so the + 1 becomes the 4. It fits in
    // bit 2, which the shift by 3 leaves clear and known. r.carry is not read: the remainder must
    // be in the sum word alone.
    return {z3::shl(r.sum ^ n, 2), z3::shl(r.sum & n, 3) | c.bv_val(4, 64),
            z3::shl(r.sum_unknown | du, 2), z3::shl(~g_known, 3)};
}

// partial_add_step
partial_formula partial_add_formula(const partial_formula& r, const z3::expr& d, const z3::expr& du,
                                    bool wrong) {
    const z3::expr &s = r.sum, &cw = r.carry;
    const z3::expr d_known = ~du, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    const auto agree = [&](const z3::expr& x, const z3::expr& y) {
        return wrong ? (x ^ y) : ~(x ^ y);
    };
    // Two known inputs that agree settle the majority: 1, 1 and unknown gives 1, while 1, 0 and
    // unknown follows the unknown bit.
    const z3::expr m_known = (d_known & s_known & agree(d, s)) |
                             (d_known & c_known & agree(d, cw)) |
                             (s_known & c_known & agree(s, cw)) | (d_known & s_known & c_known);
    return {z3::shl(d ^ s ^ cw, 2), z3::shl((d & s) | (d & cw) | (s & cw), 3),
            z3::shl(du | r.sum_unknown | r.carry_unknown, 2), z3::shl(~m_known, 3)};
}

// carry_into_bit_by_bounds(r, 56)
z3::expr carry_by_bounds_formula(const partial_formula& r, bool wrong) {
    z3::context& c = r.sum.ctx();
    const z3::expr m = c.bv_val(low_56, 64);
    const z3::expr su = r.sum_unknown & m, cu = r.carry_unknown & m;
    const z3::expr s = r.sum & m & ~su, cw = r.carry & m & ~cu;
    const z3::expr m72 = ext72(m);
    // Unknown bits all set give the largest sum, all clear the smallest. No carry needs the
    // largest to be at most 2^56 - 1; a carry needs the smallest to be above it. Two known words
    // of 2^55 sum to 2^56, so the carry is 1.
    return rule_value(c, z3::ule(ext72(s | su) + ext72(cw | cu), wrong ? m72 + 1 : m72),
                      z3::ugt(ext72(s) + ext72(cw), m72));
}

// carry_into_bit_by_value(r, iv, 56), iv not whole
z3::expr carry_by_value_formula(const partial_formula& r, const z3::expr& low,
                                const z3::expr& width, bool wrong) {
    z3::context& c = r.sum.ctx();
    const z3::expr m = c.bv_val(low_56, 64);
    const z3::expr m72 = ext72(m);
    const z3::expr low_l = ext72(low & m), high = low_l + ext72(width);
    const z3::expr most =
        ext72((r.sum | r.sum_unknown) & m) + ext72((r.carry | r.carry_unknown) & m);
    const z3::expr least =
        ext72(r.sum & ~r.sum_unknown & m) + ext72(r.carry & ~r.carry_unknown & m);
    // With the value's low bits between low_l and high, a carry makes the words' low parts sum to
    // at least low_l + 2^56, and no carry to at most high. A sum wholly below the first bound, or
    // wholly above the second, settles it.
    const z3::expr none = wrong ? z3::ule(most, low_l + m72 + 1) : z3::ult(most, low_l + m72 + 1);
    // An interval that crosses a multiple of 2^56 has low bits that wrap round, so neither bound
    // holds and nothing is claimed.
    return z3::ite(z3::ugt(high, m72), two_bits(c, 2), rule_value(c, none, z3::ugt(least, high)));
}

// subtract_step_inputs
adder_inputs_formula subtract_step_inputs_formula(const z3::expr& x, const z3::expr& xu,
                                                  const z3::expr& d, const z3::expr& du) {
    z3::context& c = x.ctx();
    const z3::expr n = ~d;
    // The carry input counts as 0 at every position here, so no adder can have three ones; hence
    // the full mask.
    return {c.bv_val(~std::uint64_t{0}, 64), (x & ~xu) | (n & ~du)};
}

// add_step_inputs
adder_inputs_formula add_step_inputs_formula(const partial_formula& r, const z3::expr& d,
                                             const z3::expr& du) {
    const z3::expr d_known = ~du, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    // One known 0 among an adder's three inputs excludes all ones, and one known 1 excludes all
    // zeros; the other inputs may be unknown.
    return {(~d & d_known) | (~r.sum & s_known) | (~r.carry & c_known),
            (d & d_known) | (r.sum & s_known) | (r.carry & c_known)};
}

// top_adder_positions
z3::expr top_adder_positions_formula(const z3::expr& j) {
    z3::context& c = j.ctx();
    const z3::expr one = c.bv_val(1, 64);
    // Position p feeds sum bit p + 2 and carry bit p + 3, so j leading bits from bit 55 down
    // constrain positions 54 - j to 52: j = 3 gives 51 and 52. The test for 54 keeps the
    // subtraction from wrapping.
    const z3::expr lowest = z3::ite(z3::uge(j, 54), c.bv_val(0, 64), c.bv_val(54, 64) - j);
    const z3::expr mask = c.bv_val((std::uint64_t{1} << 53) - 1, 64) & ~(z3::shl(one, lowest) - 1);
    return z3::ite(z3::ult(j, 2), c.bv_val(0, 64), mask);
}

// carry_by_adders, iv not whole
z3::expr carry_by_adders_formula(const z3::expr& low, const z3::expr& width,
                                 const adder_inputs_formula& in, bool wrong) {
    z3::context& c = low.ctx();
    const z3::expr m = c.bv_val(low_56, 64);
    const z3::expr low_l = low & m;
    const z3::expr high = ext72(low_l) + ext72(width);
    const z3::expr extra = c.bv_val(wrong ? 1 : 0, 64);
    // The low end of an interval that does not wrap has the fewest leading ones and the high end
    // the fewest leading zeros, so these runs hold for every value between.
    const z3::expr ones = leading_run_56(low_l, true) + extra;
    const z3::expr zeros = leading_run_56(high.extract(63, 0), false) + extra;
    const z3::expr zero = c.bv_val(0, 64);
    // If a carry enters bit 56 while the value has j leading ones, both words have ones in those j
    // bits, so the adders there had three ones; one known 0 input refutes the carry. Likewise, no
    // carry with leading zeros needs adders with three zeros, which a known 1 refutes.
    return z3::ite(z3::ugt(high, ext72(m)), two_bits(c, 2),
                   z3::ite((in.not_all_ones & top_adder_positions_formula(ones)) != zero,
                           two_bits(c, 0),
                           z3::ite((in.not_all_zeros & top_adder_positions_formula(zeros)) != zero,
                                   two_bits(c, 1), two_bits(c, 2))));
}

// fault_bits_of
z3::expr fault_bits_formula(const partial_formula& r, const adder_inputs_formula& made_by,
                            bool wrong) {
    z3::context& c = r.sum.ctx();
    const z3::expr seven = c.bv_val(7, 64);
    const z3::expr s_known = z3::lshr(~r.sum_unknown, 53) & seven;
    const z3::expr c_known = z3::lshr(~r.carry_unknown, 53) & seven;
    // The pattern needs bits 53 to 55 set in both words. A known 0 among them excludes it, and so
    // does an adder at position 51 or 52 that cannot have three ones.
    const z3::expr ruled =
        (made_by.not_all_ones & top_adder_positions_formula(c.bv_val(wrong ? 4 : 3, 64))) !=
            c.bv_val(0, 64) ||
        (z3::lshr(r.sum, 53) & s_known) != s_known || (z3::lshr(r.carry, 53) & c_known) != c_known;
    // Since `ruled` is tested first, six known bits that get here must all be ones.
    return z3::ite(ruled, two_bits(c, 1),
                   z3::ite(s_known == seven && c_known == seven, two_bits(c, 2), two_bits(c, 0)));
}

// judge_estimates, with window_holds_all, window_holds_none and
// holds_fault_estimate
z3::expr judge_estimates_formula(const estimate_range_formula& e, const z3::expr& f, bool wrong) {
    z3::context& c = f.ctx();
    const auto u = [&](unsigned v) { return c.bv_val(v, 32); };
    const auto v3 = [&](verdict v) { return c.bv_val(static_cast<unsigned>(v), 3); };
    const z3::expr span = u(window_high - window_low + (wrong ? 1 : 0));
    // Estimates lie on a circle of 256, so distances are taken modulo 256: low 250 with width 10
    // covers 250 to 255 and 0 to 4.
    const z3::expr from_low = (e.low - u(window_low)) & u(255);
    const z3::expr holds_all = z3::ule(from_low + e.width, span);
    // Two arcs are disjoint exactly when neither one's start lies inside the other.
    const z3::expr holds_none =
        z3::ugt((u(window_low) - e.low) & u(255), e.width) && z3::ugt(from_low, span);
    const z3::expr holds_fault =
        z3::ugt(e.width, u(255)) || z3::ule((u(fault_estimate) - e.low) & u(255), e.width);
    // Widths above 255 go first, as they cover the whole circle and could wrap the 32-bit sum in
    // holds_all. Outside the window, a fault needs a single estimate and all bits set; ruling out
    // either the estimate or the bits gives no_error.
    return z3::ite(
        z3::ugt(e.width, u(255)), v3(verdict::undecided),
        z3::ite(holds_all, v3(verdict::stays),
                z3::ite(!holds_none, v3(verdict::undecided),
                        z3::ite(!holds_fault || f == two_bits(c, 1), v3(verdict::no_error),
                                z3::ite(e.width == u(0) && f == two_bits(c, 2), v3(verdict::fault),
                                        v3(verdict::undecided))))));
}

// word_estimates
estimate_range_formula word_estimates_formula(const partial_formula& r) {
    const z3::expr su = z3::lshr(r.sum_unknown, 56).extract(31, 0);
    const z3::expr cu = z3::lshr(r.carry_unknown, 56).extract(31, 0);
    // Unknown bits count as 0 here and add their full weight to the width. The width is not
    // reduced modulo 256, so it can reach 510, which judge_estimates leaves undecided.
    const z3::expr low = ((z3::lshr(r.sum, 56).extract(31, 0) & ~su) +
                          (z3::lshr(r.carry, 56).extract(31, 0) & ~cu)) &
                         r.sum.ctx().bv_val(255, 32);
    return {low, su + cu};
}

// judge_words
z3::expr judge_words_formula(const estimate_range_formula& by_value, const partial_formula& r,
                             const z3::expr& f, const z3::expr& carry, bool wrong) {
    z3::context& c = f.ctx();
    const z3::expr undecided = c.bv_val(static_cast<unsigned>(verdict::undecided), 3);
    const z3::expr with_bits = judge_estimates_formula(by_value, f);
    const z3::expr k = z3::zext(carry, 30);
    // The range allows for either carry, so a known one drops an end: low 10 and width 1 become 11
    // for carry 0 and 10 for carry 1, both with width 0. A width of 0 wraps to 2^32 - 1 and is
    // judged undecided.
    const z3::expr shifted = wrong ? by_value.low + k : by_value.low + 1 - k;
    const z3::expr exact =
        judge_estimates_formula({shifted & c.bv_val(255, 32), by_value.width - 1}, f);
    // Width 256 is still let through, because narrowing by one brings it to 255, which can be
    // judged.
    const z3::expr known = carry != two_bits(c, 2) && z3::ult(by_value.width, c.bv_val(256, 32));
    return z3::ite(with_bits != undecided, with_bits,
                   z3::ite(known && exact != undecided, exact,
                           judge_estimates_formula(word_estimates_formula(r), f)));
}
