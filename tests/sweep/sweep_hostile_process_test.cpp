// divider_sweep against what no table of cases can set up alone: readers
// that stall on a pipe or a FIFO, FILE changed under a running search,
// another search's FILE taken as a map, a full TMPDIR and a file system
// made read-only, each driven as a process.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

#include "hostile_support.hpp"

namespace {

using namespace hostile;

// The search's process, its standard output a pipe whose reading end is
// `reader`, standard error to `err`.
struct running {
    pid_t pid = -1;
    int reader = -1;
};

running start_into_pipe(const std::vector<std::string>& args, const std::string& err) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        close(fds[0]);
        std::vector<char*> argv = {const_cast<char*>(DIVIDER_SWEEP_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(DIVIDER_SWEEP_PATH, argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Sends SIGTERM and gives the wait status's meaning (128 + signal, or
// the exit status) and the seconds until the process was gone, at most
// `bound` (then it is killed: -1).
int terminate_within(pid_t pid, double bound, double& seconds) {
    kill(pid, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (seconds > bound) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

// A reader that stops reading, on standard output and on a FIFO, and a
// FIFO that no one reads: SIGTERM ends the search within a second, by
// that signal, where a write or an open was blocked on the reader.
TEST(SweepHostileUse, StalledReadersGiveWayToSigterm) {
    scratch_folder folder("sweep_stalled");
    ASSERT_FALSE(folder.path.empty());
    const std::string err = folder.path + "/err", fifo = folder.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct {
        const char* name;
        std::vector<std::string> args;
        bool read_fifo; // a reader that opens the FIFO, then reads nothing
        const char* said;
    } cases[] = {
        {"standard output never read", words("-q " + space6), false, ""},
        {"a FIFO never read", words("-q -o " + fifo + " " + space6), true, ""},
        {"a FIFO with no reader", words("-q -o " + fifo + " " + small), false,
         "divider_sweep: waiting for a reader of '"},
    };
    for (const auto& c : cases) {
        running r = start_into_pipe(c.args, err);
        ASSERT_GT(r.pid, 0);
        int stalled_reader = -1;
        if (c.read_fifo) {
            stalled_reader = open(fifo.c_str(), O_RDONLY);
        }
        sleep(2); // long enough to fill any pipe
        double seconds = 0;
        EXPECT_EQ(terminate_within(r.pid, 5, seconds), 128 + SIGTERM) << c.name;
        EXPECT_LT(seconds, 1.0) << c.name;
        EXPECT_EQ(read_file(err).rfind(c.said, 0), 0u) << c.name << ": " << read_file(err);
        close(r.reader);
        if (stalled_reader >= 0) {
            close(stalled_reader);
        }
    }
}

// Waits until FILE's record vouches for some lines; false if the search
// ended first.
bool wait_for_lines(pid_t pid, const std::string& record) {
    for (int status = 0; waitpid(pid, &status, WNOHANG) == 0; usleep(2000)) {
        const std::string text = read_file(record);
        const std::size_t at = text.find("\noutput ");
        if (at != std::string::npos && text.compare(at + 8, 1, "0") != 0) {
            return true;
        }
    }
    return false;
}

// FILE removed, cut short or added to while the search writes it: the
// search stops with status 1 and a line naming it, and its record stays.
TEST(SweepHostileUse, FileChangedUnderTheSearchStopsIt) {
    const struct {
        const char* name;
        const char* change; // shell, on $F
        const char* said;
    } cases[] = {
        {"removed", "rm \"$F\"", "' was removed while the search ran; the search stopped"},
        {"cut short", "truncate -s 100 \"$F\"", "' was changed while the search ran: it holds 100"},
        {"added to", "printf x >> \"$F\"", "' was changed while the search ran: it holds"},
    };
    for (const auto& c : cases) {
        scratch_folder folder("sweep_changed");
        ASSERT_FALSE(folder.path.empty());
        const std::string file = folder.path + "/out", err = folder.path + "/err";
        running r = start_into_pipe(words("-q -j 2 -o " + file + " " + space7), err);
        ASSERT_GT(r.pid, 0);
        ASSERT_TRUE(wait_for_lines(r.pid, file + ".resume")) << c.name;
        ASSERT_EQ(
            run_program("/bin/sh", {"-c", std::string("F='") + file + "'; " + c.change}, "").status,
            0);
        int status = 0;
        waitpid(r.pid, &status, 0);
        close(r.reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
        const std::string said = last_line(read_file(err));
        EXPECT_EQ(said.rfind("divider_sweep: '" + file + c.said, 0), 0u) << c.name << ": " << said;
        EXPECT_TRUE(exists(file + ".resume")) << c.name;
    }
}

// Another search's FILE is not taken as a map, nor a map as a FILE.
TEST(SweepHostileUse, TheMapIsHeldLikeAFile) {
    scratch_folder folder("sweep_held_map");
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/out", err = folder.path + "/err";
    running r = start_into_pipe(words("-q -j 2 -o " + file + " " + space7), err);
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(wait_for_lines(r.pid, file + ".resume"));
    const program_result second =
        run_program(DIVIDER_SWEEP_PATH, {"-q", "--map", file, "8", "8"}, "");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "divider_sweep: the map '" + file +
                              "' is being written by another search still running; give the "
                              "map another name\n");
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
    close(r.reader);
}

// A small file system of its own, where the test may mount one (root, or
// a user namespace); empty with the reason where it cannot.
struct small_mount {
    scratch_folder folder{"sweep_tmpfs"};
    std::string why_not;
    explicit small_mount(const char* options) {
        if (folder.path.empty()) {
            why_not = "no scratch folder";
        } else if (mount("tmpfs", folder.path.c_str(), "tmpfs", 0, options) != 0) {
            why_not = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
    }
    ~small_mount() {
        if (why_not.empty()) {
            umount2(folder.path.c_str(), MNT_DETACH);
        }
    }
};

// A TMPDIR that fills: standard output gets whole lines of the true
// output, never the NULs of a spool entry that could not be written, and
// the failure is said as what it is.
TEST(SweepHostileUse, AFullTmpdirNeverPutsNulsOnStandardOutput) {
    small_mount tmp("size=256k,mode=1777");
    if (!tmp.why_not.empty()) {
        GTEST_SKIP() << tmp.why_not;
    }
    // Its slices in flight fill 256 KB.
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, words("-q " + space7), "");
    ASSERT_EQ(whole.status, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const program_result r = run_program(
            "/usr/bin/env",
            words("TMPDIR=" + tmp.folder.path + " " DIVIDER_SWEEP_PATH " -q -j 2 " + space7), "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(last_line(r.err), "divider_sweep: cannot write the scratch file in '" +
                                        tmp.folder.path + "': No space left on device");
        EXPECT_EQ(r.err.rfind("divider_sweep: stopped: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out.find('\0'), std::string::npos);
        EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << "not a prefix of the output";
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    }
}

// A resume on a file system made read-only says so, status 1, and keeps
// the record for when it can write again.
TEST(SweepHostileUse, AReadOnlyFileSystemKeepsTheRecord) {
    small_mount disk("size=64m,mode=0777");
    if (!disk.why_not.empty()) {
        GTEST_SKIP() << disk.why_not;
    }
    const std::string file = disk.folder.path + "/out";
    running r = start_into_pipe(words("-q -j 2 -o " + file + " " + space7), "/dev/null");
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(wait_for_lines(r.pid, file + ".resume"));
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
    close(r.reader);
    ASSERT_EQ(mount(nullptr, disk.folder.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    const program_result again =
        run_program(DIVIDER_SWEEP_PATH, words("-q -o " + file + " " + space7), "");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "divider_sweep: cannot open '" + file + "' to resume: Read-only file system\n");
    EXPECT_TRUE(exists(file + ".resume"));
    EXPECT_TRUE(exists(file + ".spool"));
}

} // namespace
