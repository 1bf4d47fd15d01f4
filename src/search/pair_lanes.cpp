// The pairs' paths in vector lanes: AVX-512, AVX2 or two lanes portably,
// chosen at run time, each the model's path for every pair.
#include "pair_lanes.hpp"

#include <algorithm>
#include <cstring>

namespace {

using u64 = std::uint64_t;

// A lane's end in arithmetic: endless, less one when it left the window,
// less one more at the fault pattern.
static_assert(end_code(path_end::no_error) == end_code(path_end::endless) - 1 &&
              end_code(path_end::fault) == end_code(path_end::endless) - 2);

// N words in one vector register.
template <int N> struct lane_vector;
template <> struct lane_vector<2> { using type = u64 __attribute__((vector_size(16))); };
template <> struct lane_vector<4> { using type = u64 __attribute__((vector_size(32))); };
template <> struct lane_vector<8> { using type = u64 __attribute__((vector_size(64))); };

// Whether any lane of v is not zero, by folding its halves together: read
// lane by lane, every lane is moved to a general register on its own, a
// dozen instructions at each step of a group.
template <int N, typename lanes> __attribute__((always_inline)) inline u64 any_lane(lanes v) {
    if constexpr (N == 8) {
        v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
        v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
        v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    } else if constexpr (N == 4) {
        v |= __builtin_shufflevector(v, v, 2, 3, 0, 1);
        v |= __builtin_shufflevector(v, v, 1, 0, 3, 2);
    } else {
        v |= __builtin_shufflevector(v, v, 1, 0);
    }
    return v[0];
}

// One group of N pairs, one vector register a word. Before `from` every
// pair is in the window, so the words are stepped with no look at the
// estimate. From `from` on, the group is stepped until each of its pairs
// has left the window or repeated, most within two steps; each lane keeps
// its end in masks and arithmetic, with no branch on a lane, so the lanes
// stay in their registers until the end. A pair that has repeated by
// `from` (its words map to themselves there, the window not left) is run
// again alone for the step of its repeat. Inlined into a function compiled
// for each instruction set below, or into the loop over the groups.
template <int N>
__attribute__((always_inline)) inline void group_paths(const u64* x, const u64* d,
                                                       std::uint32_t from, pair_path_end* out) {
    using lanes = typename lane_vector<N>::type;
    lanes xv, dv;
    std::memcpy(&xv, x, sizeof xv);
    std::memcpy(&dv, d, sizeof dv);
    lanes s, c, t, m;
    first_words(xv, dv, s, c);
    for (std::uint32_t steps = 1; steps < from; ++steps) {
        next_words(dv, s, c, t, m);
        s = t;
        c = m;
    }
    const std::uint32_t first = from > 1 ? from : 1;
    // Masks, all ones in a lane where they hold.
    lanes open = ~lanes{}, end_step = lanes{}, end_kind = lanes{};
    for (std::uint32_t steps = first;; ++steps) {
        const lanes e = ((s >> 56) + (c >> 56)) & 255;
        next_words(dv, s, c, t, m);
        // Out of the window: (e - window_low) mod 256 is above its span.
        constexpr unsigned window_span = window_high - window_low;
        const lanes outside = 0 - ((((e - window_low) & 255) + (255 - window_span)) >> 8);
        const lanes repeats = (lanes)(((t ^ s) | (m ^ c)) == 0);
        const lanes pattern = (e ^ fault_estimate) | (~(s & c) >> fault_bits_at & 7);
        const lanes fault = outside & (lanes)(pattern == 0);
        const lanes ends = (outside | repeats) & open;
        // A lane's end: endless, less one where it left the window, less
        // one more at the fault pattern.
        end_step |= ends & steps;
        end_kind |= ends & (end_code(path_end::endless) + outside + fault);
        open &= ~ends;
        if (any_lane<N>(open) == 0) {
            break;
        }
        s = t;
        c = m;
    }
    // A pair that repeats ends a step later (all ones is -1); one that
    // repeated at the first step looked at may have repeated before it,
    // and is rare enough to be looked for once for the whole group.
    const lanes repeated = (lanes)(end_kind == end_code(path_end::endless));
    const lanes steps_out = end_step - repeated;
    for (int i = 0; i < N; ++i) {
        out[i] = {static_cast<std::uint8_t>(end_kind[i]), static_cast<std::uint32_t>(steps_out[i])};
    }
    if (first > 1 && any_lane<N>(repeated & (lanes)(end_step == first)) != 0) {
        for (int i = 0; i < N; ++i) {
            if (repeated[i] != 0 && end_step[i] == first) {
                out[i] = run_pair_path_from(x[i], d[i], from);
            }
        }
    }
}

// Two lanes: SSE2, which every x86-64 has, and WebAssembly's 128-bit
// vectors where they are enabled.
void group_portable(const u64* x, const u64* d, std::uint32_t from, pair_path_end* out) {
    group_paths<2>(x, d, from, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void group_avx2(const u64* x, const u64* d, std::uint32_t from,
                                                pair_path_end* out) {
    group_paths<4>(x, d, from, out);
}

__attribute__((target("avx512f,avx512vl"))) void
group_avx512(const u64* x, const u64* d, std::uint32_t from, pair_path_end* out) {
    group_paths<8>(x, d, from, out);
}
#endif

struct group_function {
    void (*run)(const u64*, const u64*, std::uint32_t, pair_path_end*);
    std::size_t lanes;
};

group_function group_of(pair_lanes_isa isa) {
#if defined(__x86_64__)
    switch (isa) {
    case pair_lanes_isa::avx2:
        return {group_avx2, 4};
    case pair_lanes_isa::avx512:
        return {group_avx512, 8};
    default:
        break;
    }
#else
    (void)isa;
#endif
    return {group_portable, 2};
}

constexpr std::size_t most_lanes = 8;

} // namespace

const char* pair_lanes_name(pair_lanes_isa isa) {
    switch (isa) {
    case pair_lanes_isa::avx2:
        return "avx2";
    case pair_lanes_isa::avx512:
        return "avx512";
    default:
        return "portable";
    }
}

bool pair_lanes_supported(pair_lanes_isa isa) {
    switch (isa) {
    case pair_lanes_isa::portable:
        return true;
#if defined(__x86_64__)
    case pair_lanes_isa::avx2:
        return __builtin_cpu_supports("avx2");
    case pair_lanes_isa::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

pair_lanes_isa best_pair_lanes() {
    for (const pair_lanes_isa isa : {pair_lanes_isa::avx512, pair_lanes_isa::avx2}) {
        if (pair_lanes_supported(isa)) {
            return isa;
        }
    }
    return pair_lanes_isa::portable;
}

void run_pair_paths_from(pair_lanes_isa isa, const u64* x, const u64* d, std::size_t n,
                         std::uint32_t from, pair_path_end* out) {
    const group_function group = group_of(isa);
    std::size_t i = 0;
#if !defined(__x86_64__)
    // With one instruction set the groups are inlined here. Where many
    // steps come before the first look, two groups of two lanes go side by
    // side: each step waits on the one before, and one group alone leaves
    // the processor idle between them.
    constexpr std::uint32_t paired_groups_from = 12;
    if (from >= paired_groups_from) {
        for (; i + 4 <= n; i += 4) {
            group_paths<4>(x + i, d + i, from, out + i);
        }
    }
#endif
    for (; i + group.lanes <= n; i += group.lanes) {
        group.run(x + i, d + i, from, out + i);
    }
    if (i < n) {
        // The last group's empty lanes repeat its last pair, unread.
        u64 xs[most_lanes], ds[most_lanes];
        pair_path_end outs[most_lanes];
        for (std::size_t j = 0; j < group.lanes; ++j) {
            const std::size_t k = std::min(i + j, n - 1);
            xs[j] = x[k];
            ds[j] = d[k];
        }
        group.run(xs, ds, from, outs);
        std::copy(outs, outs + (n - i), out + i);
    }
}
