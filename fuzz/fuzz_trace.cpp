// libFuzzer target: one whole divider_trace run on arbitrary standard input.
// Every input must end in a verdict, within 34 iterations, without reading
// or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console_front_end.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool streams_ready = [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
        return true;
    }();
    (void)streams_ready;

    const int in = memfd_create("fuzz_input", 0);
    if (in < 0 || write(in, data, size) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    lseek(in, 0, SEEK_SET);
    dup2(in, STDIN_FILENO);
    close(in);
    if (run_division_trace() != 0) {
        __builtin_trap(); // /dev/null takes every write
    }
    return 0;
}
