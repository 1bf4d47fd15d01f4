// The picture of a search: the searched rectangle cut into cells, each with
// its count of pairs that reach the fault pattern and of pairs that never
// end, drawn as SVG. Pure functions; the file is written elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep_search.hpp"

// One axis of the map: cells of `cell_width` consecutive values from
// `first`; the last cell may be narrower.
struct map_axis {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t cell_width;
    std::uint32_t cells;
    int digits;
};

map_axis make_map_axis(mantissa_range r, std::uint32_t most_cells);
std::uint64_t cell_first(const map_axis& axis, std::uint32_t cell);
std::uint64_t cell_last(const map_axis& axis, std::uint32_t cell);

struct sweep_map {
    map_axis dividends;            // rows, growing upwards
    map_axis divisors;             // columns, growing to the right
    std::vector<pair_count> fault; // [row * columns + column]
    std::vector<pair_count> endless;
};

sweep_map make_sweep_map(mantissa_range dividends, mantissa_range divisors, std::uint32_t size);

// Adds a block of pairs, split over the cells it touches.
void add_to_map(sweep_map& map, const fault_block& block, bool endless);

// The title of a cell, as its tooltip shows it.
std::string cell_title(const sweep_map& map, std::uint32_t row, std::uint32_t column);

std::string map_svg(const sweep_map& map, const pair_counts& totals);
