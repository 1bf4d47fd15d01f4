/*
 * Runs pairs of 64-bit words through a carry-save recurrence, eight pairs at a time, and records
 * how and at which step each path ends. One macro body holds the stepping and is compiled once per
 * instruction set; group_of maps a pair_lanes_isa to its build. run_pair_paths_from cuts the input
 * into groups of eight, pads a short last one and writes the results in input order. group_of
 * never asks the processor, so the isa passed in has to be one that pair_lanes_supported accepts,
 * such as the result of best_pair_lanes.
 */
#include "pair_lanes.hpp"

#include <algorithm>
#include <cstring>

namespace {

using u64 = std::uint64_t;

// Eight 64-bit lanes make a 64-byte vector: one AVX-512 register or two AVX2 ones. The body keeps
// a bit per lane in `open`, so the mask starts at 0xFF.
constexpr int lane_count = 8;
using lanes = u64 __attribute__((vector_size(8 * lane_count)));

// One group of eight pairs. Before `from` every pair is in the window, so
// the words are stepped with no look at the estimate. A pair that has
// repeated by then (its words map to themselves) is run again alone for the
// step of its repeat. From `from` on, the group is stepped until each of
// its pairs has left the window or repeated; most leave within two steps.
// Written once, compiled for each instruction set below.
#define DIVIDER_PAIR_GROUP_BODY                                                                    \
    lanes xv, dv;                                                                                  \
    std::memcpy(&xv, x, sizeof xv);                                                                \
    std::memcpy(&dv, d, sizeof dv);                                                                \
    lanes s = (xv ^ ~dv) << 2, c = (xv & ~dv) << 3 | 4;                                            \
    for (std::uint32_t steps = 1; steps < from; ++steps) {                                         \
        const lanes t = (dv ^ s ^ c) << 2, m = ((dv & s) | (dv & c) | (s & c)) << 3;               \
        s = t;                                                                                     \
        c = m;                                                                                     \
    }                                                                                              \
    unsigned open = (1u << lane_count) - 1;                                                        \
    for (std::uint32_t steps = from > 1 ? from : 1;; ++steps) {                                    \
        const lanes e = ((s >> 56) + (c >> 56)) & 255;                                             \
        const lanes t = (dv ^ s ^ c) << 2, m = ((dv & s) | (dv & c) | (s & c)) << 3;               \
        const auto out_of_window = ((e - 0xEF) & 255) > 11;                                        \
        const auto repeats = (t == s) & (m == c);                                                  \
        unsigned ends = 0;                                                                         \
        for (int i = 0; i < lane_count; ++i) {                                                     \
            ends |= static_cast<unsigned>((out_of_window[i] | repeats[i]) != 0) << i;              \
        }                                                                                          \
        ends &= open;                                                                              \
        for (unsigned left = ends; left != 0; left &= left - 1) {                                  \
            const int i = __builtin_ctz(left);                                                     \
            if (steps == from && from > 1 && repeats[i] != 0 && out_of_window[i] == 0) {           \
                out[i] = run_pair_path_from(x[i], d[i], from);                                     \
            } else if (out_of_window[i] != 0) {                                                    \
                const bool fault = e[i] == 0x1E && (s[i] >> 53 & 7) == 7 && (c[i] >> 53 & 7) == 7; \
                out[i] = {static_cast<std::uint8_t>(fault ? 1 : 2), steps};                        \
            } else {                                                                               \
                out[i] = {3, steps + 1};                                                           \
            }                                                                                      \
        }                                                                                          \
        open &= ~ends;                                                                             \
        if (open == 0) {                                                                           \
            return;                                                                                \
        }                                                                                          \
        s = t;                                                                                     \
        c = m;                                                                                     \
    }

void group_portable(const u64* x, const u64* d, std::uint32_t from, pair_path_end* out) {
    // In the body s + c starts as 4(x - d) modulo 2^64, the 4 set in c being the +1 of the two's
    // complement, and each step makes it 4(s + c + d): x = 3, d = 1 gives 8, then 36. The window
    // is the top-byte estimate from 0xEF to 0xFA. A lane that has ended is still stepped with the
    // others, but `ends &= open` keeps its first result from being overwritten.
    DIVIDER_PAIR_GROUP_BODY
}

#if defined(__x86_64__)
// The target attribute allows AVX2 in this function alone, so the rest of the program still runs
// on processors without it. Called on such a processor, it would stop on an illegal instruction.
__attribute__((target("avx2"))) void group_avx2(const u64* x, const u64* d, std::uint32_t from,
                                                pair_path_end* out) {
    DIVIDER_PAIR_GROUP_BODY
}

__attribute__((target("avx512f,avx512vl"))) void
group_avx512(const u64* x, const u64* d, std::uint32_t from, pair_path_end* out) {
    DIVIDER_PAIR_GROUP_BODY
}
#endif

#undef DIVIDER_PAIR_GROUP_BODY

using group_function = void (*)(const u64*, const u64*, std::uint32_t, pair_path_end*);

// An isa with no build for this platform gets the portable group, so the caller always has a
// function to call.
group_function group_of(pair_lanes_isa isa) {
#if defined(__x86_64__)
    switch (isa) {
    case pair_lanes_isa::avx2:
        return group_avx2;
    case pair_lanes_isa::avx512:
        return group_avx512;
    default:
        break;
    }
#else
    (void)isa;
#endif
    return group_portable;
}

} // namespace

// Off x86-64 the vector cases are compiled out and fall to `default`, which matches group_of
// having only the portable build there.
bool pair_lanes_supported(pair_lanes_isa isa) {
    switch (isa) {
    case pair_lanes_isa::portable:
        return true;
#if defined(__x86_64__)
    case pair_lanes_isa::avx2:
        return __builtin_cpu_supports("avx2");
    case pair_lanes_isa::avx512:
        // Both features are asked for because group_avx512 is compiled with both; the first alone
        // does not imply the second.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

pair_lanes_isa best_pair_lanes() {
    // Widest first, since the first supported one is returned.
    for (const pair_lanes_isa isa : {pair_lanes_isa::avx512, pair_lanes_isa::avx2}) {
        if (pair_lanes_supported(isa)) {
            return isa;
        }
    }
    return pair_lanes_isa::portable;
}

// Handles any n, zero included, where nothing is written. With n = 19 the loop runs groups at 0
// and 8 and leaves i at 16, with three pairs for the padded group.
void run_pair_paths_from(pair_lanes_isa isa, const u64* x, const u64* d, std::size_t n,
                         std::uint32_t from, pair_path_end* out) {
    const group_function group = group_of(isa);
    std::size_t i = 0;
    // Written as a sum because n - lane_count would wrap around for n below 8.
    for (; i + lane_count <= n; i += lane_count) {
        // x + i and d + i need no 64-byte alignment: the body loads them with memcpy.
        group(x + i, d + i, from, out + i);
    }
    if (i < n) {
        // The last group's empty lanes repeat its last pair, unread.
        u64 xs[lane_count], ds[lane_count];
        // A group writes all eight results, but `out` has room only for n, so the short group
        // writes here first.
        pair_path_end outs[lane_count];
        for (int j = 0; j < lane_count; ++j) {
            // For n = 19 and i = 16 the indices are 16, 17, 18, 18, 18, 18, 18, 18. A copy of a
            // real pair ends at the same step as that pair, so the padding never prolongs the
            // group.
            const std::size_t k = std::min(i + static_cast<std::size_t>(j), n - 1);
            xs[j] = x[k];
            ds[j] = d[k];
        }
        group(xs, ds, from, outs);
        std::copy(outs, outs + (n - i), out + i);
    }
}
