// divider_sweep pointed at what a careless or hostile user may give it:
// outputs that are one file, planted symbolic links, closed streams,
// folders, unreadable files, tight memory, pipes and FIFOs whose reader
// stalls or leaves, a full TMPDIR, and FILE changed under a running
// search. Each case says the status, the last line of standard error and
// the state of every file afterwards.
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

namespace {

// A small search whose five lines are known, and the 6-digit space.
const std::string small = "800bf0-800bff bffff0-bfffff";
const std::string small_lines =
    "800bf3 bffff8 8 14\n800bf3 bffff9 8 14\n800bf5-800bf7 bffffc 8 14\n"
    "800bf6-800bf7 bffffd 8 14\n800bf7 bffffe 8 14\n";
const std::string space6 = "800000-ffffff 800000-ffffff";
const std::string space7 = "8000000-fffffff 8000000-fffffff";

bool as_root() {
    return geteuid() == 0;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A shell line in `folder`, with $B the tool and $AS a prefix that runs a
// command as a user without root's powers over files (empty unless root).
program_result shell(const std::string& folder, const std::string& line) {
    const std::string as = as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string script =
        "cd '" + folder + "' || exit 99; B='" DIVIDER_SWEEP_PATH "'; AS='" + as + "'; " + line;
    return run_program("/bin/bash", {"-c", script}, "");
}

std::string last_line(const std::string& text) {
    if (text.empty()) {
        return "";
    }
    const std::size_t end = text.size() - (text.back() == '\n' ? 1 : 0);
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

// What a file must hold afterwards: nothing there, anything, or exactly
// these bytes.
struct file_state {
    const char* path;
    enum { absent, present, holds } expect;
    std::string content = "";
};

struct hostile_case {
    const char* name;
    std::string setup;   // shell, in the folder, before
    std::string command; // shell, in the folder
    int status;
    std::string message; // the start of standard error's last line
    std::string out;     // standard output, exactly
    std::vector<file_state> files;
    bool under_memory_limit = false; // not under AddressSanitizer's shadow memory
};

const std::vector<hostile_case>& cases() {
    using f = file_state;
    static const std::vector<hostile_case> table = {
        {"the map is FILE",
         "printf keep > out",
         "$B -q -o out --map out " + small,
         2,
         "divider_sweep: the map 'out' is the output 'out': give the map another name",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}, {"out.spool", f::absent}}},
        {"the map is FILE's spool by another spelling",
         "",
         "$B -q -o out --map ./out.spool " + small,
         2,
         "divider_sweep: the map './out.spool' is the output's spool 'out.spool': give the map "
         "another name",
         "",
         {{"out", f::absent}, {"out.spool", f::absent}}},
        {"the map is a folder",
         "mkdir d",
         "$B -q -o out --map d " + small,
         1,
         "divider_sweep: cannot create the map 'd': Is a directory",
         "",
         {{"out", f::absent}, {"out.resume", f::absent}, {"out.spool", f::absent}}},
        {"the spool's name is a folder",
         "printf keep > out; mkdir out.spool",
         "$B -q -o out " + small,
         1,
         "divider_sweep: cannot create 'out.spool': Is a directory",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}}},
        {"a folder the user cannot write",
         "printf keep > out; [ -z \"$AS\" ] || chown 65534:65534 out; chmod 555 .",
         "$AS $B -q -o out " + small + "; s=$?; chmod 755 .; exit $s",
         1,
         "divider_sweep: cannot create 'out.spool': Permission denied",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}}},
        {"a symbolic link planted as the spool",
         "printf precious > precious; ln -s precious out.spool",
         "$B -q -o out " + small,
         2,
         "divider_sweep: 'out.spool' is a symbolic link, not a file of this tool's; remove it",
         "",
         {{"precious", f::holds, "precious"}, {"out", f::absent}, {"out.resume", f::absent}}},
        {"a symbolic link planted as the record",
         "printf precious > precious; ln -s precious out.resume",
         "$B -q -o out " + small,
         2,
         "divider_sweep: 'out.resume' is a symbolic link, not a file of this tool's; remove it",
         "",
         {{"precious", f::holds, "precious"}, {"out", f::absent}, {"out.spool", f::absent}}},
        {"what kills left: a record's and a map's temporaries, a spool without its record",
         "touch out.resume.tmp-1-0 out.spool m.svg.tmp-999999999-0 m.svg.tmp-1-0",
         "$B -q -o out --map m.svg " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"out", f::holds, small_lines},
          {"out.resume", f::absent},
          {"out.spool", f::absent},
          {"out.resume.tmp-1-0", f::absent},
          {"m.svg.tmp-999999999-0", f::absent},
          {"m.svg.tmp-1-0", f::present}, // init's: a process still running
          {"m.svg", f::present}}},
        {"standard output closed",
         "",
         "$B -q " + small + " >&-",
         1,
         "divider_sweep: standard output is closed",
         "",
         {}},
        {"standard output closed, the lines to -o FILE",
         "",
         "$B -q -o out " + small + " >&-",
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"out", f::holds, small_lines}}},
        {"standard error closed", "", "$B -q " + small + " 2>&-", 0, "", small_lines, {}},
        {"standard output a full device",
         "",
         "$B -q --count " + small + " > /dev/full",
         1,
         "divider_sweep: write error: No space left on device",
         "",
         {}},
        {"-o a folder",
         "mkdir d",
         "$B -q -o d " + small,
         1,
         "divider_sweep: cannot create 'd': Is a directory",
         "",
         {{"d.resume", f::absent}, {"d.spool", f::absent}}},
        {"-o a symbolic link to a file",
         "printf old > t; ln -s t l",
         "$B -q -o l " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"t", f::holds, small_lines}, {"l.resume", f::absent}, {"l.spool", f::absent}}},
        {"-o a dangling symbolic link",
         "ln -s t l",
         "$B -q -o l " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"t", f::holds, small_lines}}},
        {"-o /dev/null",
         "",
         "$B -q -o /dev/null " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {}},
        {"--map a link to a pipe writes the picture into it, and replaces nothing",
         "ln -s /proc/self/fd/1 so",
         "$B -q --count --map so 8 8 | { head -c 5; cat >/dev/null; }; test -L so",
         0,
         "divider_sweep: 1 pairs searched",
         "<?xml",
         {}},
        {"a reader that leaves ends the search as it ends seq | head",
         "",
         "$B -q -o /dev/stdout " + space6 + " | head -1; exit ${PIPESTATUS[0]}",
         128 + SIGPIPE,
         "",
         "8002e8 bfffdf 9 16\n",
         {}},
        {"out of memory",
         "",
         "ulimit -d 400000; $B -q --vectors --random 100000000 8 8",
         1,
         "divider_sweep: out of memory",
         "",
         {},
         true},
        {"out of memory into FILE keeps its record",
         "",
         "ulimit -d 400000; $B -q -o out --vectors --random 100000000 8 8",
         1,
         "divider_sweep: out of memory",
         "",
         {{"out", f::present}, {"out.resume", f::present}, {"out.spool", f::present}},
         true},
        {"vectors across a fault line in little memory: 82 MB of lines in one slice",
         "",
         "ulimit -d 80000; $B -q -j 2 --vectors -o v 85ace00-85acfff 8000000-fffffff",
         0,
         "divider_sweep: 68719476736 pairs searched, 2097152 reach",
         "",
         {{"v", f::present}, {"v.resume", f::absent}, {"v.spool", f::absent}},
         true},
        {"more threads than cores",
         "",
         "ulimit -d 300000; $B -q -j 4096 --count " + space6,
         0,
         "divider_sweep: 70368744177664 pairs searched",
         "70368744177664 2960104 70368741096346 121214\n",
         {},
         true},
        {"2^59 divisors planned in the memory of a few, and stopped at once",
         "",
         "ulimit -d 300000; $B -q --count -o out 800000000000000 "
         "800000000000000-fffffffffffffff & p=$!; sleep 1.5; kill -TERM $p; wait $p",
         128 + SIGTERM,
         "divider_sweep: interrupted: ",
         "",
         {{"out", f::holds, ""}, {"out.resume", f::present}, {"out.spool", f::present}},
         true},
        {"a resume into a FILE the user may only write keeps the work",
         "$AS $B -q -j 2 -o w " + space7 +
             " & p=$!; until grep -q '^output [1-9]' w.resume 2>/dev/null; do sleep 0.01; "
             "done; kill -9 $p; wait $p; chmod 200 w",
         "$AS $B -q -j 2 -o w " + space7,
         1,
         "divider_sweep: cannot resume: cannot read 'w' to check it: Permission denied",
         "",
         {{"w", f::present}, {"w.resume", f::present}, {"w.spool", f::present}}},
    };
    return table;
}

TEST(SweepHostileUse, EachCaseEndsAsItShouldAndLeavesTheFilesSo) {
    for (const hostile_case& c : cases()) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.under_memory_limit) {
            continue; // the sanitizer's shadow memory does not fit such a limit
        }
#endif
        scratch_folder folder("sweep_hostile");
        ASSERT_FALSE(folder.path.empty());
        chmod(folder.path.c_str(), 0777);
        if (!c.setup.empty()) {
            ASSERT_EQ(shell(folder.path, c.setup).status, 0) << c.name;
        }
        const program_result r = shell(folder.path, c.command);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(last_line(r.err).rfind(c.message, 0), 0u) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        for (const file_state& s : c.files) {
            const std::string path = folder.path + "/" + s.path;
            EXPECT_EQ(exists(path), s.expect != file_state::absent) << c.name << ": " << s.path;
            if (s.expect == file_state::holds) {
                EXPECT_EQ(read_file(path), s.content) << c.name << ": " << s.path;
            }
        }
    }
}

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

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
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
