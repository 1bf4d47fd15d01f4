// The five report modes' writers: runs and --by-divisor as fault lines,
// --vectors as vector lines, --count and --by-iteration as totals.
#include "mode_writers.hpp"

#include "fault_lines.hpp"
#include "test_vectors.hpp"

namespace {

// Across the densest fault lines a slice's lines run to hundreds of
// megabytes: they are made a piece at a time, never held whole. Those
// the spool does not keep as they are measured are counted past what it
// keeps, not made, so that they are made only once more.
slice_entry spool_fault_lines(run_state& run, slice_work& s, std::uint64_t index,
                              const std::string& cells, line_format format) {
    const run_plan& p = run.plan;
    const int dividend_digits = p.dividends.digits, divisor_digits = p.divisors.digits;
    order_fault_blocks(s.faults);
    return spool_slice_lines(
        run.out, index, s.counts,
        [&](const piece_sink& sink) {
            make_fault_lines(s.faults, dividend_digits, divisor_digits, format, sink);
        },
        cells,
        [&](std::uint64_t most, const piece_sink& sink) {
            return make_fault_lines_upto(s.faults, dividend_digits, divisor_digits, format, most,
                                         sink);
        });
}

slice_entry spool_runs(run_state& run, slice_work& s, std::uint64_t index,
                       const std::string& cells) {
    return spool_fault_lines(run, s, index, cells, line_format::runs);
}

slice_entry spool_by_divisor(run_state& run, slice_work& s, std::uint64_t index,
                             const std::string& cells) {
    return spool_fault_lines(run, s, index, cells, line_format::by_divisor);
}

// Lines around every fault pair of a dense slice run to gigabytes: made a
// piece at a time, as the runs are. The header goes with the whole
// range's first slice, so that the shards joined in order are the whole
// run's file.
slice_entry spool_vector_lines(run_state& run, slice_work& s, std::uint64_t index,
                               const std::string& cells) {
    const run_plan& p = run.plan;
    const std::string header = s.divisors.first == p.divisors.first ? p.vector_header : "";
    const auto random = pairs_in_slice(run.random, s.divisors);
    return spool_slice_lines(
        run.out, index, s.counts,
        [&](const piece_sink& sink) {
            sink(header);
            make_vector_lines(s.faults, s.endless, p.dividends, s.divisors, random, sink);
        },
        cells,
        [&](std::uint64_t, const piece_sink&) {
            return header.size() +
                   vector_lines_size(s.faults, s.endless, p.dividends, s.divisors, random);
        });
}

// --count keeps only the slice's counts; --by-iteration its table of fault
// pairs by iteration too, which the run adds up as slices are committed.
slice_entry spool_counts(run_state& run, slice_work& s, std::uint64_t index,
                         const std::string& cells) {
    return spool_slice(run.out, index, s.counts, "", cells);
}

slice_entry spool_iteration_table(run_state& run, slice_work& s, std::uint64_t index,
                                  const std::string& cells) {
    pairs_by_steps table;
    for (std::uint32_t steps = 0; steps < s.fault_steps.size(); ++steps) {
        if (s.fault_steps[steps] != 0) {
            table[steps] = s.fault_steps[steps];
        }
    }
    std::vector<pair_count>().swap(s.fault_steps);
    return spool_slice(run.out, index, s.counts, iteration_lines(table), cells);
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

const mode_writer runs_writer = {.lines_per_slice = true,
                                 .needs_faults = true,
                                 .needs_endless = false,
                                 .needs_fault_steps = false,
                                 .adds_iteration_tables = false,
                                 .spool = spool_runs,
                                 .ending = no_ending};
const mode_writer by_divisor_writer = {.lines_per_slice = true,
                                       .needs_faults = true,
                                       .needs_endless = false,
                                       .needs_fault_steps = false,
                                       .adds_iteration_tables = false,
                                       .spool = spool_by_divisor,
                                       .ending = no_ending};
const mode_writer vectors_writer = {.lines_per_slice = true,
                                    .needs_faults = true,
                                    .needs_endless = true,
                                    .needs_fault_steps = false,
                                    .adds_iteration_tables = false,
                                    .spool = spool_vector_lines,
                                    .ending = no_ending};
const mode_writer count_writer = {.lines_per_slice = false,
                                  .needs_faults = false,
                                  .needs_endless = false,
                                  .needs_fault_steps = false,
                                  .adds_iteration_tables = false,
                                  .spool = spool_counts,
                                  .ending = count_ending};
const mode_writer iteration_writer = {.lines_per_slice = false,
                                      .needs_faults = false,
                                      .needs_endless = false,
                                      .needs_fault_steps = true,
                                      .adds_iteration_tables = true,
                                      .spool = spool_iteration_table,
                                      .ending = iteration_ending};

} // namespace

const mode_writer& writer_for(report_mode mode) {
    switch (mode) {
    case report_mode::count:
        return count_writer;
    case report_mode::by_iteration:
        return iteration_writer;
    case report_mode::vectors:
        return vectors_writer;
    case report_mode::by_divisor:
        return by_divisor_writer;
    case report_mode::runs:
        break;
    }
    return runs_writer;
}
