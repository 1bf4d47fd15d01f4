// The options turned into a run's plan: the shard cut, the writer of the
// mode, the texts that name the run.
#include "run_plan.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "complaints.hpp"
#include "divisor_slices.hpp"
#include "held_blocks.hpp"
#include "mantissa_text.hpp"
#include "mode_writers.hpp"
#include "run_identity.hpp"
#include "sweep_options.hpp"

namespace {

// The K-th slice of a cut --shard-plan printed into `path`, every line read
// and checked, so that a cut cut short or made for other divisors or
// another count of shards is refused, not searched.
int shard_from_plan(const sweep_options& o, shard_slice& slice) {
    const std::string name = std::string("plan '") + o.plan_path + "'";
    const std::string not_cut = name + " is not a cut of " +
                                range_text(o.divisors.first, o.divisors.last, o.divisors.digits) +
                                " into " + std::to_string(o.shards) + " shards: ";
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(o.plan_path, "r"),
                                                               std::fclose);
    if (!file) {
        return failure_status("cannot open " + name, errno);
    }
    plan_reading reading{o.divisors, o.shards};
    std::string line, fault;
    for (int c; (c = std::getc(file.get())) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            // No line of a cut is near this long.
            if (line.size() > 200) {
                return refusal_status(not_cut + "line " + std::to_string(reading.lines + 1) +
                                      " is too long");
            }
            continue;
        }
        shard_slice s;
        if (!read_plan_line(reading, line, s, fault)) {
            return refusal_status(not_cut + fault);
        }
        if (reading.lines == o.shard) {
            slice = s;
        }
        line.clear();
    }
    if (std::ferror(file.get())) {
        return failure_status("cannot read " + name, errno);
    }
    if (!line.empty()) {
        return refusal_status(not_cut + "it ends within a line");
    }
    if (!plan_complete(reading, fault)) {
        return refusal_status(not_cut + fault);
    }
    return 0;
}

} // namespace

int shard_of(const sweep_options& o, shard_slice& slice) {
    if (o.plan_path) {
        return shard_from_plan(o, slice);
    }
    slice = plan_shard(o.dividends, o.divisors, o.shard, o.shards, o.threads);
    return 0;
}

std::uint64_t planned_slices(const run_plan& p) {
    if (p.shard.empty) {
        return 0;
    }
    return (p.shard.divisors.last >> p.slice_width) - (p.shard.divisors.first >> p.slice_width) +
           1;
}

run_plan plan_of(const sweep_options& o, const shard_slice& shard) {
    run_plan p;
    p.dividends = o.dividends;
    p.divisors = o.divisors;
    p.shard = shard;
    p.slice_width = shard.empty
                        ? divisor_slice_bits(o.divisors)
                        : shard_slice_bits(o.divisors, o.shards, range_size(shard.divisors));
    p.threads = o.threads;
    p.writer = &writer_for(o.mode);
    // A shard's record names its divisors: a build that cuts otherwise, or
    // another plan, must not take up slices counted in another cut.
    p.identity = search_description(o) + (o.shards == 1 ? "" : " divisors " + slice_text(shard));
    // A shard that holds its fault blocks is cut narrower where they are
    // dense; its record says so, for its slices are other slices.
    if (o.shards > 1 && !shard.empty && (p.writer->needs_faults || o.map_path)) {
        const int held = held_slice_bits(o.dividends, shard.divisors, p.slice_width);
        if (held != p.slice_width) {
            p.slice_width = held;
            p.identity += " held in slices of 2^" + std::to_string(held);
        }
    }
    p.vector_header = o.mode == report_mode::vectors ? vector_header(o) : "";
    p.output_path = o.output_path;
    p.map_path = o.map_path;
    p.map_size = o.map_size;
    p.quiet = o.quiet;
    p.random_pairs = o.mode == report_mode::vectors ? o.random_pairs : 0;
    p.seed = o.seed;
    return p;
}
