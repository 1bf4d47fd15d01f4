// divider_sweep --map end to end: the file, its cells and its picture.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <png.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

struct drawn_cell {
    double x, y, width, height;
    std::string fill;
    std::string dividends, divisors;
    std::string fault, pairs, endless;
};

std::vector<drawn_cell> cells_of(const std::string& svg) {
    static const std::regex cell(
        "<rect class=\"cell\" x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" "
        "height=\"([0-9.]+)\" fill=\"(#[0-9a-f]{6})\"><title>dividends ([0-9a-f-]+), divisors "
        "([0-9a-f-]+): ([0-9]+) of ([0-9]+) pairs reach the fault pattern, ([0-9]+) never "
        "end</title></rect>");
    std::vector<drawn_cell> cells;
    for (std::sregex_iterator m(svg.begin(), svg.end(), cell), end; m != end; ++m) {
        cells.push_back({std::stod((*m)[1]), std::stod((*m)[2]), std::stod((*m)[3]),
                         std::stod((*m)[4]), (*m)[5], (*m)[6], (*m)[7], (*m)[8], (*m)[9],
                         (*m)[10]});
    }
    return cells;
}

std::string hex(std::uint64_t v, int digits) {
    char text[20];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(v));
    return text;
}

// The cells of an axis as the map cuts it: equal widths, the last smaller.
std::vector<std::string> axis_cells(std::uint64_t first, std::uint64_t last, int digits,
                                    std::uint64_t size) {
    const std::uint64_t n = last - first + 1, width = (n + size - 1) / size;
    std::vector<std::string> cells;
    for (std::uint64_t v = first; v <= last; v += width) {
        const std::uint64_t end = std::min(last, v + width - 1);
        cells.push_back(v == end ? hex(v, digits) : hex(v, digits) + "-" + hex(end, digits));
    }
    return cells;
}

struct map_case {
    const char* name;
    std::uint64_t a_first, a_last, d_first, d_last;
    int digits;
};

void PrintTo(const map_case& c, std::ostream* os) {
    *os << c.name;
}

class SweepMapFile : public testing::TestWithParam<map_case> {};

// Every cell is checked against --count on its own ranges: the drawn ones
// carry those counts, and exactly the cells with a fault pair or a pair
// that never ends are drawn.
TEST_P(SweepMapFile, CellsCarryTheCountsOfTheirRanges) {
    const map_case& c = GetParam();
    const scratch_folder scratch("sweep_map");
    const std::string dir = scratch.path, path = dir + "/map.svg";
    const std::string dividends = hex(c.a_first, c.digits) + "-" + hex(c.a_last, c.digits);
    const std::string divisors = hex(c.d_first, c.digits) + "-" + hex(c.d_last, c.digits);
    const program_result plain = run_program(DIVIDER_SWEEP_PATH, {dividends, divisors}, "");
    const program_result r = run_program(
        DIVIDER_SWEEP_PATH, {"--map", path, "--map-size", "6", dividends, divisors}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    const std::string svg = read_file(path);
    EXPECT_NE(svg.find("dividends " + dividends + " \u00d7 divisors " + divisors),
              std::string::npos);

    std::map<std::pair<std::string, std::string>, drawn_cell> drawn;
    for (const drawn_cell& cell : cells_of(svg)) {
        drawn[{cell.dividends, cell.divisors}] = cell;
    }
    int with_something = 0;
    for (const std::string& a : axis_cells(c.a_first, c.a_last, c.digits, 6)) {
        for (const std::string& d : axis_cells(c.d_first, c.d_last, c.digits, 6)) {
            const program_result count = run_program(DIVIDER_SWEEP_PATH, {"--count", a, d}, "");
            std::istringstream fields(count.out);
            std::string searched, fault, no_error, endless;
            fields >> searched >> fault >> no_error >> endless;
            const bool something = fault != "0" || endless != "0";
            with_something += something;
            const auto it = drawn.find({a, d});
            ASSERT_EQ(it != drawn.end(), something) << a << " " << d;
            if (something) {
                EXPECT_EQ(it->second.fault, fault) << a << " " << d;
                EXPECT_EQ(it->second.endless, endless) << a << " " << d;
                EXPECT_EQ(it->second.pairs, searched) << a << " " << d;
                EXPECT_EQ(it->second.fill == "#1f5bd6", endless != "0") << a << " " << d;
                drawn.erase(it);
            }
        }
    }
    EXPECT_TRUE(drawn.empty()) << "cells drawn outside the map's cells";
    EXPECT_GT(with_something, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SweepMapFile,
    testing::Values(map_case{"AroundTheFaultPair", 0x800b00, 0x800bff, 0xbfff00, 0xbfffff, 6},
                    map_case{"AcrossAFaultLine", 0x7f000, 0x83fff, 0xb8000, 0xc3fff, 5},
                    map_case{"HoldingPairsThatNeverEnd", 0x8000, 0x80ff, 0xc000, 0xc0ff, 4},
                    map_case{"UnevenCells", 0x800b00, 0x800bf6, 0xbffff0, 0xbffffd, 6}),
    [](const testing::TestParamInfo<map_case>& info) { return info.param.name; });

struct raster {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgb;
    const png_byte* at(double x, double y) const {
        return &rgb[3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x))];
    }
};

raster read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    raster r;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        image.format = PNG_FORMAT_RGB;
        r.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, r.rgb.data(), 0, nullptr)) {
            r.width = image.width;
            r.height = image.height;
        }
    }
    return r;
}

// Rendered by a real SVG renderer, a cell with faults is red and an empty
// one white.
TEST(SweepMapPicture, RendersRedWhereTheFaultsAre) {
    const scratch_folder scratch("sweep_map");
    const std::string dir = scratch.path, svg = dir + "/map.svg", png = dir + "/map.png";
    const program_result r =
        run_program(DIVIDER_SWEEP_PATH,
                    {"-q", "--map", svg, "--map-size", "16", "800b00-800bff", "bfff00-bfffff"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::system("command -v rsvg-convert >/dev/null") != 0) {
        const char* ci = std::getenv("CI");
        ASSERT_FALSE(ci != nullptr && std::string(ci) == "true") << "no rsvg-convert under CI";
        GTEST_SKIP() << "no rsvg-convert here (package librsvg2-bin) to draw the picture";
    }
    ASSERT_EQ(std::system(("rsvg-convert -o " + png + " " + svg).c_str()), 0);
    const raster image = read_png(png);
    ASSERT_GT(image.width, 0u);

    const auto cells = cells_of(read_file(svg));
    ASSERT_EQ(cells.size(), 1u); // dividends 800bf0-800bff with divisors bffff0-bfffff
    const drawn_cell& fault = cells[0];
    EXPECT_EQ(fault.dividends, "800bf0-800bff");
    const png_byte* red = image.at(fault.x + fault.width / 2, fault.y + fault.height / 2);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], red[0] - 60);
    EXPECT_EQ(red[1], red[2]);
    // The cell diagonally across the plot, dividends 800b00-800b0f with
    // divisors bfff00-bfff0f, holds no fault pair.
    const double empty_x = fault.x - 15 * fault.width + fault.width / 2;
    const double empty_y = fault.y + 15 * fault.height + fault.height / 2;
    const png_byte* white = image.at(empty_x, empty_y);
    EXPECT_GT(white[0], 250);
    EXPECT_GT(white[1], 250);
    EXPECT_GT(white[2], 250);
}

bool only_file_in(const std::string& dir, const std::string& name) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.insert(e->d_name);
            }
        }
        closedir(d);
    }
    return names == std::set<std::string>{name};
}

// A map or an output that cannot be created is refused before the search:
// a search that took place would have written its summary.
TEST(SweepMapPicture, UncreatableFilesAreRefusedBeforeTheSearch) {
    const std::vector<std::vector<std::string>> cases = {
        {"--map", "/nonexistent/dir/map.svg"},
        {"-o", "/nonexistent/dir/faults.txt"},
        {"--output=/nonexistent/dir/faults.txt", "--map", "/tmp/never.svg"},
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.end(), {"8000000-fffffff", "8000000-fffffff"});
        const program_result r = run_program(DIVIDER_SWEEP_PATH, args, "");
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("pairs searched"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" '/nonexistent/dir/"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("': No such file or directory\n"), std::string::npos) << r.err;
    }
    struct stat st {};
    EXPECT_NE(stat("/tmp/never.svg", &st), 0);
}

// However the process ends, an earlier picture stays as it was and no
// temporary file is left beside it: Ctrl-C, kill -9, or a reader that has
// gone away (SIGPIPE).
TEST(SweepMapPicture, NoHalfPictureAndNoTemporaryFileLeft) {
    const std::string tool = DIVIDER_SWEEP_PATH;
    // Long enough on two threads to be cut short by a signal after 1 s.
    const std::string space = " 80000000-ffffffff 80000000-ffffffff";
    // The status says the run was cut short: timeout's when it had to send
    // its signal, and for the reader that went away the tool's own, 128 +
    // SIGPIPE. The whole 6-digit space on one thread writes fault lines from
    // its first slices to its last, so a write follows the reader's end.
    const struct {
        const char* how;
        std::string command; // {} stands for the map's path
        int status;
    } cases[] = {
        {"SIGINT", "timeout -s INT 1 " + tool + " -j 2 --count --map {}" + space + " >/dev/null",
         124},
        {"SIGKILL", "timeout -s KILL 1 " + tool + " -j 2 --count --map {}" + space + " >/dev/null",
         137},
        {"SIGPIPE",
         "bash -c '" + tool +
             " -j 1 --map {} 800000-ffffff 800000-ffffff | head -c 1 >/dev/null; "
             "exit ${PIPESTATUS[0]}'",
         128 + SIGPIPE},
    };
    for (const auto& c : cases) {
        const scratch_folder scratch("sweep_map");
        const std::string dir = scratch.path, path = dir + "/map.svg";
        {
            std::FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("old", f);
            std::fclose(f);
        }
        std::string command = c.command;
        command.replace(command.find("{}"), 2, path);
        const auto started = std::chrono::steady_clock::now();
        const int status = std::system(("exec 2>/dev/null; " + command).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.how;
        // The whole space takes far longer: the process was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.how;
        EXPECT_EQ(read_file(path), "old") << c.how;
        EXPECT_TRUE(only_file_in(dir, "map.svg")) << c.how;
    }
}

// A shard draws its own slice, the one --shard-plan lists; an empty shard
// runs as it does without --map and draws the dividends alone.
TEST(SweepMapPicture, ShardMapsItsOwnSlice) {
    const scratch_folder scratch("sweep_map");
    const std::string dir = scratch.path, path = dir + "/map.svg";
    const program_result plan =
        run_program(DIVIDER_SWEEP_PATH, {"--shard-plan", "4", "8000-ffff", "c000-c0ff"}, "");
    ASSERT_EQ(plan.status, 0);
    std::istringstream lines(plan.out);
    std::string k, slice;
    lines >> k >> slice >> k >> k >> slice;
    const program_result r = run_program(
        DIVIDER_SWEEP_PATH,
        {"-q", "--shard", "2/4", "--by-divisor", "--map", path, "8000-ffff", "c000-c0ff"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(path).find("dividends 8000-ffff \u00d7 divisors " + slice),
              std::string::npos)
        << slice;

    const std::vector<std::string> empty = {"-q", "--shard", "3/3", "8000-ffff", "c000"};
    std::vector<std::string> mapped = empty;
    mapped.insert(mapped.begin(), {"--map", path});
    const program_result plain = run_program(DIVIDER_SWEEP_PATH, empty, "");
    const program_result drawn = run_program(DIVIDER_SWEEP_PATH, mapped, "");
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.status, plain.status);
    EXPECT_EQ(drawn.out, plain.out);
    EXPECT_NE(read_file(path).find("dividends 8000-ffff \u00d7 no divisors (an empty shard)"),
              std::string::npos);
    EXPECT_EQ(read_file(path).find("class=\"cell\""), std::string::npos);
}

} // namespace
