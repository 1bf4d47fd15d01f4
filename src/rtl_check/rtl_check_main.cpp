// divider_rtl_check VECTORS: every vector through the verilated RTL of
// rtl/divider_path.sv, each clock's sum and carry against the model's step,
// the outcome and the iteration against the vector.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Vdivider_path.h"
#include "divider_model.hpp"
#include "typed_mantissa.hpp"
#include "vector_file.hpp"
#include "verilated.h"

namespace {

// Mismatches printed in full; the rest are only counted.
constexpr int mismatches_shown = 10;
// More clocks than any path takes (34 steps at most) and the load.
constexpr int most_clocks = 64;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined; hi
// 1 and lo 2 give 0x100000002.
std::uint64_t word_of(split_word w) {
    return std::uint64_t{w.hi} << 32 | w.lo;
}

// One full clock: the low evaluation comes first so that the second one sees a rising edge. Inputs
// set before the call are the ones that edge takes, and the outputs can be read on return.
void tick(Vdivider_path& rtl) {
    rtl.clk_i = 0;
    rtl.eval();
    rtl.clk_i = 1;
    rtl.eval();
}

struct check_result {
    bool passed;
    std::string why; // the first difference, when not passed
};

std::string hex16(std::uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Loads the vector, then clocks the RTL beside the model's own steps until
// the RTL raises done.
check_result check_vector(Vdivider_path& rtl, const test_vector& v) {
    // The design is not reset between vectors, so this one clock with start high must replace
    // whatever the last vector left. Start drops before the next tick, or the operands would be
    // loaded again.
    rtl.start_i = 1;
    rtl.dividend_i = v.dividend_word;
    rtl.divisor_i = v.divisor_word;
    tick(rtl);
    rtl.start_i = 0;
    const split_word divisor = split_of(v.divisor_word);
    division_path path = start_division_path(split_of(v.dividend_word));
    for (int clock = 0; clock < most_clocks && !rtl.done_o; ++clock) {
        tick(rtl);
        // The RTL is clocked before the model steps, so a model path that ended on the last clock
        // without done having risen is caught here, before it is stepped past its end.
        if (path.end != path_end::running) {
            return {false, "iteration " + std::to_string(path.steps + 1) +
                               ": the RTL goes on where the model has ended"};
        }
        path = next_division_step(path, divisor);
        const std::uint64_t sum = word_of(path.remainder.sum);
        const std::uint64_t carry = word_of(path.remainder.carry);
        if (rtl.sum_o != sum || rtl.carry_o != carry) {
            return {false, "iteration " + std::to_string(path.steps) + ": sum " + hex16(rtl.sum_o) +
                               " carry " + hex16(rtl.carry_o) + ", model sum " + hex16(sum) +
                               " carry " + hex16(carry)};
        }
    }
    // The loop also ends when its clocks run out; this must be told apart before the outcome and
    // iteration are read as results.
    if (!rtl.done_o) {
        return {false, "the RTL does not raise done"};
    }
    if (path.end == path_end::running) {
        return {false, "iteration " + std::to_string(path.steps) +
                           ": the RTL ends where the model goes on"};
    }
    // These come from the vector, not from the model, whose path is used only for the sums, the
    // carries and the moment of ending.
    if (rtl.outcome_o != v.outcome || rtl.iteration_o != v.iteration) {
        char text[96];
        std::snprintf(text, sizeof text, "outcome %x iteration %02x, vector %x %02x",
                      static_cast<unsigned>(rtl.outcome_o), static_cast<unsigned>(rtl.iteration_o),
                      v.outcome, v.iteration);
        return {false, text};
    }
    return {true, {}};
}

// Returns 2 so that callers can pass it on as the exit status: 0 means every vector passed, 1 that
// some differed, 2 that the check itself could not be completed.
int complain(const std::string& what) {
    std::fprintf(stderr, "divider_rtl_check: %s\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        return complain("usage: divider_rtl_check VECTORS");
    }
    const char* path = argv[1];
    FILE* in = std::fopen(path, "r");
    if (in == nullptr) {
        return complain(std::string("cannot open '") + path + "': " + std::strerror(errno));
    }
    const auto context = std::make_unique<VerilatedContext>();
    const auto rtl = std::make_unique<Vdivider_path>(context.get());
    // Reset is active low and held over one rising edge with start low, then released without a
    // clock.
    rtl->rst_ni = 0;
    rtl->start_i = 0;
    tick(*rtl);
    rtl->rst_ni = 1;
    rtl->eval();

    std::uint64_t passed = 0, failed = 0, line_number = 0;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    int status = 0;
    // getline gives -1 both at the end and on an error, which ferror tells apart after the loop.
    // It reuses and grows one buffer, freed once at the end.
    while ((length = getline(&line, &capacity, in)) > 0) {
        ++line_number;
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.back() == '\n') {
            text.remove_suffix(1);
        }
        const vector_line_read read = read_vector_line(text);
        if (read.kind == line_kind::nothing) {
            continue;
        }
        if (read.kind == line_kind::bad) {
            // Leaves the loop rather than returning, so that the buffer, the file and the model
            // are still cleaned up below.
            status = complain(std::string(path) + ":" + std::to_string(line_number) +
                              ": expected DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION in hex");
            break;
        }
        const check_result r = check_vector(*rtl, read.vector);
        if (r.passed) {
            ++passed;
            continue;
        }
        if (++failed <= mismatches_shown) {
            std::printf("mismatch at line %llu, %s %s: %s\n",
                        static_cast<unsigned long long>(line_number),
                        hex16(read.vector.dividend_word).c_str(),
                        hex16(read.vector.divisor_word).c_str(), r.why.c_str());
        }
    }
    if (status == 0 && std::ferror(in)) {
        status = complain(std::string("cannot read '") + path + "': " + std::strerror(errno));
    }
    std::free(line);
    std::fclose(in);
    rtl->final();
    if (status != 0) {
        return status;
    }
    // A checker that checked nothing must not report success.
    if (passed + failed == 0) {
        return complain(std::string("no vectors in '") + path + "'");
    }
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(failed));
    // Output is buffered, so a full disk may show only when stdout is closed; a lost report must
    // not exit as a pass.
    if (std::ferror(stdout) || std::fclose(stdout) != 0) {
        return complain(std::string("write error: ") + std::strerror(errno));
    }
    return failed == 0 ? 0 : 1;
}
