// What each report mode writes, behind one small interface: a finished
// slice's results formatted into the spool, and the run's ending. Runs,
// --by-divisor and --vectors write every slice's lines as it is
// committed; --count and --by-iteration write a total at the end.
#pragma once

#include <cstdint>
#include <string>

#include "run_state.hpp"
#include "sweep_options.hpp"

struct mode_writer {
    // Whether each slice's lines go to the output as it is committed.
    bool lines_per_slice;
    // What the search must list for it: the fault blocks, the blocks of
    // pairs that never end (the map lists both besides).
    bool needs_faults;
    bool needs_endless;
    // Whether it needs only the fault pairs added up by step, no blocks.
    bool needs_fault_steps;
    // Whether the run adds up the committed slices' tables of fault pairs
    // by iteration.
    bool adds_iteration_tables;
    // The slice's results into the spool, with the map's cells; its
    // blocks may be reordered.
    slice_entry (*spool)(run_state& run, slice_work& s, std::uint64_t index,
                         const std::string& cells);
    // What follows the last slice: empty, or the total.
    std::string (*ending)(const run_state& run, const pair_counts& counts);
};

const mode_writer& writer_for(report_mode mode);
