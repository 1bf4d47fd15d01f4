// Text in and out of divider_sweep: the ranges it is given and the lines it
// writes. Pure functions on strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sweep_search.hpp"

// FIRST or FIRST-LAST: 1 to 15 hex digits, either case, the same number of
// digits at both ends, FIRST <= LAST.
std::optional<mantissa_range> parse_range(std::string_view text);

std::string hex_digits(std::uint64_t value, int digits);
std::string decimal(pair_count value);

// FIRST-LAST, or the single value, in lower-case hex of the range's width.
std::string range_text(std::uint64_t first, std::uint64_t last, int digits);

enum class report_mode { runs, by_divisor, count };

// The lines for a set of fault blocks, ordered by divisor and then by
// dividend, with runs of consecutive dividends of one divisor and one
// iteration merged: "DIVIDENDS DIVISOR ITERATION POWER\n", or in by_divisor
// mode "DIVISOR COUNT\n". The blocks are reordered.
void append_fault_lines(std::vector<fault_block>& blocks, int dividend_digits, int divisor_digits,
                        report_mode mode, std::string& out);

std::string count_line(const pair_counts& counts);
