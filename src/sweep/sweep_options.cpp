// divider_sweep's command line read into its options, with one line for
// each mistake.
#include "sweep_options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "complaints.hpp"
#include "mantissa_text.hpp"
#include "sweep_version.hpp"

namespace {

// Printed by --help to standard output. The defaults named here (seed 1, map size 512, all cores)
// repeat what sweep_options starts with and parse_options fills in, so the two must be changed
// together.
constexpr const char* usage_text =
    "usage: divider_sweep [options] DIVIDENDS DIVISORS\n"
    "Search every pair of a dividend and a divisor mantissa for those whose\n"
    "divider_trace path ends at the fault pattern.\n"
    "\n"
    "DIVIDENDS and DIVISORS are FIRST or FIRST-LAST: 1 to 15 hex digits, the\n"
    "same number at both ends, each standing for the reply typed with exactly\n"
    "those digits (800000-ffffff is every 6-digit mantissa from 1.0 up).\n"
    "\n"
    "Output: one line for each run of consecutive dividends that reach the\n"
    "fault pattern with one divisor at one iteration:\n"
    "  DIVIDENDS DIVISOR ITERATION POWER\n"
    "\n"
    "  --by-divisor       one line per divisor with such pairs: DIVISOR COUNT\n"
    "  --count            one line: pairs searched, reaching the fault pattern,\n"
    "                     ending without error, never ending\n"
    "  --by-iteration     one line per iteration at which pairs reach the fault\n"
    "                     pattern: ITERATION POWER PAIRS\n"
    "  --vectors          test vectors for a hardware divider, one pair per line:\n"
    "                     DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION, for every\n"
    "                     pair that reaches the fault pattern or never ends and\n"
    "                     the dividends just beside each of their runs\n"
    "  --random N         with --vectors, N more pairs drawn at random\n"
    "  --seed S           the draw's seed (default 1)\n"
    "  -o, --output FILE  write the output to FILE; a run that is killed resumes\n"
    "                     where it stopped when started again the same way\n"
    "  -j, --threads N    use N threads (default: all cores)\n"
    "  --shard K/N        search only the K-th of N slices of the divisors, each\n"
    "                     with about the same work\n"
    "  --shard-plan N     print the N slices and their share of the work, and exit\n"
    "  --plan FILE        with --shard K/N, take the K-th slice from FILE, the N\n"
    "                     slices --shard-plan N printed, instead of cutting afresh\n"
    "  --map FILE.svg     also draw where the fault pairs and the pairs that never\n"
    "                     end lie, as an SVG picture\n"
    "  --map-size N       the picture's cells: N x N at most (default 512)\n"
    "  -q, --quiet        no progress line on standard error\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n";

// Both bounds are allowed values. `value` is written only on success, so that a refused text
// leaves the option as it was.
bool parse_count(const char* text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
    const auto v = parse_decimal(text);
    if (!v || *v < low || *v > high) {
        return false;
    }
    value = static_cast<std::uint64_t>(*v);
    return true;
}

// A count option's value, or its one-line complaint: "bad WHAT 'TEXT':
// expected a whole number from LOW to HIGH".
bool count_option(const char* what, const char* text, std::uint64_t low, std::uint64_t high,
                  std::uint64_t& value) {
    if (parse_count(text, low, high, value)) {
        return true;
    }
    complain(std::string("bad ") + what + " '" + text + "': expected a whole number from " +
             std::to_string(low) + " to " + std::to_string(high));
    return false;
}

// "3/8" sets shard 3 and shards 8. For "9/8" both numbers parse and are stored before K <= N
// fails, so the options must not be used after a false return; parse_options ends with status 2
// then.
bool parse_shard(const char* text, sweep_options& o) {
    const char* slash = std::strchr(text, '/');
    if (!slash) {
        return false;
    }
    // K needs a copy that ends at the slash, since parse_count reads a terminated string; N
    // already ends where the argument does.
    const std::string k(text, slash);
    return parse_count(k.c_str(), 1, UINT32_MAX, o.shard) &&
           parse_count(slash + 1, 1, UINT32_MAX, o.shards) && o.shard <= o.shards;
}

// The affinity mask counts only the cores this process may run on, as taskset sets them, not all
// in the machine. Where it cannot be read, hardware_concurrency stands in, which may answer 0:
// hence the lower limit of 1 on both ways out.
unsigned available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The option getopt stopped at. A short one is in optopt (its argument
// may still hold more options, as in -xq); a long one, or one that lacks
// its value, is the argument just passed.
std::string offending_option(char** argv, bool lacks_value) {
    const std::string text = argv[optind - 1];
    const bool long_option = text.rfind("--", 0) == 0;
    // With a value missing, optopt cannot tell the two kinds apart: --output without one leaves
    // 'o' there, just as -o does, so the leading dashes decide. Codes from 256 up belong to
    // options with no letter and fall through to the argument's text.
    if ((lacks_value ? !long_option : optopt != 0) && optopt > 0 && optopt < 128) {
        return std::string("-") + static_cast<char>(optopt);
    }
    // A value given with the option is cut off: "--cuont=3" is reported as "--cuont". Without a
    // '=' find returns npos and the whole text stays.
    return text.substr(0, text.find('='));
}

// Catches an empty argument, as an unset shell variable in quotes leaves. Whether the file can be
// opened is not looked at here.
bool file_name_ok(const char* option, const char* name) {
    if (*name == '\0') {
        complain(std::string("bad ") + option + " file '': expected a file name");
        return false;
    }
    return true;
}

// Edits (a character added, dropped, changed or two swapped) between two
// names.
std::size_t edits_between(const std::string& a, const std::string& b) {
    // d[i][j] is the fewest edits between the first i characters of a and the first j of b. Rows
    // are filled in order, so that the cells above and to the left are ready when a cell needs
    // them; the last cell is the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                // One of the two beginnings is empty, so each character of the other is one edit:
                // i + j is its length.
                d[i][j] = i + j;
                continue;
            }
            // In order: drop a's last character, add b's last one, or change the one into the
            // other, which costs nothing where they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours swapped count as one edit, not two changes: for "ocunt" and "count",
            // d[2][2] becomes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The complaint for an option getopt does not know: a long option given a
// value it does not take, or the nearest long option where one is close.
std::string unknown_option(const std::string& given, const option* options) {
    if (given.rfind("--", 0) == 0) {
        const std::string name = given.substr(2);
        const char* nearest = nullptr;
        // Starting at 3 lets at most two edits pass, and the name's length allows one for every
        // three characters: "cuont" (5) may differ by 1 and finds "count", while a two-letter name
        // gets no suggestion. Of equally near names the first in the table wins.
        std::size_t fewest = 3;
        for (const option* o = options; o->name != nullptr; ++o) {
            if (name == o->name) {
                return "option '" + given + "' takes no value";
            }
            if (const std::size_t n = edits_between(name, o->name);
                n < fewest && n <= name.size() / 3) {
                fewest = n;
                nearest = o->name;
            }
        }
        if (nearest != nullptr) {
            return "unknown option '" + given + "': did you mean '--" + nearest + "'?";
        }
    }
    return "unknown option '" + given + "' (try --help)";
}

// Runs after the getopt loop has ended, when optind is at the first operand: GNU getopt_long moves
// operands behind the options, so the two may be typed anywhere among them.
int parse_operands(int argc, char** argv, sweep_options& o) {
    if (argc - optind != 2) {
        complain("expected two operands, DIVIDENDS and DIVISORS (try --help)");
        return 2;
    }
    const char* names[] = {"dividends", "divisors"};
    // In the same order as `names`, so that index i picks the operand, its name in a complaint and
    // the field it fills.
    mantissa_range* ranges[] = {&o.dividends, &o.divisors};
    for (int i = 0; i < 2; ++i) {
        const auto r = parse_range(argv[optind + i]);
        if (!r) {
            complain(std::string("bad ") + names[i] + " '" + argv[optind + i] +
                     "': " + range_fault(argv[optind + i]) +
                     " (FIRST or FIRST-LAST: 1 to 15 hex digits, the same number at both ends)");
            return 2;
        }
        *ranges[i] = *r;
    }
    return 0;
}

} // namespace

// The loop checks each option by itself; rules between options wait until all are read, so that
// their order on the command line does not matter. The first mistake ends the parse with one
// complaint and status 2, leaving `o` partly filled: it is fit for use only when 0 is returned.
int parse_options(int argc, char** argv, sweep_options& o) {
    enum {
        // Codes for options without a short form start above every character, so that they cannot
        // be taken for 'o', 'j', 'q', 'h' or getopt's own ':' and '?'. The optopt < 128 test in
        // offending_option relies on this too.
        by_divisor = 256,
        count,
        by_iteration,
        vectors,
        random,
        seed,
        shard,
        shard_plan,
        plan,
        version,
        map,
        map_size
    };
    // An option with a short form returns its letter, so that one case serves both. The row of
    // nulls ends the table for getopt_long and for the loop in unknown_option.
    static const option long_options[] = {{"by-divisor", no_argument, nullptr, by_divisor},
                                          {"count", no_argument, nullptr, count},
                                          {"by-iteration", no_argument, nullptr, by_iteration},
                                          {"vectors", no_argument, nullptr, vectors},
                                          {"random", required_argument, nullptr, random},
                                          {"seed", required_argument, nullptr, seed},
                                          {"output", required_argument, nullptr, 'o'},
                                          {"threads", required_argument, nullptr, 'j'},
                                          {"shard", required_argument, nullptr, shard},
                                          {"shard-plan", required_argument, nullptr, shard_plan},
                                          {"plan", required_argument, nullptr, plan},
                                          {"quiet", no_argument, nullptr, 'q'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, version},
                                          {"map", required_argument, nullptr, map},
                                          {"map-size", required_argument, nullptr, map_size},
                                          {nullptr, 0, nullptr, 0}};
    // Silences getopt's own messages, since the complaints are made here.
    opterr = 0;
    // One bit for each report mode given, since o.mode keeps only the last.
    int modes_seen = 0;
    bool shard_seen = false;
    bool draw_seen = false;
    int c;
    // The leading ':' makes a missing value come back as ':' and not as '?', so that it gets its
    // own complaint.
    while ((c = getopt_long(argc, argv, ":o:j:qh", long_options, nullptr)) != -1) {
        // Takes values whose field is narrower than 64 bits; the range check comes before the
        // cast, so that nothing is cut off.
        std::uint64_t n = 0;
        switch (c) {
        case by_divisor:
            modes_seen |= 1;
            o.mode = report_mode::by_divisor;
            break;
        case count:
            modes_seen |= 2;
            o.mode = report_mode::count;
            break;
        case by_iteration:
            modes_seen |= 4;
            o.mode = report_mode::by_iteration;
            break;
        case vectors:
            modes_seen |= 8;
            o.mode = report_mode::vectors;
            break;
        case random:
            if (!count_option("pair count", optarg, 0, most_random_pairs, o.random_pairs)) {
                return 2;
            }
            // Noted apart from the value: --random 0 or --seed 1 equals the default but still
            // needs --vectors.
            draw_seen = true;
            break;
        case seed:
            if (!count_option("seed", optarg, 0, UINT64_MAX, o.seed)) {
                return 2;
            }
            draw_seen = true;
            break;
        case 'o':
            if (!file_name_ok("output", optarg)) {
                return 2;
            }
            // The paths are not copied: they point into argv, which lasts as long as the process.
            o.output_path = optarg;
            break;
        case 'j':
            // 0 is refused because o.threads == 0 means that no count was given.
            if (!count_option("thread count", optarg, 1, 4096, n)) {
                return 2;
            }
            o.threads = static_cast<unsigned>(n);
            break;
        case shard:
            if (!parse_shard(optarg, o)) {
                complain(std::string("bad shard '") + optarg +
                         "': expected K/N with 1 <= K <= N <= 4294967295, such as 3/8");
                return 2;
            }
            // Needed because --shard 1/1 leaves the same values as no --shard at all.
            shard_seen = true;
            break;
        case shard_plan:
            // At least 1, since plan_shards == 0 means that no plan was asked for.
            if (!count_option("shard count", optarg, 1, UINT32_MAX, o.plan_shards)) {
                return 2;
            }
            break;
        case plan:
            if (!file_name_ok("plan", optarg)) {
                return 2;
            }
            o.plan_path = optarg;
            break;
        case 'q':
            o.quiet = true;
            break;
        case map:
            if (!file_name_ok("map", optarg)) {
                return 2;
            }
            o.map_path = optarg;
            break;
        case map_size:
            if (!count_option("map size", optarg, 1, 4096, n)) {
                return 2;
            }
            o.map_size = static_cast<std::uint32_t>(n);
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            // Returns at once: what follows on the command line is not read, and missing operands
            // are no mistake.
            return -1;
        case version:
            std::fputs("divider_sweep " DIVIDER_SWEEP_VERSION "\n", stdout);
            return -1;
        case ':':
            complain("option '" + offending_option(argv, true) + "' expects a value");
            return 2;
        default:
            complain(unknown_option(offending_option(argv, false), long_options));
            return 2;
        }
    }
    // x & (x - 1) clears the lowest set bit, so something is left only if two different modes were
    // given. --count --vectors makes 2 | 8 = 10, and 10 & 9 = 8 is refused; --count twice stays 2,
    // and 2 & 1 = 0 passes.
    if ((modes_seen & (modes_seen - 1)) != 0) {
        complain("--by-divisor, --count, --by-iteration and --vectors exclude each other");
        return 2;
    }
    if (draw_seen && o.mode != report_mode::vectors) {
        complain("--random and --seed draw test vectors: they need --vectors");
        return 2;
    }
    // Comes before the next check, so that --shard-plan with --plan is not answered with advice to
    // add --shard.
    if (o.plan_shards != 0 && (shard_seen || o.output_path || o.map_path || o.plan_path)) {
        complain("--shard-plan prints the cut and searches nothing: it takes no --shard, "
                 "--plan, --output or --map");
        return 2;
    }
    if (o.plan_path && !shard_seen) {
        complain("--plan gives the divisors of one shard: it needs --shard K/N");
        return 2;
    }
    // The operands come last, so that a mistake in the options is named first. --shard-plan needs
    // them as well.
    if (const int status = parse_operands(argc, argv, o); status != 0) {
        return status;
    }
    // More threads than cores only cost memory: each holds its search.
    o.threads = o.threads == 0 ? available_cores() : std::min(o.threads, available_cores());
    // threads is now between 1 and the cores available: -j 16 on 8 cores becomes 8, and no -j
    // gives 8.
    return 0;
}
