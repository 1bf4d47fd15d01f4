// Jobs 0 .. jobs - 1 handed out in order to threads as each finishes its
// last: the one work queue of the search's users. Not for WebAssembly,
// where the explorer's workers take the jobs instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls job(i, t) for every i on at most `threads` threads, t the thread's
// number (the calling thread is 0), and returns once all have returned;
// `more()` false stops handing out jobs.
template <typename run, typename go_on>
void run_jobs(std::size_t jobs, unsigned threads, run&& job, go_on&& more) {
    std::atomic<std::size_t> next{0};
    const auto work = [&](unsigned t) {
        for (std::size_t i; more() && (i = next.fetch_add(1)) < jobs;) {
            job(i, t);
        }
    };
    const unsigned n =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, jobs)));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < n; ++t) {
        workers.emplace_back(work, t);
    }
    work(0);
    for (std::thread& w : workers) {
        w.join();
    }
}

template <typename run> void run_jobs(std::size_t jobs, unsigned threads, run&& job) {
    run_jobs(jobs, threads, job, [] { return true; });
}
