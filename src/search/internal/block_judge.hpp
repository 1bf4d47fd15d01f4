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

// Step k's verdict for every pair of block (a, d), whose R_k lies in iv.
verdict judge_step(bit_block a, bit_block d, std::uint32_t k, const remainder_interval& iv,
                   block_state& w, search_context& context);
