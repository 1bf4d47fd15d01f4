// The five report modes' writers: runs and --by-divisor as fault lines,
// --vectors as vector lines, --count and --by-iteration as totals.
#include "mode_writers.hpp"

#include "fault_lines.hpp"
#include "run_identity.hpp"
#include "test_vectors.hpp"

namespace {

// Across the densest fault lines a slice's lines run to hundreds of
// megabytes: they are made a piece at a time, never held whole.
slice_entry spool_fault_lines(run_state& run, slice_work& s, std::uint64_t index,
                              const std::string& cells) {
    const sweep_options& o = run.o;
    order_fault_blocks(s.faults);
    return spool_slice_lines(
        run.out, index, s.counts,
        [&](const piece_sink& sink) {
            make_fault_lines(s.faults, o.dividends.digits, o.divisors.digits,
                             o.mode == report_mode::by_divisor ? line_format::by_divisor
                                                               : line_format::runs,
                             sink);
        },
        cells);
}

// Lines around every fault pair of a dense slice run to gigabytes: made a
// piece at a time, as the runs are. The header goes with the whole
// range's first slice, so that the shards joined in order are the whole
// run's file.
slice_entry spool_vector_lines(run_state& run, slice_work& s, std::uint64_t index,
                               const std::string& cells) {
    const sweep_options& o = run.o;
    const std::string header = s.divisors.first == o.divisors.first ? vector_header(o) : "";
    const auto random = pairs_in_slice(run.random, s.divisors);
    return spool_slice_lines(
        run.out, index, s.counts,
        [&](const piece_sink& sink) {
            sink(header);
            make_vector_lines(s.faults, s.endless, o.dividends, s.divisors, random, sink);
        },
        cells,
        header.size() + vector_lines_size(s.faults, s.endless, o.dividends, s.divisors, random));
}

// --count keeps only the slice's counts; --by-iteration its fault lines,
// whose table the run adds up as slices are committed.
slice_entry spool_counts(run_state& run, slice_work& s, std::uint64_t index,
                         const std::string& cells) {
    std::string text;
    if (run.o.mode == report_mode::by_iteration) {
        append_fault_lines(s.faults, run.o.dividends.digits, run.o.divisors.digits,
                           line_format::by_iteration, text);
    }
    return spool_slice(run.out, index, s.counts, text, cells);
}

std::string no_ending(const run_state&, const pair_counts&) {
    return "";
}

std::string count_ending(const run_state&, const pair_counts& counts) {
    return count_line(counts);
}

std::string iteration_ending(const run_state& run, const pair_counts&) {
    return iteration_lines(run.table);
}

const mode_writer runs_writer = {true, spool_fault_lines, no_ending};
const mode_writer vectors_writer = {true, spool_vector_lines, no_ending};
const mode_writer count_writer = {false, spool_counts, count_ending};
const mode_writer iteration_writer = {false, spool_counts, iteration_ending};

} // namespace

const mode_writer& writer_for(report_mode mode) {
    switch (mode) {
    case report_mode::count:
        return count_writer;
    case report_mode::by_iteration:
        return iteration_writer;
    case report_mode::vectors:
        return vectors_writer;
    case report_mode::runs:
    case report_mode::by_divisor:
        break;
    }
    return runs_writer;
}
