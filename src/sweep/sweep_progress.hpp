// The progress line on standard error while a search runs on a terminal.
#pragma once

#include <string>

// "share of pairs done, rate, time left". Pairs are decided very unevenly,
// most of them at once, so the time left comes from the share of the work
// units finished, not of the pairs.
std::string progress_line(double pairs_done, double pairs_total, double units_share,
                          double seconds);

// Writes the line over the last one; called with no lock held, since a
// stalled terminal may block it.
void show_progress(const std::string& line);
void clear_progress();
