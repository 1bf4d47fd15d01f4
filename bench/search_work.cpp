// Where the search's work goes: blocks followed, single pairs, and steps
// (of blocks, of the blocks' three-valued words, of single pairs), with the
// CPU time, for a rectangle searched on all cores. With --floor, also the
// pairs that no exact search of this kind can decide other than one at a
// time (the search's time then counts their check too). With --lanes, the
// blocks decided pair by pair use the given instructions (portable, avx2 or
// avx512) rather than the best the machine has.
//   search_work [--floor] [--lanes NAME] DIVIDENDS DIVISORS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "divisor_slices.hpp"
#include "mantissa_text.hpp"
#include "search_api.hpp"
#include "work_queue.hpp"

int main(int argc, char** argv) {
    const bool measure_floor = argc >= 4 && std::string(argv[1]) == "--floor";
    if (measure_floor) {
        ++argv;
        --argc;
    }
    // Every block decided at one step, as before the search went on past
    // pairs leaving unseen.
    const bool strict = argc >= 4 && std::string(argv[1]) == "--strict";
    if (strict) {
        ++argv;
        --argc;
    }
    pair_lanes_isa lanes = best_pair_lanes();
    if (argc == 5 && std::string(argv[1]) == "--lanes") {
        const std::string name = argv[2];
        bool known = false;
        for (const pair_lanes_isa isa :
             {pair_lanes_isa::portable, pair_lanes_isa::avx2, pair_lanes_isa::avx512}) {
            if (name == pair_lanes_name(isa)) {
                lanes = isa;
                known = true;
            }
        }
        if (!known || !pair_lanes_supported(lanes)) {
            std::fprintf(stderr, "search_work: no lanes %s on this machine\n", name.c_str());
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: search_work [--floor] [--strict] [--lanes NAME] DIVIDENDS DIVISORS\n");
        return 2;
    }
    const auto a = parse_range(argv[1]), d = parse_range(argv[2]);
    if (!a || !d) {
        std::fprintf(stderr, "search_work: bad range\n");
        return 2;
    }
    // Slices of divisors, as the command cuts them.
    const std::vector<mantissa_range> columns = slice_range(*d, divisor_slice_bits(*d));
    // What each thread searched with and found, on cache lines of its own.
    struct alignas(128) own_context {
        search_sinks sinks;
        search_settings settings;
        pair_counts counts{};
        search_stats stats;
        isolation_count floor;
    };
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<own_context> own(threads);
    for (own_context& o : own) {
        o.settings.lanes = lanes;
        o.settings.lenient = !strict;
        if (measure_floor) {
            o.floor = {*a, *d, 0, 0};
            o.sinks.floor = &o.floor;
        }
    }
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    run_jobs(columns.size(), threads, [&](std::size_t i, unsigned t) {
        const search_result r = search_pairs(*a, columns[i], own[t].sinks, own[t].settings);
        add_counts(own[t].counts, r.counts);
        add_stats(own[t].stats, r.stats);
    });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pair_counts counts{};
    search_stats all;
    std::uint64_t isolated = 0, isolated_by_step = 0;
    for (const own_context& o : own) {
        isolated += o.floor.isolated;
        isolated_by_step += o.floor.isolated_by_step;
        add_counts(counts, o.counts);
        add_stats(all, o.stats);
    }
    const std::uint64_t block_steps =
        all.work - all.pair_steps - all.word_steps - all.refined_word_steps;
    std::printf("%s %s: %s pairs; %llu blocks, %llu single pairs; steps: %llu of blocks, %llu of "
                "their words, %llu of refined words, %llu of single pairs; %.2f CPU s, %.2f s "
                "on %zu threads\n",
                argv[1], argv[2], decimal(counts.searched).c_str(),
                static_cast<unsigned long long>(all.blocks),
                static_cast<unsigned long long>(all.pairs),
                static_cast<unsigned long long>(block_steps),
                static_cast<unsigned long long>(all.word_steps),
                static_cast<unsigned long long>(all.refined_word_steps),
                static_cast<unsigned long long>(all.pair_steps),
                double(std::clock() - cpu) / CLOCKS_PER_SEC, wall, own.size());
    std::printf("%llu block steps went on with pairs that may have left; %llu such blocks "
                "searched again in halves, %llu strictly\n",
                static_cast<unsigned long long>(all.lenient_steps),
                static_cast<unsigned long long>(all.halved_again),
                static_cast<unsigned long long>(all.searched_again));
    std::printf("%llu runs of one divisor's dividends decided by their estimates\n",
                static_cast<unsigned long long>(all.estimate_runs));
    if (measure_floor) {
        std::printf("floor: %llu pairs differ from each of their neighbours and must be decided "
                    "one at a time; the search decided %llu single pairs, %.1f times as many\n",
                    static_cast<unsigned long long>(isolated),
                    static_cast<unsigned long long>(all.pairs),
                    isolated ? double(all.pairs) / double(isolated) : 0.0);
        std::printf("floor for a search that decides a block at one step: %llu pairs leave the "
                    "window at another step or end than each of their neighbours; %.1f times "
                    "fewer than the single pairs\n",
                    static_cast<unsigned long long>(isolated_by_step),
                    isolated_by_step ? double(all.pairs) / double(isolated_by_step) : 0.0);
    }
    return 0;
}
