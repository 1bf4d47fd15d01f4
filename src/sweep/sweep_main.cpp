// divider_sweep: which pairs of mantissas take divider_trace's path to the
// fault pattern, over whole ranges, on all cores and across machines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "complaints.hpp"
#include "sweep_interrupts.hpp"
#include "sweep_options.hpp"
#include "sweep_run.hpp"

namespace {

// Set where the tool started with standard output closed: /dev/null then
// holds fd 1, so that no file of the tool's takes it by accident.
bool stdout_was_closed = false;

// Fds 0, 1 and 2, if closed, are given /dev/null.
void fill_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
            stdout_was_closed = stdout_was_closed || fd == STDOUT_FILENO;
        }
    }
}

// Memory that cannot be had ends the run with one line and status 1, not
// an abort. Nothing is allocated here; a record made durable before stays
// as it was, and a rerun resumes from it.
void out_of_memory() {
    static const char line[] = "divider_sweep: out of memory\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
}

// Some file systems (NFS, some FUSE ones) report a failed write only when
// the file is closed: a run that wrote its lines is not done until then.
int close_standard_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    if (close(STDOUT_FILENO) != 0 && status == 0) {
        complain(std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    return status;
}

int run(int argc, char** argv) {
    fill_standard_fds();
    std::set_new_handler(out_of_memory);
    sweep_options options;
    const int status = parse_options(argc, argv, options);
    const bool to_stdout = status < 0 || (status == 0 && options.output_path == nullptr);
    if (stdout_was_closed && to_stdout) {
        complain("standard output is closed");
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

} // namespace

int main(int argc, char** argv) {
    return close_standard_output(run(argc, argv));
}
