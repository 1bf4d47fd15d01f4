// What one divisor or one sample of divisors sees of the search's work:
// the pieces the shard cut's estimate is made of (work_estimate.cpp). All
// counted in the search's own steps (search_cost), never in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search_types.hpp"

// A fixed scramble of the stratum's number: where in its stratum the
// sample lies. Aligned divisors (many low zero bits) run unlike their
// neighbours, so the samples must not all be aligned alike.
std::uint64_t scramble_place(std::uint64_t x);

// Where a stratum's work lies, seen from one divisor: the cost of each of
// the search's top blocks of dividends (strips), as a run searches them. A
// strip decided whole costs about the same for any number of divisors, once
// for each slice the run searches; a strip the search splits holds fault
// lines and costs in proportion to its divisors.
struct located_stratum {
    mantissa_range divisors{};
    std::uint64_t whole_cost = 0;            // of its strips decided whole
    std::uint64_t fault_line_work = 0;       // of the others, for all its divisors
    std::vector<std::size_t> fault_strips{}; // the strips that hold fault lines
};

// Divisors lo..hi of each kind: those the search may find at the fault
// pattern past their first steps, and the rest, which cost it far less.
struct fault_kinds {
    std::uint64_t may_fault;
    std::uint64_t ruled_out;
};

fault_kinds count_kinds(std::uint64_t lo, std::uint64_t hi, int digits);

// The sample of `width` divisors (a power of two) that holds divisor t,
// aligned as a run's slices are: a slice's blocks of divisors are aligned,
// and a sample across their bounds costs the search many times what its
// divisors add to a slice (64 divisors from c54394e4 at 8 digits cost 23
// times what they add where aligned). Within the divisors, and no wider
// than a run of one kind, whose bounds are aligned too; the sample may
// reach past the stratum it stands for.
mantissa_range aligned_sample(std::uint64_t t, std::uint64_t width, mantissa_range divisors);

// The n-th divisor of one kind within lo..hi.
std::uint64_t nth_of_kind(std::uint64_t lo, std::uint64_t hi, int digits, bool may_fault,
                          std::uint64_t n);

// One divisor of `stratum`, at the place `salt` scrambles to, or one of
// each kind where it holds both, each counted for the divisors of its kind:
// one divisor of either kind says little of the other.
located_stratum locate_stratum(mantissa_range dividends, const std::vector<mantissa_range>& strips,
                               mantissa_range stratum, std::uint64_t salt);

// The cost per divisor, times 2^32, of the fault lines a sample meets in
// strips first to last, and beyond them as long as a fault line goes on.
// Each strip with a fault line is searched at the sample's width and at
// half of it: the difference is what the second half adds, without what
// any sample spends before it reaches its fault lines, which the run shares
// across a slice. A sample of one divisor is all there is to search.
u128 fault_line_cost(const std::vector<mantissa_range>& strips, std::size_t first, std::size_t last,
                     mantissa_range sample);
