// A run resolved from its options once, at the edge: what the search is
// given, this shard's divisors, the output's identity and its writer. Below
// the plan, nothing reads the options.
#pragma once

#include <cstdint>
#include <string>

#include "search_types.hpp"
#include "shard_plan.hpp"

struct mode_writer;
struct sweep_options;

struct run_plan {
    mantissa_range dividends{}; // the whole run's
    mantissa_range divisors{};  // the whole run's: slices align to them
    shard_slice shard{};        // this shard's divisors
    int slice_width = 0;        // the divisors' slices are 2^slice_width wide
    unsigned threads = 1;
    const mode_writer* writer = nullptr;
    std::string identity;              // what a record must match to be resumed
    std::string vector_header;         // --vectors: the comments that open the file
    const char* output_path = nullptr; // -o FILE, else standard output
    const char* map_path = nullptr;
    std::uint32_t map_size = 0;
    bool quiet = false;
    std::uint64_t random_pairs = 0; // --vectors --random N, drawn with `seed`
    std::uint64_t seed = 0;
};

// This shard's divisors: the cut made here, or with --plan the K-th line
// of FILE. Gives the exit status.
int shard_of(const sweep_options& o, shard_slice& slice);

run_plan plan_of(const sweep_options& o, const shard_slice& shard);

// How many slices of 2^slice_width divisors this shard's divisors span.
std::uint64_t planned_slices(const run_plan& p);
