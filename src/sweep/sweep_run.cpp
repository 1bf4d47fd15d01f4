#include "sweep_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "block_search.hpp"
#include "divisor_slices.hpp"
#include "durable_files.hpp"
#include "fault_lines.hpp"
#include "mantissa_text.hpp"
#include "output_targets.hpp"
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

// A slice of divisors with every dividend: its lines are written, in
// order, once all its units are done. Only the slices between the last
// committed one and the furthest a worker has reached are held.
struct slice_work {
    mantissa_range divisors;
    std::size_t units_left = 0;
    std::unique_ptr<std::atomic<double>[]> progress; // pairs done, a unit each
    std::vector<pair_block> faults;
    std::vector<pair_block> endless;
    std::size_t merge_mark = std::size_t{1} << 16;
    pair_counts counts{};
    bool done = false;
    slice_entry entry{};
};

// How far the workers may run ahead of the slice next to be committed:
// the slices they pass are held until then.
constexpr std::uint64_t slices_ahead = 1 << 14;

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

    // The shard's divisors in aligned slices of 2^slice_width, each
    // searched as `dividends.size()` units; nothing is planned ahead.
    mantissa_range divisors{};
    int slice_width = 0;
    std::uint64_t slice_count = 0;
    std::vector<mantissa_range> dividends;
    std::uint64_t units_total = 0; // of the slices not resumed

    std::map<std::uint64_t, slice_work> live; // by slice; erased once committed
    std::vector<typed_pair> random;           // of the whole range, sorted
    std::mutex lock;                          // `live`, `committed` and the results
    std::condition_variable finished;         // a slice done
    std::condition_variable moved;            // a slice committed
    std::atomic<std::uint64_t> units_done{0};
    pair_count resumed_pairs = 0;
    pair_count total_pairs = 0;
    std::uint64_t committed = 0;
    pair_counts committed_counts{}; // of the slices before `committed`
    pair_count committed_pairs = 0; // of those searched in this run
    pairs_by_steps table;           // --by-iteration: the committed slices'

    explicit sweep_run(const sweep_options& options) : o(options) {}
};

// Slice i of the shard's divisors: cut at multiples of 2^slice_width, as
// the whole range is, so that a shard costs its share of the whole run.
mantissa_range slice_at(const sweep_run& run, std::uint64_t i) {
    const int bits = run.slice_width;
    const std::uint64_t first =
        i == 0 ? run.divisors.first : ((run.divisors.first >> bits) + i) << bits;
    const std::uint64_t last =
        std::min(run.divisors.last, (((run.divisors.first >> bits) + i + 1) << bits) - 1);
    return {first, last, run.divisors.digits};
}

void plan_slices(sweep_run& run, const shard_slice& shard) {
    if (shard.empty) {
        return;
    }
    run.divisors = shard.divisors;
    run.slice_width = divisor_slice_bits(run.o.divisors);
    run.slice_count =
        (shard.divisors.last >> run.slice_width) - (shard.divisors.first >> run.slice_width) + 1;
    run.total_pairs = pair_count{range_size(run.o.dividends)} * range_size(shard.divisors);
    // A shard of few slices gets more units from the dividends, enough to
    // keep many threads busy; cutting them costs a little of the shared
    // work, so no more than that.
    const std::uint64_t wanted = (least_units + run.slice_count - 1) / run.slice_count;
    run.dividends = slice_range(run.o.dividends, slice_bits(run.o.dividends, wanted));
}

void add_iteration_table(sweep_run& run, const slice_entry& e) {
    if (run.o.mode == report_mode::by_iteration &&
        !add_iteration_lines(run.table, spooled_text(run.out, e)) && run.out.error == 0) {
        run.out.error = EIO;
    }
}

// Takes in what the record shows as done: the slices FILE already holds
// are counted in and forgotten, the others wait to be committed. False if
// it does not fit.
bool take_finished(sweep_run& run, const std::vector<slice_entry>& finished) {
    std::uint64_t resumed = 0;
    for (const slice_entry& e : finished) {
        if (e.slice >= run.slice_count || run.live.count(e.slice) != 0) {
            return false;
        }
        if (e.slice < run.committed) {
            add_counts(run.committed_counts, e.counts);
            add_iteration_table(run, e);
        } else {
            slice_work& s = run.live[e.slice];
            s.divisors = slice_at(run, e.slice);
            s.done = true;
            s.entry = e;
            s.counts = e.counts;
        }
        ++resumed;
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
    run.units_total = (run.slice_count - resumed) * run.dividends.size();
    return true;
}

// The last unit of a slice to finish writes the slice to the spool.
void finish_slice(sweep_run& run, slice_work& s, std::uint64_t index) {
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
            // Lines around every fault pair of a dense slice run to
            // gigabytes: made a piece at a time, as the runs are.
            const auto random = pairs_in_slice(run.random, s.divisors);
            e = spool_slice_lines(
                run.out, index, s.counts,
                [&](const piece_sink& sink) {
                    sink(text);
                    make_vector_lines(s.faults, s.endless, o.dividends, s.divisors, random, sink);
                },
                cells,
                text.size() +
                    vector_lines_size(s.faults, s.endless, o.dividends, s.divisors, random));
        } else {
            if (o.mode == report_mode::by_iteration) {
                append_fault_lines(s.faults, o.dividends.digits, o.divisors.digits, o.mode, text);
            }
            e = spool_slice(run.out, index, s.counts, text, cells);
        }
    }
    std::vector<pair_block>().swap(s.faults);
    std::vector<pair_block>().swap(s.endless);
    std::lock_guard<std::mutex> guard(run.lock);
    s.entry = e;
    s.done = true;
    run.finished.notify_all();
}

// The slice of unit i, made when its first unit is taken, or null where
// the record shows it done or the search is stopping. A worker waits here
// while it is too far ahead of the slice next to be committed.
slice_work* slice_of_unit(sweep_run& run, std::uint64_t slice) {
    std::unique_lock<std::mutex> guard(run.lock);
    if (slice < run.committed) {
        return nullptr; // resumed, and already in FILE
    }
    run.moved.wait(guard,
                   [&] { return slice < run.committed + slices_ahead || stop_flag().load(); });
    if (stop_flag().load()) {
        return nullptr;
    }
    const auto [at, made] = run.live.try_emplace(slice);
    slice_work& s = at->second;
    if (made) {
        s.divisors = slice_at(run, slice);
        s.units_left = run.dividends.size();
        s.progress = std::make_unique<std::atomic<double>[]>(run.dividends.size());
    } else if (s.done && s.units_left == 0 && !s.progress) {
        return nullptr; // resumed
    }
    return &s;
}

// Searches one unit; the last of its slice to finish writes the slice.
void work_on(sweep_run& run, std::uint64_t i) {
    const std::uint64_t slice = i / run.dividends.size();
    const std::size_t part = static_cast<std::size_t>(i % run.dividends.size());
    slice_work* found = slice_of_unit(run, slice);
    if (found == nullptr) {
        return;
    }
    slice_work& s = *found;
    std::vector<pair_block> faults, endless;
    search_context context;
    context.sinks.faults = run.o.mode != report_mode::count || run.mapping ? &faults : nullptr;
    context.sinks.endless = run.mapping || run.o.mode == report_mode::vectors ? &endless : nullptr;
    context.sinks.stop = &stop_flag();
    context.sinks.progress = &s.progress[part];
    search_pairs(run.dividends[part], s.divisors, context);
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
        finish_slice(run, s, slice);
    }
}

// Commits the slices that are next in order and done; false once the
// output has failed. A slice whose entry could not be written to the
// spool is never committed: its lines would be read back as a hole.
bool commit_ready(sweep_run& run) {
    std::vector<slice_entry> ready;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        for (auto at = run.live.find(run.committed);
             at != run.live.end() && at->first == run.committed + ready.size() && at->second.done;
             ++at) {
            ready.push_back(at->second.entry);
        }
    }
    for (const slice_entry& e : ready) {
        // Its entry may lie beyond one still being written, which a record
        // made now would cut off: it waits for that one.
        if (spool_failure(run.out) != 0 || !entry_within_record(run.out, e)) {
            break;
        }
        commit_slice(run.out, e, writes_lines(run.o.mode));
        add_iteration_table(run, e);
        {
            std::lock_guard<std::mutex> guard(run.lock);
            const auto at = run.live.find(run.committed);
            add_counts(run.committed_counts, at->second.counts);
            if (at->second.progress) {
                run.committed_pairs += at->second.counts.searched;
            }
            run.live.erase(at);
            ++run.committed;
        }
        run.moved.notify_all();
        if (run.out.error != 0) {
            return false;
        }
    }
    return spool_failure(run.out) == 0;
}

std::string progress_now(sweep_run& run, double seconds) {
    double done = 0;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        done = double(run.resumed_pairs) + double(run.committed_pairs);
        for (const auto& [index, s] : run.live) {
            if (s.progress) {
                for (std::size_t k = 0; k < run.dividends.size(); ++k) {
                    done += s.progress[k].load(std::memory_order_relaxed);
                }
            }
        }
    }
    const double unit_share =
        run.units_total == 0 ? 1 : double(run.units_done.load()) / double(run.units_total);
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
        if (run.committed == run.slice_count || stop_flag().load()) {
            break;
        }
        // A done slice not yet committed waits for an entry before its
        // own to be written, which takes no longer than a write.
        const auto next = run.live.find(run.committed);
        const bool waiting = next != run.live.end() && next->second.done;
        run.finished.wait_for(guard, std::chrono::milliseconds(waiting ? 1 : 100));
    }
    run.moved.notify_all();
    if (shown) {
        clear_progress();
    }
}

int report(sweep_run& run, const pair_counts& counts, double seconds, int map_error) {
    // Counts of a search cut short are labelled so, never shown as whole.
    const std::string failure = output_failure(run.out);
    const char* label = stop_signal() != 0 ? "interrupted: " : !failure.empty() ? "stopped: " : "";
    std::fprintf(stderr,
                 "divider_sweep: %s%s pairs searched, %s reach the fault pattern, %s end "
                 "without error, %s never end; %.2f s, %.3g pairs/s\n",
                 label, decimal(counts.searched).c_str(), decimal(counts.fault).c_str(),
                 decimal(counts.no_error).c_str(), decimal(counts.endless).c_str(), seconds,
                 seconds > 0 ? double(counts.searched - run.resumed_pairs) / seconds : 0.0);
    int status = 0;
    if (!failure.empty()) {
        complain(failure);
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

// A start interrupted while it waited for a FIFO's reader ends by the
// signal; any other failure keeps its status.
int ended_by_signal(int status) {
    if (stop_signal() != 0) {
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

    // Every output is checked and opened before any work is done, and
    // before FILE is touched.
    if (const int status = check_distinct_outputs(o.output_path, o.map_path); status != 0) {
        return status;
    }
    map_target map_file;
    if (run.mapping) {
        if (const int status = open_map_target(o.map_path, map_file); status != 0) {
            return ended_by_signal(status);
        }
    }
    std::vector<slice_entry> finished;
    if (const int status = open_sweep_output(o.output_path, search_description(o),
                                             writes_lines(o.mode), run.out, finished);
        status != 0) {
        abandon_map_target(map_file);
        return ended_by_signal(status);
    }

    const shard_slice shard = plan_shard(o.dividends, o.divisors, o.shard, o.shards, o.threads);
    if (run.mapping) {
        run.map = shard.empty ? make_empty_sweep_map(o.dividends, o.map_size)
                              : make_sweep_map(o.dividends, shard.divisors, o.map_size);
    }
    plan_slices(run, shard);
    if (o.mode == report_mode::vectors && run.slice_count != 0) {
        run.random = random_pairs(o.dividends, o.divisors, o.random_pairs, o.seed);
    }
    // Resumed: FILE already holds the lines of the first slices.
    run.committed = run.out.state.committed;
    if (!take_finished(run, finished)) {
        complain("cannot resume: '" + run.out.record_path + "' does not fit this search; " +
                 "remove it to start afresh");
        abandon_map_target(map_file);
        return 2;
    }
    std::vector<slice_entry>().swap(finished);

    auto search_all = [&run] {
        run_jobs(
            static_cast<std::size_t>(run.slice_count * run.dividends.size()), run.o.threads,
            [&run](std::size_t i, unsigned) { work_on(run, i); },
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

    pair_counts counts = run.committed_counts;
    for (const auto& [index, s] : run.live) {
        if (s.done) {
            add_counts(counts, s.counts);
        }
    }
    bool complete =
        run.committed == run.slice_count && run.out.error == 0 && spool_failure(run.out) == 0;
    check_output_unchanged(run.out);
    complete = complete && run.out.error == 0;
    // The map goes in place before the record goes: a map that cannot be
    // written leaves the search to resume, not to run again.
    int map_error = 0;
    if (run.mapping) {
        map_error = complete ? commit_map_target(map_file, map_svg(run.map, counts))
                             : (abandon_map_target(map_file), 0);
    }
    if (complete && map_error == 0) {
        if (o.mode == report_mode::count) {
            write_tail(run.out, count_line(counts));
        }
        if (o.mode == report_mode::by_iteration) {
            write_tail(run.out, iteration_lines(run.table));
        }
        finish_output(run.out);
    } else {
        save_progress(run.out);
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
