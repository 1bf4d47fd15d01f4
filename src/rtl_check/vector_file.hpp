// Reading a file of test vectors as divider_sweep --vectors writes them:
// lines of four hex fields, DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION,
// with `//` comments and blank lines skipped as $readmemh skips them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct test_vector {
    std::uint64_t dividend_word;
    std::uint64_t divisor_word;
    std::uint32_t outcome;   // 0 ends without error, 1 fault pattern, 2 never ends
    std::uint32_t iteration; // as divider_trace counts it
};

// What a line holds: a vector, nothing (a comment or a blank), or a fault.
enum class line_kind { vector, nothing, bad };

struct vector_line_read {
    line_kind kind;
    test_vector vector;
};

vector_line_read read_vector_line(std::string_view line);
