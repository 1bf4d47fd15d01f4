// divider_sweep end to end: its lines, modes, shards, signals, progress
// and failures.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

program_result sweep(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
    return run_program(DIVIDER_SWEEP_PATH, args, "", stdout_path);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SweepCommand, ReportsRunsOfFaultPairs) {
    const program_result r = sweep({"800bf0-800bff", "bffff0-bfffff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "800bf3 bffff8 8 14\n"
                     "800bf3 bffff9 8 14\n"
                     "800bf5-800bf7 bffffc 8 14\n"
                     "800bf6-800bf7 bffffd 8 14\n"
                     "800bf7 bffffe 8 14\n");
    // Not a terminal: no progress, only the summary.
    EXPECT_EQ(r.err, "divider_sweep: 256 pairs searched, 8 reach the fault pattern, 248 end "
                     "without error, 0 never end; " +
                         r.err.substr(r.err.find("; ") + 2));
    EXPECT_EQ(lines_of(r.err).size(), 1u);
}

TEST(SweepCommand, CountsAndByDivisorAgreeWithTheRuns) {
    const std::vector<std::string> ranges = {"7f000-81fff", "b8000-c3fff"};
    const program_result runs = sweep(ranges);
    std::vector<std::string> args = {"--by-divisor"};
    args.insert(args.end(), ranges.begin(), ranges.end());
    const program_result by_divisor = sweep(args);
    args[0] = "--count";
    const program_result count = sweep(args);
    args[0] = "--by-iteration";
    const program_result by_iteration = sweep(args);
    ASSERT_EQ(runs.status, 0);
    ASSERT_EQ(by_divisor.status, 0);
    ASSERT_EQ(count.status, 0);
    ASSERT_EQ(by_iteration.status, 0);

    std::map<std::string, unsigned long long> per_divisor;
    std::map<int, std::pair<std::string, unsigned long long>> per_iteration;
    unsigned long long total = 0;
    for (const std::string& line : lines_of(runs.out)) {
        std::istringstream fields(line);
        std::string dividends, divisor, power;
        int iteration = 0;
        fields >> dividends >> divisor >> iteration >> power;
        const auto dash = dividends.find('-');
        const unsigned long long first = std::stoull(dividends.substr(0, dash), nullptr, 16);
        const unsigned long long last = dash == std::string::npos
                                            ? first
                                            : std::stoull(dividends.substr(dash + 1), nullptr, 16);
        per_divisor[divisor] += last - first + 1;
        per_iteration[iteration].first = power;
        per_iteration[iteration].second += last - first + 1;
        total += last - first + 1;
    }
    std::string expected, expected_iterations;
    for (const auto& [divisor, n] : per_divisor) {
        expected += divisor + " " + std::to_string(n) + "\n";
    }
    for (const auto& [iteration, p] : per_iteration) {
        expected_iterations +=
            std::to_string(iteration) + " " + p.first + " " + std::to_string(p.second) + "\n";
    }
    ASSERT_GT(total, 0u);
    EXPECT_EQ(by_divisor.out, expected);
    EXPECT_GT(per_iteration.size(), 1u);
    EXPECT_EQ(by_iteration.out, expected_iterations);
    std::istringstream counts(count.out);
    unsigned long long searched, fault, no_error, endless;
    counts >> searched >> fault >> no_error >> endless;
    EXPECT_EQ(searched, 0x3000ull * 0xc000ull);
    EXPECT_EQ(fault, total);
    EXPECT_EQ(searched, fault + no_error + endless);
    EXPECT_GT(endless, 0u);
}

// Each reported pair, typed into divider_trace, ends with the same error lines.
TEST(SweepCommand, ReportedPairsFailTheSameWayInTheTrace) {
    const program_result r = sweep({"-j", "3", "80000-8ffff", "c0000-c7fff"});
    ASSERT_EQ(r.status, 0);
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); i += 1 + lines.size() / 8) {
        std::istringstream fields(lines[i]);
        std::string dividends, divisor, iteration, power;
        fields >> dividends >> divisor >> iteration >> power;
        const std::string last = dividends.substr(dividends.find('-') + 1);
        const program_result trace = run_program(DIVIDER_TRACE_PATH, {}, last + "\n" + divisor);
        EXPECT_NE(trace.out.find("\nerror on iteration number " + iteration +
                                 "\nerror in the amount of one part in 2^" + power + "\n"),
                  std::string::npos)
            << lines[i];
    }
}

TEST(SweepCommand, SameOutputWhateverTheThreadsAndShards) {
    const std::vector<std::string> ranges = {"7ff00-82fff", "b0000-cffff"};
    const program_result whole = sweep({"-j", "1", ranges[0], ranges[1]});
    ASSERT_EQ(whole.status, 0);
    ASSERT_FALSE(whole.out.empty());
    EXPECT_EQ(sweep({"-j", "7", ranges[0], ranges[1]}).out, whole.out);
    std::string joined;
    for (int k = 1; k <= 5; ++k) {
        const program_result part =
            sweep({"--shard", std::to_string(k) + "/5", ranges[0], ranges[1]});
        EXPECT_EQ(part.status, 0);
        joined += part.out;
    }
    EXPECT_EQ(joined, whole.out);
    // More shards than divisors: the extra ones search nothing.
    const program_result empty = sweep({"--shard", "2/3", "--count", "8000-ffff", "c000"});
    EXPECT_EQ(empty.out, "0 0 0 0\n");
}

// Shards of a few slices along the fault lines search those slices in
// parts of their divisors as well as of their dividends: the 64 shards of
// the 7-digit space, cut once, join to the whole run's lines.
TEST(SweepCommand, ShardsOfFewSlicesJoinToTheWholeRun) {
    const scratch_folder scratch("sweep_few_slices");
    const std::vector<std::string> space = {"8000000-fffffff", "8000000-fffffff"};
    const program_result plan = sweep({"--shard-plan", "64", space[0], space[1]});
    ASSERT_EQ(plan.status, 0);
    write_file(scratch.path + "/plan", plan.out);
    const program_result whole = sweep({"-q", space[0], space[1]});
    ASSERT_EQ(whole.status, 0);
    std::string joined;
    for (int k = 1; k <= 64; ++k) {
        const program_result part = sweep({"-q", "--shard", std::to_string(k) + "/64", "--plan",
                                           scratch.path + "/plan", space[0], space[1]});
        EXPECT_EQ(part.status, 0) << part.err;
        joined += part.out;
    }
    EXPECT_TRUE(joined == whole.out); // megabytes: not printed
}

// --plan FILE: the shards of a cut printed once search what each would
// have cut for itself, and a file that is not a whole cut of these
// divisors into these shards is refused before anything is searched.
TEST(SweepCommand, ShardsTakeTheirDivisorsFromAPlan) {
    const scratch_folder scratch("sweep_plan");
    const std::string dir = scratch.path + "/";
    const std::vector<std::string> ranges = {"7ff00-82fff", "b0000-cffff"};
    const program_result plan = sweep({"--shard-plan", "4", ranges[0], ranges[1]});
    ASSERT_EQ(plan.status, 0);
    write_file(dir + "plan", plan.out);
    for (int k = 1; k <= 4; ++k) {
        const std::string shard = std::to_string(k) + "/4";
        const program_result own = sweep({"-q", "--shard", shard, ranges[0], ranges[1]});
        const program_result planned =
            sweep({"-q", "--shard", shard, "--plan", dir + "plan", ranges[0], ranges[1]});
        EXPECT_EQ(planned.status, 0) << planned.err;
        EXPECT_EQ(planned.out, own.out) << shard;
    }
    // Another cut that tiles the divisors is searched as it says.
    write_file(dir + "halves", "1 b0000-bffff 50%\n2 c0000-cffff 50%\n");
    EXPECT_EQ(sweep({"-q", "--shard", "2/2", "--plan", dir + "halves", ranges[0], ranges[1]}).out,
              sweep({"-q", ranges[0], "c0000-cffff"}).out);
    write_file(dir + "empty", "1 b0000-cffff 100.00%\n2 none 0.00%\n");
    EXPECT_EQ(
        sweep({"-q", "--count", "--shard", "2/2", "--plan", dir + "empty", ranges[0], ranges[1]})
            .out,
        "0 0 0 0\n");

    const std::string not_cut = "divider_sweep: plan '" + dir + "bad' is not a cut of b0000-cffff ";
    const struct {
        std::string text;
        std::string shard;
        std::string error;
    } bad[] = {
        {"", "1/2", not_cut + "into 2 shards: only 0 of 2 lines"},
        {"1 b0000-bffff 50%\n", "1/2", not_cut + "into 2 shards: only 1 of 2 lines"},
        {"1 b0000-bffff 50%\n2 c0000-cffff 50%", "1/2",
         not_cut + "into 2 shards: it ends within a line"},
        {"1 b0000-bffff 50%\n2 c0000-cffff 50%\n", "1/3",
         not_cut + "into 3 shards: only 2 of 3 lines"},
        {"1 b0000-bffff 50%\n2 c0000-cffff 50%\n", "1/1",
         not_cut + "into 1 shards: more than 1 lines"},
        {"1 b0000-bffff 50%\n2 c0001-cffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 2's divisors 'c0001-cffff' do not start at c0000"},
        {"1 b0000-bffff 50%\n2 c0000-dffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 2's divisors 'c0000-dffff' go past cffff"},
        {"1 b0000-cffff 50%\n2 d0000 0%\n", "1/2",
         not_cut + "into 2 shards: line 2's divisors 'd0000' go past cffff"},
        {"1 b0000-bfff 50%\n2 c0000-cffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 1's divisors 'b0000-bfff' are not 5-digit divisors"},
        {"1 b0000-bffff 50%\n2 c0000-cfffe 50%\n", "1/2",
         not_cut + "into 2 shards: its slices end before cffff"},
        {"1 b0000-bffff 50%\n3 c0000-cffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 2 is not \"2 DIVISORS SHARE%\""},
        {"1 b0000-bffff 50\n2 c0000-cffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 1 is not \"1 DIVISORS SHARE%\""},
        {"1 b0000-bffff x%\n2 c0000-cffff 50%\n", "1/2",
         not_cut + "into 2 shards: line 1's share is not a percentage"},
        {std::string(300, '1') + "\n", "1/2", not_cut + "into 2 shards: line 1 is too long"},
    };
    for (const auto& c : bad) {
        write_file(dir + "bad", c.text);
        const program_result r = sweep(
            {"-o", dir + "out", "--shard", c.shard, "--plan", dir + "bad", ranges[0], ranges[1]});
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_EQ(r.err, c.error + "\n") << c.text;
        EXPECT_EQ(access((dir + "out").c_str(), F_OK), -1) << c.text;
    }
    const program_result endless =
        sweep({"--shard", "1/2", "--plan", "/dev/zero", ranges[0], ranges[1]});
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("line 1 is too long"), std::string::npos) << endless.err;
    const program_result missing =
        sweep({"--shard", "1/2", "--plan", dir + "missing", ranges[0], ranges[1]});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "divider_sweep: cannot open plan '" + dir + "missing': No such file or directory\n");
}

// A write that fails ends the run with status 1, and its summary is
// labelled as stopped, never shown as the counts of a whole run: to
// standard output and to -o FILE alike.
TEST(SweepCommand, WriteErrorFails) {
    const std::vector<std::string> space = {"8000000-fffffff", "8000000-fffffff"};
    const struct {
        std::vector<std::string> args;
        const char* stdout_path;
        const char* error;
    } cases[] = {
        {{"--by-divisor", "800b00-800bff", "bfff00-bfffff"},
         "/dev/full",
         "divider_sweep: write error: No space left on device"},
        {{"--count", "800b00-800bff", "bfff00-bfffff"},
         "/dev/full",
         "divider_sweep: write error: No space left on device"},
        {{"-q", space[0], space[1]},
         "/dev/full",
         "divider_sweep: write error: No space left on device"},
        {{"-q", "-o", "/dev/full", space[0], space[1]},
         nullptr,
         "divider_sweep: cannot write '/dev/full': No space left on device"},
    };
    for (const auto& c : cases) {
        const program_result r = sweep(c.args, c.stdout_path);
        EXPECT_EQ(r.status, 1) << c.error;
        const std::vector<std::string> said = lines_of(r.err);
        ASSERT_EQ(said.size(), 2u) << r.err;
        EXPECT_EQ(said[0].rfind("divider_sweep: stopped: ", 0), 0u) << r.err;
        EXPECT_EQ(said[1], c.error);
    }
}

// Shard counts with too many zeros run in the memory of a few shards:
// each shard finds its own two ends, and the plan is streamed. Under a
// limit of 400 MB of data, each finishes with the right output,
// or, for a plan read only in part, ends when its reader leaves.
TEST(SweepCommand, HugeShardCountsNeedLittleMemory) {
    const std::string space = " 8000-ffff 8000-ffff";
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit; // the sanitizer's shadow memory does not fit such a limit
#else
    const std::string limit = "ulimit -d 400000; ";
#endif
    const std::string limited = limit + "exec " + std::string(DIVIDER_SWEEP_PATH) + " -q ";
    for (const char* n : {"1000000", "1000000000", "4294967295"}) {
        const struct {
            std::string command;
            std::string out;
        } cases[] = {
            // The first shard of so many is empty or a single divisor.
            {limited + "--count --shard 1/" + n + space, ""},
            {limited + "--count --shard " + n + "/" + n + space, ""},
            {"(" + limited + "--shard-plan " + n + space + ") | head -n 2", "1 "},
        };
        for (const auto& c : cases) {
            const std::string& command = c.command;
            const program_result r = run_program("/bin/bash", {"-c", command}, "");
            EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << command;
            EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        }
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Where the address space has no room for the threads' stacks, the
    // search does with the threads it could start.
    const program_result few =
        run_program("/bin/bash",
                    {"-c", "ulimit -v 150000; exec " + std::string(DIVIDER_SWEEP_PATH) +
                               " -q --count 800bf0-800bff bffff0-bfffff"},
                    "");
    EXPECT_EQ(few.status, 0) << few.err;
    EXPECT_EQ(few.out, "256 8 248 0\n");
#endif
}

// --by-iteration adds the fault pairs up as the search finds them and
// keeps no fault block: the whole 7-digit space's table on two threads
// under a limit of 24 MB of data, thread stacks included, where keeping
// and merging a slice's blocks ran out at 28 MB.
TEST(SweepCommand, ByIterationKeepsNoFaultBlocks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit such a limit";
#else
    const std::string space = " 8000000-fffffff 8000000-fffffff";
    const std::string run = std::string(DIVIDER_SWEEP_PATH) + " -q -j 2 --by-iteration" + space;
    const program_result free = run_program("/bin/bash", {"-c", "exec " + run}, "");
    ASSERT_EQ(free.status, 0) << free.err;
    const program_result limited =
        run_program("/bin/bash", {"-c", "ulimit -d 24000; exec " + run}, "");
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.out, free.out);
    EXPECT_EQ(free.out.substr(0, 16), "4 6 369098752\n5 ");
#endif
}

// Far more shards than divisors, most of them empty: joined in order, they
// are still the whole run.
TEST(SweepCommand, ShardsBeyondTheDivisorsJoinToTheWholeRun) {
    const std::vector<std::string> space = {"8000-8fff", "c000-c0ff"};
    std::vector<std::string> whole_args = {"-q"};
    whole_args.insert(whole_args.end(), space.begin(), space.end());
    const program_result whole = sweep(whole_args);
    ASSERT_EQ(whole.status, 0);
    const int n = 1000;
    std::string joined;
    int empty = 0;
    for (int k = 1; k <= n; ++k) {
        const program_result r =
            sweep({"-q", "-j", "1", "--shard", std::to_string(k) + "/" + std::to_string(n),
                   space[0], space[1]});
        ASSERT_EQ(r.status, 0) << k;
        joined += r.out;
        empty += r.err.find(" 0 pairs searched") != std::string::npos;
    }
    EXPECT_EQ(joined, whole.out);
    EXPECT_GE(empty, n - 256);
}

// Output that takes nothing, or fails only at its close, is an error too,
// not a hang and not a success.
// The disk the process holds in deleted files (its scratch spool).
long long deleted_bytes_held(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    long long bytes = 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        char target[512];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        struct stat st {};
        if (n > 0 &&
            std::string(target, static_cast<std::size_t>(n)).find("(deleted)") !=
                std::string::npos &&
            stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            bytes += static_cast<long long>(st.st_blocks) * 512;
        }
    }
    closedir(dir);
    return bytes;
}

TEST(SweepCommand, KeepsNoCopyOfWhatItWritesToAPipe) {
    // 130 MB of vectors to a pipe, read up to 100 MB; the search then
    // waits on the pipe, and what it has written must not stay on disk.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(DIVIDER_SWEEP_PATH, "divider_sweep", "-q", "-j", "2", "--vectors", "800000-ffffff",
              "800000-ffffff", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    constexpr long long wanted = 100'000'000;
    long long got = 0;
    char buffer[1 << 16];
    while (got < wanted) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    const long long held = deleted_bytes_held(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    ASSERT_GE(got, wanted) << "the output ended early";
    EXPECT_GE(held, 0);
    EXPECT_LT(held, wanted / 2) << held << " bytes held on disk after writing " << got;
}

TEST(SweepCommand, OutputThatTakesNothingOrFailsAtCloseFails) {
    for (const char* mode : {"zero", "close"}) {
        const program_result r = run_with_failing_output(
            DIVIDER_SWEEP_PATH, {"-q", "800bf0-800bff", "bffff0-bfffff"}, "", mode);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
                  "divider_sweep: write error: Input/output error\n")
            << mode;
    }
}

// Ctrl-C, SIGTERM and SIGHUP stop a long search within a second, with whole
// lines written, and the process ends by that signal. A signal ignored at
// the start (nohup) stays ignored.
TEST(SweepCommand, SignalsStopPromptlyAndEndTheProcess) {
    const struct {
        int signo;
        bool ignored_at_start;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        char out_name[] = "/tmp/sweep_interrupt_XXXXXX";
        const int out = mkstemp(out_name);
        ASSERT_GE(out, 0);
        unlink(out_name);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (c.ignored_at_start) {
                signal(c.signo, SIG_IGN);
            }
            // The 8-digit space: on two threads the 7-digit one may end
            // before the signal, and the ignored one is never shown.
            execl(DIVIDER_SWEEP_PATH, DIVIDER_SWEEP_PATH, "-j", "2", "80000000-ffffffff",
                  "80000000-ffffffff", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(700 * 1000);
        kill(pid, c.signo);
        const auto sent = std::chrono::steady_clock::now();
        if (c.ignored_at_start) {
            usleep(500 * 1000);
            EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "an ignored signal stopped it";
            kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!c.ignored_at_start) {
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
            ASSERT_TRUE(WIFSIGNALED(status)) << c.signo;
            EXPECT_EQ(WTERMSIG(status), c.signo);
        }
        const off_t size = lseek(out, 0, SEEK_END);
        if (size > 0) {
            char last = 0;
            ASSERT_EQ(pread(out, &last, 1, size - 1), 1);
            EXPECT_EQ(last, '\n');
        }
        close(out);
    }
}

// On a terminal a progress line comes and goes before the summary; -q
// keeps it away.
TEST(SweepCommand, ProgressOnlyOnATerminal) {
    for (const bool quiet : {false, true}) {
        int fd = -1;
        const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // One thread: the progress line comes every 250 ms, and on two
            // this search may be done in 300.
            execl(DIVIDER_SWEEP_PATH, DIVIDER_SWEEP_PATH, "-j", "1", "--count",
                  quiet ? "-q" : "--count", "8000000-fffffff", "c000000-c1fffff",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string screen;
        char buf[4096];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) {
                break;
            }
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            screen.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
        EXPECT_EQ(screen.find("% of 2.81e+14 pairs, ") != std::string::npos, !quiet) << screen;
        EXPECT_EQ(screen.find("\r\033[K") != std::string::npos, !quiet) << screen;
        EXPECT_NE(screen.find("divider_sweep: 281474976710656 pairs searched"), std::string::npos)
            << screen;
    }
}

} // namespace
