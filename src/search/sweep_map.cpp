// The map's cells, filled from a search's blocks, and drawn as SVG.
#include "sweep_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mantissa_text.hpp"

// Sorts the outcomes of whole rectangles of pairs into a coarse grid of cells and draws the grid
// as one SVG text. An axis cuts a range of mantissas into cells of equal width, and a sparse table
// keyed by row and column holds the counts of the cells that blocks have touched. Blocks are
// spread over the cells they overlap, so a cell's count is exact although single pairs are not
// kept. Drawing reads the finished table, so all blocks and merges must come first. The totals in
// the heading are handed in, not summed from the cells.
map_axis make_map_axis(mantissa_range r, std::uint32_t most_cells) {
    const std::uint64_t n = range_size(r);
    // Rounded up, so the cells never outnumber most_cells, which must not be 0. 10 values in at
    // most 4 cells give 10 / 4 = 2 and a remainder, so width 3 and the four cells 3, 3, 3 and 1.
    // Testing the remainder avoids a sum that could overflow.
    const std::uint64_t width = n / most_cells + (n % most_cells != 0 ? 1 : 0);
    const std::uint64_t cells = n / width + (n % width != 0 ? 1 : 0);
    return {r.first, r.last, width, static_cast<std::uint32_t>(cells), r.digits};
}

std::uint64_t cell_first(const map_axis& axis, std::uint32_t cell) {
    return axis.first + cell * axis.cell_width;
}

std::uint64_t cell_last(const map_axis& axis, std::uint32_t cell) {
    // The last cell may be narrower than the others, so its end is cut to the axis's.
    return std::min(axis.last, cell_first(axis, cell) + (axis.cell_width - 1));
}

sweep_map make_sweep_map(mantissa_range dividends, mantissa_range divisors, std::uint32_t size) {
    return {make_map_axis(dividends, size), make_map_axis(divisors, size), {}};
}

sweep_map make_empty_sweep_map(mantissa_range dividends, std::uint32_t size) {
    // 0 cells marks a map without divisors, which the drawing code tests for; the cell width of 1
    // keeps divisions by it defined. Such a map must get no blocks, since svg_cells divides each
    // key by the number of columns.
    return {make_map_axis(dividends, size), {0, 0, 1, 0, dividends.digits}, {}};
}

cell_counts cell_at(const sweep_map& map, std::uint32_t row, std::uint32_t column) {
    // Looked up with find, not [], because the map is const and a cell never touched has no entry;
    // it reads as zero counts.
    const auto it = map.cells.find(std::uint64_t{row} * map.divisors.cells + column);
    return it == map.cells.end() ? cell_counts{0, 0} : it->second;
}

// Adds cell by cell by key. A key is row * columns + column, so both maps must have been made with
// the same axes, or equal keys would mean different cells.
void merge_map(sweep_map& into, const sweep_map& from) {
    for (const auto& [key, c] : from.cells) {
        cell_counts& to = into.cells[key];
        to.fault += c.fault;
        to.endless += c.endless;
    }
}

namespace {

struct cell_span {
    std::uint32_t first;
    std::uint32_t last;
};

// The cells that hold the first and the last value. Both values must lie on the axis: one below
// axis.first would wrap round in the unsigned subtraction.
cell_span cells_of(const map_axis& axis, std::uint64_t first, std::uint64_t last) {
    return {static_cast<std::uint32_t>((first - axis.first) / axis.cell_width),
            static_cast<std::uint32_t>((last - axis.first) / axis.cell_width)};
}

std::uint64_t overlap(const map_axis& axis, std::uint32_t cell, std::uint64_t first,
                      std::uint64_t last) {
    return std::min(last, cell_last(axis, cell)) - std::max(first, cell_first(axis, cell)) + 1;
}

pair_count cell_pairs(const sweep_map& map, std::uint32_t row, std::uint32_t column) {
    // Widened before the multiplication, as the product of two 64-bit widths can pass 2^64.
    return pair_count{cell_last(map.dividends, row) - cell_first(map.dividends, row) + 1} *
           (cell_last(map.divisors, column) - cell_first(map.divisors, column) + 1);
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    // The two decimals guarantee a point, which stops this loop before it can eat zeros of the
    // whole part: "120.00" becomes "120." and then "120", and "7.50" becomes "7.5".
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Pale for one pair of the cell, full red for all of them, log scale between.
std::string fault_shade(pair_count faults, pair_count pairs) {
    // A cell of one pair would divide by log 1 = 0, so it counts as full. 16 faults of 256 pairs
    // give t = 0.5 and g = 88, hence #ff5858; one fault gives t = 0 and g = 176, the legend's
    // #ffb0b0.
    const double t = pairs <= 1 ? 1.0 : std::log(double(faults)) / std::log(double(pairs));
    const int g = static_cast<int>(std::lround(176 * (1 - std::clamp(t, 0.0, 1.0))));
    char text[16];
    std::snprintf(text, sizeof text, "#ff%02x%02x", g, g);
    return text;
}

constexpr const char* endless_colour = "#1f5bd6";

// Page layout, in pixels; the plot grows with the cells, to 2 pixels a cell.
constexpr double left = 120, top = 90, right_margin = 290, bottom = 100;

double plot_size(const sweep_map& map) {
    // 100 cells still get 720 pixels, 512 get 1024, and from 768 on the plot stays at 1536, so
    // cells then shrink below 2 pixels. The longer axis decides, as the plot is square.
    return std::clamp(2.0 * std::max(map.dividends.cells, map.divisors.cells), 720.0, 1536.0);
}

// The body and the extra attributes go in unescaped, so callers must pass text that is valid XML
// as it stands.
std::string text_at(double x, double y, const std::string& anchor, const std::string& body,
                    const std::string& extra = "") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + body + "</text>\n";
}

} // namespace

// Splits the block's area over its cells: each gets the overlap in dividends times the overlap in
// divisors, and these add up to the block's pairs. The block must lie within both axes, and one
// added twice counts twice.
void add_to_map(sweep_map& map, const pair_block& block, bool endless) {
    const cell_span rows = cells_of(map.dividends, block.dividend_first, block.dividend_last);
    const cell_span columns = cells_of(map.divisors, block.divisor_first, block.divisor_last);
    for (std::uint32_t row = rows.first; row <= rows.last; ++row) {
        const pair_count height =
            overlap(map.dividends, row, block.dividend_first, block.dividend_last);
        for (std::uint32_t column = columns.first; column <= columns.last; ++column) {
            cell_counts& c = map.cells[std::uint64_t{row} * map.divisors.cells + column];
            (endless ? c.endless : c.fault) +=
                height * overlap(map.divisors, column, block.divisor_first, block.divisor_last);
        }
    }
}

void add_blocks_to_map(sweep_map& map, const std::vector<pair_block>& faults,
                       const std::vector<pair_block>& endless) {
    for (const pair_block& b : faults) {
        add_to_map(map, b, false);
    }
    for (const pair_block& b : endless) {
        add_to_map(map, b, true);
    }
}

std::string cell_title(const sweep_map& map, std::uint32_t row, std::uint32_t column) {
    const cell_counts c = cell_at(map, row, column);
    return "dividends " +
           range_text(cell_first(map.dividends, row), cell_last(map.dividends, row),
                      map.dividends.digits) +
           ", divisors " +
           range_text(cell_first(map.divisors, column), cell_last(map.divisors, column),
                      map.divisors.digits) +
           ": " + decimal(c.fault) + " of " + decimal(cell_pairs(map, row, column)) +
           " pairs reach the fault pattern, " + decimal(c.endless) + " never end";
}

std::string cell_fill(const sweep_map& map, std::uint32_t row, std::uint32_t column) {
    const cell_counts c = cell_at(map, row, column);
    // Endless pairs win over faults, so a single one colours the cell even among many fault pairs;
    // the title still gives both counts. An empty string tells svg_cells to draw nothing.
    if (c.endless != 0) {
        return endless_colour;
    }
    return c.fault != 0 ? fault_shade(c.fault, cell_pairs(map, row, column)) : "";
}

namespace {

// The cells' sizes on the plot; a map with no divisors has none.
struct plot_frame {
    double plot, cw, ch;
};

plot_frame frame_of(const sweep_map& map) {
    const double plot = plot_size(map);
    // Only the divisors may have 0 cells; the dividends always need at least one.
    return {plot, map.divisors.cells == 0 ? 0 : plot / map.divisors.cells,
            plot / map.dividends.cells};
}

// The title, the totals and the cells' count.
std::string svg_heading(const sweep_map& map, const pair_counts& totals) {
    const map_axis& xs = map.divisors;
    const map_axis& ys = map.dividends;
    std::string svg;
    const std::string dividend_range = range_text(ys.first, ys.last, ys.digits);
    const std::string divisors_text = xs.cells == 0
                                          ? "no divisors (an empty shard)"
                                          : "divisors " + range_text(xs.first, xs.last, xs.digits);
    svg += text_at(left, 28, "start", "dividends " + dividend_range + " \u00d7 " + divisors_text,
                   " font-size=\"18\" font-weight=\"bold\"");
    svg += text_at(left, 50, "start",
                   decimal(totals.fault) + " of " + decimal(totals.searched) +
                       " pairs reach the fault pattern, " + decimal(totals.endless) + " never end");
    svg += text_at(left, 72, "start",
                   std::to_string(ys.cells) + " \u00d7 " + std::to_string(xs.cells) +
                       " cells; point at a cell for its ranges and counts",
                   " fill=\"#555\"");
    return svg;
}

// The cells: only those with something in them are drawn.
std::string svg_cells(const sweep_map& map, plot_frame f) {
    const map_axis& xs = map.divisors;
    const map_axis& ys = map.dividends;
    std::string svg;
    svg += "<rect id=\"plot\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" +
           number(f.plot) + "\" height=\"" + number(f.plot) +
           "\" fill=\"white\" stroke=\"#999\"/>\n";
    svg += "<g shape-rendering=\"crispEdges\">\n";
    for (const auto& [key, c] : map.cells) {
        // Undoes the key made in add_to_map: the quotient is the row, the remainder the column.
        const auto row = static_cast<std::uint32_t>(key / xs.cells);
        const auto column = static_cast<std::uint32_t>(key % xs.cells);
        const std::string fill = cell_fill(map, row, column);
        if (fill.empty()) {
            continue;
        }
        // SVG's y grows downwards, so rows are flipped to put the smallest dividends at the
        // bottom. With 4 rows of 180 pixels, row 0 starts at 90 + 3 * 180 = 630 and row 3 at 90.
        svg += "<rect class=\"cell\" x=\"" + number(left + column * f.cw) + "\" y=\"" +
               number(top + (ys.cells - 1 - row) * f.ch) + "\" width=\"" + number(f.cw) +
               "\" height=\"" + number(f.ch) + "\" fill=\"" + fill + "\"><title>" +
               cell_title(map, row, column) + "</title></rect>\n";
    }
    svg += "</g>\n";
    return svg;
}

// Axes: the first and last value at the ends, ticks at cell edges between.
std::string svg_axes(const sweep_map& map, plot_frame f) {
    const map_axis& xs = map.divisors;
    const map_axis& ys = map.dividends;
    std::string svg;
    svg += "<g stroke=\"#999\">\n";
    // Labels are gathered apart and added after the group closes, or the text would inherit its
    // grey stroke.
    std::string labels;
    for (int k = 0; k <= 4; ++k) {
        // Quarter points rounded down to a cell edge: 10 cells give the edges 0, 2, 5, 7 and 10.
        // Multiplying in 64 bits keeps the product from overflowing.
        const std::uint32_t xcell = static_cast<std::uint32_t>(std::uint64_t{xs.cells} * k / 4);
        const std::uint32_t ycell = static_cast<std::uint32_t>(std::uint64_t{ys.cells} * k / 4);
        const double x = left + xcell * f.cw, y = top + f.plot - ycell * f.ch;
        // At k = 4 the edge lies one past the last cell, where cell_first would give a value off
        // the axis, so the range's own last value is shown.
        const std::uint64_t xv = k == 4 ? xs.last : cell_first(xs, xcell);
        const std::uint64_t yv = k == 4 ? ys.last : cell_first(ys, ycell);
        if (xs.cells != 0) {
            svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(top + f.plot) + "\" x2=\"" +
                   number(x) + "\" y2=\"" + number(top + f.plot + 6) + "\"/>\n";
            labels += text_at(x, top + f.plot + 22,
                              k == 0   ? "start"
                              : k == 4 ? "end"
                                       : "middle",
                              hex_digits(xv, xs.digits));
        }
        svg += "<line x1=\"" + number(left - 6) + "\" y1=\"" + number(y) + "\" x2=\"" +
               number(left) + "\" y2=\"" + number(y) + "\"/>\n";
        // The baseline shift keeps the lowest label above its tick, hangs the highest below its
        // own and centres those between.
        labels += text_at(left - 10,
                          y + (k == 0   ? 0
                               : k == 4 ? 10
                                        : 5),
                          "end", hex_digits(yv, ys.digits));
    }
    svg += "</g>\n" + labels;
    svg += text_at(left + f.plot / 2, top + f.plot + 55, "middle", "divisor \u2192");
    svg += "<text transform=\"translate(28 " + number(top + f.plot / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">dividend \u2192</text>\n";

    return svg;
}

// The legend, right of the plot.
std::string svg_legend(plot_frame f) {
    std::string svg;
    const double lx = left + f.plot + 30;
    // The gradient runs from bottom to top between the two ends of fault_shade; change both
    // together. As the shade is linear in the logarithm, so is the height on the bar.
    svg += "<defs><linearGradient id=\"share\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">"
           "<stop offset=\"0\" stop-color=\"#ffb0b0\"/><stop offset=\"1\" "
           "stop-color=\"#ff0000\"/></linearGradient></defs>\n";
    svg += text_at(lx, top + 10, "start", "pairs of a cell that reach");
    svg += text_at(lx, top + 28, "start", "the fault pattern (log scale)");
    svg += "<rect x=\"" + number(lx) + "\" y=\"" + number(top + 44) +
           "\" width=\"24\" height=\"200\" fill=\"url(#share)\" stroke=\"#999\"/>\n";
    svg += text_at(lx + 34, top + 56, "start", "all of them");
    svg += text_at(lx + 34, top + 244, "start", "one pair");
    svg += "<rect x=\"" + number(lx) + "\" y=\"" + number(top + 280) +
           "\" width=\"24\" height=\"24\" fill=\"" + endless_colour + "\"/>\n";
    svg += text_at(lx + 34, top + 290, "start", "holds pairs that");
    svg += text_at(lx + 34, top + 308, "start", "never end");
    svg += "<rect x=\"" + number(lx) + "\" y=\"" + number(top + 330) +
           "\" width=\"24\" height=\"24\" fill=\"white\" stroke=\"#999\"/>\n";
    svg += text_at(lx + 34, top + 347, "start", "neither");
    return svg;
}

} // namespace

std::string map_svg(const sweep_map& map, const pair_counts& totals) {
    const plot_frame f = frame_of(map);
    const double width = left + f.plot + right_margin, height = top + f.plot + bottom;
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"14\">\n";
    // Later elements paint over earlier ones, so the background comes first, and svg_cells
    // likewise draws the plot's frame before its cells.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += svg_heading(map, totals);
    svg += svg_cells(map, f);
    svg += svg_axes(map, f);
    svg += svg_legend(f);
    svg += "</svg>\n";
    return svg;
}
