// How wide a shard's slices may be where it holds what it finds. A slice
// holds its fault blocks until its lines are made, and most of the memory
// of a run that writes lines is the blocks of the slices its threads are
// on. The cut gives every shard about the same work, not the same runs:
// where the search follows the runs cheaply, a shard takes many divisors,
// and its size alone (shard_slice_bits) gives it wide slices dense with
// runs. At 10 digits, one of 256 shards took c1fb8f43fb-c200080391, 75
// million divisors with some six runs each: in slices of 2^18 it peaked
// at 1.2 GB on 15 threads, in slices of 2^16 at 0.6 GB, in the same CPU
// time.
#pragma once

#include <cstdint>

#include "search_types.hpp"

// A slice of a shard is no wider than holds about this many fault blocks,
// by what samples of its divisors find, and no narrower than
// narrowest_shard_slice_bits.
constexpr std::uint64_t most_held_blocks = std::uint64_t{1} << 18;

// The samples: so many aligned blocks of so many divisors, spread evenly
// over the shard's divisors, and as many over those that may reach the
// fault pattern past their first steps, where the dense lines lie. Each
// is searched with all the dividends.
constexpr std::uint64_t held_samples = 16;
constexpr std::uint64_t held_sample_width = 64;

// The most fault blocks the samples of `shard` find a divisor, merged as
// a slice's are, times 2^16.
std::uint64_t densest_held_blocks(mantissa_range dividends, mantissa_range shard);

// The width, as a power of two, of the slices of `shard` that holds its
// fault blocks, searched with `dividends`, where its size gives it slices
// of 2^bits.
int held_slice_bits(mantissa_range dividends, mantissa_range shard, int bits);
