// One iteration of divider_trace's output: the sum and carry words in
// binary and the upper halves added.
#include "console_front_end.hpp"

void print_word_bits(console& io, std::uint32_t word) {
    char bits[32];
    for (int i = 0; i < 32; ++i) {
        bits[i] = static_cast<char>('0' + (word >> (31 - i) & 1u));
    }
    console_write(io, bits, sizeof bits);
}

void print_iteration_trace(console& io, carry_save_remainder remainder, int iteration_number) {
    static constexpr char label[] = " iteration number ";
    print_word_bits(io, remainder.sum.hi);
    print_word_bits(io, remainder.sum.lo);
    console_put(io, '\n');
    print_word_bits(io, remainder.carry.hi);
    print_word_bits(io, remainder.carry.lo);
    console_put(io, '\n');
    // The upper words alone, as the estimate sees them: no carry from lo.
    print_word_bits(io, remainder.sum.hi + remainder.carry.hi);
    console_write(io, label, sizeof label - 1);
    console_put_decimal(io, iteration_number);
    console_write(io, "\n\n", 2);
}
