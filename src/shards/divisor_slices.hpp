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

// Nor is a slice wider than 2^18 divisors, so that more digits give more
// slices, not wider ones: a slice's runs are held in memory until it is
// written, and along the densest fault lines (the divisors c1f…) there are
// several runs a divisor at any number of digits. A narrower slice shares
// less work, for each slice decides every top block of dividends anew:
// the 9-digit space with --count cost about 15 % more CPU time in slices
// of 2^16 than of 2^18, and the 8-digit space about 8 % more in slices of
// 2^16 than of 2^17 (CHANGELOG.md).
constexpr int widest_slice_bits = 18;

// A shard's slices are no wider than 1/256 of its divisors, nor narrower
// than 2^16 where a run's would be wider. The cut puts the dense
// stretches along the fault lines in shards of few divisors, each searched
// in many units, and a slice holds its units' runs until its lines are
// made: in slices of 2^17 the densest of 256 shards of the 9-digit space
// peaked at 190 MB on two threads, where 54 MB in slices of 2^16. Every
// shard costs the search about as much, so the fewer its divisors the
// denser its runs: slices that narrow with the shard hold about as many
// runs in most shards. Where the search follows dense runs cheaply, a
// shard of many divisors is dense too: one that holds its blocks is
// narrowed further by what samples of it find (held_slice_bits).
constexpr std::uint64_t shard_slices_wanted = 256;
constexpr int narrowest_shard_slice_bits = 16;

// The width, as a power of two, of slices that cut `r` into at least
// `wanted` of them where it is large enough.
int slice_bits(mantissa_range r, std::uint64_t wanted);

// The width, as a power of two, of the slices divider_sweep cuts a range
// of divisors into: slices_wanted of them, none wider than the widest.
int divisor_slice_bits(mantissa_range divisors);

// The width of the slices of one of `shards` shards of those divisors,
// of `shard_size` of them; with one shard, the divisors' own.
int shard_slice_bits(mantissa_range divisors, std::uint64_t shards, std::uint64_t shard_size);

// A mean shard's width for `shards` shards: the cut starts from it
// (estimate_shard_work), and a run's record names it.
int cut_slice_bits(mantissa_range divisors, std::uint64_t shards);

// Slices of a range at multiples of 2^bits, in order.
std::vector<mantissa_range> slice_range(mantissa_range r, int bits);

// A shard of few slices is searched in more units, at least this many, to
// keep many threads busy.
constexpr std::uint64_t least_units = 1024;

// The units of a shard's slices. Each slice is searched in units of its
// dividends, `dividends`, and a slice whose divisors may reach the fault
// pattern, in a shard of at most `most_parted_slices` slices, in
// 2^part_bits[i] aligned parts of its divisors besides. Along the fault
// lines a slice's work lies in a few narrow bands of dividends, one to a
// line, and units of dividends alone left it to a few threads: the
// 8-digit space's densest shards, of two or three slices, took five times
// the wall time of the others. A part is no narrower than
// 2^narrowest_part_bits divisors, and each holds about
// 2^narrowest_part_bits divisors that may fault: each part searches
// every strip of dividends again, and in the densest slice of the
// 8-digit space 16 parts of 2^12 cost 1 % more steps than one of 2^16.
constexpr std::uint64_t most_parted_slices = 16;
constexpr int narrowest_part_bits = 12;
constexpr int most_part_bits = 4;

struct slice_units {
    std::vector<mantissa_range> dividends;
    std::vector<int> part_bits;            // by slice; empty where none is parted
    std::vector<std::uint64_t> first_unit; // by slice, and the count; empty where none
};

// The units of the slices of `shard` (slices at multiples of 2^slice_width)
// with every dividend.
slice_units plan_units(mantissa_range dividends, mantissa_range shard, int slice_width);

// The units slice i is searched in, and the first of them.
std::uint64_t units_of_slice(const slice_units& u, std::uint64_t i);
std::uint64_t first_unit_of(const slice_units& u, std::uint64_t i);

// The units of `slices` slices in all, and the slice unit k lies in.
std::uint64_t unit_count(const slice_units& u, std::uint64_t slices);
std::uint64_t slice_of(const slice_units& u, std::uint64_t k);

// What unit k of slice i (`slice`, of the shard's slices at multiples of
// 2^slice_width) searches: its dividends and its part of the slice's
// divisors; false where it holds no divisor, a part that a slice cut off
// by the shard's ends does not reach.
bool unit_pairs(const slice_units& u, int slice_width, std::uint64_t i, mantissa_range slice,
                std::uint64_t k, mantissa_range& dividends, mantissa_range& divisors);
