// Test vectors for a hardware divider: the pairs of a range that reach the
// fault pattern or never end, the dividends just beside each of their
// runs, and pairs drawn at random, each as the words the divider starts
// from and the model's verdict. Pure functions on values and strings.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "divider_model.hpp"
#include "search_types.hpp"

// The verdict's digit in a vector line.
enum class vector_outcome : std::uint8_t { no_error = 0, fault = 1, endless = 2 };

struct vector_verdict {
    vector_outcome outcome;
    // divider_trace's numbering: for a fault, the N of "error on iteration
    // number N"; for a path that ends without error, the iteration it leaves
    // the window at, counted the same way; for one that never ends, the N
    // of "repeats from iteration N on".
    std::uint32_t iteration;
};

// The verdict a path gives as it ends (its `end` is not `running`).
constexpr vector_verdict verdict_of(const division_path& path) {
    switch (path.end) {
    case path_end::fault:
        return {vector_outcome::fault, path.steps + 1};
    case path_end::endless:
        return {vector_outcome::endless, path.steps - 1};
    default:
        return {vector_outcome::no_error, path.steps + 1};
    }
}

// "DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION\n": 16, 16, 1 and 2 hex
// digits, the words as divider_trace builds them from the typed digits.
std::string vector_line(std::uint64_t dividend_word, std::uint64_t divisor_word,
                        vector_verdict verdict);

// A pair of typed mantissas, ordered by divisor and then by dividend.
struct typed_pair {
    std::uint64_t divisor;
    std::uint64_t dividend;
    friend constexpr auto operator<=>(typed_pair, typed_pair) = default;
};

// `count` pairs drawn uniformly from the rectangle, the same for a seed on
// any machine, sorted.
std::vector<typed_pair> random_pairs(mantissa_range dividends, mantissa_range divisors,
                                     std::uint64_t count, std::uint64_t seed);

// The vector lines of one slice of divisors, in order, each pair once: every
// pair of the blocks (fault pairs and pairs that never end), the dividend
// just below and just above each block's dividends where the range holds
// them, and the random pairs of the slice. `dividends` is the whole range.
// They are given to `sink` a piece of at most about 64 KB at a time.
// Every line has the same length, vector_line_size.
void make_vector_lines(const std::vector<pair_block>& faults,
                       const std::vector<pair_block>& endless, mantissa_range dividends,
                       mantissa_range divisors, std::span<const typed_pair> random,
                       const std::function<void(std::string_view)>& sink);

constexpr std::uint64_t vector_line_size = 39;

// The bytes make_vector_lines gives for the same arguments, found without
// running the model.
std::uint64_t vector_lines_size(const std::vector<pair_block>& faults,
                                const std::vector<pair_block>& endless, mantissa_range dividends,
                                mantissa_range divisors, std::span<const typed_pair> random);

// The random pairs whose divisor lies in `divisors`.
std::span<const typed_pair> pairs_in_slice(const std::vector<typed_pair>& sorted,
                                           mantissa_range divisors);
