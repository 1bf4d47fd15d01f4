#include "sweep_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "block_search.hpp"
#include "divisor_slices.hpp"
#include "durable_files.hpp"
#include "fault_lines.hpp"
#include "mantissa_text.hpp"
#include "shard_plan.hpp"
#include "sweep_interrupts.hpp"
#include "sweep_map.hpp"
#include "sweep_output.hpp"
#include "sweep_progress.hpp"
#include "test_vectors.hpp"
#include "work_queue.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// A shard of few slices gets more units from the dividends, at least
// this many, to keep many threads busy.
constexpr std::uint64_t least_units = 1024;

struct work_unit {
    mantissa_range dividends;
    std::size_t slice;
    std::atomic<double> progress{0};
};

// A slice of divisors with every dividend: its lines are written, in
// order, once all its units are done.
struct slice_work {
    mantissa_range divisors;
    std::size_t units_left = 0;
    std::vector<pair_block> faults;
    std::vector<pair_block> endless;
    std::size_t merge_mark = std::size_t{1} << 16;
    pair_counts counts{};
    bool done = false;
    slice_entry entry{};
};

const char* mode_name(report_mode mode) {
    switch (mode) {
    case report_mode::runs:
        return "runs";
    case report_mode::count:
        return "count";
    case report_mode::by_iteration:
        return "by-iteration";
    case report_mode::vectors:
        return "vectors";
    default:
        return "by-divisor";
    }
}

// Whether each slice's lines go to the output as it is committed, or the
// output is a total written at the end.
bool writes_lines(report_mode mode) {
    return mode == report_mode::runs || mode == report_mode::by_divisor ||
           mode == report_mode::vectors;
}

// The random draw of a run of vectors, as its options say it.
std::string draw_text(const sweep_options& o) {
    if (o.mode != report_mode::vectors || o.random_pairs == 0) {
        return "";
    }
    return " --random " + std::to_string(o.random_pairs) + " --seed " + std::to_string(o.seed);
}

// The comments that open a file of vectors; $readmemh skips them.
std::string vector_header(const sweep_options& o) {
    return "// divider_sweep --vectors " +
           range_text(o.dividends.first, o.dividends.last, o.dividends.digits) + " " +
           range_text(o.divisors.first, o.divisors.last, o.divisors.digits) + draw_text(o) +
           "\n// DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION; OUTCOME 1: reaches the fault "
           "pattern, 0: ends without error, 2: never ends\n";
}

// How the divisors are cut into slices, as a record says it: the words
// of the cuts that were never capped are kept, so that their runs resume.
std::string cut_text(mantissa_range divisors) {
    std::string text = " units " + std::to_string(slices_wanted);
    if (slice_bits(divisors, slices_wanted) > widest_slice_bits) {
        text += " of 2^" + std::to_string(widest_slice_bits);
    }
    return text;
}

// What a record must match for a run to resume it.
std::string search_description(const sweep_options& o) {
    return range_text(o.dividends.first, o.dividends.last, o.dividends.digits) + " " +
           range_text(o.divisors.first, o.divisors.last, o.divisors.digits) + " " +
           mode_name(o.mode) + draw_text(o) + " shard " + std::to_string(o.shard) + "/" +
           std::to_string(o.shards) + " map " +
           (o.map_path ? std::to_string(o.map_size) : std::string("none")) + cut_text(o.divisors);
}

std::string cells_text(const sweep_map& map) {
    std::string text;
    for (const auto& [key, c] : map.cells) {
        text += cell_line(key, c.fault, c.endless);
    }
    return text;
}

struct sweep_run {
    const sweep_options& o;
    sweep_output out;
    bool mapping = false;
    sweep_map map;
    std::mutex map_lock;

    std::vector<slice_work> slices;
    std::vector<std::unique_ptr<work_unit>> units;
    std::vector<typed_pair> random; // of the whole range, sorted
    std::mutex lock;                // slices' state and the units' results
    std::condition_variable finished;
    std::atomic<std::size_t> units_done{0};
    pair_count resumed_pairs = 0;
    pair_count total_pairs = 0;
    std::size_t committed = 0;

    explicit sweep_run(const sweep_options& options) : o(options) {}
};

// The slices of divisors are those of the whole range, cut at the shard's
// ends: narrower ones would lose much of the work the search shares between
// neighbouring divisors, so a shard costs its share of the whole run.
void plan_slices(sweep_run& run, const shard_slice& shard) {
    if (shard.empty) {
        return;
    }
    const int bits = divisor_slice_bits(run.o.divisors);
    for (const mantissa_range& d : slice_range(shard.divisors, bits)) {
        slice_work s;
        s.divisors = d;
        run.slices.push_back(std::move(s));
        run.total_pairs += pair_count{range_size(run.o.dividends)} * range_size(d);
    }
}

// Takes in what the record shows as done; false if it does not fit.
bool take_finished(sweep_run& run, const std::vector<slice_entry>& finished) {
    for (const slice_entry& e : finished) {
        if (e.slice >= run.slices.size() || run.slices[e.slice].done) {
            return false;
        }
        slice_work& s = run.slices[e.slice];
        s.done = true;
        s.entry = e;
        s.counts = e.counts;
        run.resumed_pairs += e.counts.searched;
        if (run.mapping) {
            const bool ok =
                for_each_cell(spooled_cells(run.out, e),
                              [&](std::uint64_t key, pair_count fault, pair_count endless) {
                                  cell_counts& c = run.map.cells[key];
                                  c.fault += fault;
                                  c.endless += endless;
                              });
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

void make_units(sweep_run& run) {
    if (run.slices.empty()) {
        return;
    }
    // A shard of few slices gets more units from the dividends, enough to
    // keep many threads busy; cutting them costs a little of the shared
    // work, so no more than that.
    const auto a_slices = slice_range(
        run.o.dividends,
        slice_bits(run.o.dividends, (least_units + run.slices.size() - 1) / run.slices.size()));
    for (std::size_t i = 0; i < run.slices.size(); ++i) {
        if (run.slices[i].done) {
            continue;
        }
        run.slices[i].units_left = a_slices.size();
        for (const mantissa_range& a : a_slices) {
            auto u = std::make_unique<work_unit>();
            u->dividends = a;
            u->slice = i;
            run.units.push_back(std::move(u));
        }
    }
}

// The last unit of a slice to finish writes the slice to the spool.
void finish_slice(sweep_run& run, slice_work& s, std::size_t index) {
    std::string cells;
    if (run.mapping) {
        sweep_map local{run.map.dividends, run.map.divisors, {}};
        add_blocks_to_map(local, s.faults, s.endless);
        cells = cells_text(local);
        std::lock_guard<std::mutex> guard(run.map_lock);
        merge_map(run.map, local);
    }
    const sweep_options& o = run.o;
    slice_entry e;
    if (o.mode == report_mode::runs || o.mode == report_mode::by_divisor) {
        // Across the densest fault lines a slice's lines run to hundreds of
        // megabytes: they are made a piece at a time, never held whole.
        order_fault_blocks(s.faults);
        e = spool_slice_lines(
            run.out, index, s.counts,
            [&](const piece_sink& sink) {
                make_fault_lines(s.faults, o.dividends.digits, o.divisors.digits, o.mode, sink);
            },
            cells);
    } else {
        std::string text;
        if (o.mode == report_mode::vectors) {
            // The header goes with the whole range's first slice, so that the
            // shards joined in order are the whole run's file.
            if (s.divisors.first == o.divisors.first) {
                text = vector_header(o);
            }
            append_vector_lines(s.faults, s.endless, o.dividends, s.divisors,
                                pairs_in_slice(run.random, s.divisors), text);
        } else if (o.mode == report_mode::by_iteration) {
            append_fault_lines(s.faults, o.dividends.digits, o.divisors.digits, o.mode, text);
        }
        e = spool_slice(run.out, index, s.counts, text, cells);
    }
    std::vector<pair_block>().swap(s.faults);
    std::vector<pair_block>().swap(s.endless);
    std::lock_guard<std::mutex> guard(run.lock);
    s.entry = e;
    s.done = true;
    run.finished.notify_all();
}

// Searches one unit; the last of its slice to finish writes the slice.
void work_on(sweep_run& run, std::size_t i) {
    work_unit& u = *run.units[i];
    slice_work& s = run.slices[u.slice];
    std::vector<pair_block> faults, endless;
    search_context context;
    context.sinks.faults = run.o.mode != report_mode::count || run.mapping ? &faults : nullptr;
    context.sinks.endless = run.mapping || run.o.mode == report_mode::vectors ? &endless : nullptr;
    context.sinks.stop = &stop_flag();
    context.sinks.progress = &u.progress;
    search_pairs(u.dividends, s.divisors, context);
    if (context.stopped) {
        return;
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        // Where one unit found all of a slice's blocks, they are kept, not copied.
        for (auto [from, into] : {std::pair{&faults, &s.faults}, std::pair{&endless, &s.endless}}) {
            if (into->empty()) {
                into->swap(*from);
            } else {
                into->insert(into->end(), from->begin(), from->end());
            }
        }
        // A slice of many units merges what they found as it grows.
        if (s.faults.size() + s.endless.size() >= s.merge_mark) {
            merge_blocks(s.faults);
            merge_blocks(s.endless);
            s.merge_mark = std::max(s.merge_mark, 2 * (s.faults.size() + s.endless.size()));
        }
        add_counts(s.counts, context.counts);
        last = --s.units_left == 0;
    }
    run.units_done.fetch_add(1);
    if (last) {
        finish_slice(run, s, u.slice);
    }
}

// Commits the slices that are next in order and done; false once the
// output has failed.
bool commit_ready(sweep_run& run) {
    std::vector<slice_entry> ready;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        for (std::size_t i = run.committed; i < run.slices.size() && run.slices[i].done; ++i) {
            ready.push_back(run.slices[i].entry);
        }
    }
    for (const slice_entry& e : ready) {
        // Its entry may lie beyond one still being written, which a record
        // made now would cut off: it waits for that one.
        if (!entry_within_record(run.out, e)) {
            break;
        }
        commit_slice(run.out, e, writes_lines(run.o.mode));
        ++run.committed;
        if (run.out.error != 0) {
            return false;
        }
    }
    return spool_failure(run.out) == 0;
}

std::string progress_now(sweep_run& run, double seconds) {
    double done = double(run.resumed_pairs);
    for (const auto& u : run.units) {
        done += u->progress.load(std::memory_order_relaxed);
    }
    const double unit_share =
        run.units.empty() ? 1 : double(run.units_done.load()) / double(run.units.size());
    return progress_line(done, double(run.total_pairs), unit_share, seconds);
}

// Hands finished slices to the output in order, keeps the record and the
// progress line up to date, and returns once all is written or a stop is asked.
void hand_over(sweep_run& run, clock_type::time_point started) {
    const bool show = !run.o.quiet && isatty(STDERR_FILENO);
    auto last_save = clock_type::now(), last_progress = last_save;
    bool shown = false;
    for (;;) {
        if (!commit_ready(run)) {
            stop_flag().store(true);
        }
        const auto now = clock_type::now();
        if (run.out.durable && now - last_save >= std::chrono::milliseconds(100)) {
            last_save = now;
            save_progress(run.out);
        }
        if (show && now - last_progress >= std::chrono::milliseconds(250)) {
            last_progress = now;
            show_progress(progress_now(run, std::chrono::duration<double>(now - started).count()));
            shown = true;
        }
        std::unique_lock<std::mutex> guard(run.lock);
        if (run.committed == run.slices.size() || stop_flag().load()) {
            break;
        }
        if (run.committed < run.slices.size()) {
            // A done slice not yet committed waits for an entry before its
            // own to be written, which takes no longer than a write.
            run.finished.wait_for(
                guard, std::chrono::milliseconds(run.slices[run.committed].done ? 1 : 100));
        }
    }
    if (shown) {
        clear_progress();
    }
}

int report(sweep_run& run, const pair_counts& counts, double seconds, int map_error) {
    std::fprintf(stderr,
                 "divider_sweep: %s%s pairs searched, %s reach the fault pattern, %s end "
                 "without error, %s never end; %.2f s, %.3g pairs/s\n",
                 stop_signal() != 0 ? "interrupted: " : "", decimal(counts.searched).c_str(),
                 decimal(counts.fault).c_str(), decimal(counts.no_error).c_str(),
                 decimal(counts.endless).c_str(), seconds,
                 seconds > 0 ? double(counts.searched - run.resumed_pairs) / seconds : 0.0);
    int status = 0;
    if (run.out.error != 0 || spool_failure(run.out) != 0) {
        const int error = run.out.error != 0 ? run.out.error : spool_failure(run.out);
        complain(run.o.output_path ? std::string("cannot write '") + run.o.output_path +
                                         "': " + std::strerror(error)
                                   : std::string("write error: ") + std::strerror(error));
        status = 1;
    }
    if (map_error != 0) {
        complain(std::string("cannot write the map '") + run.o.map_path +
                 "': " + std::strerror(map_error));
        status = 1;
    }
    if (stop_signal() != 0) {
        std::fflush(stderr);
        end_by_stop_signal();
        return 128 + stop_signal();
    }
    return status;
}

} // namespace

int run_sweep(const sweep_options& o) {
    const auto started = clock_type::now();
    sweep_run run(o);
    run.mapping = o.map_path != nullptr;

    // Every output is opened before any work is done.
    replacement_file map_file;
    if (run.mapping) {
        if (const int error = open_replacement(o.map_path, map_file); error != 0) {
            complain(std::string("cannot create the map '") + o.map_path +
                     "': " + std::strerror(error));
            return 1;
        }
    }
    std::vector<slice_entry> finished;
    if (const int status = open_sweep_output(o.output_path, search_description(o),
                                             writes_lines(o.mode), run.out, finished);
        status != 0) {
        abandon_replacement(map_file);
        return status;
    }

    const shard_slice shard = plan_shard(o.dividends, o.divisors, o.shard, o.shards, o.threads);
    if (run.mapping) {
        run.map = shard.empty ? make_empty_sweep_map(o.dividends, o.map_size)
                              : make_sweep_map(o.dividends, shard.divisors, o.map_size);
    }
    plan_slices(run, shard);
    if (o.mode == report_mode::vectors && !run.slices.empty()) {
        run.random = random_pairs(o.dividends, o.divisors, o.random_pairs, o.seed);
    }
    if (!take_finished(run, finished)) {
        complain("cannot resume: '" + run.out.record_path + "' does not fit this search; " +
                 "remove it to start afresh");
        abandon_replacement(map_file);
        return 2;
    }
    // Resumed: FILE already holds the lines of the first slices.
    run.committed = static_cast<std::size_t>(run.out.state.committed);
    make_units(run);

    auto search_all = [&run] {
        run_jobs(
            run.units.size(), run.o.threads, [&run](std::size_t i, unsigned) { work_on(run, i); },
            [] { return !stop_flag().load(); });
    };
    // The search runs beside the hand-over; where no thread can be had,
    // before it.
    started_threads searching = start_threads(1, search_all);
    if (searching.ids.empty()) {
        search_all();
    }
    hand_over(run, started);
    join_threads(searching);
    // Slices that finished while the workers stopped are kept too.
    if (!commit_ready(run)) {
        stop_flag().store(true);
    }

    pair_counts counts{};
    for (const slice_work& s : run.slices) {
        if (s.done) {
            add_counts(counts, s.counts);
        }
    }
    const bool complete =
        run.committed == run.slices.size() && run.out.error == 0 && spool_failure(run.out) == 0;
    if (complete && o.mode == report_mode::count) {
        write_tail(run.out, count_line(counts));
    }
    if (complete && o.mode == report_mode::by_iteration) {
        // Each slice's table lies in the spool, resumed or not.
        pairs_by_steps table;
        for (slice_work& s : run.slices) {
            if (!add_iteration_lines(table, spooled_text(run.out, s.entry)) && run.out.error == 0) {
                run.out.error = EIO;
            }
        }
        write_tail(run.out, iteration_lines(table));
    }
    if (complete) {
        finish_output(run.out);
    } else {
        save_progress(run.out);
    }
    int map_error = 0;
    if (run.mapping) {
        if (complete && run.out.error == 0) {
            map_error = commit_replacement(map_file, map_svg(run.map, counts));
        } else {
            abandon_replacement(map_file);
        }
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    return report(run, counts, seconds, map_error);
}

int print_shard_plan(const sweep_options& o) {
    const std::uint64_t n = o.plan_shards;
    const work_profile profile =
        n == 1 ? work_profile{} : estimate_work(o.dividends, o.divisors, n, o.threads);
    // Streamed: the lines of many shards need not all be held.
    std::string text;
    for (std::uint64_t k = 1; k <= n; ++k) {
        text += shard_plan_line(k, n == 1 ? shard_slice{o.divisors, false, 1}
                                          : cut_shard(profile, o.divisors, k, n));
        if (text.size() >= 65536 || k == n) {
            if (const int error = write_whole(STDOUT_FILENO, text); error != 0) {
                complain(std::string("write error: ") + std::strerror(error));
                return 1;
            }
            text.clear();
        }
    }
    return 0;
}
