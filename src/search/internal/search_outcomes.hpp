// Where the block search's decisions are counted and listed: whole blocks
// of one outcome, and the small blocks decided pair by pair in vector
// lanes. Internal to the block search.
#pragma once

#include <cstdint>

#include "block_interval.hpp"
#include "search_context.hpp"

// Blocks of up to 2^pair_leaf_bits pairs are the most decided pair by pair.
constexpr int pair_leaf_bits = 7;

// A path still in the window after this many steps never leaves it
// (docs/search.md, "Paths that never end": every path has left or
// repeated by its 31st step, proved by tests/proof); not tight.
constexpr std::uint32_t endless_after = 36;

// Every pair of block (a, d) ends as `end` after `steps` steps.
void record_block(search_context& context, bit_block a, bit_block d, path_end end,
                  std::uint32_t steps);

// Every pair of dividends first.base .. last (single values at first's
// shift) and divisor block d ends as `end` after `steps` steps.
void record_run(search_context& context, bit_block first, std::uint64_t last, bit_block d,
                path_end end, std::uint32_t steps);

// One pair, known to stay in the window before step `from`.
void decide_pair(bit_block a, bit_block d, std::uint32_t from, search_context& context);

// Every pair of a block of at most 2^pair_leaf_bits pairs, known to stay
// in the window before step `from`.
void decide_pairs(bit_block a, bit_block d, std::uint32_t from, search_context& context);
