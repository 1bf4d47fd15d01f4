// One step's verdict for a whole block, from its interval, then its plain
// words, then its refined words, each asked only where the one before
// leaves the verdict open. Internal to the block search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_verdict.hpp"
#include "refined_words.hpp"
#include "search_context.hpp"

// How a block is searched: every pair of it decided at one step
// (`strict`); or going on where its pairs may stay or leave without error
// (`lenient`); or, for part of a lenient block where a fault may lie,
// strictly again, without the refined words, which cost more than they
// save on such small blocks (`again`).
enum class search_mode : std::uint8_t { strict, lenient, again };

// Whether the refined words may serve a block at step k: where enough of
// the dividend still reaches the lower 56 bits of the words.
bool refinable(bit_block a, std::uint32_t k);

// The words of a block's path in three-valued logic, stepped only when a
// step's verdict needs them.
struct plain_words {
    partial_remainder r;
    adder_inputs inputs; // of the step that made r
    std::uint32_t steps;
};

// The words before the first step: the dividend's as the sum, no carry.
// (Not a zeroed record, which costs a call to memset in WebAssembly, at
// every block.)
constexpr plain_words start_plain_words(bit_block a) {
    return {{block_word(a), 0, block_unknown(a), 0}, {0, 0}, 0};
}

// The refined words are large; each level of the search's recursion has
// its own, taken from a pool made the first time a search needs them
// (most searches of few digits never do).
struct refined_pool {
    std::unique_ptr<refined_words[]> words;
    std::size_t levels;
};

struct block_state {
    plain_words plain;
    refined_pool& pool;
    std::size_t level;
    refined_words* refined; // null until needed
    // Once a block has needed the refined words, its halves go to them
    // straight away.
    bool use_refined;
    search_mode mode;
};

// Step k's verdict for every pair of block (a, d) where the interval iv
// of its R_k leaves it open: `by_value` and `by_value_bits` are what the
// interval tells.
verdict judge_by_words(bit_block a, bit_block d, std::uint32_t k, const remainder_interval& iv,
                       estimate_range by_value, fault_bits by_value_bits, block_state& w,
                       search_context& context);

// Step k's verdict for every pair of block (a, d), whose R_k lies in iv.
// Inlined where the interval is made: most steps are decided by it alone,
// and an interval passed out of line is stored and read back at once,
// its 128-bit width in halves that the read cannot take from the stores.
[[gnu::always_inline]] inline verdict judge_step(bit_block a, bit_block d, std::uint32_t k,
                                                 const remainder_interval& iv, block_state& w,
                                                 search_context& context) {
    const estimate_range by_value = interval_estimates(iv);
    const fault_bits by_value_bits = fault_in_interval(iv) && divisors_may_fault(d, k)
                                         ? fault_bits::unknown
                                         : fault_bits::ruled_out;
    const verdict v = judge_estimates(by_value, by_value_bits);
    return v != verdict::undecided
               ? v
               : judge_by_words(a, d, k, iv, by_value, by_value_bits, w, context);
}
