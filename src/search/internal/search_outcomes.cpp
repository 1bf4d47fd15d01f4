// Counting and listing the block search's decisions (search_outcomes.hpp).
#include "search_outcomes.hpp"

#include <algorithm>

#include "fault_lines.hpp"
#include "pair_path.hpp"

namespace {

using u64 = std::uint64_t;

// The outcome a pair shares with a neighbour in one block: how it ends,
// and for a fault at which step; `by_step`: at which step whatever the end.
int outcome_of(division_path p, bool by_step) {
    return p.end == path_end::fault || by_step
               ? 16 * static_cast<int>(p.end) + static_cast<int>(p.steps)
               : static_cast<int>(p.end);
}

bool isolated_pair(bit_block a, bit_block d, division_path path, const isolation_count& f,
                   bool by_step) {
    const int own = outcome_of(path, by_step);
    const u64 x = a.base, y = d.base;
    const struct {
        u64 x, y;
        bool inside;
    } neighbours[] = {{x - 1, y, x > f.dividends.first},
                      {x + 1, y, x < f.dividends.last},
                      {x, y - 1, y > f.divisors.first},
                      {x, y + 1, y < f.divisors.last}};
    for (const auto& n : neighbours) {
        if (n.inside &&
            outcome_of(run_division_path(split_of(n.x << a.shift), split_of(n.y << d.shift)),
                       by_step) == own) {
            return false;
        }
    }
    return true;
}

void decided_pair(bit_block a, bit_block d, pair_path_end p, search_context& context) {
    const division_path path = {{}, p.steps, 0, static_cast<path_end>(p.end)};
    context.stats.work += path.steps;
    context.stats.pair_steps += path.steps;
    ++context.stats.pairs;
    if (isolation_count* floor = context.sinks.floor) {
        floor->isolated += isolated_pair(a, d, path, *floor, false);
        floor->isolated_by_step += isolated_pair(a, d, path, *floor, true);
    }
    record_block(context, a, d, path.end, path.steps);
}

// Adds a block of one divisor to the last row of its divisor where it goes
// on from it along the dividends at the same step; false where it does not.
bool extend_row(std::vector<pair_block>& list, std::vector<std::uint32_t>& row_at,
                const row_ends& rows, const pair_block& b) {
    if (row_at.empty()) {
        row_at.assign(rows.mask + 1, 0);
    }
    std::uint32_t& at = row_at[(b.divisor_first - rows.first_divisor) & rows.mask];
    if (at != 0 && at <= list.size()) {
        pair_block& row = list[at - 1];
        if (row.divisor_first == b.divisor_first && row.divisor_last == b.divisor_last &&
            row.steps == b.steps && row.dividend_last + 1 == b.dividend_first) {
            row.dividend_last = b.dividend_last;
            return true;
        }
    }
    at = list.size() < UINT32_MAX ? static_cast<std::uint32_t>(list.size() + 1) : 0;
    return false;
}

// Adds a block to a list, merging the list once it reaches its mark.
void add_block(std::vector<pair_block>& list, list_merges& merges,
               std::vector<std::uint32_t>& row_at, const row_ends& rows, const pair_block& b) {
    if (b.divisor_first == b.divisor_last && extend_row(list, row_at, rows, b)) {
        return;
    }
    list.push_back(b);
    if (list.size() >= merges.mark) {
        // A merge moves the rows: none is extended in place until it is
        // added anew, so that what the merge left stays in order for the
        // next merge.
        const std::size_t before = list.size();
        merge_blocks(list, merges.merged);
        merges.mark = next_merge_mark(merges.mark, before, list.size());
        merges.merged = list.size();
        std::fill(row_at.begin(), row_at.end(), 0);
    }
}

// A fault block into the sinks that want it, out of line: the leaves
// that end without error, nearly all of them, then run through
// record_run without the sinks' code in their way.
[[gnu::noinline]] void list_fault(const pair_block& block, pair_count pairs,
                                  search_context& context) {
    if (context.sinks.faults) {
        add_block(*context.sinks.faults, context.merges.faults, context.rows.faults, context.rows,
                  block);
    }
    if (std::vector<pair_count>* table = context.sinks.fault_steps) {
        if (table->size() <= block.steps) {
            table->resize(block.steps + 1);
        }
        (*table)[block.steps] += pairs;
    }
}

} // namespace

void record_block(search_context& context, bit_block a, bit_block d, path_end end,
                  std::uint32_t steps) {
    record_run(context, a, block_last(a), d, end, steps);
}

void record_run(search_context& context, bit_block first, std::uint64_t last, bit_block d,
                path_end end, std::uint32_t steps) {
    const pair_count pairs = pair_count{last - first.base + 1} << d.free;
    context.counts.searched += pairs;
    ++context.stats.leaves;
    switch (end) {
    case path_end::fault:
        context.counts.fault += pairs;
        if (context.sinks.faults || context.sinks.fault_steps) {
            list_fault({first.base, last, d.base, block_last(d), steps}, pairs, context);
        }
        break;
    case path_end::endless:
        context.counts.endless += pairs;
        if (context.sinks.endless) {
            add_block(*context.sinks.endless, context.merges.endless, context.rows.endless,
                      context.rows, {first.base, last, d.base, block_last(d), steps});
        }
        break;
    default:
        context.counts.no_error += pairs;
        break;
    }
}

void decide_pair(bit_block a, bit_block d, std::uint32_t from, search_context& context) {
    decided_pair(a, d, run_pair_path_from(block_word(a), block_word(d), from), context);
}

void decide_pairs(bit_block a, bit_block d, std::uint32_t from, search_context& context) {
    constexpr std::size_t most = std::size_t{1} << pair_leaf_bits;
    const std::size_t pairs = std::size_t{1} << (a.free + d.free);
    u64 x[most], y[most];
    pair_path_end out[most];
    // The words of the pairs, dividend by dividend, by additions alone.
    // (Written as an index's bits shifted into place, the loop is turned
    // into vectors of lanes shifted one by one in WebAssembly.)
    const u64 a_step = u64{1} << a.shift, d_step = u64{1} << d.shift;
    std::size_t n = 0;
    for (u64 i = 0, xw = block_word(a); i >> a.free == 0; ++i, xw += a_step) {
        for (u64 j = 0, yw = block_word(d); j >> d.free == 0; ++j, yw += d_step, ++n) {
            x[n] = xw;
            y[n] = yw;
        }
    }
    run_pair_paths_from(context.settings.lanes, x, y, pairs, from, out);
    // Most end without error and need only be counted, together.
    const bool count_only = !context.sinks.floor;
    u64 steps = 0, no_error = 0;
    for (n = 0; n < pairs; ++n) {
        if (count_only && out[n].end == end_code(path_end::no_error)) {
            steps += out[n].steps;
            ++no_error;
        } else {
            decided_pair({x[n] >> a.shift, a.shift, 0}, {y[n] >> d.shift, d.shift, 0}, out[n],
                         context);
        }
    }
    context.stats.work += steps;
    context.stats.pair_steps += steps;
    context.stats.pairs += no_error;
    context.stats.leaves += no_error;
    context.counts.searched += no_error;
    context.counts.no_error += no_error;
}
