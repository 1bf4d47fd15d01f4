// The questions an SMT solver answers of a search's output over a window
// of pairs: is there a pair the output misses, or a pair it holds that the
// model does not put there, among the fault pairs and among the pairs that
// never end? The window's divisors are cut into slices, each asked with
// only the output's blocks that meet it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "search_types.hpp"

enum class window_question : std::uint8_t {
    fault_missing,   // a pair reaches the fault pattern and is in no fault block
    fault_wrong,     // a pair of a fault block does not reach it at that block's step
    endless_missing, // a pair never ends and is in no endless block
    endless_wrong,   // a pair of an endless block ends
    runs_past,       // a pair is still in the window, never repeated, after the last step
};

const char* question_text(window_question q);

struct window_answer {
    window_question question;
    bool holds = true;    // the solver found no such pair (unsat) in every slice
    bool unknown = false; // the solver gave no answer (it ran out of memory, say)
    bool asked = true;    // false: too many blocks to ask of, and it holds nothing
    std::uint64_t dividend = 0, divisor = 0; // a counterexample where it does not hold
    std::uint64_t slices = 0;                // queries asked
    double seconds = 0;                      // the solver's, summed over them
};

struct window_output {
    std::vector<pair_block> faults;
    std::vector<pair_block> endless; // their steps are not asked
};

// How the questions are asked. The model's path is unrolled `steps`
// steps; a slice holds at most `blocks_per_slice` of the output's blocks,
// unless it is one divisor. A question of more than `most_blocks` blocks
// is not asked: along the line of pairs that never end, a 2^60-pair window
// holds 9 * 10^7 single pairs. The queries run on `threads` threads.
struct window_settings {
    unsigned steps = 40;
    std::size_t blocks_per_slice = 512;
    std::size_t most_blocks = 4000000;
    unsigned threads = 1;
    std::optional<window_question> only; // where set, the other questions are not asked
};

// `asked`, where given, hears of each query as it is answered, one at a time.
using query_note = std::function<void(window_question, std::size_t slice, std::size_t slices,
                                      std::size_t blocks, double seconds)>;

std::vector<window_answer> ask_window(mantissa_range dividends, mantissa_range divisors,
                                      const window_output& output, const window_settings& how = {},
                                      const query_note& asked = nullptr);
