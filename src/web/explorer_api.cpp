// The explorer's entry points: the project's own search, map cells and
// trace, compiled to WebAssembly for the page in web/. Every call takes its
// text arguments in the buffer the page fills and leaves its answer, as
// text, in the result the page reads back.
#include <string>
#include <vector>

#include "console_front_end.hpp"
#include "fault_lines.hpp"
#include "mantissa_text.hpp"
#include "search_api.hpp"
#include "sweep_map.hpp"

#define EXPORT(name) __attribute__((export_name(#name)))

namespace {

std::string arguments; // written by the page
std::string result;    // read by the page

// The arguments: fields separated by blanks.
std::vector<std::string> fields() {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < arguments.size()) {
        const std::size_t end = arguments.find(' ', i);
        out.push_back(arguments.substr(i, end == std::string::npos ? end : end - i));
        if (end == std::string::npos) {
            break;
        }
        i = end + 1;
    }
    return out;
}

// A decimal count that fits `number`.
template <typename number> bool parse_count(const std::string& text, number& value) {
    const auto v = parse_decimal(text);
    if (!v) {
        return false;
    }
    value = static_cast<number>(*v);
    return static_cast<u128>(value) == *v;
}

int fail(const std::string& why) {
    result = why;
    return 0;
}

} // namespace

EXPORT(explorer_arguments) char* explorer_arguments(std::uint32_t size) {
    arguments.assign(size, '\0');
    return arguments.data();
}

EXPORT(explorer_result) const char* explorer_result() {
    return result.data();
}

EXPORT(explorer_result_size) std::uint32_t explorer_result_size() {
    return static_cast<std::uint32_t>(result.size());
}

// "VIEW_DIVIDENDS VIEW_DIVISORS SIZE DIVISORS": the view's map of SIZE x
// SIZE cells at most, searched over the slice DIVISORS of its divisors.
// Result: "SEARCHED FAULT NO_ERROR ENDLESS\n", the search's counted cost
// (search_cost) on a line of its own, then "ROW COLUMN FAULT ENDLESS\n"
// for each cell the slice put something in; a cell may lie across slices,
// and its counts add up. 1, or 0 with a message.
EXPORT(explorer_search) int explorer_search() {
    const auto f = fields();
    std::uint64_t size = 0;
    if (f.size() != 4 || !parse_count(f[2], size) || size < 1 || size > 4096) {
        return fail("explorer_search: expected VIEW_DIVIDENDS VIEW_DIVISORS SIZE DIVISORS");
    }
    const auto dividends = parse_range(f[0]), divisors = parse_range(f[1]),
               slice = parse_range(f[3]);
    if (!dividends || !divisors || !slice) {
        return fail("explorer_search: bad range");
    }
    std::vector<pair_block> faults, endless;
    search_sinks sinks;
    sinks.faults = &faults;
    sinks.endless = &endless;
    const search_result found = search_pairs(*dividends, *slice, sinks);
    sweep_map map = make_sweep_map(*dividends, *divisors, static_cast<std::uint32_t>(size));
    add_blocks_to_map(map, faults, endless);
    result = count_line(found.counts) + std::to_string(search_cost(found.stats)) + '\n';
    for (const auto& [key, c] : map.cells) {
        const auto row = static_cast<std::uint32_t>(key / map.divisors.cells);
        const auto column = static_cast<std::uint32_t>(key % map.divisors.cells);
        result += std::to_string(row) + ' ' + std::to_string(column) + ' ' + decimal(c.fault) +
                  ' ' + decimal(c.endless) + '\n';
    }
    return 1;
}

// "VIEW_DIVIDENDS VIEW_DIVISORS SIZE" and then "ROW COLUMN FAULT ENDLESS"
// for each cell with its whole counts: the cells' fills, one a line, as
// divider_sweep --map colours them. 1, or 0 with a message.
EXPORT(explorer_fills) int explorer_fills() {
    const auto f = fields();
    std::uint64_t size = 0;
    if (f.size() < 3 || (f.size() - 3) % 4 != 0 || !parse_count(f[2], size) || size < 1 ||
        size > 4096) {
        return fail("explorer_fills: expected VIEW_DIVIDENDS VIEW_DIVISORS SIZE and cells");
    }
    const auto dividends = parse_range(f[0]), divisors = parse_range(f[1]);
    if (!dividends || !divisors) {
        return fail("explorer_fills: bad range");
    }
    sweep_map map = make_sweep_map(*dividends, *divisors, static_cast<std::uint32_t>(size));
    std::string fills;
    for (std::size_t i = 3; i < f.size(); i += 4) {
        std::uint64_t row = 0, column = 0;
        cell_counts c{};
        if (!parse_count(f[i], row) || !parse_count(f[i + 1], column) ||
            row >= map.dividends.cells || column >= map.divisors.cells ||
            !parse_count(f[i + 2], c.fault) || !parse_count(f[i + 3], c.endless)) {
            return fail("explorer_fills: bad cell");
        }
        map.cells[row * map.divisors.cells + column] = c;
        fills +=
            cell_fill(map, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column)) +
            '\n';
    }
    result = fills;
    return 1;
}

// "DIVIDENDS DIVISORS SIZE ROW COLUMN FAULT ENDLESS": the title of a cell
// of the map, as divider_sweep --map gives it; SIZE 1 gives the whole
// view's title line.
EXPORT(explorer_title) int explorer_title() {
    const auto f = fields();
    std::uint64_t size = 0, row = 0, column = 0;
    if (f.size() != 7 || !parse_count(f[2], size) || size < 1 || size > 4096 ||
        !parse_count(f[3], row) || !parse_count(f[4], column)) {
        return fail("explorer_title: expected DIVIDENDS DIVISORS SIZE ROW COLUMN FAULT ENDLESS");
    }
    const auto dividends = parse_range(f[0]), divisors = parse_range(f[1]);
    pair_count fault = 0, endless = 0;
    if (!dividends || !divisors || !parse_count(f[5], fault) || !parse_count(f[6], endless)) {
        return fail("explorer_title: bad range or count");
    }
    sweep_map map = make_sweep_map(*dividends, *divisors, static_cast<std::uint32_t>(size));
    if (row >= map.dividends.cells || column >= map.divisors.cells) {
        return fail("explorer_title: no such cell");
    }
    map.cells[row * map.divisors.cells + column] = {fault, endless};
    result = cell_title(map, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
    return 1;
}

// "DIVIDENDS DIVISORS MOST": divider_sweep's lines for the rectangle, at
// most MOST of them; a last line "… N more" tells what was left out.
EXPORT(explorer_runs) int explorer_runs() {
    const auto f = fields();
    std::uint64_t most = 0;
    if (f.size() != 3 || !parse_count(f[2], most)) {
        return fail("explorer_runs: expected DIVIDENDS DIVISORS MOST");
    }
    const auto dividends = parse_range(f[0]), divisors = parse_range(f[1]);
    if (!dividends || !divisors) {
        return fail("explorer_runs: bad range");
    }
    std::vector<pair_block> faults;
    search_sinks sinks;
    sinks.faults = &faults;
    search_pairs(*dividends, *divisors, sinks);
    std::string lines;
    append_fault_lines(faults, dividends->digits, divisors->digits, line_format::runs, lines);
    result.clear();
    std::uint64_t n = 0;
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        if (n < most) {
            result.append(lines, at, end + 1 - at);
        }
        ++n;
        at = end + 1;
    }
    if (n > most) {
        result += "\u2026 " + std::to_string(n - most) + " more\n";
    }
    return 1;
}

// The whole of divider_trace on the standard input the page provides.
EXPORT(explorer_trace) int explorer_trace() {
    return run_division_trace();
}
