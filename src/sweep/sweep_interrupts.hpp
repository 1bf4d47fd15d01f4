// Ctrl-C, SIGTERM and SIGHUP ask the search to stop; once its output is
// settled the process ends by that same signal, so that shells and
// schedulers see an interrupted run.
#pragma once

#include <atomic>

// Catches the three signals, except those ignored when the tool started
// (under nohup, say), which stay ignored.
void catch_stop_signals();

// Set by a signal, or by the tool itself when its output fails.
std::atomic<bool>& stop_flag();

// The signal that stopped the run, or 0.
int stop_signal();

// Restores the signal's default action and raises it; returns only if
// that did not end the process.
void end_by_stop_signal();
