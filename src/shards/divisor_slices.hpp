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

// Nor is a slice wider than 2^16 divisors, so that more digits give more
// slices, not wider ones: a slice's runs are held in memory until it is
// written, and along the densest fault lines (the divisors c1f…) there are
// about five runs a divisor at any number of digits, some 300,000 in 2^16
// divisors. A narrower slice shares a little less work: the 9-digit space,
// in 2^19 slices instead of 2^14, costs about 7 % more CPU time, for each
// slice starts from blocks of its own.
constexpr int widest_slice_bits = 16;

// The width, as a power of two, of slices that cut `r` into at least
// `wanted` of them where it is large enough.
int slice_bits(mantissa_range r, std::uint64_t wanted);

// The width, as a power of two, of the slices divider_sweep cuts a range
// of divisors into: slices_wanted of them, none wider than the widest.
int divisor_slice_bits(mantissa_range divisors);

// Slices of a range at multiples of 2^bits, in order.
std::vector<mantissa_range> slice_range(mantissa_range r, int bits);
