// The options turned into a run's plan: the shard cut, the writer of the
// mode, the texts that name the run.
#include "run_plan.hpp"

#include "mode_writers.hpp"
#include "run_identity.hpp"
#include "sweep_options.hpp"

run_plan plan_of(const sweep_options& o) {
    run_plan p;
    p.dividends = o.dividends;
    p.divisors = o.divisors;
    p.shard = plan_shard(o.dividends, o.divisors, o.shard, o.shards, o.threads);
    p.threads = o.threads;
    p.writer = &writer_for(o.mode);
    p.identity = search_description(o);
    p.vector_header = o.mode == report_mode::vectors ? vector_header(o) : "";
    p.output_path = o.output_path;
    p.map_path = o.map_path;
    p.map_size = o.map_size;
    p.quiet = o.quiet;
    p.random_pairs = o.mode == report_mode::vectors ? o.random_pairs : 0;
    p.seed = o.seed;
    return p;
}
