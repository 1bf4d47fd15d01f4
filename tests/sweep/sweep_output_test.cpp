// A slice's lines into the spool: made once where they are small enough to
// keep, made twice (measured, then written) where they are not, and the
// same bytes read back either way.
#include <string>

#include <gtest/gtest.h>

#include "sweep_output.hpp"

namespace {

struct spool_case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_size;
    int times_made; // how often the lines are made
};

class SpoolSliceLines : public testing::TestWithParam<spool_case> {};

TEST_P(SpoolSliceLines, ReadBackTheSameBytes) {
    const spool_case& c = GetParam();
    sweep_output out; // no scratch file: the spool is in memory
    int made = 0;
    std::string whole;
    for (std::size_t i = 0; i < c.pieces; ++i) {
        whole += std::string(c.piece_size, static_cast<char>('a' + i % 26));
    }
    const line_maker lines = [&](const piece_sink& sink) {
        ++made;
        for (std::size_t i = 0; i < c.pieces; ++i) {
            sink(std::string_view(whole).substr(i * c.piece_size, c.piece_size));
        }
    };
    const slice_entry e = spool_slice_lines(out, 7, {}, lines, "cells");
    EXPECT_EQ(made, c.times_made);
    EXPECT_EQ(spool_failure(out), 0);
    EXPECT_EQ(e.text_size, whole.size());
    EXPECT_EQ(spooled_text(out, e), whole);
    EXPECT_EQ(spooled_cells(out, e), "cells");
}

const spool_case spool_cases[] = {
    {"one_small_piece", 1, 100, 1},
    {"pieces_that_fit_together", 3, 600000, 1},
    {"exactly_two_megabytes", 2, 1 << 20, 1},
    {"a_byte_too_many_to_keep", 1, (2 << 20) + 1, 2},
    {"many_pieces_past_the_limit", 5, 1 << 20, 2},
};

INSTANTIATE_TEST_SUITE_P(Sizes, SpoolSliceLines, testing::ValuesIn(spool_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines too large to keep are made again; where they come out different
// the second time, the spool has failed and says so.
TEST(SpoolSliceLinesAgain, LinesThatChangeFailTheSpool) {
    sweep_output out;
    int made = 0;
    const line_maker lines = [&](const piece_sink& sink) {
        sink(std::string((3 << 20) + (made++ == 0 ? 0 : 1), 'x'));
    };
    spool_slice_lines(out, 0, {}, lines, "");
    EXPECT_EQ(made, 2);
    EXPECT_NE(spool_failure(out), 0);
}

} // namespace
