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

// Nor is a slice wider than 2^21 divisors (as in the 9-digit space), so
// that more digits give more slices, not wider ones: a slice's runs are
// held in memory until it is written, and across the densest fault lines
// 2^21 divisors hold a few million runs. A narrower slice shares a little
// less work, but there its blocks are cheaper to merge.
constexpr int widest_slice_bits = 21;

// The width, as a power of two, of slices that cut `r` into at least
// `wanted` of them where it is large enough.
int slice_bits(mantissa_range r, std::uint64_t wanted);

// The width, as a power of two, of the slices divider_sweep cuts a range
// of divisors into: slices_wanted of them, none wider than the widest.
int divisor_slice_bits(mantissa_range divisors);

// Slices of a range at multiples of 2^bits, in order.
std::vector<mantissa_range> slice_range(mantissa_range r, int bits);
