// The slices of one run and the workers that search them: a slice made
// when its first unit is taken, its blocks gathered, its lines spooled by
// the last of its units.
#include <algorithm>
#include <map>

#include "divisor_slices.hpp"
#include "mode_writers.hpp"
#include "run_state.hpp"
#include "search_api.hpp"
#include "sweep_interrupts.hpp"

namespace {

std::string cells_text(const sweep_map& map) {
    std::string text;
    for (const auto& [key, c] : map.cells) {
        text += cell_line(key, c.fault, c.endless);
    }
    return text;
}

// Slice i of the shard's divisors: cut at multiples of 2^slice_width, as
// the whole range is, so that a shard costs its share of the whole run.
mantissa_range slice_at(const run_state& run, std::uint64_t i) {
    const int bits = run.slice_width;
    const std::uint64_t first =
        i == 0 ? run.divisors.first : ((run.divisors.first >> bits) + i) << bits;
    const std::uint64_t last =
        std::min(run.divisors.last, (((run.divisors.first >> bits) + i + 1) << bits) - 1);
    return {first, last, run.divisors.digits};
}

// The last unit of a slice to finish writes the slice to the spool; a
// slice searched outside `live` (`local`) goes in now, done.
void finish_slice(run_state& run, slice_work& s, std::uint64_t index, bool local) {
    std::string cells;
    if (run.mapping) {
        sweep_map local{run.map.dividends, run.map.divisors, {}};
        add_blocks_to_map(local, s.faults, s.endless);
        cells = cells_text(local);
        std::lock_guard<std::mutex> guard(run.map_lock);
        merge_map(run.map, local);
    }
    const slice_entry e = run.plan.writer->spool(run, s, index, cells);
    std::vector<pair_block>().swap(s.faults);
    std::vector<pair_block>().swap(s.endless);
    if (local) {
        // Searched in a few microseconds, such slices come by the hundred
        // thousand a second: put into `live` under the run's lock, each
        // one's tree walk kept the workers waiting on one another, and
        // their waits cost three times what the search did.
        s.entry = e;
        s.done = true;
        std::map<std::uint64_t, slice_work> one;
        one.emplace(index, std::move(s));
        {
            std::lock_guard<std::mutex> guard(run.done_lock);
            run.done_slices.push_back(one.extract(one.begin()));
        }
    } else {
        std::lock_guard<std::mutex> guard(run.lock);
        s.entry = e;
        s.done = true;
    }
    // The hand-over waits only for the slice next in order, and only
    // where it sleeps; it is woken under the lock, so that it cannot be
    // about to sleep, having looked before this slice was put in.
    if (index == run.committed_now.load() && run.wake_hand_over.load()) {
        std::lock_guard<std::mutex> guard(run.lock);
        run.wake_hand_over.store(false);
        run.finished.notify_all();
    }
}

// Whether the record showed slice i done: read without the lock, as the
// workers pass by such slices, after a kill late in a run nearly all.
bool shown_done(const run_state& run, std::uint64_t slice) {
    return slice < run.committed_before ||
           std::binary_search(run.resumed_slices.begin(), run.resumed_slices.end(), slice);
}

// The slice of unit i, made when its first unit is taken, or null where
// the record shows it done or the search is stopping. A worker waits here
// while it is too far ahead of the slice next to be committed.
slice_work* slice_of_unit(run_state& run, std::uint64_t slice) {
    if (shown_done(run, slice)) {
        return nullptr;
    }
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
        s.units_left = units_of_slice(run.units, slice);
        s.progress = std::make_unique<std::atomic<double>[]>(s.units_left);
        if (run.by_work) {
            s.work = work_share(run.profile, s.divisors.first, s.divisors.last);
        }
    } else if (s.done && s.units_left == 0 && !s.progress) {
        return nullptr; // resumed
    }
    return &s;
}

// Whether every slice is one unit, searched by work_on_slice.
bool slices_are_units(const run_state& run) {
    return unit_count(run.units, run.slice_count) == run.slice_count;
}

} // namespace

void plan_slices(run_state& run, const shard_slice& shard) {
    if (shard.empty) {
        return;
    }
    run.divisors = shard.divisors;
    run.slice_width = run.plan.slice_width;
    run.slice_count = planned_slices(run.plan);
    run.total_pairs = pair_count{range_size(run.plan.dividends)} * range_size(shard.divisors);
    // A shard of few slices gets more units, enough to keep many threads
    // busy; cutting them costs a little of the shared work, so no more
    // than that.
    run.units = plan_units(run.plan.dividends, shard.divisors, run.slice_width);
    // Slices of one unit whose divisors may reach the fault pattern are
    // searched first, the most such divisors first: the fault lines run
    // through them, and at 7 digits the densest (c1f6000-c1fffff) take 50
    // to 85 ms a thread, where most take far less than one. Begun in their
    // turn they finished last, and the commit, and the rest after a kill,
    // waited on them. Only where the workers may run ahead to any slice,
    // so that none waits for one searched later.
    if (slices_are_units(run) && run.slice_count <= slices_ahead) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> by_faults; // (~divisors, slice)
        for (std::uint64_t i = 0; i < run.slice_count; ++i) {
            by_faults.push_back({~count_may_fault(slice_at(run, i)), i});
        }
        std::sort(by_faults.begin(), by_faults.end());
        for (const auto& entry : by_faults) {
            run.order.push_back(entry.second);
        }
    }
}

void add_iteration_table(run_state& run, const slice_entry& e) {
    if (run.plan.writer->adds_iteration_tables &&
        !add_iteration_lines(run.table, spooled_text(run.out, e)) && run.out.error == 0) {
        run.out.error = EIO;
    }
}

void take_done_slices(run_state& run) {
    std::vector<std::map<std::uint64_t, slice_work>::node_type> done;
    {
        std::lock_guard<std::mutex> guard(run.done_lock);
        done.swap(run.done_slices);
    }
    for (auto& node : done) {
        auto put = run.live.insert(std::move(node));
        if (!put.inserted) {
            put.position->second = std::move(put.node.mapped());
        }
    }
}

// Takes in what the record shows as done: the slices FILE already holds
// are counted in and forgotten, the others wait to be committed. False if
// it does not fit.
bool take_finished(run_state& run, const std::vector<slice_entry>& finished) {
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
            run.resumed_slices.push_back(e.slice);
        }
        run.resumed_pairs += e.counts.searched;
        if (run.by_work) {
            const mantissa_range d = slice_at(run, e.slice);
            run.work_resumed += work_share(run.profile, d.first, d.last);
        }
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

namespace {

// Where a unit's findings go: its own lists, or its slice's where it is
// the whole slice.
search_sinks unit_sinks(const run_state& run, std::vector<pair_block>& faults,
                        std::vector<pair_block>& endless, std::vector<pair_count>& fault_steps,
                        std::atomic<double>& progress) {
    search_sinks sinks;
    sinks.faults = run.plan.writer->needs_faults || run.mapping ? &faults : nullptr;
    sinks.endless = run.plan.writer->needs_endless || run.mapping ? &endless : nullptr;
    sinks.fault_steps = run.plan.writer->needs_fault_steps ? &fault_steps : nullptr;
    sinks.stop = &stop_flag();
    sinks.progress = &progress;
    return sinks;
}

// A slice of many units merges what they found as it grows.
void merge_as_grown(slice_work& s) {
    const std::size_t before = s.faults.size() + s.endless.size();
    if (before >= s.merge_mark) {
        merge_blocks(s.faults);
        merge_blocks(s.endless);
        s.merge_mark = next_merge_mark(s.merge_mark, before, s.faults.size() + s.endless.size());
    }
}

// A slice that is one unit is searched before the run's lock is taken,
// and then only once, to hand it over: with a slice a unit, the slices
// are many and small, and three turns of one lock a slice kept the
// workers waiting on one another.
void work_on_slice(run_state& run, std::uint64_t slice) {
    if (shown_done(run, slice)) {
        return;
    }
    if (slice >= run.committed_now.load() + slices_ahead) {
        std::unique_lock<std::mutex> guard(run.lock);
        run.moved.wait(guard,
                       [&] { return slice < run.committed + slices_ahead || stop_flag().load(); });
    }
    if (stop_flag().load()) {
        return;
    }
    slice_work s;
    s.divisors = slice_at(run, slice);
    s.progress = std::make_unique<std::atomic<double>[]>(1);
    if (run.by_work) {
        s.work = work_share(run.profile, s.divisors.first, s.divisors.last);
    }
    const search_result found =
        search_pairs(run.units.dividends[0], s.divisors,
                     unit_sinks(run, s.faults, s.endless, s.fault_steps, s.progress[0]));
    if (found.stopped) {
        return;
    }
    // Not merged here: its lines are made at once, and making them joins
    // each divisor's runs.
    s.counts = found.counts;
    if (run.by_work) {
        run.work_searched.fetch_add(s.work);
    }
    finish_slice(run, s, slice, true);
}

} // namespace

// Searches one unit; the last of its slice to finish writes the slice.
void work_on(run_state& run, std::uint64_t i) {
    if (slices_are_units(run)) {
        work_on_slice(run, run.order.empty() ? i : run.order[i]);
        return;
    }
    const std::uint64_t slice = slice_of(run.units, i);
    const std::uint64_t unit = i - first_unit_of(run.units, slice);
    slice_work* found = slice_of_unit(run, slice);
    if (found == nullptr) {
        return;
    }
    slice_work& s = *found;
    std::vector<pair_block> faults, endless;
    std::vector<pair_count> fault_steps;
    mantissa_range dividends, divisors;
    search_result found_here{};
    if (unit_pairs(run.units, run.slice_width, slice, s.divisors, unit, dividends, divisors)) {
        found_here = search_pairs(dividends, divisors,
                                  unit_sinks(run, faults, endless, fault_steps, s.progress[unit]));
    }
    if (found_here.stopped) {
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
        merge_as_grown(s);
        if (s.fault_steps.size() < fault_steps.size()) {
            s.fault_steps.resize(fault_steps.size());
        }
        for (std::size_t steps = 0; steps < fault_steps.size(); ++steps) {
            s.fault_steps[steps] += fault_steps[steps];
        }
        add_counts(s.counts, found_here.counts);
        last = --s.units_left == 0;
    }
    if (run.by_work) {
        run.work_searched.fetch_add(s.work / double(units_of_slice(run.units, slice)));
    }
    if (last) {
        finish_slice(run, s, slice, false);
    }
}
