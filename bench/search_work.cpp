// Where the search's work goes: blocks followed, single pairs, and steps
// (of blocks, of the blocks' three-valued words, of single pairs), with the
// CPU time, for a rectangle searched on all cores. With --floor, also the
// pairs that no exact search of this kind can decide other than one at a
// time (the search's time then counts their check too). With --lanes, the
// blocks decided pair by pair use the given instructions (portable, avx2 or
// avx512) rather than the best the machine has.
//   search_work [--floor] [--lanes NAME] DIVIDENDS DIVISORS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "sweep_report.hpp"
#include "sweep_search.hpp"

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
        lanes = name == "avx512" ? pair_lanes_isa::avx512
                : name == "avx2" ? pair_lanes_isa::avx2
                                 : pair_lanes_isa::portable;
        if (!pair_lanes_supported(lanes) ||
            (name != "portable" && name != "avx2" && name != "avx512")) {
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
    // Columns of 2^k divisors, as the command cuts them.
    std::vector<mantissa_range> columns;
    const std::uint64_t n = range_size(*d), parts = std::min<std::uint64_t>(n, 16384);
    int bits = 0;
    while ((n >> (bits + 1)) >= parts) {
        ++bits;
    }
    for (std::uint64_t v = d->first;;) {
        const std::uint64_t last = std::min(d->last, (((v >> bits) + 1) << bits) - 1);
        columns.push_back({v, last, d->digits});
        if (last == d->last) {
            break;
        }
        v = last + 1;
    }
    std::atomic<std::size_t> next{0};
    // One context a thread, each on cache lines of its own.
    struct alignas(128) own_context {
        search_context c;
        isolation_count floor;
    };
    std::vector<own_context> own(std::thread::hardware_concurrency());
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (own_context& o : own) {
        threads.emplace_back([&next, &columns, &a, &d, &o, measure_floor, strict, lanes] {
            search_context& c = o.c;
            c.lanes = lanes;
            c.lenient = !strict;
            if (measure_floor) {
                o.floor = {*a, *d, 0, 0};
                c.floor = &o.floor;
            }
            for (std::size_t i; (i = next.fetch_add(1)) < columns.size();) {
                search_pairs(*a, columns[i], c);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    search_context all;
    std::uint64_t isolated = 0, isolated_by_step = 0;
    for (const own_context& o : own) {
        const search_context& c = o.c;
        isolated += o.floor.isolated;
        isolated_by_step += o.floor.isolated_by_step;
        add_counts(all.counts, c.counts);
        all.work += c.work;
        all.blocks += c.blocks;
        all.pairs += c.pairs;
        all.pair_steps += c.pair_steps;
        all.word_steps += c.word_steps;
        all.refined_steps += c.refined_steps;
        all.lenient_steps += c.lenient_steps;
        all.searched_again += c.searched_again;
    }
    const std::uint64_t block_steps =
        all.work - all.pair_steps - all.word_steps - all.refined_steps;
    std::printf("%s %s: %s pairs; %llu blocks, %llu single pairs; steps: %llu of blocks, %llu of "
                "their words, %llu of refined words, %llu of single pairs; %.2f CPU s, %.2f s "
                "on %zu threads\n",
                argv[1], argv[2], decimal(all.counts.searched).c_str(),
                static_cast<unsigned long long>(all.blocks),
                static_cast<unsigned long long>(all.pairs),
                static_cast<unsigned long long>(block_steps),
                static_cast<unsigned long long>(all.word_steps),
                static_cast<unsigned long long>(all.refined_steps),
                static_cast<unsigned long long>(all.pair_steps),
                double(std::clock() - cpu) / CLOCKS_PER_SEC, wall, own.size());
    std::printf("%llu block steps went on with pairs that may have left; %llu such blocks "
                "searched again strictly\n",
                static_cast<unsigned long long>(all.lenient_steps),
                static_cast<unsigned long long>(all.searched_again));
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
