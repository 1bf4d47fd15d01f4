// The per-pair reference search: the model's loop over every pair of a
// range, which the block search is held to in the tests.
#include "search_context.hpp"
#include "typed_mantissa.hpp"

// The model's own loop for every pair, dividends inner; fault pairs of one
// divisor and one iteration merged into runs as they come.
void reference_search_in(mantissa_range dividends, mantissa_range divisors,
                         search_context& context) {
    for (std::uint64_t d = divisors.first;; ++d) {
        const split_word dw = split_of(mantissa_word(d, divisors.digits));
        for (std::uint64_t a = dividends.first;; ++a) {
            const division_path path =
                run_division_path(split_of(mantissa_word(a, dividends.digits)), dw);
            ++context.counts.searched;
            if (path.end == path_end::fault) {
                ++context.counts.fault;
                if (std::vector<pair_block>* f = context.sinks.faults) {
                    if (!f->empty() && f->back().divisor_first == d &&
                        f->back().steps == path.steps && f->back().dividend_last + 1 == a) {
                        f->back().dividend_last = a;
                    } else {
                        f->push_back({a, a, d, d, path.steps});
                    }
                }
                if (std::vector<pair_count>* table = context.sinks.fault_steps) {
                    if (table->size() <= path.steps) {
                        table->resize(path.steps + 1);
                    }
                    ++(*table)[path.steps];
                }
            } else if (path.end == path_end::endless) {
                ++context.counts.endless;
                if (context.sinks.endless) {
                    context.sinks.endless->push_back({a, a, d, d, path.steps});
                }
            } else {
                ++context.counts.no_error;
            }
            if (a == dividends.last) {
                break;
            }
        }
        if (d == divisors.last || !keep_going(context)) {
            break;
        }
    }
}

search_result reference_search(mantissa_range dividends, mantissa_range divisors,
                               const search_sinks& sinks, const search_settings& settings) {
    return run_on_context(reference_search_in, dividends, divisors, sinks, settings);
}
