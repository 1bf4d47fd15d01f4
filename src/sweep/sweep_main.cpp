// divider_sweep: which pairs of mantissas take divider_trace's path to the
// fault pattern, over whole ranges, on all cores and across machines.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sweep_interrupts.hpp"
#include "sweep_options.hpp"
#include "sweep_run.hpp"

int main(int argc, char** argv) {
    sweep_options options;
    const int status = parse_options(argc, argv, options);
    if (status < 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        complain(std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    if (options.plan_shards != 0) {
        return print_shard_plan(options);
    }
    catch_stop_signals();
    return run_sweep(options);
}
