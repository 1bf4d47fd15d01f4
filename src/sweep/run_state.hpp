// Inside one divider_sweep run: its state, shared by the workers that
// search the slices and the hand-over that commits them in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "divisor_slices.hpp"
#include "fault_lines.hpp"
#include "run_plan.hpp"
#include "shard_plan.hpp"
#include "sweep_map.hpp"
#include "sweep_output.hpp"
#include "test_vectors.hpp"

// A slice of divisors with every dividend: its lines are written, in
// order, once all its units are done. Only the slices between the last
// committed one and the furthest a worker has reached are held.
struct slice_work {
    mantissa_range divisors;
    std::size_t units_left = 0;
    std::unique_ptr<std::atomic<double>[]> progress; // pairs done, a unit each
    double work = 0; // its estimated share of the shard's work, where shown
    std::vector<pair_block> faults;
    std::vector<pair_block> endless;
    std::vector<pair_count> fault_steps; // fault pairs by step, where only they are wanted
    std::size_t merge_mark = std::size_t{1} << 18;
    pair_counts counts{};
    bool done = false;
    slice_entry entry{};
};

// How far the workers may run ahead of the slice next to be committed:
// the slices they pass are held until then.
constexpr std::uint64_t slices_ahead = 1 << 14;

struct run_state {
    const run_plan& plan;
    sweep_output out;
    bool mapping = false;
    sweep_map map;
    std::mutex map_lock;

    // The shard's divisors in aligned slices of 2^slice_width, each
    // searched in its `units`; nothing is planned ahead.
    mantissa_range divisors{};
    int slice_width = 0;
    std::uint64_t slice_count = 0;
    slice_units units;
    // The slices in the order they are searched, where not in their own.
    std::vector<std::uint64_t> order;

    // Where progress is shown, the estimate of where the work lies along
    // the divisors (the shard cut's), and the shares done by it.
    bool by_work = false;
    work_profile profile;
    double work_resumed = 0;
    std::atomic<double> work_searched{0};

    std::map<std::uint64_t, slice_work> live; // by slice; erased once committed
    std::vector<typed_pair> random;           // of the whole range, sorted
    std::mutex lock;                          // `live`, `committed` and the results
    std::condition_variable finished;         // a slice done, where `wake_hand_over`
    std::condition_variable moved;            // a slice committed
    // Set by the hand-over, under the lock, where it sleeps until the next
    // slice in order is done; while slices keep coming it looks again
    // every millisecond instead, unwoken.
    std::atomic<bool> wake_hand_over{true};
    // Slices of one unit, done, on their way into `live`: put in under a
    // lock of their own, held for a push, and taken into `live` by whoever
    // next reads it under `lock` (take_done_slices).
    std::mutex done_lock;
    std::vector<std::map<std::uint64_t, slice_work>::node_type> done_slices;
    std::atomic<bool> searched{false}; // every unit searched, or the search stopped
    pair_count resumed_pairs = 0;
    pair_count total_pairs = 0;
    std::uint64_t committed = 0;
    std::atomic<std::uint64_t> committed_now{0}; // `committed`, read without the lock
    // Set before the workers start and read by them without the lock: the
    // slices FILE held then, and those done beyond them in the spool.
    std::uint64_t committed_before = 0;
    std::vector<std::uint64_t> resumed_slices; // sorted
    pair_counts committed_counts{};            // of the slices before `committed`
    pair_count committed_pairs = 0;            // of those searched in this run
    pairs_by_steps table;                      // --by-iteration: the committed slices'

    explicit run_state(const run_plan& p) : plan(p) {}
};

// The shard's slices, planned as needed: their width and count.
void plan_slices(run_state& run, const shard_slice& shard);

// Takes the slices of one unit done since into `live`; under `lock`.
void take_done_slices(run_state& run);

// Takes in what the record shows as done; false if it does not fit.
bool take_finished(run_state& run, const std::vector<slice_entry>& finished);

// --by-iteration: a committed slice's table added in.
void add_iteration_table(run_state& run, const slice_entry& e);

// Searches unit i; the last unit of a slice to finish writes the slice to
// the spool. A worker waits while too far ahead of the next commit.
void work_on(run_state& run, std::uint64_t i);
