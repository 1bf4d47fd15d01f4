// divider_sweep: which pairs of mantissas take divider_trace's path to the
// fault pattern, over whole ranges, on all cores.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sweep_map.hpp"
#include "sweep_report.hpp"
#include "sweep_search.hpp"

namespace {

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
    "  --by-divisor     one line per divisor with such pairs: DIVISOR COUNT\n"
    "  --count          one line: pairs searched, reaching the fault pattern,\n"
    "                   ending without error, never ending\n"
    "  -j, --threads N  use N threads (default: all cores)\n"
    "  --shard K/N      search only the K-th of N equal slices of the divisors\n"
    "  --map FILE.svg   also draw where the fault pairs and the pairs that never\n"
    "                   end lie, as an SVG picture\n"
    "  --map-size N     the picture's cells: N x N at most (default 512)\n"
    "  -q, --quiet      no progress line on standard error\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n";

struct sweep_options {
    mantissa_range dividends;
    mantissa_range divisors;
    report_mode mode = report_mode::runs;
    unsigned threads = 0;
    std::uint64_t shard = 1;
    std::uint64_t shards = 1;
    bool quiet = false;
    const char* map_path = nullptr;
    std::uint32_t map_size = 512;
};

void complain(const std::string& what) {
    std::fprintf(stderr, "divider_sweep: %s\n", what.c_str());
}

bool parse_count(const char* text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

bool parse_shard(const char* text, sweep_options& o) {
    const char* slash = std::strchr(text, '/');
    if (!slash) {
        return false;
    }
    const std::string k(text, slash);
    return parse_count(k.c_str(), 1, UINT32_MAX, o.shard) &&
           parse_count(slash + 1, 1, UINT32_MAX, o.shards) && o.shard <= o.shards;
}

unsigned available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// This shard's slice of the divisors, as equal in size as the slices can
// be; empty when there are more shards than divisors.
std::optional<mantissa_range> shard_divisors(const sweep_options& o) {
    const pair_count n = range_size(o.divisors);
    const std::uint64_t from = static_cast<std::uint64_t>(n * (o.shard - 1) / o.shards);
    const std::uint64_t to = static_cast<std::uint64_t>(n * o.shard / o.shards);
    if (from == to) {
        return std::nullopt;
    }
    return mantissa_range{o.divisors.first + from, o.divisors.first + to - 1, o.divisors.digits};
}

// 0: go on; otherwise the exit status (help and version give 0 through -1).
int parse_options(int argc, char** argv, sweep_options& o) {
    enum { by_divisor = 256, count, shard, version, map, map_size };
    static const option long_options[] = {{"by-divisor", no_argument, nullptr, by_divisor},
                                          {"count", no_argument, nullptr, count},
                                          {"threads", required_argument, nullptr, 'j'},
                                          {"shard", required_argument, nullptr, shard},
                                          {"quiet", no_argument, nullptr, 'q'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, version},
                                          {"map", required_argument, nullptr, map},
                                          {"map-size", required_argument, nullptr, map_size},
                                          {nullptr, 0, nullptr, 0}};
    opterr = 0;
    bool by_divisor_seen = false, count_seen = false;
    int c;
    while ((c = getopt_long(argc, argv, ":j:qh", long_options, nullptr)) != -1) {
        std::uint64_t n = 0;
        switch (c) {
        case by_divisor:
            by_divisor_seen = true;
            o.mode = report_mode::by_divisor;
            break;
        case count:
            count_seen = true;
            o.mode = report_mode::count;
            break;
        case 'j':
            if (!parse_count(optarg, 1, 4096, n)) {
                complain(std::string("bad thread count '") + optarg +
                         "': expected a whole number from 1 to 4096");
                return 2;
            }
            o.threads = static_cast<unsigned>(n);
            break;
        case shard:
            if (!parse_shard(optarg, o)) {
                complain(std::string("bad shard '") + optarg +
                         "': expected K/N with 1 <= K <= N, such as 3/8");
                return 2;
            }
            break;
        case 'q':
            o.quiet = true;
            break;
        case map:
            if (*optarg == '\0') {
                complain("bad map file '': expected a file name");
                return 2;
            }
            o.map_path = optarg;
            break;
        case map_size:
            if (!parse_count(optarg, 1, 4096, n)) {
                complain(std::string("bad map size '") + optarg +
                         "': expected a whole number from 1 to 4096");
                return 2;
            }
            o.map_size = static_cast<std::uint32_t>(n);
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            return -1;
        case version:
            std::fputs("divider_sweep 1.0.0\n", stdout);
            return -1;
        case ':':
            complain(std::string("option '") + argv[optind - 1] + "' expects a value");
            return 2;
        default:
            complain(std::string("unknown option '") + argv[optind - 1] + "' (try --help)");
            return 2;
        }
    }
    if (by_divisor_seen && count_seen) {
        complain("--by-divisor and --count exclude each other");
        return 2;
    }
    if (argc - optind != 2) {
        complain("expected two operands, DIVIDENDS and DIVISORS (try --help)");
        return 2;
    }
    const char* names[] = {"dividends", "divisors"};
    mantissa_range* ranges[] = {&o.dividends, &o.divisors};
    for (int i = 0; i < 2; ++i) {
        const auto r = parse_range(argv[optind + i]);
        if (!r) {
            complain(std::string("bad ") + names[i] + " '" + argv[optind + i] +
                     "': expected FIRST or FIRST-LAST, 1 to 15 hex digits with the same "
                     "number at both ends and FIRST <= LAST");
            return 2;
        }
        *ranges[i] = *r;
    }
    if (o.map_path && !shard_divisors(o)) {
        complain("--map: shard " + std::to_string(o.shard) + "/" + std::to_string(o.shards) +
                 " holds no divisors, so there is nothing to draw");
        return 2;
    }
    if (o.threads == 0) {
        o.threads = available_cores();
    }
    return 0;
}

std::atomic<int> stop_signal{0};
std::atomic<bool> stop_requested{false};

void on_signal(int signo) {
    stop_signal.store(signo);
    stop_requested.store(true);
}

// Standard output, written by hand so that a failure is seen with its errno.
// Writes all of `text`, through short writes and interrupts; gives 0 or
// the errno of the failure.
int write_whole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

struct output_stream {
    int error = 0; // the first failure; nothing is written after it
    void write_all(const std::string& text) {
        if (error == 0) {
            error = write_whole(STDOUT_FILENO, text);
        }
    }
};

// Slices of a range at multiples of 2^k, so that each slice is one aligned
// block the search can share its work within; at least `wanted` of them
// where the range is large enough.
std::vector<mantissa_range> slice_range(mantissa_range r, std::uint64_t wanted) {
    int width_bits = 0;
    while (width_bits < 60 && (range_size(r) >> (width_bits + 1)) >= wanted) {
        ++width_bits;
    }
    std::vector<mantissa_range> slices;
    std::uint64_t v = r.first;
    for (;;) {
        const std::uint64_t next_boundary = ((v >> width_bits) + 1) << width_bits;
        const std::uint64_t last = std::min(r.last, next_boundary - 1);
        slices.push_back({v, last, r.digits});
        if (last == r.last) {
            return slices;
        }
        v = last + 1;
    }
}

struct work_unit {
    mantissa_range dividends;
    mantissa_range divisors;
    std::size_t divisor_slice;
    search_context context;
    std::vector<fault_block> faults;
    std::vector<fault_block> endless;
    std::atomic<double> progress{0};
    bool done = false;
};

std::string seconds_text(double s) {
    char text[32];
    if (s < 90) {
        std::snprintf(text, sizeof text, "%.0f s", s);
    } else if (s < 5400) {
        std::snprintf(text, sizeof text, "%.0f min", s / 60);
    } else {
        std::snprintf(text, sizeof text, "%.1f h", s / 3600);
    }
    return text;
}

// "share of pairs done, rate, time left" on one line of standard error.
// Pairs are decided very unevenly, most of them at once, so the time left
// comes from the share of work units finished. Called with the lock held.
void show_progress_line(const std::vector<std::unique_ptr<work_unit>>& units, pair_count total,
                        double seconds) {
    double done = 0;
    std::size_t units_done = 0;
    for (const auto& u : units) {
        done += u->progress.load(std::memory_order_relaxed);
        units_done += u->done ? 1 : 0;
    }
    const double share = total == 0 ? 1 : done / double(total);
    const double unit_share = double(units_done) / double(units.size());
    std::fprintf(stderr, "\r%5.1f%% of %.3g pairs, %.3g pairs/s, %s left   \r", 100 * share,
                 double(total), seconds > 0 ? done / seconds : 0.0,
                 unit_share > 0 ? seconds_text(seconds * (1 - unit_share) / unit_share).c_str()
                                : "?");
}

// Creates the map's temporary file beside the target, so that the rename
// at the end is atomic and a reader never sees half a picture.
struct map_file {
    std::string path;
    std::string temporary;
    int fd = -1;
    int error = 0;
};

map_file open_map_file(const char* path) {
    map_file f;
    f.path = path;
    f.temporary = f.path + ".tmp-XXXXXX";
    f.fd = mkstemp(f.temporary.data());
    if (f.fd < 0) {
        f.error = errno;
        return f;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(f.fd, 0666 & ~mask);
    return f;
}

void discard_map_file(map_file& f) {
    if (f.fd >= 0) {
        close(f.fd);
        unlink(f.temporary.c_str());
        f.fd = -1;
    }
}

void finish_map_file(map_file& f, const std::string& svg) {
    if (f.fd < 0) {
        return;
    }
    f.error = write_whole(f.fd, svg);
    if (f.error == 0 && fsync(f.fd) != 0) {
        f.error = errno;
    }
    if (close(f.fd) != 0 && f.error == 0) {
        f.error = errno;
    }
    f.fd = -1;
    if (f.error == 0 && rename(f.temporary.c_str(), f.path.c_str()) != 0) {
        f.error = errno;
    }
    if (f.error != 0) {
        unlink(f.temporary.c_str());
    }
}

int run_sweep(const sweep_options& o) {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    const std::optional<mantissa_range> shard = shard_divisors(o);
    std::vector<std::unique_ptr<work_unit>> units;
    if (shard) {
        const mantissa_range divisors = *shard;
        // The work gathers where the paths run long, around a few lines of
        // divisors, so many small units keep every thread busy to the end;
        // cutting the ranges costs almost nothing of the shared work.
        // At most 2^16 of them, whatever the threads: each holds a little memory.
        const std::uint64_t wanted =
            std::min<std::uint64_t>(1024 * std::uint64_t{o.threads}, 65536);
        const auto d_slices = slice_range(divisors, wanted);
        const auto a_slices =
            slice_range(o.dividends, (wanted + d_slices.size() - 1) / d_slices.size());
        for (std::size_t i = 0; i < d_slices.size(); ++i) {
            for (const mantissa_range& a : a_slices) {
                auto u = std::make_unique<work_unit>();
                u->dividends = a;
                u->divisors = d_slices[i];
                u->divisor_slice = i;
                units.push_back(std::move(u));
            }
        }
    }
    pair_count total = 0;
    for (const auto& u : units) {
        total += pair_count{range_size(u->dividends)} * range_size(u->divisors);
    }

    map_file map_out;
    sweep_map map;
    if (o.map_path) {
        map_out = open_map_file(o.map_path);
        map = make_sweep_map(o.dividends, *shard, o.map_size);
    }

    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next_unit{0};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next_unit.fetch_add(1);
            if (i >= units.size() || stop_requested.load()) {
                return;
            }
            work_unit& u = *units[i];
            const bool mapping = o.map_path != nullptr;
            u.context.faults = o.mode == report_mode::count && !mapping ? nullptr : &u.faults;
            u.context.endless = mapping ? &u.endless : nullptr;
            u.context.stop = &stop_requested;
            u.context.progress = &u.progress;
            search_pairs(u.dividends, u.divisors, u.context);
            std::lock_guard<std::mutex> guard(lock);
            u.done = !u.context.stopped;
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::min<std::size_t>(o.threads, units.size()); ++t) {
        workers.emplace_back(work);
    }

    const bool show_progress = !o.quiet && isatty(STDERR_FILENO);
    output_stream out;
    std::string text;
    std::size_t written = 0; // units whose lines are out
    auto last_progress = std::chrono::steady_clock::now();
    bool progress_shown = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        while (written < units.size() && !stop_requested.load()) {
            // Write out each slice of divisors once all its units are done.
            const std::size_t slice = units[written]->divisor_slice;
            std::size_t end = written;
            bool slice_done = true;
            for (; end < units.size() && units[end]->divisor_slice == slice; ++end) {
                slice_done = slice_done && units[end]->done;
            }
            if (slice_done) {
                guard.unlock();
                std::vector<fault_block> blocks;
                for (std::size_t i = written; i < end; ++i) {
                    blocks.insert(blocks.end(), units[i]->faults.begin(), units[i]->faults.end());
                    std::vector<fault_block>().swap(units[i]->faults);
                    if (o.map_path) {
                        for (const fault_block& b : units[i]->endless) {
                            add_to_map(map, b, true);
                        }
                        std::vector<fault_block>().swap(units[i]->endless);
                    }
                }
                if (o.map_path) {
                    for (const fault_block& b : blocks) {
                        add_to_map(map, b, false);
                    }
                }
                if (o.mode != report_mode::count) {
                    text.clear();
                    append_fault_lines(blocks, o.dividends.digits, o.divisors.digits, o.mode, text);
                    out.write_all(text);
                    if (out.error != 0) {
                        stop_requested.store(true);
                    }
                }
                written = end;
                guard.lock();
                continue;
            }
            finished.wait_for(guard, std::chrono::milliseconds(100));
            const auto now = std::chrono::steady_clock::now();
            if (show_progress && now - last_progress >= std::chrono::milliseconds(250)) {
                last_progress = now;
                show_progress_line(units, total, elapsed());
                progress_shown = true;
            }
        }
    }
    for (std::thread& w : workers) {
        w.join();
    }
    if (progress_shown) {
        std::fputs("\r\033[K", stderr);
    }

    pair_counts counts{};
    for (const auto& u : units) {
        add_counts(counts, u->context.counts);
    }
    const bool complete = !stop_requested.load();
    if (o.mode == report_mode::count && complete) {
        out.write_all(count_line(counts));
    }
    if (o.map_path) {
        if (complete && out.error == 0) {
            finish_map_file(map_out, map_svg(map, counts));
        } else {
            discard_map_file(map_out);
        }
    }
    const double t = elapsed();
    std::fprintf(stderr,
                 "divider_sweep: %s%s pairs searched, %s reach the fault pattern, %s end "
                 "without error, %s never end; %.2f s, %.3g pairs/s\n",
                 stop_signal.load() != 0 ? "interrupted: " : "", decimal(counts.searched).c_str(),
                 decimal(counts.fault).c_str(), decimal(counts.no_error).c_str(),
                 decimal(counts.endless).c_str(), t, t > 0 ? double(counts.searched) / t : 0.0);
    if (out.error != 0) {
        complain(std::string("write error: ") + std::strerror(out.error));
        return 1;
    }
    if (o.map_path && map_out.error != 0) {
        complain(std::string("cannot write the map '") + o.map_path +
                 "': " + std::strerror(map_out.error));
        return 1;
    }
    if (stop_signal.load() != 0) {
        return 128 + stop_signal.load();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    sweep_options options;
    const int status = parse_options(argc, argv, options);
    if (status != 0) {
        if (status < 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
            complain(std::string("write error: ") + std::strerror(errno));
            return 1;
        }
        return status < 0 ? 0 : status;
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return run_sweep(options);
}
