// One divisor's dividends once their bits have all risen past the
// estimate's carry: from the step k at which the lowest bit of the
// dividends (bit `shift` of their words) has reached bit 56 of 4^k x, the
// lower 56 bits of the words are the same for every dividend, and so are
// the carry into the estimate and the fault bits; each pair's estimate is
// R_k's top byte less that carry, and R_k rises by a fixed step from each
// dividend to the next. The pairs are then decided in runs of consecutive
// dividends from their estimates alone (docs/search.md, "One divisor's
// dividends decided by their estimates"). Internal to the block search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_interval.hpp"
#include "pair_path.hpp"
#include "search_context.hpp"

// The first step past the carry for dividends at `shift`: the first k
// with shift + 2k >= 56.
constexpr std::uint32_t first_past_carry(int shift) {
    return static_cast<std::uint32_t>(56 - shift + 1) / 2;
}

// Whether the dividends' words differ only from bit 56 up at step k.
constexpr bool dividends_past_carry(bit_block a, std::uint32_t k) {
    return k >= first_past_carry(a.shift);
}

// From the first step past the carry, the lowest bit of the dividends
// leaves the word in four steps; from then on every dividend has the same
// words.
constexpr std::uint32_t steps_past_carry = 4;

// What every dividend shares with one divisor from the first step past the
// carry: the lower 56 bits of the words added, at each step before every
// dividend has the same words, and at which of those steps the fault bits
// are all set; and the one path from there on.
struct divisor_steps {
    std::uint64_t word; // the divisor's
    bool made;          // false in an empty entry of the cache
    std::uint64_t lower[steps_past_carry];
    std::uint8_t fault_bits; // bit j for step first + j
    pair_words shared_words; // from which on every dividend has the same words
    bool beyond_made;        // whether `beyond` is, the first time a run needs it
    pair_path_end beyond;
};

// The divisors met last, by their lowest bits: a divisor's dividends are
// met block by block, each block searched on its own.
struct divisor_steps_cache {
    static constexpr std::size_t size = 1024;
    std::vector<divisor_steps> entries; // made when first needed
};

// Decides every pair of block (a, d), d one divisor, from step k, inside
// search_pairs_in (whose cache of divisors it uses)
// (dividends_past_carry holds), every pair in the window before
// strict_from and staying or leaving without error from there to k. A
// pair at the fault pattern, and one that the path all pairs share once
// their words are the same takes to the fault pattern or never ends where
// pairs may have left before, is run alone.
void decide_by_estimates(bit_block a, bit_block d, std::uint32_t k, std::uint32_t strict_from,
                         search_context& context);
