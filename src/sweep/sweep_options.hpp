// divider_sweep's command line: what to search and how to report it.
#pragma once

#include <cstdint>
#include <string>

#include "search_types.hpp"

// What divider_sweep writes: fault runs, divisors with their counts, the
// counts alone, the fault pairs by iteration, or test vectors.
enum class report_mode { runs, by_divisor, count, by_iteration, vectors };

struct sweep_options {
    mantissa_range dividends{};
    mantissa_range divisors{};
    report_mode mode = report_mode::runs;
    unsigned threads = 0; // every core the process may use, once parsed
    std::uint64_t shard = 1;
    std::uint64_t shards = 1;
    std::uint64_t plan_shards = 0;   // --shard-plan N: list the cut, search nothing
    const char* plan_path = nullptr; // --plan FILE: the shard's divisors from such a list
    bool quiet = false;
    const char* output_path = nullptr; // -o FILE, else standard output
    const char* map_path = nullptr;
    std::uint32_t map_size = 512;
    std::uint64_t random_pairs = 0; // --random N, with --vectors
    std::uint64_t seed = 1;         // --seed S
};

// The most pairs --random draws: each is held until the end of the run.
constexpr std::uint64_t most_random_pairs = 100000000;

// 0: go on; -1: help or version printed; otherwise the exit status.
int parse_options(int argc, char** argv, sweep_options& o);
