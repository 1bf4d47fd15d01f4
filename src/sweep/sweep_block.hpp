// The logic that decides a whole block of pairs at once. A block is a set
// of dividends sharing their leading bits times a set of divisors sharing
// theirs. Two views of the block's division path are used together:
//
// - The remainder's value. sum + carry is exactly R_k = 4^k x - c_k d
//   (mod 2^64), c_k = (2 * 4^k + 4) / 3: linear in the dividend x and the
//   divisor d, so over a block it lies in an interval that grows by two
//   bits a step. The estimate is the top byte of R_k, or one less when the
//   lower bits of sum and carry carry into bit 56.
// - The words themselves, in three-valued logic: every bit of sum and
//   carry known or unknown. They tell that carry and the fault bits.
//
// The interval decides most blocks alone; the words are stepped only for
// the blocks where the carry or the fault bits matter. Pure functions.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

using u128_t = unsigned __int128;

// Values base .. base + 2^free - 1 of a range; a value's word is
// value << shift.
struct bit_block {
    std::uint64_t base;
    int shift;
    int free;
};

constexpr std::uint64_t block_word(bit_block b) {
    return b.base << b.shift;
}
constexpr std::uint64_t block_unknown(bit_block b) {
    return b.free == 0 ? 0 : ((std::uint64_t{1} << b.free) - 1) << b.shift;
}
constexpr std::uint64_t block_last(bit_block b) {
    return b.base + ((std::uint64_t{1} << b.free) - 1);
}

// Sum and carry with masks of their unknown bits. Values under an unknown
// bit are those of the block's first pair and are never read as known.
struct partial_remainder {
    std::uint64_t sum;
    std::uint64_t carry;
    std::uint64_t sum_unknown;
    std::uint64_t carry_unknown;
};

// Digit +1: the half-sum is unknown where either input is; the generate
// bit, an AND, is known where both inputs are or either is a known 0.
constexpr partial_remainder partial_subtract_step(partial_remainder r, std::uint64_t d,
                                                  std::uint64_t d_unknown) {
    const std::uint64_t n = ~d;
    const std::uint64_t s_known = ~r.sum_unknown, n_known = ~d_unknown;
    const std::uint64_t g_known = (s_known & n_known) | (s_known & ~r.sum) | (n_known & ~n);
    return {(r.sum ^ n) << 2, (r.sum & n) << 3 | 4u, (r.sum_unknown | d_unknown) << 2,
            ~g_known << 3};
}

// Digit -1: the majority is known where all three inputs are, or where two
// known inputs agree whatever the third.
constexpr partial_remainder partial_add_step(partial_remainder r, std::uint64_t d,
                                             std::uint64_t d_unknown) {
    const std::uint64_t s = r.sum, c = r.carry;
    const std::uint64_t d_known = ~d_unknown, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    const std::uint64_t m_known = (d_known & s_known & ~(d ^ s)) | (d_known & c_known & ~(d ^ c)) |
                                  (s_known & c_known & ~(s ^ c)) | (d_known & s_known & c_known);
    return {(d ^ s ^ c) << 2, ((d & s) | (d & c) | (s & c)) << 3,
            (d_unknown | r.sum_unknown | r.carry_unknown) << 2, ~m_known << 3};
}

// R_k of a block lies in low .. low + width (mod 2^64); `whole` when the
// block's values may cover every residue.
struct remainder_interval {
    std::uint64_t low;
    u128_t width;
    bool whole;
    u128_t dividend_spread; // the parts of the width each operand adds
    u128_t divisor_spread;
};

constexpr std::uint64_t block_low_56 = (std::uint64_t{1} << 56) - 1;
constexpr u128_t block_beyond_64 = static_cast<u128_t>(1) << 64;

// c_k mod 2^64 for k = 1, 2, ...: c_1 = 4, c_{k+1} = 4 c_k - 4; from
// k = 32 on it stays 4 / 3 mod 2^64.
constexpr std::array<std::uint64_t, 65> divisor_factors = [] {
    std::array<std::uint64_t, 65> c{};
    c[1] = 4;
    for (std::size_t k = 1; k + 1 < c.size(); ++k) {
        c[k + 1] = 4 * c[k] - 4;
    }
    return c;
}();

constexpr std::uint64_t divisor_factor(std::uint32_t k) {
    return k < divisor_factors.size() ? divisor_factors[k] : divisor_factors.back();
}

// R_k of one pair from the recurrence, for checking the closed form.
constexpr std::uint64_t remainder_value(std::uint64_t x, std::uint64_t d, std::uint32_t k) {
    std::uint64_t r = 4 * (x - d);
    for (std::uint32_t i = 1; i < k; ++i) {
        r = 4 * (r + d);
    }
    return r;
}

// The estimates are low .. low + width (mod 256): width 0 is one estimate.
struct estimate_range {
    unsigned low;
    unsigned width;
};

enum class fault_bits : std::uint8_t { unknown, ruled_out, all_set };

// stays_or_leaves: each pair stays or ends without error, which of the two
// not known.
enum class verdict : std::uint8_t { stays, no_error, fault, undecided, stays_or_leaves };

// f times the spread of a block's words, (2^free - 1) << shift, by shifts
// alone: a full 64 x 64-bit product costs a call in WebAssembly.
constexpr u128_t times_span(std::uint64_t f, bit_block b) {
    return b.free == 0 ? 0 : (u128_t{f} << (b.shift + b.free)) - (u128_t{f} << b.shift);
}

// R_k of block (a, d) at step k.
inline remainder_interval block_interval(bit_block a, bit_block d, std::uint32_t k) {
    remainder_interval r{};
    // 4^k x: the dividend's words shifted left by 2k. Their spread is
    // 2^(shift + 2k) per value while it fits in the word, and nothing once
    // every free bit has left it.
    const int to = a.shift + 2 * static_cast<int>(k);
    const std::uint64_t x_term = 2 * k >= 64 ? 0 : block_word(a) << 2 * k;
    if (a.free != 0 && to < 64) {
        if (to + a.free > 64) {
            r.whole = true;
            r.dividend_spread = block_beyond_64;
            return r;
        }
        r.dividend_spread = u128_t{(std::uint64_t{1} << a.free) - 1} << to;
    }
    // - c_k d: falling with d while c_k mod 2^64 reads as a positive number
    // below 2^63 (up to k = 31), rising as the negative one after.
    const std::uint64_t m = divisor_factor(k);
    const std::uint64_t d_span = block_unknown(d);
    if (m < std::uint64_t{1} << 63) {
        r.low = x_term - m * (block_word(d) + d_span);
        r.divisor_spread = times_span(m, d);
    } else {
        const std::uint64_t p = 0 - m;
        r.low = x_term + p * block_word(d);
        r.divisor_spread = times_span(p, d);
    }
    r.width = r.dividend_spread + r.divisor_spread;
    r.whole = r.width >= block_beyond_64;
    return r;
}

// All the estimates the block's pairs may have at step k from the interval
// alone: its top bytes, each possibly one less.
inline estimate_range interval_estimates(remainder_interval r) {
    if (r.whole) {
        return {0, 256};
    }
    const u128_t top_bytes = (u128_t{r.low & block_low_56} + r.width) >> 56;
    if (top_bytes >= 255) {
        return {0, 256};
    }
    return {static_cast<unsigned>((r.low >> 56) - 1) & 255u, static_cast<unsigned>(top_bytes) + 1};
}

// The same from the words: the top bytes' bounds, added.
inline estimate_range word_estimates(partial_remainder r) {
    // Each top byte is at least its known bits and at most those with every
    // unknown one set.
    const unsigned su = static_cast<unsigned>(r.sum_unknown >> 56);
    const unsigned cu = static_cast<unsigned>(r.carry_unknown >> 56);
    const unsigned low = ((static_cast<unsigned>(r.sum >> 56) & ~su) +
                          (static_cast<unsigned>(r.carry >> 56) & ~cu)) &
                         255u;
    return {low, su + cu};
}

// The carry into bit n from the lower n bits of sum and carry (bit 56:
// the carry into the estimate), by the bounds of the two lower parts' sum:
// 0 or 1 when it is the same for every pair of the block, -1 when not known.
inline int carry_into_bit_by_bounds(partial_remainder r, int n) {
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    const std::uint64_t su = r.sum_unknown & m, cu = r.carry_unknown & m;
    const std::uint64_t s = r.sum & m & ~su, c = r.carry & m & ~cu;
    if (u128_t{s | su} + (c | cu) <= m) {
        return 0;
    }
    if (u128_t{s} + c > m) {
        return 1;
    }
    return -1;
}

// The same carry against the remainder's interval. With R_l, S_l and C_l
// the lower n bits of R_k, sum and carry, S_l + C_l is R_l + 2^n with the
// carry and R_l without. Where even the words' largest sum falls short of
// the lowest R_l + 2^n, no pair has the carry; where their least sum
// exceeds the highest R_l, every pair has it. (This holds what one word
// alone tells too: the carry is 1 exactly when S_l > R_l. Near the line of
// pairs that never end R_l is close to 0 at bit 56, and a word's known
// upper bits decide.)
inline int carry_into_bit_by_value(partial_remainder r, remainder_interval iv, int n) {
    if (iv.whole) {
        return -1;
    }
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    const u128_t low = iv.low & m, high = low + iv.width;
    if (high > m) {
        return -1; // R_l wraps within the block
    }
    const u128_t most = u128_t{(r.sum | r.sum_unknown) & m} + ((r.carry | r.carry_unknown) & m);
    if (most < low + m + 1) {
        return 0;
    }
    const u128_t least = u128_t{r.sum & ~r.sum_unknown & m} + (r.carry & ~r.carry_unknown & m);
    if (least > high) {
        return 1;
    }
    return -1;
}

// Both, for any bit n.
inline int carry_into_bit(partial_remainder r, remainder_interval iv, int n) {
    const int by_bounds = carry_into_bit_by_bounds(r, n);
    return by_bounds >= 0 ? by_bounds : carry_into_bit_by_value(r, iv, n);
}

inline int carry_into_estimate(partial_remainder r) {
    return carry_into_bit_by_bounds(r, 56);
}

inline int carry_by_value(partial_remainder r, remainder_interval iv) {
    return carry_into_bit_by_value(r, iv, 56);
}

// What s + c = R_k tells of the words at each bit. The sum's bit xor the
// carry's is R_k's bit xor the carry into that bit from the bits below,
// and that carry is 1 exactly when the lower bits of either word exceed
// R_k's. Where R_k's bit and that carry are the same for every pair of the
// block, so is the xor, though both words' bits may be unknown: as for a
// carry that may or may not have arrived, the sum's bit then having
// flipped with it.
struct sum_xor_carry {
    std::uint64_t mask;
    std::uint64_t value;
};

// Bit p: whether the lower p bits of a are less than those of b.
constexpr std::uint64_t lower_bits_less(std::uint64_t a, std::uint64_t b) {
    return (a - b) ^ a ^ b;
}

inline sum_xor_carry xor_of_words(partial_remainder r, remainder_interval iv) {
    if (iv.whole || u128_t{iv.low} + iv.width >= block_beyond_64) {
        return {0, 0};
    }
    const std::uint64_t low = iv.low, high = low + static_cast<std::uint64_t>(iv.width);
    // R_k's bits from q up are the same for the whole block, and there its
    // lower bits range over those of low .. high.
    const int q = 64 - std::countl_zero(low ^ high);
    if (q >= 64) {
        return {0, 0};
    }
    const std::uint64_t r_known = ~std::uint64_t{0} << q;
    const std::uint64_t s_least = r.sum & ~r.sum_unknown, s_most = r.sum | r.sum_unknown;
    const std::uint64_t c_least = r.carry & ~r.carry_unknown, c_most = r.carry | r.carry_unknown;
    const std::uint64_t no_carry = ~lower_bits_less(low, s_most) | ~lower_bits_less(low, c_most);
    const std::uint64_t carry = lower_bits_less(high, s_least) | lower_bits_less(high, c_least);
    const std::uint64_t mask = r_known & (no_carry | carry) & ~(no_carry & carry);
    return {mask, (low ^ carry) & mask};
}

// The words with what the xor adds: one word's bit from the other's.
constexpr partial_remainder with_xor(partial_remainder r, sum_xor_carry x) {
    const std::uint64_t carry_from_sum = x.mask & ~r.sum_unknown & r.carry_unknown;
    const std::uint64_t sum_from_carry = x.mask & ~r.carry_unknown & r.sum_unknown;
    return {(r.sum & ~sum_from_carry) | ((r.carry ^ x.value) & sum_from_carry),
            (r.carry & ~carry_from_sum) | ((r.sum ^ x.value) & carry_from_sum),
            r.sum_unknown & ~sum_from_carry, r.carry_unknown & ~carry_from_sum};
}

// Digit -1 where the xor of sum and carry is known besides: the half-sum
// is d xor it; where it is 1 the two words differ, and the majority is d.
constexpr partial_remainder partial_add_step_with_xor(partial_remainder r, sum_xor_carry x,
                                                      std::uint64_t d, std::uint64_t d_unknown) {
    partial_remainder n = partial_add_step(r, d, d_unknown);
    const std::uint64_t t_known = x.mask & ~d_unknown, m_known = t_known & x.value;
    n.sum = (n.sum & ~(t_known << 2)) | ((d ^ x.value) & t_known) << 2;
    n.sum_unknown &= ~(t_known << 2);
    n.carry = (n.carry & ~(m_known << 3)) | (d & m_known) << 3;
    n.carry_unknown &= ~(m_known << 3);
    return n;
}

// What the full adders of the step that made the words rule out, from
// the known bits of its inputs: a position whose sum bit and carry bit
// both came out 1 had all three inputs 1, one whose two bits both came out
// 0 had all three 0. Digit +1 adds x and ~d by half adders, whose bits are
// never both 1 and are both 0 only where x and ~d are.
struct adder_inputs {
    std::uint64_t not_all_ones;
    std::uint64_t not_all_zeros;
};

constexpr adder_inputs subtract_step_inputs(std::uint64_t x, std::uint64_t x_unknown,
                                            std::uint64_t d, std::uint64_t d_unknown) {
    const std::uint64_t n = ~d;
    return {~std::uint64_t{0}, (x & ~x_unknown) | (n & ~d_unknown)};
}

constexpr adder_inputs add_step_inputs(partial_remainder r, std::uint64_t d,
                                       std::uint64_t d_unknown) {
    const std::uint64_t d_known = ~d_unknown, s_known = ~r.sum_unknown, c_known = ~r.carry_unknown;
    return {(~d & d_known) | (~r.sum & s_known) | (~r.carry & c_known),
            (d & d_known) | (r.sum & s_known) | (r.carry & c_known)};
}

// Input positions p whose sum bit (at p + 2) and carry bit (at p + 3) both
// lie among the top `j` of the lower 56 bits.
inline std::uint64_t top_adder_positions(int j) {
    if (j < 2) {
        return 0;
    }
    const int lowest = j >= 54 ? 0 : 54 - j;
    return ((std::uint64_t{1} << 53) - 1) & ~((std::uint64_t{1} << lowest) - 1);
}

// The carry into bit 56 from the remainder's interval and the adders. With
// the carry, the sum's and the carry's lower 56 bits each exceed R_k's;
// without it, neither does. Where R_k's lower 56 bits all start with j
// ones, a carry would need j ones atop both words, so both outputs 1 at
// each position below, so three inputs 1; where they all start with j
// zeros, no carry would need both outputs 0 there.
inline int carry_by_adders(remainder_interval iv, adder_inputs in) {
    if (iv.whole) {
        return -1;
    }
    const u128_t low = iv.low & block_low_56, high = low + iv.width;
    if (high > block_low_56) {
        return -1;
    }
    const int leading_ones = std::countl_one(static_cast<std::uint64_t>(low) << 8);
    if ((in.not_all_ones & top_adder_positions(leading_ones)) != 0) {
        return 0;
    }
    const int leading_zeros = std::countl_zero(static_cast<std::uint64_t>(high) << 8 | 0xff);
    if ((in.not_all_zeros & top_adder_positions(leading_zeros)) != 0) {
        return 1;
    }
    return -1;
}

// Bits 55..53 of sum and carry: a known 0 rules the fault out for every
// pair; all six known ones make it certain.
inline fault_bits fault_bits_of(partial_remainder r, adder_inputs made_by) {
    const std::uint64_t s_known = ~r.sum_unknown >> 53 & 7u, c_known = ~r.carry_unknown >> 53 & 7u;
    // Sum bits 53 and 54 and carry bits 54 and 55 come from input positions 51 and 52.
    if ((made_by.not_all_ones & top_adder_positions(3)) != 0 ||
        (r.sum >> 53 & s_known) != s_known || (r.carry >> 53 & c_known) != c_known) {
        return fault_bits::ruled_out;
    }
    return s_known == 7u && c_known == 7u ? fault_bits::all_set : fault_bits::unknown;
}

// A pair at the fault pattern has bits 55..53 of both words set: the lower
// 56 bits of each are at least 7 * 2^53, so their sum carries into bit 56,
// the estimate 0x1E is R_k's top byte 0x1F less that carry, and R_k's lower
// 56 bits, that sum less 2^56, are at least 3 * 2^54. R_k then lies in the
// top quarter of 0x1F << 56: a block whose interval misses it holds no
// pair at the fault pattern, whatever its words.
constexpr std::uint64_t fault_remainder_low = std::uint64_t{0x1F} << 56 | std::uint64_t{3} << 54;
constexpr std::uint64_t fault_remainder_width = (std::uint64_t{1} << 54) - 1;

inline bool fault_in_interval(remainder_interval iv) {
    if (iv.whole) {
        return true;
    }
    // Two intervals on the circle meet where one's low end lies in the other.
    return fault_remainder_low - iv.low <= iv.width ||
           iv.low - fault_remainder_low <= fault_remainder_width;
}

// Every estimate from `low` to `low + width` (mod 256) is inside the window
// 0xEF..0xFA; none of them is.
inline bool window_holds_all(unsigned low, unsigned width) {
    return ((low - 0xEFu) & 255u) + width <= 11u;
}
inline bool window_holds_none(unsigned low, unsigned width) {
    return ((0xEFu - low) & 255u) > width && ((low - 0xEFu) & 255u) > 11u;
}

// Where a block's estimates straddle an edge of the window by a little,
// some of its pairs may stay and others leave; near the line of pairs that
// never end, only the carry into the estimate tells them apart, pair by
// pair and step by step. Within 7 of the window (0xE8 to 0x01) no estimate
// is the fault's 0x1E: every pair then stays or ends without error.
constexpr unsigned edge_reach = 7;

inline bool stays_or_leaves_cleanly(estimate_range e) {
    return e.width <= edge_reach && !window_holds_none(e.low, e.width);
}

// Whether a pair of the block may be at the fault pattern, by R_k's
// interval alone: an estimate of 0x1E among its top bytes, and R_k where
// the fault needs it.
inline bool may_fault(remainder_interval iv) {
    const estimate_range e = interval_estimates(iv);
    return (e.width > 255 || ((0x1Eu - e.low) & 255u) <= e.width) && fault_in_interval(iv);
}

// What an estimate range decides for every pair whose estimate lies in
// it: stays in the window, leaves it with no error, or at the fault
// pattern; undecided when its pairs may differ.
inline verdict judge_estimates(estimate_range e, fault_bits f) {
    if (e.width > 255) {
        return verdict::undecided;
    }
    if (window_holds_all(e.low, e.width)) {
        return verdict::stays;
    }
    if (!window_holds_none(e.low, e.width)) {
        return verdict::undecided;
    }
    // Out of the window for all: only an estimate of 0x1E can be the fault.
    if (((0x1Eu - e.low) & 255u) > e.width || f == fault_bits::ruled_out) {
        return verdict::no_error;
    }
    return e.width == 0 && f == fault_bits::all_set ? verdict::fault : verdict::undecided;
}

// One pair's whole path, as the model's run_division_path takes it, on
// 64-bit words: a shift of a split word by 2 or 3 is exactly a shift of
// its 64-bit value. Gives how it ends and after how many steps.
struct pair_path_end {
    std::uint8_t end; // a path_end
    std::uint32_t steps;
};

// The words' two steps, for one pair's 64-bit words or for many pairs'
// side by side in vector lanes (by reference: a vector passed by value
// would change the calling convention outside the functions compiled for
// it). Digit +1: 4 (x - d), the +1 of -d's complement in bit 2 of the
// carry. Digit -1: the half-sum and the majority of d, sum and carry,
// shifted up.
template <typename word>
constexpr void first_words(const word& x, const word& d, word& sum, word& carry) {
    sum = (x ^ ~d) << 2;
    carry = (x & ~d) << 3 | 4;
}
template <typename word>
constexpr void next_words(const word& d, const word& s, const word& c, word& sum, word& carry) {
    sum = (d ^ s ^ c) << 2;
    carry = ((d & s) | (d & c) | (s & c)) << 3;
}

// A pair's sum and carry after `steps` steps.
struct pair_words {
    std::uint64_t sum;
    std::uint64_t carry;
    std::uint32_t steps;
};

constexpr pair_words first_pair_words(std::uint64_t x, std::uint64_t d) {
    pair_words w = {0, 0, 1};
    first_words(x, d, w.sum, w.carry);
    return w;
}

// The path on from words that are still to be judged.
constexpr pair_path_end finish_pair_path(pair_words w, std::uint64_t d) {
    std::uint64_t s = w.sum, c = w.carry;
    for (std::uint32_t steps = w.steps;; ++steps) {
        const unsigned e = static_cast<unsigned>((s >> 56) + (c >> 56)) & 255u;
        if (((e - 0xEFu) & 255u) > 11u) {
            const bool fault = e == 0x1Eu && (s >> 53 & 7u) == 7u && (c >> 53 & 7u) == 7u;
            return {static_cast<std::uint8_t>(fault ? 1 : 2), steps};
        }
        std::uint64_t t = 0, m = 0;
        next_words(d, s, c, t, m);
        if (t == s && m == c) {
            return {3, steps + 1};
        }
        s = t;
        c = m;
    }
}

constexpr pair_path_end run_pair_path(std::uint64_t x, std::uint64_t d) {
    return finish_pair_path(first_pair_words(x, d), d);
}

// The path of a pair known to stay in the window up to step from - 1, as
// every pair of a block does that the search split at step `from`: those
// steps need no look at the estimate. Only the repeat rule can end them.
constexpr pair_path_end run_pair_path_from(std::uint64_t x, std::uint64_t d, std::uint32_t from) {
    pair_words w = first_pair_words(x, d);
    for (; w.steps < from; ++w.steps) {
        std::uint64_t t = 0, m = 0;
        next_words(d, w.sum, w.carry, t, m);
        if (t == w.sum && m == w.carry) {
            return {3, w.steps + 1};
        }
        w.sum = t;
        w.carry = m;
    }
    return finish_pair_path(w, d);
}

// The words refined by s + c = R_k at every step, kept for every step (the
// carries along a diagonal read them), with R_k's interval at each.
constexpr std::uint32_t refined_steps = 37;

// R_k's interval as the refined words keep it: its width is below 2^64
// unless it is whole. (Kept whole, the wide fields of the interval cost a
// stalled reload at every step.)
struct kept_interval {
    std::uint64_t low;
    std::uint64_t width;
    bool whole;
};

constexpr kept_interval kept(remainder_interval iv) {
    return {iv.low, iv.whole ? 0 : static_cast<std::uint64_t>(iv.width), iv.whole};
}

constexpr remainder_interval interval_of(kept_interval k) {
    return {k.low, k.width, k.whole, 0, 0};
}

struct refined_words {
    std::array<partial_remainder, refined_steps> at; // at[i]: after step i; at[0] the operands
    std::array<kept_interval, refined_steps> interval;
    sum_xor_carry last_xor; // what refined the last words, for the next step
    std::uint32_t steps;
    std::uint32_t refined_from; // the words before this step are the plain ones
};

// Words refined from step `from` on; before it they are the plain words,
// as sound but cheaper, and refining them too was measured to decide
// hardly more.
inline void start_refined_words(refined_words& w, bit_block a, std::uint32_t from = 0) {
    w.at[0] = {block_word(a), 0, block_unknown(a), 0};
    w.interval[0] = {0, 0, true}; // before digit +1 there is no remainder to bound
    w.steps = 0;
    w.refined_from = from;
}

// One more step, from words refined by their remainder; the new words are
// refined by theirs.
inline void step_refined_words(refined_words& w, bit_block a, bit_block d) {
    const std::uint64_t dw = block_word(d), du = block_unknown(d);
    const std::uint32_t j = w.steps;
    if (j == 0) {
        w.at[1] = partial_subtract_step(w.at[0], dw, du);
    } else {
        w.at[j + 1] = partial_add_step_with_xor(w.at[j], w.last_xor, dw, du);
    }
    w.steps = j + 1;
    const remainder_interval iv = block_interval(a, d, j + 1);
    w.interval[j + 1] = kept(iv);
    if (j + 1 < w.refined_from) {
        w.last_xor = {0, 0};
        return;
    }
    w.last_xor = xor_of_words(w.at[j + 1], iv);
    w.at[j + 1] = with_xor(w.at[j + 1], w.last_xor);
}

// The inputs of the step that made the last words (asked for only where
// a verdict needs them).
inline adder_inputs refined_inputs(const refined_words& w, bit_block a, bit_block d) {
    const std::uint64_t dw = block_word(d), du = block_unknown(d);
    return w.steps == 1 ? subtract_step_inputs(block_word(a), block_unknown(a), dw, du)
                        : add_step_inputs(w.at[w.steps - 1], dw, du);
}

// The lower n bits of a block's words range over lo .. hi; false where they
// wrap within the block.
inline bool block_lower_bits(bit_block b, int n, std::uint64_t& lo, std::uint64_t& hi) {
    const std::uint64_t m = (std::uint64_t{1} << n) - 1;
    lo = block_word(b) & m;
    const u128_t h = u128_t{lo} + block_unknown(b);
    hi = static_cast<std::uint64_t>(h);
    return h <= m;
}

struct carry_bounds {
    int least;
    int most;
};

// The value carry alpha(i, n) of the diagonal (see carry_by_diagonal):
// for i >= 2, out of the lower n - 2 bits of d + R_(i-1), with R_(i-1) in
// `before`; for i = 1, [lower n - 2 bits of x >= those of d]. Its bounds
// over the block, or false where they are not known.
inline bool value_carry(bit_block a, bit_block d, std::uint32_t i, int n,
                        const remainder_interval& before, carry_bounds& alpha) {
    const int b = n - 2;
    std::uint64_t d_lo = 0, d_hi = 0;
    if (!block_lower_bits(d, b, d_lo, d_hi)) {
        return false;
    }
    if (i == 1) {
        std::uint64_t x_lo = 0, x_hi = 0;
        if (!block_lower_bits(a, b, x_lo, x_hi)) {
            return false;
        }
        alpha = {x_lo >= d_hi, x_hi >= d_lo};
        return true;
    }
    const std::uint64_t m = (std::uint64_t{1} << b) - 1;
    const u128_t r_lo = before.low & m, r_hi = r_lo + before.width;
    if (before.whole || r_hi > m) {
        return false;
    }
    alpha = {u128_t{d_lo} + r_lo > m, u128_t{d_hi} + r_hi > m};
    return true;
}

// The carry into the estimate at step k, followed down a diagonal. With
// kappa(i, n) the carry into bit n of sum + carry after step i, the full
// adders of step i give, bit for bit (t + 2m = d + s + c on the lower
// n - 2 bits),
//   kappa(i, n) = alpha(i, n) + kappa(i - 1, n - 2) - carry_i[n],
// where alpha(i, n) is the carry out of the lower n - 2 bits of
// d + R_(i-1), a carry of the remainder's value; after digit +1,
//   kappa(1, n) = [lower n - 2 bits of x >= those of d] - carry_1[n];
// and no carry reaches bit 2 or below. A carry that a block's words cannot
// see at the top, because a carry on its way up may or may not have passed
// bit 56, is then the sum of value carries and single carry bits, each of
// which may be known, down to a level where the words know the carry.
inline int carry_by_diagonal(bit_block a, bit_block d, const refined_words& w) {
    const std::uint32_t k = w.steps;
    // The terms taken so far lie in least .. most; the carry at the level
    // below them, 0 or 1 until it is known, comes on top.
    int least = 0, most = 0, below = 1;
    for (std::uint32_t i = k; i >= 1; --i) {
        const int n = 56 - 2 * static_cast<int>(k - i);
        if (n <= 2) {
            below = 0;
            break;
        }
        if (const int known = carry_into_bit(w.at[i], interval_of(w.interval[i]), n); known >= 0) {
            least += known;
            most += known;
            below = 0;
            break;
        }
        carry_bounds alpha{};
        if (!value_carry(a, d, i, n, interval_of(w.interval[i - 1]), alpha)) {
            break;
        }
        const partial_remainder& c = w.at[i];
        const bool c_known = (c.carry_unknown >> n & 1u) == 0;
        const int c_bit = static_cast<int>(c.carry >> n & 1u);
        least += alpha.least - (c_known ? c_bit : 1);
        most += alpha.most - (c_known ? c_bit : 0);
        if (i == 1) {
            below = 0; // digit +1 leaves no carry below
        }
    }
    // The carry into the estimate is 0 or 1 whatever the rest.
    if (most + below <= 0) {
        return 0;
    }
    return least >= 1 ? 1 : -1;
}
