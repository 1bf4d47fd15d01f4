// The fault lines of each format, made from a search's blocks, and
// the blocks ordered and merged for them.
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
                    int divisor_digits, line_format format, std::string& out) {
    // A divisor has a few runs, mostly: sorted in place, without a call.
    // (No two runs of a divisor start at one dividend.)
    const auto before = [](const dividend_run& x, const dividend_run& y) {
        return x.first < y.first;
    };
    if (runs.size() <= 8) {
        for (std::size_t i = 1; i < runs.size(); ++i) {
            for (std::size_t j = i; j > 0 && before(runs[j], runs[j - 1]); --j) {
                std::swap(runs[j], runs[j - 1]);
            }
        }
    } else {
        std::sort(runs.begin(), runs.end(), before);
    }
    if (format == line_format::by_divisor) {
        pair_count count = 0;
        for (const dividend_run& r : runs) {
            count += r.last - r.first + 1;
        }
        append_hex_digits(out, divisor, divisor_digits);
        out += ' ';
        append_decimal(out, count);
        out += '\n';
        return;
    }
    for (std::size_t i = 0; i < runs.size();) {
        dividend_run run = runs[i++];
        while (i < runs.size() && runs[i].first == run.last + 1 && runs[i].steps == run.steps) {
            run.last = runs[i++].last;
        }
        // Made in a buffer and added at once: there are millions.
        char line[96];
        char* at = put_range_text(line, run.first, run.last, dividend_digits);
        *at++ = ' ';
        at = put_hex_digits(at, divisor, divisor_digits);
        *at++ = ' ';
        at = put_decimal(at, run.steps + 1);
        *at++ = ' ';
        at = put_decimal(at, 2 * std::uint64_t{run.steps});
        *at++ = '\n';
        out.append(line, static_cast<std::size_t>(at - line));
    }
}

} // namespace

void order_fault_blocks(std::vector<pair_block>& blocks) {
    std::sort(blocks.begin(), blocks.end(), [](const pair_block& x, const pair_block& y) {
        return x.divisor_first < y.divisor_first;
    });
}

void make_fault_lines(const std::vector<pair_block>& blocks, int dividend_digits,
                      int divisor_digits, line_format format,
                      const std::function<void(std::string_view)>& emit) {
    // Sweep the divisors in order, keeping the blocks that cover the current
    // one; a block spans many divisors, so nothing is expanded in advance.
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::string out;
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
        append_divisor(divisor, runs, dividend_digits, divisor_digits, format, out);
        if (out.size() >= piece) {
            emit(out);
            out.clear();
        }
        std::erase_if(active, [&](const pair_block* b) { return b->divisor_last == divisor; });
        ++divisor;
    }
    if (!out.empty()) {
        emit(out);
    }
}

void append_fault_lines(std::vector<pair_block>& blocks, int dividend_digits, int divisor_digits,
                        line_format format, std::string& out) {
    if (format == line_format::by_iteration) {
        pairs_by_steps table;
        for (const pair_block& b : blocks) {
            table[b.steps] += pair_count{b.dividend_last - b.dividend_first + 1} *
                              (b.divisor_last - b.divisor_first + 1);
        }
        out += iteration_lines(table);
        return;
    }
    order_fault_blocks(blocks);
    make_fault_lines(blocks, dividend_digits, divisor_digits, format,
                     [&](std::string_view piece) { out += piece; });
}

namespace {

// Blocks of this many divisors or fewer are taken apart into runs of one
// divisor, which merge with their neighbours' runs.
constexpr std::uint64_t narrow_divisors = 256;

bool is_narrow(const pair_block& b) {
    return b.divisor_last - b.divisor_first < narrow_divisors;
}

bool block_order(const pair_block& x, const pair_block& y) {
    return x.divisor_first != y.divisor_first ? x.divisor_first < y.divisor_first
           : x.divisor_last != y.divisor_last ? x.divisor_last < y.divisor_last
           : x.steps != y.steps               ? x.steps < y.steps
                                              : x.dividend_first < y.dividend_first;
}

// Merges, in a list in block_order, the neighbours along the dividends
// that share their divisors and steps.
void merge_sorted(std::vector<pair_block>& blocks) {
    std::size_t kept = 0;
    for (const pair_block& b : blocks) {
        pair_block& last = blocks[kept == 0 ? 0 : kept - 1];
        if (kept > 0 && last.divisor_first == b.divisor_first &&
            last.divisor_last == b.divisor_last && last.steps == b.steps &&
            last.dividend_last + 1 == b.dividend_first) {
            last.dividend_last = b.dividend_last;
        } else {
            blocks[kept++] = b;
        }
    }
    blocks.resize(kept);
}

// The narrow blocks, sorted by their first divisor, taken apart into
// merged runs one divisor at a time: only the blocks over the current
// divisor are ever taken apart at once, not all of them.
void append_divisor_rows(const pair_block* first, const pair_block* end,
                         std::vector<pair_block>& rows) {
    std::vector<const pair_block*> active;
    std::vector<pair_block> pieces;
    std::uint64_t divisor = 0;
    while (first != end || !active.empty()) {
        if (active.empty()) {
            divisor = first->divisor_first;
        }
        while (first != end && first->divisor_first == divisor) {
            active.push_back(first++);
        }
        pieces.clear();
        for (const pair_block* b : active) {
            pieces.push_back({b->dividend_first, b->dividend_last, divisor, divisor, b->steps});
        }
        std::sort(pieces.begin(), pieces.end(), block_order);
        merge_sorted(pieces);
        rows.insert(rows.end(), pieces.begin(), pieces.end());
        std::erase_if(active, [&](const pair_block* b) { return b->divisor_last == divisor; });
        ++divisor;
    }
}

} // namespace

void merge_blocks(std::vector<pair_block>& blocks) {
    // The wide blocks first, the narrow ones after them by first divisor.
    std::sort(blocks.begin(), blocks.end(), [](const pair_block& x, const pair_block& y) {
        return is_narrow(x) != is_narrow(y) ? is_narrow(y) : x.divisor_first < y.divisor_first;
    });
    const auto narrow = std::find_if(blocks.begin(), blocks.end(), is_narrow);
    std::vector<pair_block> rows;
    append_divisor_rows(blocks.data() + (narrow - blocks.begin()), blocks.data() + blocks.size(),
                        rows);
    // The wide blocks, usually few, join the rows, and the list taken
    // apart goes: never a third list. The rows come divisor by divisor,
    // each divisor's in block_order, so they are in block_order already:
    // only the wide blocks are sorted, and merged in.
    const std::size_t row_count = rows.size();
    rows.insert(rows.end(), blocks.begin(), narrow);
    std::vector<pair_block>().swap(blocks);
    blocks.swap(rows);
    const auto wide = blocks.begin() + static_cast<std::ptrdiff_t>(row_count);
    std::sort(wide, blocks.end(), block_order);
    std::inplace_merge(blocks.begin(), wide, blocks.end(), block_order);
    merge_sorted(blocks);
}

std::string count_line(const pair_counts& counts) {
    return decimal(counts.searched) + ' ' + decimal(counts.fault) + ' ' + decimal(counts.no_error) +
           ' ' + decimal(counts.endless) + '\n';
}

std::string iteration_lines(const pairs_by_steps& table) {
    std::string out;
    for (const auto& [steps, pairs] : table) {
        out += std::to_string(steps + 1) + ' ' + std::to_string(2 * steps) + ' ' + decimal(pairs) +
               '\n';
    }
    return out;
}

bool add_iteration_lines(pairs_by_steps& table, std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view line = lines.substr(0, end);
        const std::size_t a = line.find(' '), b = line.rfind(' ');
        if (a == std::string_view::npos || a == b) {
            return false;
        }
        const auto iteration = parse_decimal(line.substr(0, a));
        const auto power = parse_decimal(line.substr(a + 1, b - a - 1));
        const auto pairs = parse_decimal(line.substr(b + 1));
        if (!iteration || !power || !pairs || *iteration < 1 || *iteration > 64 ||
            *power != 2 * (*iteration - 1)) {
            return false;
        }
        table[static_cast<std::uint32_t>(*iteration - 1)] += *pairs;
        lines.remove_prefix(end + 1);
    }
    return true;
}
