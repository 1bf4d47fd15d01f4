#include "fault_lines.hpp"

#include <algorithm>

#include "mantissa_text.hpp"

namespace {

struct dividend_run {
    std::uint64_t first;
    std::uint64_t last;
    std::uint32_t steps;
};

// The runs of one divisor from the blocks that cover it, merged in order.
void append_divisor(std::uint64_t divisor, std::vector<dividend_run>& runs, int dividend_digits,
                    int divisor_digits, report_mode mode, std::string& out) {
    std::sort(runs.begin(), runs.end(),
              [](const dividend_run& x, const dividend_run& y) { return x.first < y.first; });
    if (mode == report_mode::by_divisor) {
        pair_count count = 0;
        for (const dividend_run& r : runs) {
            count += r.last - r.first + 1;
        }
        out += hex_digits(divisor, divisor_digits) + ' ' + decimal(count) + '\n';
        return;
    }
    for (std::size_t i = 0; i < runs.size();) {
        dividend_run run = runs[i++];
        while (i < runs.size() && runs[i].first == run.last + 1 && runs[i].steps == run.steps) {
            run.last = runs[i++].last;
        }
        out += range_text(run.first, run.last, dividend_digits) + ' ' +
               hex_digits(divisor, divisor_digits) + ' ' + std::to_string(run.steps + 1) + ' ' +
               std::to_string(2 * run.steps) + '\n';
    }
}

} // namespace

void append_fault_lines(std::vector<pair_block>& blocks, int dividend_digits, int divisor_digits,
                        report_mode mode, std::string& out) {
    // Sweep the divisors in order, keeping the blocks that cover the current
    // one; a block spans many divisors, so nothing is expanded in advance.
    std::sort(blocks.begin(), blocks.end(), [](const pair_block& x, const pair_block& y) {
        return x.divisor_first < y.divisor_first;
    });
    std::vector<const pair_block*> active;
    std::vector<dividend_run> runs;
    std::size_t next = 0;
    std::uint64_t divisor = 0;
    while (next < blocks.size() || !active.empty()) {
        if (active.empty()) {
            divisor = blocks[next].divisor_first;
        }
        while (next < blocks.size() && blocks[next].divisor_first == divisor) {
            active.push_back(&blocks[next++]);
        }
        runs.clear();
        for (const pair_block* b : active) {
            runs.push_back({b->dividend_first, b->dividend_last, b->steps});
        }
        append_divisor(divisor, runs, dividend_digits, divisor_digits, mode, out);
        std::erase_if(active, [&](const pair_block* b) { return b->divisor_last == divisor; });
        ++divisor;
    }
}

std::string count_line(const pair_counts& counts) {
    return decimal(counts.searched) + ' ' + decimal(counts.fault) + ' ' + decimal(counts.no_error) +
           ' ' + decimal(counts.endless) + '\n';
}
