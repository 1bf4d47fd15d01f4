// prove_window DIVIDENDS DIVISORS [--mutate]: the search's output over a
// window held to the model by an SMT solver. The search runs; then, slice
// by slice of the divisors, z3 is asked for a fault pair outside its runs,
// a pair of its runs that does not reach the fault pattern at the run's
// iteration, and the same two of the pairs that never end, with the
// model's path unrolled 40 steps. Each must be unsat. With --mutate, the
// output is changed first (one run removed, one run's end moved by one,
// one endless block removed) and each change must be refuted by a
// counterexample that the model's own loop confirms. Exit status 0: every
// question unsat; 1: one was not; 3: those asked were, but a question of
// too many blocks was not asked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "divider_model.hpp"
#include "mantissa_text.hpp"
#include "searched_output.hpp"
#include "typed_mantissa.hpp"
#include "window_questions.hpp"
#include "work_queue.hpp"

namespace {

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

window_settings on_all_cores(window_question only) {
    window_settings how;
    how.threads = cores();
    how.only = only;
    return how;
}

division_path model_path(std::uint64_t a, mantissa_range dividends, std::uint64_t b,
                         mantissa_range divisors) {
    return run_division_path(typed_mantissa(a, dividends.digits),
                             typed_mantissa(b, divisors.digits));
}

void print_answers(const std::vector<window_answer>& answers, mantissa_range dividends,
                   mantissa_range divisors) {
    for (const window_answer& w : answers) {
        if (!w.asked) {
            std::printf("  %s: not asked, too many blocks\n", question_text(w.question));
            continue;
        }
        std::printf("  %s: %s, %llu queries, %.2f s", question_text(w.question),
                    w.holds     ? "unsat"
                    : w.unknown ? "unknown"
                                : "sat",
                    static_cast<unsigned long long>(w.slices), w.seconds);
        if (!w.holds && !w.unknown) {
            std::printf(" (%s %s)", hex_digits(w.dividend, dividends.digits).c_str(),
                        hex_digits(w.divisor, divisors.digits).c_str());
        }
        std::printf("\n");
    }
}

const window_answer& answer_to(const std::vector<window_answer>& answers, window_question q) {
    for (const window_answer& w : answers) {
        if (w.question == q) {
            return w;
        }
    }
    return answers.front();
}

bool in_block(const pair_block& k, std::uint64_t a, std::uint64_t b) {
    return a >= k.dividend_first && a <= k.dividend_last && b >= k.divisor_first &&
           b <= k.divisor_last;
}

// The three changes, each refuted with a pair the model's loop confirms.
bool refute_mutations(mantissa_range dividends, mantissa_range divisors,
                      const window_output& output) {
    bool all = true;
    if (!output.faults.empty()) {
        window_output removed = output;
        const pair_block gone = removed.faults[removed.faults.size() / 2];
        removed.faults.erase(removed.faults.begin() + long(removed.faults.size() / 2));
        const auto answers =
            ask_window(dividends, divisors, removed, on_all_cores(window_question::fault_missing));
        const window_answer& w = answer_to(answers, window_question::fault_missing);
        const division_path p = model_path(w.dividend, dividends, w.divisor, divisors);
        const bool ok = !w.holds && !w.unknown && in_block(gone, w.dividend, w.divisor) &&
                        p.end == path_end::fault && p.steps == gone.steps;
        std::printf("one run removed: %s\n", ok ? "refuted" : "NOT REFUTED");
        print_answers({w}, dividends, divisors);
        all = all && ok;
    }
    // A run's end moved past a dividend the model does not put in it.
    bool moved = false;
    for (std::size_t i = 0; i < output.faults.size() && !moved; ++i) {
        const pair_block k = output.faults[i];
        if (k.dividend_last == dividends.last) {
            continue;
        }
        const division_path p =
            model_path(k.dividend_last + 1, dividends, k.divisor_first, divisors);
        if (p.end == path_end::fault && p.steps == k.steps) {
            continue;
        }
        moved = true;
        window_output changed = output;
        changed.faults[i].dividend_last += 1;
        const auto answers =
            ask_window(dividends, divisors, changed, on_all_cores(window_question::fault_wrong));
        const window_answer& w = answer_to(answers, window_question::fault_wrong);
        const division_path q = model_path(w.dividend, dividends, w.divisor, divisors);
        const bool ok = !w.holds && !w.unknown && w.dividend == k.dividend_last + 1 &&
                        !(q.end == path_end::fault && q.steps == k.steps);
        std::printf("one run's end moved by one: %s\n", ok ? "refuted" : "NOT REFUTED");
        print_answers({w}, dividends, divisors);
        all = all && ok;
    }
    if (!output.endless.empty()) {
        window_output removed = output;
        const pair_block gone = removed.endless[removed.endless.size() / 2];
        removed.endless.erase(removed.endless.begin() + long(removed.endless.size() / 2));
        const auto answers = ask_window(dividends, divisors, removed,
                                        on_all_cores(window_question::endless_missing));
        const window_answer& w = answer_to(answers, window_question::endless_missing);
        const division_path p = model_path(w.dividend, dividends, w.divisor, divisors);
        const bool ok = !w.holds && !w.unknown && in_block(gone, w.dividend, w.divisor) &&
                        p.end == path_end::endless;
        std::printf("one endless block removed: %s\n", ok ? "refuted" : "NOT REFUTED");
        print_answers({w}, dividends, divisors);
        all = all && ok;
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool mutate = false, verbose = false;
    std::size_t per_slice = 512, most = window_settings{}.most_blocks;
    std::vector<const char*> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mutate") == 0) {
            mutate = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--most") == 0 && i + 1 < argc) {
            most = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--slice") == 0 && i + 1 < argc) {
            per_slice = std::strtoull(argv[++i], nullptr, 10);
        } else {
            operands.push_back(argv[i]);
        }
    }
    const auto dividends = operands.size() == 2 ? parse_range(operands[0]) : std::nullopt;
    const auto divisors = operands.size() == 2 ? parse_range(operands[1]) : std::nullopt;
    if (!dividends || !divisors || per_slice == 0) {
        std::fprintf(stderr, "usage: prove_window [--mutate] [--verbose] [--slice BLOCKS] [--most "
                             "BLOCKS] DIVIDENDS DIVISORS\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    const window_output output = searched_output(*dividends, *divisors, cores());
    const double searched =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double pairs = double(range_size(*dividends)) * double(range_size(*divisors));
    std::printf("%s %s: 2^%.1f pairs, %zu fault blocks, %zu endless blocks, searched in %.2f s\n",
                range_text(dividends->first, dividends->last, dividends->digits).c_str(),
                range_text(divisors->first, divisors->last, divisors->digits).c_str(),
                std::log2(pairs), output.faults.size(), output.endless.size(), searched);
    if (mutate) {
        return refute_mutations(*dividends, *divisors, output) ? 0 : 1;
    }
    const query_note note = [](window_question q, std::size_t slice, std::size_t slices,
                               std::size_t blocks, double seconds) {
        std::fprintf(stderr, "prove_window: %s: slice %zu of %zu, %zu blocks, %.2f s\n",
                     question_text(q), slice + 1, slices, blocks, seconds);
    };
    window_settings how;
    how.blocks_per_slice = per_slice;
    how.most_blocks = most;
    how.threads = cores();
    const auto answers =
        ask_window(*dividends, *divisors, output, how, verbose ? note : query_note{});
    print_answers(answers, *dividends, *divisors);
    bool all = true, every_one_asked = true;
    for (const window_answer& w : answers) {
        all = all && (w.holds || !w.asked);
        every_one_asked = every_one_asked && w.asked;
    }
    // Endless blocks too many to ask of: each of their pairs goes through
    // the model's own loop instead. That shows none of them ends; that no
    // pair is missing from them stays unasked.
    if (!answer_to(answers, window_question::endless_wrong).asked) {
        const auto started_loop = std::chrono::steady_clock::now();
        std::atomic<std::uint64_t> wrong{0};
        run_jobs(output.endless.size(), cores(), [&](std::size_t i, unsigned) {
            const pair_block& k = output.endless[i];
            for (std::uint64_t b = k.divisor_first; b <= k.divisor_last; ++b) {
                for (std::uint64_t a = k.dividend_first; a <= k.dividend_last; ++a) {
                    if (model_path(a, *dividends, b, *divisors).end != path_end::endless) {
                        wrong.fetch_add(1);
                    }
                }
            }
        });
        std::printf(
            "  the output's endless pairs through the model's loop: %llu end, %.2f s\n",
            static_cast<unsigned long long>(wrong.load()),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_loop).count());
        all = all && wrong.load() == 0;
    }
    return !all ? 1 : every_one_asked ? 0 : 3;
}
