// Jobs 0 .. jobs - 1 handed out in order to threads as each finishes its
// last: the one work queue of the search's users. Not for WebAssembly,
// where the explorer's workers take the jobs instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <vector>

// Threads started with pthread_create, which reports a failure (under a
// memory limit, say) instead of throwing: callers do with the threads
// they got.
struct started_threads {
    std::vector<pthread_t> ids;
};

// Up to n threads, each calling work(); `work` must outlive them.
template <typename body> started_threads start_threads(unsigned n, body& work) {
    started_threads t;
    for (unsigned i = 0; i < n; ++i) {
        pthread_t id;
        const auto run = [](void* w) -> void* {
            (*static_cast<body*>(w))();
            return nullptr;
        };
        if (pthread_create(&id, nullptr, run, &work) != 0) {
            break;
        }
        t.ids.push_back(id);
    }
    return t;
}

inline void join_threads(started_threads& t) {
    for (pthread_t id : t.ids) {
        pthread_join(id, nullptr);
    }
    t.ids.clear();
}

// Calls job(i, t) for every i on at most `threads` threads, t the thread's
// number below `threads` (the calling thread is 0), and returns once all
// have returned; `more()` false stops handing out jobs.
template <typename run, typename go_on>
void run_jobs(std::size_t jobs, unsigned threads, run&& job, go_on&& more) {
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> numbers{1};
    const auto work = [&](unsigned t) {
        for (std::size_t i; more() && (i = next.fetch_add(1)) < jobs;) {
            job(i, t);
        }
    };
    auto helper = [&] { work(numbers.fetch_add(1)); };
    const unsigned n =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, jobs)));
    started_threads helpers = start_threads(n - 1, helper);
    work(0);
    join_threads(helpers);
}

template <typename run> void run_jobs(std::size_t jobs, unsigned threads, run&& job) {
    run_jobs(jobs, threads, job, [] { return true; });
}
