// The fault lines of each format, made from a search's blocks, and
// the blocks ordered and merged for them.
#include "fault_lines.hpp"

#include <algorithm>
#include <cstring>

#include "mantissa_text.hpp"

namespace {

// A block over the divisor being written, as a run of its dividends.
struct open_run {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t divisor_last;
    std::uint32_t steps;
};

bool starts_before(const open_run& x, const open_run& y) {
    return x.first < y.first;
}

// " ITERATION POWER\n" of a run that ends after `steps` steps.
char* put_steps_text(char* at, std::uint32_t steps) {
    *at++ = ' ';
    at = put_decimal(at, steps + 1);
    *at++ = ' ';
    at = put_decimal(at, 2 * std::uint64_t{steps});
    *at++ = '\n';
    return at;
}

// The lines' ends for the steps a run may take, made once: most lines
// differ in their dividends alone.
struct steps_texts {
    static constexpr std::uint32_t kept = 128;
    char text[kept][24];
    std::uint8_t size[kept];

    steps_texts() {
        for (std::uint32_t steps = 0; steps < kept; ++steps) {
            size[steps] =
                static_cast<std::uint8_t>(put_steps_text(text[steps], steps) - text[steps]);
        }
    }

    std::uint64_t size_of(std::uint32_t steps) const {
        if (steps >= kept) {
            char text[24];
            return static_cast<std::uint64_t>(put_steps_text(text, steps) - text);
        }
        return size[steps];
    }

    char* put(char* at, std::uint32_t steps) const {
        if (steps >= kept) {
            return put_steps_text(at, steps);
        }
        std::memcpy(at, text[steps], sizeof text[steps]);
        return at + size[steps];
    }
};

// Gives each line of a divisor's runs, in the order of their dividends, as
// its first and last dividend and its steps: runs that touch at one step
// are one line.
template <class Line> void for_each_line(const std::vector<open_run>& runs, Line&& line) {
    for (std::size_t i = 0; i < runs.size();) {
        const std::uint64_t first = runs[i].first;
        const std::uint32_t steps = runs[i].steps;
        std::uint64_t last = runs[i++].last;
        while (i < runs.size() && runs[i].first == last + 1 && runs[i].steps == steps) {
            last = runs[i++].last;
        }
        line(first, last, steps);
    }
}

// The lines of one divisor from the runs over it.
void append_divisor(std::uint64_t divisor, const std::vector<open_run>& runs, int dividend_digits,
                    int divisor_digits, line_format format, const steps_texts& ends,
                    std::string& out) {
    if (format == line_format::by_divisor) {
        pair_count count = 0;
        for (const open_run& r : runs) {
            count += r.last - r.first + 1;
        }
        append_hex_digits(out, divisor, divisor_digits);
        out += ' ';
        append_decimal(out, count);
        out += '\n';
        return;
    }
    char divisor_text[16];
    put_hex_digits(divisor_text, divisor, divisor_digits);
    const auto divisor_size = static_cast<std::size_t>(divisor_digits);
    for_each_line(runs, [&](std::uint64_t first, std::uint64_t last, std::uint32_t steps) {
        // Made in a buffer and added at once: there are millions.
        char line[96];
        char* at = put_range_text(line, first, last, dividend_digits);
        *at++ = ' ';
        std::memcpy(at, divisor_text, divisor_size);
        at = ends.put(at + divisor_size, steps);
        out.append(line, static_cast<std::size_t>(at - line));
    });
}

// Adds the blocks that begin at the divisor to the runs over it, which
// stay in the order of their dividends (no two runs over a divisor begin
// at one dividend): merged in, not sorted again for every divisor.
void add_entering(std::vector<open_run>& runs, std::vector<open_run>& entering,
                  std::vector<open_run>& merged) {
    if (entering.size() <= 8) {
        for (std::size_t i = 1; i < entering.size(); ++i) {
            for (std::size_t j = i; j > 0 && starts_before(entering[j], entering[j - 1]); --j) {
                std::swap(entering[j], entering[j - 1]);
            }
        }
    } else {
        std::sort(entering.begin(), entering.end(), starts_before);
    }
    if (runs.empty()) {
        runs.swap(entering);
        return;
    }
    merged.resize(runs.size() + entering.size());
    std::merge(runs.begin(), runs.end(), entering.begin(), entering.end(), merged.begin(),
               starts_before);
    runs.swap(merged);
}

} // namespace

void order_fault_blocks(std::vector<pair_block>& blocks) {
    const auto by_divisor = [](const pair_block& x, const pair_block& y) {
        return x.divisor_first < y.divisor_first;
    };
    // A list merge_blocks left is in order already: looked at, not sorted
    // again.
    if (!std::is_sorted(blocks.begin(), blocks.end(), by_divisor)) {
        std::sort(blocks.begin(), blocks.end(), by_divisor);
    }
}

namespace {

// Sweeps the divisors in order, keeping the runs of the blocks that cover
// the current one, by dividend, and gives each divisor with its runs to
// `visit`; a block spans many divisors, so nothing is expanded in
// advance. The runs are kept by value: the blocks lie far apart in a list
// of hundreds of thousands.
template <class Visit> void sweep_divisors(const std::vector<pair_block>& blocks, Visit&& visit) {
    std::vector<open_run> runs, entering, merged;
    std::size_t next = 0;
    std::uint64_t divisor = 0;
    while (next < blocks.size() || !runs.empty()) {
        if (runs.empty()) {
            divisor = blocks[next].divisor_first;
        }
        entering.clear();
        for (; next < blocks.size() && blocks[next].divisor_first == divisor; ++next) {
            const pair_block& b = blocks[next];
            entering.push_back({b.dividend_first, b.dividend_last, b.divisor_last, b.steps});
        }
        if (!entering.empty()) {
            add_entering(runs, entering, merged);
        }
        visit(divisor, runs);
        std::erase_if(runs, [&](const open_run& r) { return r.divisor_last == divisor; });
        ++divisor;
    }
}

std::uint64_t decimal_size(u128 value) {
    std::uint64_t digits = 1;
    // In one word once it fits, as append_decimal divides.
    for (; value >> 64 != 0; value /= 10) {
        ++digits;
    }
    for (auto low = static_cast<std::uint64_t>(value); low >= 10; low /= 10) {
        ++digits;
    }
    return digits;
}

// The bytes append_divisor gives for the divisor, counted, not written.
std::uint64_t divisor_lines_size(const std::vector<open_run>& runs, int dividend_digits,
                                 int divisor_digits, line_format format, const steps_texts& ends) {
    const auto dividend_size = static_cast<std::uint64_t>(dividend_digits);
    const auto divisor_size = static_cast<std::uint64_t>(divisor_digits);
    if (format == line_format::by_divisor) {
        pair_count count = 0;
        for (const open_run& r : runs) {
            count += r.last - r.first + 1;
        }
        return divisor_size + 1 + decimal_size(count) + 1;
    }
    std::uint64_t size = 0;
    for_each_line(runs, [&](std::uint64_t first, std::uint64_t last, std::uint32_t steps) {
        size += dividend_size + (first != last ? 1 + dividend_size : 0) + 1 + divisor_size +
                ends.size_of(steps);
    });
    return size;
}

} // namespace

std::uint64_t make_fault_lines_upto(const std::vector<pair_block>& blocks, int dividend_digits,
                                    int divisor_digits, line_format format, std::uint64_t most,
                                    const std::function<void(std::string_view)>& emit) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    static const steps_texts ends;
    std::string out;
    std::uint64_t size = 0; // of the lines made or counted so far
    bool making = true;
    sweep_divisors(blocks, [&](std::uint64_t divisor, const std::vector<open_run>& runs) {
        if (!making) {
            size += divisor_lines_size(runs, dividend_digits, divisor_digits, format, ends);
            return;
        }
        const std::size_t before = out.size();
        append_divisor(divisor, runs, dividend_digits, divisor_digits, format, ends, out);
        size += out.size() - before;
        if (size > most) {
            making = false;
        } else if (out.size() >= piece) {
            emit(out);
            out.clear();
        }
    });
    if (making && !out.empty()) {
        emit(out);
    }
    return size;
}

void make_fault_lines(const std::vector<pair_block>& blocks, int dividend_digits,
                      int divisor_digits, line_format format,
                      const std::function<void(std::string_view)>& emit) {
    make_fault_lines_upto(blocks, dividend_digits, divisor_digits, format, ~std::uint64_t{0}, emit);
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

// The blocks of [first, end), reordered here, with the narrow ones taken
// apart into merged rows: in block_order, their neighbours not yet
// merged.
std::vector<pair_block> taken_apart(pair_block* first, pair_block* end) {
    // The wide blocks first, the narrow ones after them by first divisor.
    std::sort(first, end, [](const pair_block& x, const pair_block& y) {
        return is_narrow(x) != is_narrow(y) ? is_narrow(y) : x.divisor_first < y.divisor_first;
    });
    pair_block* const narrow = std::find_if(first, end, is_narrow);
    std::vector<pair_block> rows;
    append_divisor_rows(narrow, end, rows);
    // The rows come divisor by divisor, each divisor's in block_order, so
    // they are in block_order already: only the wide blocks, usually few,
    // are sorted, and merged in.
    const std::size_t row_count = rows.size();
    rows.insert(rows.end(), first, narrow);
    const auto wide = rows.begin() + static_cast<std::ptrdiff_t>(row_count);
    std::sort(wide, rows.end(), block_order);
    std::inplace_merge(rows.begin(), wide, rows.end(), block_order);
    return rows;
}

} // namespace

void merge_blocks(std::vector<pair_block>& blocks, std::size_t merged) {
    if (merged > blocks.size()) {
        merged = 0;
    }
    std::vector<pair_block> rows =
        taken_apart(blocks.data() + merged, blocks.data() + blocks.size());
    if (merged == 0) {
        // The list taken apart goes, not kept beside the merged one.
        std::vector<pair_block>().swap(blocks);
        blocks.swap(rows);
    } else {
        // What an earlier merge left is in block_order and merged already:
        // only what came after it is sorted, and merged in.
        blocks.resize(merged);
        blocks.insert(blocks.end(), rows.begin(), rows.end());
        std::vector<pair_block>().swap(rows);
        std::inplace_merge(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(merged),
                           blocks.end(), block_order);
    }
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
