// The search's output over a window, as the proofs ask of it: its fault
// blocks and its blocks of pairs that never end, merged, found on every
// core over slices of the divisors as divider_sweep cuts them. The search
// under test, kept apart from the formulas that judge it.
#pragma once

#include "search_types.hpp"
#include "window_questions.hpp"

window_output searched_output(mantissa_range dividends, mantissa_range divisors, unsigned threads);
