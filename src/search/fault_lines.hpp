// The lines divider_sweep writes for what a search found, and the explorer
// shows. Pure functions on strings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "search_types.hpp"

// The three kinds of fault lines.
enum class line_format { runs, by_divisor, by_iteration };

// The lines for a set of fault blocks, ordered by divisor and then by
// dividend, with runs of consecutive dividends of one divisor and one
// iteration merged: "DIVIDENDS DIVISOR ITERATION POWER\n", or in the by_divisor
// format "DIVISOR COUNT\n"; in the by_iteration format the blocks' fault pairs at
// each iteration, "ITERATION POWER PAIRS\n" in increasing order. The blocks
// are reordered.
void append_fault_lines(std::vector<pair_block>& blocks, int dividend_digits, int divisor_digits,
                        line_format format, std::string& out);

// The same lines in the runs or by_divisor format, given to `emit` a piece of
// whole lines at a time, for blocks put in order by order_fault_blocks;
// the blocks are not changed, so the same lines can be made again.
void order_fault_blocks(std::vector<pair_block>& blocks);
void make_fault_lines(const std::vector<pair_block>& blocks, int dividend_digits,
                      int divisor_digits, line_format format,
                      const std::function<void(std::string_view)>& emit);
// The same lines while they come to at most `most` bytes, and counted
// past that without being made: gives the size of them all, which `emit`
// got whole where it is at most `most`.
std::uint64_t make_fault_lines_upto(const std::vector<pair_block>& blocks, int dividend_digits,
                                    int divisor_digits, line_format format, std::uint64_t most,
                                    const std::function<void(std::string_view)>& emit);

std::string count_line(const pair_counts& counts);

// The same pairs in fewer blocks: blocks of one divisor range and one
// number of steps whose dividends touch become one. The lines they give
// are the same; a long search merges its lists now and then, so that they
// grow with its runs rather than with the blocks it decided. The first
// `merged` blocks may be what an earlier merge left, unchanged since:
// they are not sorted again.
void merge_blocks(std::vector<pair_block>& blocks, std::size_t merged = 0);

// Where a list that grows as it is searched is merged next, after a merge
// took it from `before` blocks to `after`: at twice what is left, or four
// times where the merge left more than three quarters. Where the fault
// lines are dense a merge takes more narrow blocks apart into rows than
// it joins, and the list grows; its memory follows its blocks anyway.
inline std::size_t next_merge_mark(std::size_t mark, std::size_t before, std::size_t after) {
    return std::max(mark, (4 * after > 3 * before ? 4 : 2) * after);
}

// Fault pairs by the steps their path takes (divider_trace's iteration less
// one), as by_iteration lines add them up.
using pairs_by_steps = std::map<std::uint32_t, pair_count>;

// Adds by_iteration lines to the table; false if a line is not one.
bool add_iteration_lines(pairs_by_steps& table, std::string_view lines);

// The table as by_iteration lines.
std::string iteration_lines(const pairs_by_steps& table);
