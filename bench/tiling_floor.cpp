// The least work of any search that, like divider_sweep's, decides aligned
// blocks of pairs (halved along either operand) as a whole: the fewest
// such blocks that tile a window, each of one end at one step, and each of
// one end with its faults at one step (divider_sweep's search may decide
// pairs that end without error at different steps together), found by
// dynamic programming over every aligned block of the window from each
// pair's own path. Against it, the blocks and pairs the search decides.
//   tiling_floor DIVIDENDS DIVISORS   (each 2^k values from a multiple of 2^k, k <= 10)
#include <cstdio>
#include <vector>

#include "mantissa_text.hpp"
#include "pair_path.hpp"
#include "search_api.hpp"

namespace {

int log2_exact(std::uint64_t n) {
    int k = 0;
    while ((std::uint64_t{1} << k) < n) {
        ++k;
    }
    return (std::uint64_t{1} << k) == n ? k : -1;
}

} // namespace

int main(int argc, char** argv) {
    const auto a = argc == 3 ? parse_range(argv[1]) : std::nullopt;
    const auto d = argc == 3 ? parse_range(argv[2]) : std::nullopt;
    const int la = a ? log2_exact(range_size(*a)) : -1, ld = d ? log2_exact(range_size(*d)) : -1;
    if (la < 0 || ld < 0 || la > 10 || ld > 10 || a->first % range_size(*a) != 0 ||
        d->first % range_size(*d) != 0) {
        std::fprintf(stderr,
                     "usage: tiling_floor DIVIDENDS DIVISORS (aligned, 2^k values, k <= 10)\n");
        return 2;
    }
    const std::size_t na = std::size_t{1} << la, nd = std::size_t{1} << ld;
    std::vector<pair_path_end> paths(na * nd);
    for (std::size_t x = 0; x < na; ++x) {
        for (std::size_t y = 0; y < nd; ++y) {
            paths[x * nd + y] = run_pair_path(mantissa_word(a->first + x, a->digits),
                                              mantissa_word(d->first + y, d->digits));
        }
    }
    // The fewest tiles of one outcome each, by dynamic programming: level
    // (i, j) holds blocks of 2^i dividends by 2^j divisors, each with its
    // fewest tiles and its outcome when it is of one (else -1).
    const auto fewest = [&](bool any_step_without_error) {
        struct cell {
            std::uint32_t tiles;
            int outcome;
        };
        std::vector<std::vector<std::vector<cell>>> level(la + 1,
                                                          std::vector<std::vector<cell>>(ld + 1));
        level[0][0].resize(na * nd);
        for (std::size_t n = 0; n < na * nd; ++n) {
            const pair_path_end p = paths[n];
            const bool step_counts =
                p.end == end_code(path_end::fault) ||
                (p.end == end_code(path_end::no_error) && !any_step_without_error);
            level[0][0][n] = {1, 64 * p.end + static_cast<int>(step_counts ? p.steps : 0)};
        }
        for (int i = 0; i <= la; ++i) {
            for (int j = 0; j <= ld; ++j) {
                if (i == 0 && j == 0) {
                    continue;
                }
                const std::size_t ca = na >> i, cd = nd >> j;
                auto& here = level[i][j];
                here.assign(ca * cd, {~0u, -1});
                for (std::size_t x = 0; x < ca; ++x) {
                    for (std::size_t y = 0; y < cd; ++y) {
                        cell best = {~0u, -1};
                        const auto take = [&](cell p, cell q) {
                            const cell c = p.outcome >= 0 && p.outcome == q.outcome
                                               ? cell{1, p.outcome}
                                               : cell{p.tiles + q.tiles, -1};
                            if (c.tiles < best.tiles) {
                                best = c;
                            }
                        };
                        if (i > 0) {
                            const auto& half = level[i - 1][j];
                            take(half[(2 * x) * cd + y], half[(2 * x + 1) * cd + y]);
                        }
                        if (j > 0) {
                            const auto& half = level[i][j - 1];
                            take(half[x * (2 * cd) + 2 * y], half[x * (2 * cd) + 2 * y + 1]);
                        }
                        here[x * cd + y] = best;
                    }
                }
            }
        }
        return level[la][ld][0].tiles;
    };
    const std::uint32_t by_step = fewest(false), by_end = fewest(true);
    const search_result found = search_pairs(*a, *d);
    std::printf(
        "%s %s: the fewest aligned blocks of one end at one step: %u; of one end, "
        "faults at one step: %u; the search decides %llu (%.1f times the latter), in %llu "
        "blocks followed and %llu single pairs\n",
        argv[1], argv[2], by_step, by_end, static_cast<unsigned long long>(found.stats.leaves),
        double(found.stats.leaves) / by_end, static_cast<unsigned long long>(found.stats.blocks),
        static_cast<unsigned long long>(found.stats.pairs));
    return 0;
}
