// The picture of a search: the searched rectangle cut into cells, each with
// its count of pairs that reach the fault pattern and of pairs that never
// end, drawn as SVG. Pure functions; the file is written elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "search_types.hpp"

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

struct cell_counts {
    pair_count fault;
    pair_count endless;
};

// Only the cells with something in them are held, by row * columns + column:
// the coloured cells lie on a few lines, whatever the size of the map.
struct sweep_map {
    map_axis dividends; // rows, growing upwards
    map_axis divisors;  // columns, growing to the right; none for an empty shard
    std::map<std::uint64_t, cell_counts> cells;
};

sweep_map make_sweep_map(mantissa_range dividends, mantissa_range divisors, std::uint32_t size);
// A map of the dividends alone, for a shard that holds no divisors.
sweep_map make_empty_sweep_map(mantissa_range dividends, std::uint32_t size);

cell_counts cell_at(const sweep_map& map, std::uint32_t row, std::uint32_t column);
// Adds the other map's cells, which must be on the same axes.
void merge_map(sweep_map& into, const sweep_map& from);

// Adds a block of pairs, split over the cells it touches.
void add_to_map(sweep_map& map, const pair_block& block, bool endless);

// Adds what a search found: its fault blocks and its blocks that never end.
void add_blocks_to_map(sweep_map& map, const std::vector<pair_block>& faults,
                       const std::vector<pair_block>& endless);

// The title of a cell, as its tooltip shows it.
std::string cell_title(const sweep_map& map, std::uint32_t row, std::uint32_t column);

// A coloured cell's fill: blue where pairs never end, else red, paler the
// smaller the cell's share of fault pairs on a log scale; empty for a cell
// with neither.
std::string cell_fill(const sweep_map& map, std::uint32_t row, std::uint32_t column);

std::string map_svg(const sweep_map& map, const pair_counts& totals);
