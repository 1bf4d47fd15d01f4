// divider_trace: reads a dividend and a divisor mantissa in hex and
// prints the divider's path step by step, with its verdict.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console_front_end.hpp"

int main() {
    const int status = run_division_trace();
    // Some file systems (NFS, some FUSE ones) report a failed write only
    // when the file is closed.
    if (close(STDOUT_FILENO) != 0 && errno != EBADF && status == 0) {
        dprintf(STDERR_FILENO, "divider_trace: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}
