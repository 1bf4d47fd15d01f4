// --shard-plan N: the cut into N shards, a line each, streamed.
#include <cstring>
#include <string>
#include <unistd.h>

#include "complaints.hpp"
#include "durable_files.hpp"
#include "shard_plan.hpp"
#include "sweep_run.hpp"

int print_shard_plan(const sweep_options& o) {
    const std::uint64_t n = o.plan_shards;
    const work_profile profile =
        n == 1 ? work_profile{} : estimate_shard_work(o.dividends, o.divisors, n, o.threads);
    // Streamed: the lines of many shards need not all be held.
    std::string text;
    for (std::uint64_t k = 1; k <= n; ++k) {
        text += shard_plan_line(k, n == 1 ? shard_slice{o.divisors, false, 1}
                                          : cut_shard(profile, o.divisors, k, n));
        if (text.size() >= 65536 || k == n) {
            if (const int error = write_whole(STDOUT_FILENO, text); error != 0) {
                complain(std::string("write error: ") + std::strerror(error));
                return 1;
            }
            text.clear();
        }
    }
    return 0;
}
