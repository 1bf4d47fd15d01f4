// The radix-4 carry-save divider: fixed-point words, the two division
// steps, the remainder estimate, the window for digit -1 and the fault
// pattern. Pure functions on values; no I/O and no state.
#pragma once

#include <cstdint>

// A 64-bit two's-complement quantity scaled by 2^-59: bit 31 of hi is the
// sign (-16), bit 27 of hi is the units bit, lo continues the fraction.
struct split_word {
    std::uint32_t hi;
    std::uint32_t lo;
    friend constexpr bool operator==(split_word, split_word) = default;
};

// The partial remainder is sum + carry modulo 2^64.
struct carry_save_remainder {
    split_word sum;
    split_word carry;
    friend constexpr bool operator==(carry_save_remainder, carry_save_remainder) = default;
};

constexpr split_word shift_left_2(split_word w) {
    return {w.hi << 2 | w.lo >> 30, w.lo << 2};
}

constexpr split_word shift_left_3(split_word w) {
    return {w.hi << 3 | w.lo >> 29, w.lo << 3};
}

// Quotient digit +1: 4 * (sum - divisor). Only the sum is read; the +1 that
// completes the divisor's two's complement goes into bit 2 of the new carry,
// which the shift by 3 has left clear.
constexpr carry_save_remainder subtract_step(carry_save_remainder remainder, split_word divisor) {
    const split_word x = remainder.sum;
    const split_word n = {~divisor.hi, ~divisor.lo};
    const split_word t = {x.hi ^ n.hi, x.lo ^ n.lo};
    const split_word g = {x.hi & n.hi, x.lo & n.lo};
    const split_word c = shift_left_3(g);
    return {shift_left_2(t), {c.hi, c.lo | 4u}};
}

// Quotient digit -1: 4 * (sum + carry + divisor) by one row of full adders;
// no carry travels between bit positions inside the step.
constexpr carry_save_remainder add_step(carry_save_remainder remainder, split_word divisor) {
    const split_word d = divisor;
    const split_word s = remainder.sum;
    const split_word c = remainder.carry;
    const split_word t = {d.hi ^ s.hi ^ c.hi, d.lo ^ s.lo ^ c.lo};
    const split_word m = {(d.hi & s.hi) | (d.hi & c.hi) | (s.hi & c.hi),
                          (d.lo & s.lo) | (d.lo & c.lo) | (s.lo & c.lo)};
    return {shift_left_2(t), shift_left_3(m)};
}

// The top bytes of the two hi words added, the carry out of bit 7 dropped:
// a two's-complement count of eighths that ignores every lower carry.
constexpr std::uint8_t remainder_estimate(carry_save_remainder remainder) {
    return static_cast<std::uint8_t>((remainder.sum.hi >> 24) + (remainder.carry.hi >> 24));
}

// Digit -1 is taken for estimates from -2.125 (0xEF) to -0.75 (0xFA). The
// bounds are named for the code that judges many pairs at once, which
// must agree with this test.
constexpr std::uint8_t window_low = 0xEF;
constexpr std::uint8_t window_high = 0xFA;

constexpr bool stays_in_window(std::uint8_t estimate) {
    return estimate >= window_low && estimate <= window_high;
}

// Estimate +3.75 with bits 23..21 set in both hi words.
constexpr std::uint8_t fault_estimate = 0x1E;
constexpr int fault_bits_low = 21; // of hi; bit 53 of the 64-bit word

constexpr bool is_fault_pattern(std::uint8_t estimate, carry_save_remainder remainder) {
    return estimate == fault_estimate && (remainder.sum.hi >> fault_bits_low & 7u) == 7u &&
           (remainder.carry.hi >> fault_bits_low & 7u) == 7u;
}

// How a division path ends. `endless` is a path whose add_step maps the
// remainder to itself while the estimate is in the window: it never leaves.
// The values are fixed: the pairs' vector lanes compute them in arithmetic.
enum class path_end : std::uint8_t { running = 0, fault = 1, no_error = 2, endless = 3 };

// One division path: digit +1 first, then digit -1 while in the window.
struct division_path {
    carry_save_remainder remainder;
    // Unsigned: clang 14 with -fsanitize=signed-integer-overflow miscompiles
    // the path loop when this count is signed.
    std::uint32_t steps; // steps taken so far; iteration numbers count from 1
    std::uint8_t estimate;
    path_end end;
};

constexpr division_path start_division_path(split_word dividend) {
    return {{dividend, {0, 0}}, 0, 0, path_end::running};
}

constexpr division_path next_division_step(division_path path, split_word divisor) {
    const carry_save_remainder before = path.remainder;
    const bool first = path.steps == 0;
    path.remainder = first ? subtract_step(before, divisor) : add_step(before, divisor);
    path.steps += 1;
    path.estimate = remainder_estimate(path.remainder);
    if (!stays_in_window(path.estimate)) {
        path.end =
            is_fault_pattern(path.estimate, path.remainder) ? path_end::fault : path_end::no_error;
    } else if (!first && path.remainder == before) {
        path.end = path_end::endless;
    }
    return path;
}

// Every path ends: after 32 add_steps any words depend on the divisor alone
// and are a fixed point of add_step; from the words of digit +1, every
// path has left the window or repeated by its 31st step.
constexpr division_path run_division_path(split_word dividend, split_word divisor) {
    division_path path = start_division_path(dividend);
    do {
        path = next_division_step(path, divisor);
    } while (path.end == path_end::running);
    return path;
}
