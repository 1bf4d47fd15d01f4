// The lines divider_sweep writes for what a search found, and the explorer
// shows. Pure functions on strings.
#pragma once

#include <string>
#include <vector>

#include "search_types.hpp"

enum class report_mode { runs, by_divisor, count };

// The lines for a set of fault blocks, ordered by divisor and then by
// dividend, with runs of consecutive dividends of one divisor and one
// iteration merged: "DIVIDENDS DIVISOR ITERATION POWER\n", or in by_divisor
// mode "DIVISOR COUNT\n". The blocks are reordered.
void append_fault_lines(std::vector<pair_block>& blocks, int dividend_digits, int divisor_digits,
                        report_mode mode, std::string& out);

std::string count_line(const pair_counts& counts);
