// How a search is cut into units of work: aligned slices of the divisors,
// so that each slice is one aligned block within which the search shares
// its work. divider_sweep, its shards and the benchmarks all cut the same
// way, so a run resumed on another machine finds the same slices.
#pragma once

#include <cstdint>
#include <vector>

#include "search_types.hpp"

// The work is cut into about this many slices whatever the threads. It
// gathers around a few lines of divisors; many small slices keep every
// thread busy to the end, and cutting costs almost nothing of the shared
// work.
constexpr std::uint64_t slices_wanted = 16384;

// The width, as a power of two, of slices that cut `r` into at least
// `wanted` of them where it is large enough.
int slice_bits(mantissa_range r, std::uint64_t wanted);

// Slices of a range at multiples of 2^bits, in order.
std::vector<mantissa_range> slice_range(mantissa_range r, int bits);
