// The explorer's page carries JavaScript copies of the range parser, the
// map's axis and the equal-cost cut; one table of cases holds both to the
// same values, this side the C++, tests/web/explorer_test.py the page's, so
// that neither can drift from the other unseen.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mantissa_text.hpp"
#include "shard_plan.hpp"
#include "sweep_map.hpp"

namespace {

// Reads hex digits up to the first character that is not one; text with no leading number, or one
// past 64 bits, throws and so fails the test.
std::uint64_t hex_value(const std::string& text) {
    return std::stoull(text, nullptr, 16);
}

TEST(PageArithmetic, TheTableOfCasesHoldsForTheCommand) {
    std::ifstream in(PAGE_ARITHMETIC_CASES);
    ASSERT_TRUE(in) << PAGE_ARITHMETIC_CASES;
    int ranges = 0, axes = 0, cuts = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string kind, text;
        // The second field is read here for each kind: a range's text, an axis's first end, or a
        // cut's number of parts. As >> splits at blanks, a range in the table can be neither empty
        // nor hold a space.
        fields >> kind >> text;
        if (kind == "range") {
            ++ranges;
            std::string first, last;
            int digits = 0;
            fields >> first;
            const auto r = parse_range(text);
            // A refused range has no further fields to read. The parser must return nothing and
            // range_fault must have something to say of the same text.
            if (first == "refused") {
                EXPECT_FALSE(r.has_value()) << line;
                EXPECT_FALSE(range_fault(text).empty()) << line;
                continue;
            }
            fields >> last >> digits;
            ASSERT_TRUE(r.has_value()) << line;
            EXPECT_EQ(r->first, hex_value(first)) << line;
            EXPECT_EQ(r->last, hex_value(last)) << line;
            EXPECT_EQ(r->digits, digits) << line;
        } else if (kind == "axis") {
            ++axes;
            std::string last;
            int digits = 0;
            std::uint32_t most = 0, cells = 0;
            std::uint64_t width = 0;
            // The two ends are hex, the other fields decimal. A field left out stays 0, so a line
            // cut short is compared against zeros.
            fields >> last >> digits >> most >> width >> cells;
            const map_axis axis = make_map_axis({hex_value(text), hex_value(last), digits}, most);
            EXPECT_EQ(axis.cell_width, width) << line;
            EXPECT_EQ(axis.cells, cells) << line;
        } else if (kind == "cut") {
            ++cuts;
            const std::uint64_t parts = std::stoull(text);
            std::uint64_t even = 0;
            fields >> even;
            std::vector<std::uint64_t> bucket_first, bucket_last, first, last;
            std::vector<u128> cost;
            // Buckets come as first-last:cost, ends in hex and cost in decimal, up to a lone "=".
            // In "10-1f:5" the dash is at 2 and the colon at 5, so the last end is the 5 - 2 - 1 =
            // 2 characters "1f". The loop consumes the "=", which leaves only the expected starts
            // for the next one.
            for (std::string bucket; fields >> bucket && bucket != "=";) {
                const std::size_t dash = bucket.find('-'), colon = bucket.find(':');
                bucket_first.push_back(hex_value(bucket.substr(0, dash)));
                bucket_last.push_back(hex_value(bucket.substr(dash + 1, colon - dash - 1)));
                cost.push_back(std::stoull(bucket.substr(colon + 1)));
            }
            std::vector<std::uint64_t> expected;
            for (std::string start; fields >> start;) {
                expected.push_back(hex_value(start));
            }
            equal_cost_cut(bucket_first, bucket_last, cost, parts, even, first, last);
            EXPECT_EQ(first, expected) << line;
        } else {
            // A misspelled kind fails here instead of dropping its case unnoticed.
            ADD_FAILURE() << "a line of no known kind: " << line;
        }
    }
    // Without these floors an empty or truncated table would pass, since the loop would have
    // checked little or nothing.
    EXPECT_GT(ranges, 10);
    EXPECT_GT(axes, 5);
    EXPECT_GT(cuts, 5);
}

} // namespace
