// The console front end of divider_trace: the dialogue, the reading of the
// two mantissas, the iteration trace and the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "divider_model.hpp"

// The two standard streams, buffered by hand over read(2) and write(2):
// the tool must not pay for the C++ streams' start-up, and a failed write is
// remembered with its errno so that lost output is never reported as success.
struct console {
    int in_fd;
    int out_fd;
    std::uint32_t in_pos;
    std::uint32_t in_len;
    bool in_ended;
    std::uint32_t out_len;
    int out_errno; // 0 while every write has succeeded
    char in_buf[4096];
    char out_buf[4096];
};

void open_console(console& io, int in_fd, int out_fd);
void console_write(console& io, const char* text, std::size_t length);
void console_put(console& io, char c);
void console_put_decimal(console& io, int value);
// Writes out what is buffered; false once any write has failed.
bool console_flush(console& io);

// Only the first 15 characters of a reply ever count.
constexpr std::size_t mantissa_digits = 15;

struct reply_token {
    bool present;       // false when input ended before a token began
    std::size_t length; // characters kept, at most mantissa_digits
    char text[mantissa_digits];
};

// Skips white space, then consumes one token of any length, keeping its
// first 15 characters; the white space that ends it stays in the input.
// Output is flushed before any read that may wait.
reply_token read_reply_token(console& io);

// Converts one field of the mantissa text: optional sign, optional 0x,
// hex digits; a field with no digit keeps the previous word.
std::uint32_t convert_hex_field(const char* field, std::size_t length, std::uint32_t previous);

// Pads or cuts the token to 15 characters and converts characters 1..7 into
// hi and 8..15 into lo.
split_word mantissa_from_token(const reply_token& token, split_word previous);

split_word read_mantissa(console& io, split_word previous);

void print_word_bits(console& io, std::uint32_t word);
void print_iteration_trace(console& io, carry_save_remainder remainder, int iteration_number);

// One whole run on standard input and output; gives the exit status.
int run_division_trace();
