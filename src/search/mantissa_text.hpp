// Numbers as the tools read and write them: ranges of typed mantissas in
// hex, and exact decimal counts. Pure functions on strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "search_types.hpp"

// FIRST or FIRST-LAST: 1 to 15 hex digits, either case, the same number of
// digits at both ends, FIRST <= LAST.
std::optional<mantissa_range> parse_range(std::string_view text);

// The rule a text that parse_range refuses breaks, in a few words ("FIRST
// is greater than LAST"); empty where it breaks none.
std::string range_fault(std::string_view text);

// A whole decimal number: one or more digits and nothing else, below 2^128.
std::optional<u128> parse_decimal(std::string_view text);

std::string hex_digits(std::uint64_t value, int digits);
std::string decimal(u128 value);

// FIRST-LAST, or the single value, in lower-case hex of the range's width.
std::string range_text(std::uint64_t first, std::uint64_t last, int digits);

// The same written at the end of `out`, for lines made by the million.
void append_hex_digits(std::string& out, std::uint64_t value, int digits);
void append_decimal(std::string& out, u128 value);
void append_range_text(std::string& out, std::uint64_t first, std::uint64_t last, int digits);

// The same written into a buffer with room for them (16 hex digits
// however many are wanted, 20 decimal ones, 33 for a range): the end of
// what was written.
char* put_hex_digits(char* at, std::uint64_t value, int digits);
char* put_decimal(char* at, std::uint64_t value);
char* put_range_text(char* at, std::uint64_t first, std::uint64_t last, int digits);
