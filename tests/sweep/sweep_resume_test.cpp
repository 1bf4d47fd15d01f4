// -o FILE: the same bytes as standard output, and a run killed at any
// moment resumes to exactly those bytes when started again.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.insert(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

program_result sweep(std::vector<std::string> args) {
    return run_program(DIVIDER_SWEEP_PATH, args, "");
}

// How many slices a record says are in FILE, or -1 while there is none.
long long committed_in(const std::string& record) {
    const std::string text = read_file(record);
    const std::size_t at = text.find("\ncommitted ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 11);
}

// Starts a search into FILE and sends `signo` once its record says that
// `committed` slices are in FILE: a point in the work, not in time, so
// that it holds on a loaded machine too. Gives the wait status; a search
// that ends first is not signalled.
pid_t start_search(const std::vector<std::string>& args) {
    return start_program(DIVIDER_SWEEP_PATH, args);
}

// Waits until the search's record says `committed` slices are in FILE;
// false if it ended first, with its wait status in `status`.
bool wait_for_committed(pid_t pid, const std::string& file, long long committed, int& status) {
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (committed_in(file + ".resume") >= committed) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

int run_and_kill(const std::vector<std::string>& args, const std::string& file, long long committed,
                 int signo) {
    const pid_t pid = start_search(args);
    int status = 0;
    if (wait_for_committed(pid, file, committed, status)) {
        kill(pid, signo);
        waitpid(pid, &status, 0);
    }
    return status;
}

// A search of over a second on two threads, with fault runs on many of its
// slices and pairs that never end.
const std::vector<std::string> ranges = {"8000000-fffffff", "c000000-c1fffff"};

// The ranges' divisors are cut into this many slices.
constexpr long long slices = 16384;

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& r = ranges) {
    options.insert(options.end(), r.begin(), r.end());
    return options;
}

TEST(SweepOutputFile, HoldsWhatStandardOutputWouldAndNothingIsLeftBeside) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/out.txt";
    const std::vector<std::string> small = {"7f000-83fff", "b0000-c3fff"};
    for (const char* mode : {"--quiet", "--by-divisor", "--count"}) {
        const program_result plain = sweep(with({"-q", mode}, small));
        ASSERT_EQ(plain.status, 0);
        const program_result to_file = sweep(with({"-q", mode, "-o", file}, small));
        EXPECT_EQ(to_file.status, 0) << to_file.err;
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(read_file(file), plain.out) << mode;
        EXPECT_EQ(files_in(dir), std::set<std::string>{"out.txt"});
    }
    // An earlier file without a record is replaced, like a redirection.
    EXPECT_EQ(sweep(with({"-q", "--count", "-o", file}, {"8", "8"})).status, 0);
    EXPECT_EQ(read_file(file), "1 0 1 0\n");
}

TEST(SweepOutputFile, ResumesExactlyAfterKillsAndStops) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/faults.txt";
    const program_result whole = sweep(with({"-q", "-j", "2"}));
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.out.size(), 1000u);

    // Killed hard twice and stopped once, each time on another thread count:
    // together they do well under the whole work.
    const struct {
        const char* threads;
        int percent; // of the slices in FILE when the signal is sent
        int signo;
    } stops[] = {{"2", 25, SIGKILL}, {"3", 40, SIGKILL}, {"1", 60, SIGTERM}};
    for (const auto& s : stops) {
        const int status = run_and_kill(with({"-q", "-j", s.threads, "-o", file}), file,
                                        slices * s.percent / 100, s.signo);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the search ended before the signal";
        EXPECT_EQ(WTERMSIG(status), s.signo);
        EXPECT_TRUE(exists(file + ".resume")) << s.signo;
        // What FILE holds is a prefix of the whole output, in whole lines.
        const std::string part = read_file(file);
        EXPECT_EQ(whole.out.compare(0, part.size(), part), 0);
        EXPECT_TRUE(part.empty() || part.back() == '\n');
    }
    const program_result rest = sweep(with({"-q", "-j", "4", "-o", file}));
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(read_file(file), whole.out);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"faults.txt"});
}

// Killed at any moment, a run resumes: its record never counts a slice
// whose spool entry lies beyond one still being written. Test vectors write
// large entries on many threads, where that happened once in a few kills
// early in the run; the kills here land at moments, not at points of the
// work, since the race is between a record and the writes in flight.
TEST(SweepOutputFile, ResumesAfterKillsWhileLargeEntriesAreWritten) {
    const scratch_folder scratch("sweep_resume");
    const std::string file = scratch.path + "/vectors.txt";
    const std::vector<std::string> args = {"-q",   "--vectors",     "--random",
                                           "1000", "800000-ffffff", "800000-ffffff"};
    const program_result whole = sweep(args);
    ASSERT_EQ(whole.status, 0);
    std::vector<std::string> to_file = args;
    to_file.insert(to_file.begin(), {"-o", file});
    for (int ms = 100; ms <= 1200; ms += 100) {
        unlink(file.c_str());
        unlink((file + ".resume").c_str());
        unlink((file + ".spool").c_str());
        const pid_t pid = start_search(to_file);
        usleep(static_cast<useconds_t>(ms) * 1000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const program_result rest = sweep(to_file);
        ASSERT_EQ(rest.status, 0) << "killed after " << ms << " ms: " << rest.err;
        EXPECT_EQ(read_file(file), whole.out) << ms;
    }
}

// The counts and the map of a resumed run are those of a whole run: the
// finished slices' cells are kept with them.
TEST(SweepOutputFile, ResumedCountsAndMapEqualAWholeRun) {
    // The totals written at the end: the counts, and the fault pairs by
    // iteration, whose slices' tables the spool keeps.
    for (const char* mode : {"--count", "--by-iteration"}) {
        const scratch_folder scratch("sweep_resume");
        const std::string dir = scratch.path, file = dir + "/totals.txt";
        const program_result whole = sweep(with({"-q", "-j", "2", mode, "--map", dir + "/a.svg"}));
        ASSERT_EQ(whole.status, 0);
        ASSERT_FALSE(whole.out.empty());
        const std::vector<std::string> args =
            with({"-q", "-j", "2", mode, "-o", file, "--map", dir + "/b.svg"});
        const int status = run_and_kill(args, file, slices / 2, SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status)) << mode;
        EXPECT_FALSE(exists(dir + "/b.svg"));
        EXPECT_EQ(sweep(args).status, 0);
        EXPECT_EQ(read_file(file), whole.out) << mode;
        EXPECT_EQ(read_file(dir + "/b.svg"), read_file(dir + "/a.svg"));
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.svg", "b.svg", "totals.txt"}));
    }
}

// A resume says so, with the share of the work already done, before its
// summary; with -q it says nothing more than a whole run.
TEST(SweepOutputFile, AResumeSaysHowMuchIsDone) {
    const scratch_folder scratch("sweep_resume");
    const std::string file = scratch.path + "/faults.txt";
    const std::vector<std::string> args = with({"-j", "2", "-o", file});
    const int status = run_and_kill(args, file, slices / 2, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    const program_result rest = sweep(args);
    ASSERT_EQ(rest.status, 0) << rest.err;
    const std::vector<std::string> said = lines_of(rest.err);
    ASSERT_EQ(said.size(), 2u) << rest.err;
    double share = -1;
    ASSERT_EQ(std::sscanf(said[0].c_str(), "divider_sweep: resuming: %lf %% already done", &share),
              1)
        << said[0];
    EXPECT_GT(share, 1);
    EXPECT_LT(share, 99);
    EXPECT_EQ(said[1].rfind("divider_sweep: ", 0), 0u);
    EXPECT_NE(said[1].find(" pairs searched"), std::string::npos);

    const std::string quiet = scratch.path + "/quiet.txt";
    const std::vector<std::string> quiet_args = with({"-q", "-j", "2", "-o", quiet});
    ASSERT_TRUE(WIFSIGNALED(run_and_kill(quiet_args, quiet, slices / 2, SIGKILL)));
    const program_result quiet_rest = sweep(quiet_args);
    EXPECT_EQ(lines_of(quiet_rest.err).size(), 1u) << quiet_rest.err;
}

// While one search writes FILE, a second into it is refused at once and
// touches nothing, and the first ends as if alone; the same search started
// twice (a requeued Slurm task beside the old one) included.
TEST(SweepOutputFile, ASecondSearchIntoAHeldFileIsRefused) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/faults.txt";
    const program_result whole = sweep(with({"-q", "-j", "2"}));
    ASSERT_EQ(whole.status, 0);
    const pid_t first = start_search(with({"-q", "-j", "2", "-o", file}));
    int status = 0;
    ASSERT_TRUE(wait_for_committed(first, file, slices / 4, status)) << "it ended first";
    for (const auto& args : {with({"-q", "-o", file}), with({"-q", "--count", "-o", file})}) {
        const program_result second = sweep(args);
        EXPECT_EQ(second.status, 2);
        EXPECT_EQ(second.err, "divider_sweep: '" + file +
                                  "' is being written by another search still running; wait for "
                                  "it to end, or stop it and run this one again to resume\n");
    }
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(file), whole.out);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"faults.txt"});
}

// While a record is there, any other search into the same file is refused
// and touches nothing.
TEST(SweepOutputFile, AnotherSearchIsRefusedWhileARecordIsThere) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/faults.txt";
    const int status = run_and_kill(with({"-q", "-j", "2", "-o", file}), file, slices / 3, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string names[] = {file, file + ".resume", file + ".spool"};
    std::vector<std::string> before;
    for (const std::string& n : names) {
        before.push_back(read_file(n));
    }
    ASSERT_FALSE(before[1].empty());
    const std::vector<std::vector<std::string>> others = {
        with({"-o", file}, {"8000000-fffffff", "c000000-c1ffffe"}),
        with({"-o", file}, {"8000000-ffffffe", "c000000-c1fffff"}),
        with({"-o", file, "--count"}),
        with({"-o", file, "--by-divisor"}),
        with({"-o", file, "--shard", "1/2"}),
        with({"-o", file, "--map", dir + "/m.svg"}),
    };
    for (const auto& args : others) {
        const program_result r = sweep(args);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_NE(r.err.find("records another search"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("pairs searched"), std::string::npos) << r.err;
    }
    // A record that cannot be read is refused the same way.
    std::system(
        ("cp " + file + ".resume " + dir + "/saved && echo junk >> " + file + ".resume").c_str());
    const program_result bad = sweep(with({"-o", file}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("is not a record this tool can read"), std::string::npos) << bad.err;
    std::system(("mv " + dir + "/saved " + file + ".resume").c_str());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(names[i]), before[i]) << names[i];
    }
    EXPECT_FALSE(exists(dir + "/m.svg"));
}

// A shard's record names its divisors: a shard stopped under one cut is
// not taken up under another, which would join slices of two cuts, and
// taken up under its own it ends as a whole run of the shard would.
TEST(SweepOutputFile, AShardIsTakenUpOnlyUnderItsOwnCut) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/shard.txt";
    const program_result cut = sweep(with({"--shard-plan", "2"}));
    ASSERT_EQ(cut.status, 0);
    std::ofstream(dir + "/plan") << cut.out;
    std::ofstream(dir + "/other") << "1 c000000-c0fffff 50%\n2 c100000-c1fffff 50%\n";
    ASSERT_NE(cut.out, read_file(dir + "/other"));
    const std::vector<std::string> args = with({"-q", "-j", "2", "--shard", "1/2", "-o", file});
    const auto under = [&](const std::string& plan) {
        std::vector<std::string> a = args;
        a.insert(a.begin(), {"--plan", dir + "/" + plan});
        return a;
    };
    const int status = run_and_kill(under("plan"), file, slices / 8, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string record = read_file(file + ".resume");
    const program_result other = sweep(under("other"));
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("records another search"), std::string::npos) << other.err;
    EXPECT_EQ(read_file(file + ".resume"), record);
    // The same shard cut afresh names the same divisors, and may take it up.
    ASSERT_EQ(sweep(args).status, 0);
    const program_result whole = sweep(with({"-q", "--shard", "1/2"}));
    EXPECT_EQ(read_file(file), whole.out);
}

// A shard whose fault lines are dense holds its blocks in narrower slices
// than its size gives it; its record says so, and a kill and a rerun still
// give the whole run's lines over its divisors. The middle shard here has
// 2^26 divisors of 8 digits, three or four runs a divisor where it starts.
TEST(SweepOutputFile, ADenseShardResumesInItsNarrowerSlices) {
    const scratch_folder scratch("sweep_resume");
    const std::string dir = scratch.path, file = dir + "/shard.txt";
    std::ofstream(dir + "/plan")
        << "1 80000000-c3bfffff 40%\n2 c3c00000-c7bfffff 20%\n3 c7c00000-ffffffff 40%\n";
    const std::vector<std::string> space = {"80000000-ffffffff", "80000000-ffffffff"};
    const std::vector<std::string> args = with(
        {"-q", "-j", "2", "--by-divisor", "--shard", "2/3", "--plan", dir + "/plan", "-o", file},
        space);
    const int status = run_and_kill(args, file, 256, SIGKILL); // of 1,024 slices of 2^16
    ASSERT_TRUE(WIFSIGNALED(status)) << "the search ended before the signal";
    EXPECT_NE(read_file(file + ".resume").find(" held in slices of 2^16\n"), std::string::npos);
    const program_result rest = sweep(args);
    EXPECT_EQ(rest.status, 0) << rest.err;
    const program_result whole = sweep({"-q", "--by-divisor", space[0], "c3c00000-c7bfffff"});
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(read_file(file), whole.out);
}

} // namespace
