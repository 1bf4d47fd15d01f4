// The map's cells and its SVG.
#include <gtest/gtest.h>

#include "sweep_map.hpp"

namespace {

TEST(SweepMap, AxesCutIntoEqualCellsWithASmallerLastOne) {
    const struct {
        mantissa_range range;
        std::uint32_t size;
        std::uint64_t width;
        std::uint32_t cells;
        std::uint64_t last_cell_first;
    } cases[] = {
        {{0x800000, 0xffffff, 6}, 512, 0x4000, 512, 0xffc000},
        {{0x80, 0x8f, 2}, 512, 1, 16, 0x8f}, // fewer values than cells
        {{0x00, 0x63, 2}, 8, 13, 8, 91},     // 100 values: 7 of 13, one of 9
        {{0xbffffc, 0xbffffc, 6}, 512, 1, 1, 0xbffffc},
        {{0, 0xfffffffffffffff, 15}, 3, 0x555555555555556, 3, 0xaaaaaaaaaaaaaac},
    };
    for (const auto& c : cases) {
        const map_axis axis = make_map_axis(c.range, c.size);
        EXPECT_EQ(axis.cell_width, c.width);
        EXPECT_EQ(axis.cells, c.cells);
        EXPECT_EQ(cell_first(axis, axis.cells - 1), c.last_cell_first);
        EXPECT_EQ(cell_last(axis, axis.cells - 1), c.range.last);
    }
}

// A block across cell edges is shared out by the overlap with each cell.
TEST(SweepMap, BlocksAreSplitOverTheCellsTheyTouch) {
    sweep_map map = make_sweep_map({0x00, 0x63, 2}, {0x00, 0x63, 2}, 8);
    add_to_map(map, {10, 30, 25, 26, 5}, false); // rows 0..2, column 1 and 2
    add_to_map(map, {91, 99, 0, 0, 5}, true);    // the narrow last row
    const auto fault = [&](std::uint32_t row, std::uint32_t column) {
        return static_cast<unsigned>(cell_at(map, row, column).fault);
    };
    EXPECT_EQ(fault(0, 1), 3u * 1); // dividends 10..12, divisor 25
    EXPECT_EQ(fault(0, 2), 3u * 1); // divisor 26
    EXPECT_EQ(fault(1, 1), 13u);    // dividends 13..25
    EXPECT_EQ(fault(2, 2), 5u);     // dividends 26..30
    pair_count total = 0;
    for (const auto& [key, c] : map.cells) {
        total += c.fault;
    }
    EXPECT_EQ(total, pair_count{21 * 2});
    // Only the touched cells are held.
    EXPECT_EQ(map.cells.size(), 7u);
    EXPECT_EQ(static_cast<unsigned>(cell_at(map, 7, 0).endless), 9u);
    EXPECT_EQ(cell_title(map, 7, 0),
              "dividends 5b-63, divisors 00-0c: 0 of 117 pairs reach the fault pattern, "
              "9 never end");
}

} // namespace
