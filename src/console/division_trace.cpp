// divider_trace's session: the two replies, the path stepped and printed
// iteration by iteration, and the verdict at its end.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console_front_end.hpp"

// Prompts for two mantissas, then steps the divider model, printing each remainder before testing
// whether the path has ended, so the final one is shown too. The way the path ended picks the
// closing message. Prompts, trace and verdict go through one console, and a failed write is
// reported after its last flush.
static void put_text(console& io, const char* text) {
    console_write(io, text, std::strlen(text));
}

// The values a reply that yields no number leaves in place.
constexpr split_word starting_dividend = {0x0800BF60u, 0};
constexpr split_word starting_divisor = {0x0BFFFFC0u, 0};

int run_division_trace() {
    console io;
    open_console(io, STDIN_FILENO, STDOUT_FILENO);

    put_text(io, "Enter mantissas with first digit between 8 and f.\n");
    put_text(io, "Enter dividend mantissa in hex: ");
    // Each half of the word falls back separately: a field without a number keeps that half of the
    // starting value.
    const split_word dividend = read_mantissa(io, starting_dividend);
    put_text(io, "Enter divisor  mantissa in hex: ");
    const split_word divisor = read_mantissa(io, starting_divisor);

    division_path path = start_division_path(dividend);
    int iteration_number = 1;
    do {
        path = next_division_step(path, divisor);
        print_iteration_trace(io, path.remainder, iteration_number);
        ++iteration_number;
    } while (path.end == path_end::running);

    switch (path.end) {
    case path_end::fault:
        // The loop has already counted on, so a pattern met at step 9 prints iteration 10 and
        // 2^18.
        put_text(io, "error on iteration number ");
        console_put_decimal(io, iteration_number);
        put_text(io, "\nerror in the amount of one part in 2^");
        console_put_decimal(io, 2 * (iteration_number - 1));
        console_put(io, '\n');
        break;
    case path_end::endless:
        put_text(io, "no end: the remainder repeats from iteration ");
        // If step 12 gives back the words of step 11, iteration_number is 13 and 11 is printed.
        console_put_decimal(io, iteration_number - 2);
        put_text(io, " on and never leaves the window\n");
        break;
    default:
        put_text(io, "end and most likely no error\n");
        break;
    }

    if (!console_flush(io)) {
        dprintf(STDERR_FILENO, "divider_trace: write error: %s\n", strerror(io.out_errno));
        return 1;
    }
    return 0;
}
