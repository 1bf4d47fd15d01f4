// One divider_sweep run: the shard's slices searched on every thread,
// committed in order, the map drawn, the summary reported.
#include "sweep_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "complaints.hpp"
#include "divisor_slices.hpp"
#include "durable_files.hpp"
#include "fault_lines.hpp"
#include "mantissa_text.hpp"
#include "mode_writers.hpp"
#include "output_targets.hpp"
#include "run_identity.hpp"
#include "run_state.hpp"
#include "search_api.hpp"
#include "shard_plan.hpp"
#include "sweep_interrupts.hpp"
#include "sweep_map.hpp"
#include "sweep_output.hpp"
#include "sweep_progress.hpp"
#include "test_vectors.hpp"
#include "work_queue.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// How long the record may lag behind the committed slices: a kill loses
// the work since the record was last saved. A fiftieth of the time run so
// far, so that a kill costs a short run as little as a long one, and
// between 10 and 100 ms, for a save costs two fsyncs and a rename.
// Once every slice is searched, the longest: a kill then loses only the
// search of the interval before the end, as it would have at the end, and
// a later record spares a rerun only the copying of lines, while each
// save costs the disk two fsyncs and a rename.
clock_type::duration save_interval(const run_state& run, clock_type::duration running) {
    using std::chrono::milliseconds;
    if (run.searched.load()) {
        return milliseconds(100);
    }
    return std::clamp<clock_type::duration>(running / 50, milliseconds(10), milliseconds(100));
}

// When the record was last saved, for the saves between commits, and the
// one being made on a thread of its own, so that the commits do not wait
// for its fsyncs: about 10 ms here, in which the hand-over, saving itself,
// had committed nothing (in a resumed 7-digit run, 60 of the 85 ms after
// its search).
struct record_saves {
    clock_type::time_point started, last;
    record_draft draft;
    bool making = false; // a record of `draft` being made
    std::atomic<bool> made{false};
    std::function<void()> make; // what the maker does
    started_threads maker;
};

// Takes in the record being made once it is made, or at once where `wait`.
void take_made_record(run_state& run, record_saves& saves, bool wait) {
    if (!saves.making || (!wait && !saves.made.load())) {
        return;
    }
    join_threads(saves.maker);
    record_made(run.out, saves.draft);
    saves.making = false;
}

// Saves the record where it is due and the last one is made: drafted
// here, between commits, and made beside them; where no thread can be
// had, made here.
void save_if_due(run_state& run, record_saves& saves) {
    take_made_record(run, saves, false);
    const auto now = clock_type::now();
    if (!run.out.durable || saves.making ||
        now - saves.last < save_interval(run, now - saves.started)) {
        return;
    }
    saves.last = now;
    if (!draft_record(run.out, saves.draft)) {
        return;
    }
    saves.made.store(false);
    saves.making = true;
    saves.maker = start_threads(1, saves.make);
    if (saves.maker.ids.empty()) {
        saves.make();
        take_made_record(run, saves, true);
    }
}

// How many committed slices are taken out of `live` under one turn of
// the lock, and the workers waiting on the window woken: where slices take
// a microsecond each, a turn and a wake a slice kept the workers waiting
// on the lock far longer than they searched.
constexpr std::size_t commits_a_turn = 256;

// Takes the next `count` slices, committed, out of `live`.
void drop_committed(run_state& run, std::size_t count) {
    std::vector<std::map<std::uint64_t, slice_work>::node_type> dropped;
    dropped.reserve(count);
    {
        std::lock_guard<std::mutex> guard(run.lock);
        for (std::size_t k = 0; k < count; ++k) {
            const auto at = run.live.find(run.committed);
            add_counts(run.committed_counts, at->second.counts);
            if (at->second.progress) {
                run.committed_pairs += at->second.counts.searched;
            }
            dropped.push_back(run.live.extract(at));
            run.committed_now.store(++run.committed);
        }
    }
    run.moved.notify_all();
    // `dropped` frees the slices here, outside the lock.
}

// Commits the slices that are next in order and done; false once the
// output has failed. A slice whose entry could not be written to the
// spool is never committed: its lines would be read back as a hole.
// Where `saves` is given, the record is kept up to date between turns: a
// hand-over left behind (by a loaded machine, or slices of many lines)
// may find thousands of slices ready.
bool commit_ready(run_state& run, record_saves* saves) {
    // The entries of the slices next in order may be among those gathered.
    flush_small_entries(run.out);
    std::vector<slice_entry> ready;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        take_done_slices(run);
        for (auto at = run.live.find(run.committed);
             at != run.live.end() && at->first == run.committed + ready.size() && at->second.done;
             ++at) {
            ready.push_back(at->second.entry);
        }
    }
    // An entry may lie beyond one still being written, which a record made
    // now would cut off: it waits for that one. Looked at once a turn: the
    // part written whole only grows, and the lock taken for each slice
    // held the commits behind the workers' 300 slices a millisecond.
    const spool_written written = spool_written_now(run.out);
    std::size_t turn = 0;
    for (const slice_entry& e : ready) {
        if (written.failed || e.cells_offset + e.cells_size > written.whole_to) {
            break;
        }
        commit_slice(run.out, e, run.plan.writer->lines_per_slice);
        add_iteration_table(run, e);
        if (++turn == commits_a_turn) {
            drop_committed(run, turn);
            turn = 0;
            if (saves != nullptr) {
                save_if_due(run, *saves);
            }
        }
        if (run.out.error != 0) {
            break;
        }
    }
    if (turn != 0) {
        drop_committed(run, turn);
    }
    return run.out.error == 0 && spool_failure(run.out) == 0;
}

std::string progress_now(run_state& run, double seconds) {
    double done = 0; // pairs searched in this run
    {
        std::lock_guard<std::mutex> guard(run.lock);
        take_done_slices(run);
        done = double(run.committed_pairs);
        for (const auto& [index, s] : run.live) {
            if (s.progress) {
                for (std::size_t k = 0; k < units_of_slice(run.units, index); ++k) {
                    done += s.progress[k].load(std::memory_order_relaxed);
                }
            }
        }
    }
    const double searched = run.work_searched.load();
    return progress_line(run.work_resumed + searched, searched, done, double(run.total_pairs),
                         seconds);
}

// Hands finished slices to the output in order, keeps the record and the
// progress line up to date, and returns once all is written or a stop is asked.
void hand_over(run_state& run, clock_type::time_point started) {
    const bool show = !run.plan.quiet && isatty(STDERR_FILENO);
    record_saves saves;
    saves.started = started;
    saves.last = clock_type::now();
    saves.make = [&run, &saves] {
        make_record(run.out, saves.draft);
        saves.made.store(true);
    };
    auto last_progress = saves.last;
    bool shown = false;
    for (;;) {
        const std::uint64_t before = run.committed_now.load();
        if (!commit_ready(run, &saves)) {
            stop_flag().store(true);
        }
        const bool flowing = run.committed_now.load() != before;
        save_if_due(run, saves);
        const auto now = clock_type::now();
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
        // own to be written, which takes no longer than a write; while
        // slices were committed, more are near and are looked for soon.
        // Else woken when the next slice is done, and in time for the next
        // save: a record vouches for the slices done ahead in the spool too.
        // Asked for before the slices are looked at: a worker that puts
        // one in after that sees the ask.
        run.wake_hand_over.store(true);
        take_done_slices(run);
        const auto next = run.live.find(run.committed);
        const bool next_done = next != run.live.end() && next->second.done;
        // Slices committed and the next one done: it is looked at again at
        // once. Light slices come 300 a millisecond at 7 digits, and a
        // turn a millisecond left thousands to commit after the search.
        if (next_done && flowing) {
            run.wake_hand_over.store(false);
            continue;
        }
        const bool waiting = next_done || flowing;
        run.wake_hand_over.store(!waiting);
        auto wait = std::chrono::duration_cast<clock_type::duration>(
            std::chrono::milliseconds(waiting ? 1 : 100));
        // A save due while the last is being made waits for it a little.
        if (run.out.durable && !waiting) {
            const clock_type::duration least =
                saves.making ? std::chrono::milliseconds(1) : clock_type::duration{0};
            wait = std::clamp<clock_type::duration>(
                saves.last + save_interval(run, now - started) - now, least, std::max(least, wait));
        }
        run.finished.wait_for(guard, wait);
    }
    take_made_record(run, saves, true);
    run.moved.notify_all();
    if (shown) {
        clear_progress();
    }
}

int report(run_state& run, const pair_counts& counts, double seconds, int map_error) {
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
        complain(std::string("cannot write the map '") + run.plan.map_path +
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

// Every output is checked and opened before any work is done, and before
// FILE is touched.
int open_outputs(run_state& run, map_target& map_file, std::vector<slice_entry>& finished) {
    const run_plan& p = run.plan;
    if (const int status = check_distinct_outputs(p.output_path, p.map_path); status != 0) {
        return status;
    }
    if (run.mapping) {
        if (const int status = open_map_target(p.map_path, map_file); status != 0) {
            return ended_by_signal(status);
        }
    }
    run.out.check_threads = p.threads;
    run.out.slices = planned_slices(p);
    if (const int status = open_sweep_output(p.output_path, p.identity, p.writer->lines_per_slice,
                                             run.out, finished);
        status != 0) {
        abandon_map_target(map_file);
        return ended_by_signal(status);
    }
    return 0;
}

// The shard, its slices and what the record shows as done.
int plan_run(run_state& run, const std::vector<slice_entry>& finished, map_target& map_file) {
    const run_plan& p = run.plan;
    const shard_slice& shard = p.shard;
    if (run.mapping) {
        run.map = shard.empty ? make_empty_sweep_map(p.dividends, p.map_size)
                              : make_sweep_map(p.dividends, shard.divisors, p.map_size);
    }
    plan_slices(run, shard);
    const bool resuming = run.out.state.committed != 0 || !finished.empty();
    // The progress line and the resume's line say how much of the work is
    // done by the cut's estimate of it, which costs a sample of the search.
    run.by_work = !p.quiet && run.slice_count != 0 && (isatty(STDERR_FILENO) || resuming);
    if (run.by_work) {
        run.profile = estimate_work(p.dividends, shard.divisors, 256, run.slice_width, p.threads);
    }
    if (p.random_pairs != 0 && run.slice_count != 0) {
        run.random = random_pairs(p.dividends, p.divisors, p.random_pairs, p.seed);
    }
    // Resumed: FILE already holds the lines of the first slices.
    run.committed = run.out.state.committed;
    if (!take_finished(run, finished)) {
        abandon_map_target(map_file);
        return refusal_status("cannot resume: '" + run.out.record_path +
                              "' does not fit this search; remove it to start afresh");
    }
    run.committed_before = run.committed;
    run.committed_now.store(run.committed);
    std::sort(run.resumed_slices.begin(), run.resumed_slices.end());
    if (resuming && run.by_work) {
        std::fprintf(stderr, "divider_sweep: resuming: %.1f %% already done\n",
                     100 * std::min(run.work_resumed, 1.0));
    }
    return 0;
}

// The workers search beside the hand-over; where no thread can be had,
// before it.
void search_slices(run_state& run, clock_type::time_point started) {
    auto search_all = [&run] {
        run_jobs(
            static_cast<std::size_t>(unit_count(run.units, run.slice_count)), run.plan.threads,
            [&run](std::size_t i, unsigned) { work_on(run, i); },
            [] { return !stop_flag().load(); });
        run.searched.store(true);
    };
    started_threads searching = start_threads(1, search_all);
    if (searching.ids.empty()) {
        search_all();
    }
    hand_over(run, started);
    join_threads(searching);
    // Slices that finished while the workers stopped are kept too.
    if (!commit_ready(run, nullptr)) {
        stop_flag().store(true);
    }
}

// The map, the ending and the record's end where the search is whole, the
// record saved where not, and the summary.
int finish_run(run_state& run, map_target& map_file, clock_type::time_point started) {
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
        if (const std::string ending = run.plan.writer->ending(run, counts); !ending.empty()) {
            write_tail(run.out, ending);
        }
        finish_output(run.out);
    } else {
        save_progress(run.out);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    return report(run, counts, seconds, map_error);
}

} // namespace

int run_sweep(const sweep_options& o) {
    const auto started = clock_type::now();
    shard_slice shard;
    if (const int status = shard_of(o, shard); status != 0) {
        return status;
    }
    const run_plan plan = plan_of(o, shard);
    run_state run(plan);
    run.mapping = plan.map_path != nullptr;
    map_target map_file;
    std::vector<slice_entry> finished;
    if (const int status = open_outputs(run, map_file, finished); status != 0) {
        return status;
    }
    if (const int status = plan_run(run, finished, map_file); status != 0) {
        return status;
    }
    std::vector<slice_entry>().swap(finished);
    search_slices(run, started);
    return finish_run(run, map_file, started);
}
