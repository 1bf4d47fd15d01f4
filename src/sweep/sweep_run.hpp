// The whole search of one divider_sweep run: the shard's slices of divisors
// searched on all threads, handed over to the output in order as they
// finish, with the map drawn from the same search.
#pragma once

#include "sweep_options.hpp"

// Gives the exit status; a run stopped by a signal ends by that signal.
int run_sweep(const sweep_options& o);

// --shard-plan: the cut, one line a shard.
int print_shard_plan(const sweep_options& o);
