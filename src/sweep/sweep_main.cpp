// divider_sweep: which pairs of mantissas take divider_trace's path to the
// fault pattern, over whole ranges, on all cores and across machines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "sweep_interrupts.hpp"
#include "sweep_options.hpp"
#include "sweep_run.hpp"

namespace {

// Some file systems (NFS, some FUSE ones) report a failed write only when
// the file is closed: a run that wrote its lines is not done until then.
int close_standard_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    if (close(STDOUT_FILENO) != 0 && errno != EBADF && status == 0) {
        complain(std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    return status;
}

int run(int argc, char** argv) {
    sweep_options options;
    const int status = parse_options(argc, argv, options);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    if (options.plan_shards != 0) {
        return print_shard_plan(options);
    }
    catch_stop_signals();
    return run_sweep(options);
}

} // namespace

int main(int argc, char** argv) {
    return close_standard_output(run(argc, argv));
}
