// The progress line on standard error while a search runs on a terminal.
#pragma once

#include <string>

// "share done, pairs, rate, time left". Pairs are decided very unevenly,
// most of them at once, so the share and the time left come from the shard
// cut's estimate of the work, `work_done` of it done in all and
// `work_searched` in this run's `seconds`.
std::string progress_line(double work_done, double work_searched, double pairs_searched,
                          double pairs_total, double seconds);

// Writes the line over the last one; called with no lock held, since a
// stalled terminal may block it.
void show_progress(const std::string& line);
void clear_progress();
