// Many pairs' paths at once, for the blocks the search decides pair by
// pair: the pairs run side by side in vector lanes. The result is that of
// run_pair_path_from for every pair, whichever instructions run it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pair_path.hpp"

// The instruction sets the lanes are compiled for; `portable` runs on any
// machine (and in WebAssembly).
enum class pair_lanes_isa : std::uint8_t { portable, avx2, avx512 };

// "portable", "avx2" or "avx512".
const char* pair_lanes_name(pair_lanes_isa isa);

// Whether this machine can run the lanes compiled for `isa`.
bool pair_lanes_supported(pair_lanes_isa isa);

// The best the machine can run.
pair_lanes_isa best_pair_lanes();

// The paths of n pairs (x[i], d[i]) known to stay in the window up to step
// from - 1, into out[i].
void run_pair_paths_from(pair_lanes_isa isa, const std::uint64_t* x, const std::uint64_t* d,
                         std::size_t n, std::uint32_t from, pair_path_end* out);
