// The fault lines of each format.
#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include "fault_lines.hpp"
#include "mantissa_text.hpp"

namespace {

TEST(SweepReport, ParsesRanges) {
    const struct {
        const char* text;
        bool ok;
        std::uint64_t first, last;
        int digits;
    } cases[] = {
        {"800000-ffffff", true, 0x800000, 0xffffff, 6},
        {"bffffc", true, 0xbffffc, 0xbffffc, 6},
        {"0-f", true, 0, 15, 1},
        {"00AB-00ab", true, 0xab, 0xab, 4},
        {"000000000000000-fffffffffffffff", true, 0, 0xfffffffffffffff, 15},
        {"", false, 0, 0, 0},
        {"-", false, 0, 0, 0},
        {"8-", false, 0, 0, 0},
        {"-8", false, 0, 0, 0},
        {"8-9-a", false, 0, 0, 0},
        {"80-9", false, 0, 0, 0}, // digits differ
        {"9-8", false, 0, 0, 0},  // FIRST > LAST
        {"0x80", false, 0, 0, 0},
        {"+80", false, 0, 0, 0},
        {"8g", false, 0, 0, 0},
        {" 80", false, 0, 0, 0},
        {"0000000000000000", false, 0, 0, 0}, // 16 digits
    };
    for (const auto& c : cases) {
        const auto r = parse_range(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r->first, c.first) << c.text;
            EXPECT_EQ(r->last, c.last) << c.text;
            EXPECT_EQ(r->digits, c.digits) << c.text;
        }
    }
}

TEST(SweepReport, FormatsNumbers) {
    EXPECT_EQ(hex_digits(0xab, 4), "00ab");
    // Every digit, at every width up to a whole word: the lowest digits of
    // the value, zeros before them.
    EXPECT_EQ(hex_digits(0x0123456789abcdef, 16), "0123456789abcdef");
    EXPECT_EQ(hex_digits(0xfedcba9876543210, 16), "fedcba9876543210");
    EXPECT_EQ(hex_digits(0xfedcba9876543210, 15), "edcba9876543210");
    EXPECT_EQ(hex_digits(0x800000000000000, 15), "800000000000000");
    EXPECT_EQ(hex_digits(0x9a, 1), "a");
    EXPECT_EQ(hex_digits(0xf, 9), "00000000f");
    EXPECT_EQ(range_text(0x800bf5, 0x800bf7, 6), "800bf5-800bf7");
    EXPECT_EQ(range_text(0x0c, 0x0c, 2), "0c");
    EXPECT_EQ(decimal(0), "0");
    EXPECT_EQ(decimal(pair_count{1} << 120), "1329227995784915872903807060280344576");
    // Either side of the 64-bit word, whose digits are divided apart.
    EXPECT_EQ(decimal(~std::uint64_t{0}), "18446744073709551615");
    EXPECT_EQ(decimal(pair_count{1} << 64), "18446744073709551616");
    EXPECT_EQ(decimal(pair_count{10} << 64), "184467440737095516160");
    EXPECT_EQ(decimal(~pair_count{0}), "340282366920938463463374607431768211455");
    EXPECT_EQ(count_line({10, 1, 8, 1}), "10 1 8 1\n");
}

// Decimals up to 2^128 - 1 are read, one past it is not, at any length of
// leading zeros; nothing but digits is.
TEST(SweepReport, ParsesDecimals) {
    const pair_count most = ~pair_count{0};
    const struct {
        const char* text;
        std::optional<pair_count> value;
    } cases[] = {
        {"0", 0},
        {"18446744073709551616", pair_count{1} << 64},
        {"340282366920938463463374607431768211455", most},
        {"000000340282366920938463463374607431768211455", most},
        {"340282366920938463463374607431768211456", std::nullopt},
        {"340282366920938463463374607431768211460", std::nullopt},
        {"3402823669209384634633746074317682114550", std::nullopt},
        {"34028236692093846346337460743176821145500", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    }
}

// Blocks arrive in any order and overlap in divisors; runs merge only
// where the dividends touch and the iteration is the same.
TEST(SweepReport, MergesRunsPerDivisor) {
    std::vector<pair_block> blocks = {
        {0x14, 0x15, 0xb0, 0xb1, 7}, {0x10, 0x13, 0xb1, 0xb1, 7}, {0x16, 0x16, 0xb1, 0xb1, 8},
        {0x10, 0x10, 0xb0, 0xb0, 7}, {0x30, 0x3f, 0xc0, 0xc0, 3},
    };
    std::string runs, by_divisor, by_iteration;
    append_fault_lines(blocks, 2, 2, line_format::runs, runs);
    append_fault_lines(blocks, 2, 2, line_format::by_divisor, by_divisor);
    append_fault_lines(blocks, 2, 2, line_format::by_iteration, by_iteration);
    EXPECT_EQ(runs, "10 b0 8 14\n"
                    "14-15 b0 8 14\n"
                    "10-15 b1 8 14\n"
                    "16 b1 9 16\n"
                    "30-3f c0 4 6\n");
    EXPECT_EQ(by_divisor, "b0 3\nb1 7\nc0 16\n");
    EXPECT_EQ(by_iteration, "4 6 16\n8 14 9\n9 16 1\n");
}

// Merged, blocks hold the same pairs at the same steps, in fewer blocks:
// the lines and the counts they give are the same.
TEST(SweepReport, MergedBlocksGiveTheSameLines) {
    const std::vector<pair_block> blocks = {
        {0x10, 0x13, 0xb0, 0xb3, 7},  {0x14, 0x17, 0xb1, 0xb1, 7},  {0x18, 0x18, 0xb1, 0xb1, 7},
        {0x19, 0x19, 0xb1, 0xb1, 8},  {0x20, 0x2f, 0xb0, 0xbf, 3},  {0x30, 0x3f, 0xb0, 0xbf, 3},
        {0x40, 0x40, 0x00, 0x1ff, 5}, {0x41, 0x41, 0x00, 0x1ff, 5}, {0x05, 0x05, 0xb2, 0xb2, 7},
    };
    std::vector<pair_block> merged = blocks;
    merge_blocks(merged);
    // The runs of divisor b1 at one step, from three blocks, are one.
    const auto has = [&](pair_block want) {
        return std::any_of(merged.begin(), merged.end(), [&](const pair_block& x) {
            return x.dividend_first == want.dividend_first &&
                   x.dividend_last == want.dividend_last && x.divisor_first == want.divisor_first &&
                   x.divisor_last == want.divisor_last && x.steps == want.steps;
        });
    };
    EXPECT_TRUE(has({0x10, 0x18, 0xb1, 0xb1, 7}));
    for (const line_format format :
         {line_format::runs, line_format::by_divisor, line_format::by_iteration}) {
        std::vector<pair_block> a = blocks, b = merged;
        std::string before, after;
        append_fault_lines(a, 2, 3, format, before);
        append_fault_lines(b, 2, 3, format, after);
        EXPECT_EQ(after, before) << static_cast<int>(format);
    }
    // Blocks of many divisors stay whole; their dividends still merge.
    EXPECT_TRUE(has({0x40, 0x41, 0x00, 0x1ff, 5}));
    // Merged again after more blocks came, with what the first merge left
    // not sorted again, the list is the one merged whole, at every cut.
    const auto fields = [](const std::vector<pair_block>& list) {
        std::vector<std::array<std::uint64_t, 5>> out;
        for (const pair_block& b : list) {
            out.push_back(
                {b.dividend_first, b.dividend_last, b.divisor_first, b.divisor_last, b.steps});
        }
        return out;
    };
    for (std::size_t cut = 1; cut < blocks.size(); ++cut) {
        std::vector<pair_block> grown(blocks.begin(), blocks.begin() + cut);
        merge_blocks(grown);
        const std::size_t left = grown.size();
        grown.insert(grown.end(), blocks.begin() + cut, blocks.end());
        merge_blocks(grown, left);
        EXPECT_EQ(fields(grown), fields(merged)) << "cut at " << cut;
    }
}

// Made a piece at a time, the lines are those made whole: each piece ends
// with a whole line, and the same blocks make the same pieces again. Runs
// on a few thousand divisors make several pieces.
TEST(SweepReport, LinesInPiecesAreTheWholeLines) {
    std::vector<pair_block> blocks;
    for (std::uint64_t d = 0; d < 40000; ++d) {
        blocks.push_back({0x100000 + 3 * d, 0x100000 + 3 * d + d % 5, 0x800000 + d, 0x800000 + d,
                          static_cast<std::uint32_t>(3 + d % 4)});
        blocks.push_back({0x300000, 0x300001, 0x800000 + d, 0x800000 + d, 7});
    }
    blocks.push_back({0x500000, 0x5fffff, 0x800000, 0x80ffff, 9}); // a wide one
    std::reverse(blocks.begin(), blocks.end());
    for (const line_format format : {line_format::runs, line_format::by_divisor}) {
        std::vector<pair_block> whole = blocks;
        std::string expected;
        append_fault_lines(whole, 6, 6, format, expected);
        std::vector<pair_block> ordered = blocks;
        order_fault_blocks(ordered);
        for (int round = 0; round < 2; ++round) {
            std::string joined;
            std::size_t pieces = 0;
            make_fault_lines(ordered, 6, 6, format, [&](std::string_view piece) {
                ASSERT_FALSE(piece.empty());
                EXPECT_EQ(piece.back(), '\n');
                joined += piece;
                ++pieces;
            });
            EXPECT_EQ(joined, expected) << static_cast<int>(format);
            EXPECT_GT(pieces, format == line_format::runs ? 2u : 0u);
        }
    }
}

// The lines' size, counted without making them, is the size of the lines
// made: a slice's room in the spool is taken from it, and lines that come
// out longer or shorter fail the run. Single dividends and ranges, every
// width of a count, runs that touch, and steps past those whose ends are
// made in advance.
TEST(SweepReport, CountedLinesAreTheLinesMade) {
    struct blocks_case {
        const char* name;
        int dividend_digits, divisor_digits;
        std::vector<pair_block> blocks;
    };
    const std::vector<blocks_case> cases = {
        {"none", 2, 2, {}},
        {"one pair", 2, 3, {{0x10, 0x10, 0xb00, 0xb00, 0}}},
        {"runs that touch and do not",
         2,
         2,
         {{0x14, 0x15, 0xb0, 0xb1, 7},
          {0x10, 0x13, 0xb1, 0xb1, 7},
          {0x16, 0x16, 0xb1, 0xb1, 8},
          {0x10, 0x10, 0xb0, 0xb0, 7},
          {0x30, 0x3f, 0xc0, 0xc0, 3}}},
        {"counts of every width",
         15,
         15,
         {{0x100000000000000, 0x100000000000008, 0x800000000000000, 0x800000000000000, 9},
          {0x100000000000000, 0x100000000000009, 0x800000000000001, 0x800000000000001, 9},
          {0x100000000000000, 0x100000000000063, 0x800000000000002, 0x800000000000002, 9},
          {0x000000000000000, 0xde0b6b3a763ffff, 0x800000000000003, 0x800000000000003, 9},
          {0x000000000000000, 0xfffffffffffffff, 0x800000000000004, 0x800000000000006, 30}}},
        {"steps past the made ends",
         9,
         9,
         {{0x800000000, 0x800000001, 0x900000000, 0x900000003, 127},
          {0x800000002, 0x800000002, 0x900000000, 0x900000000, 128},
          {0x800000010, 0x80000001f, 0x900000001, 0x900000001, 4999}}},
    };
    for (const blocks_case& c : cases) {
        for (const line_format format : {line_format::runs, line_format::by_divisor}) {
            std::vector<pair_block> ordered = c.blocks;
            order_fault_blocks(ordered);
            std::string made;
            make_fault_lines(ordered, c.dividend_digits, c.divisor_digits, format,
                             [&](std::string_view piece) { made += piece; });
            // Made up to a limit, the lines are whole where they fit in it
            // and counted all the same where they do not; with none, all
            // but the first divisor's are counted alone.
            for (const std::uint64_t most : {made.size(), made.size() / 2, std::size_t{0}}) {
                std::string part;
                EXPECT_EQ(make_fault_lines_upto(ordered, c.dividend_digits, c.divisor_digits,
                                                format, most,
                                                [&](std::string_view piece) { part += piece; }),
                          made.size())
                    << c.name << ", format " << static_cast<int>(format) << ", at most " << most
                    << ":\n"
                    << made;
                EXPECT_EQ(part == made, most == made.size()) << c.name;
            }
        }
    }
}

// Tables of pairs by iteration add up exactly past 2^64, and anything that
// is not such a line is refused.
TEST(SweepReport, AddsIterationTables) {
    pairs_by_steps table;
    const std::string big = "18446744073709551615"; // 2^64 - 1
    EXPECT_TRUE(add_iteration_lines(table, "8 14 " + big + "\n4 6 2\n"));
    EXPECT_TRUE(add_iteration_lines(table, "8 14 " + big + "\n"));
    EXPECT_TRUE(add_iteration_lines(table, ""));
    EXPECT_EQ(iteration_lines(table), "4 6 2\n8 14 36893488147419103230\n");
    for (const char* bad : {"8 14 1", "8 13 1\n", "0 0 1\n", "8 14\n", "8 14 x\n", "8  14 1\n"}) {
        pairs_by_steps t;
        EXPECT_FALSE(add_iteration_lines(t, bad)) << bad;
    }
}

} // namespace
